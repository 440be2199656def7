/*
 * Packs a UTF-16 file name into a short byte form that leans on the 8-bit name stored with it, and
 * unpacks it again. The first byte is a common high byte; after it come flag bytes, each with four
 * 2-bit operations from the top bits down, followed by their operands. Both directions index the
 * 8-bit name by the character position in the wide name, so decoding needs the same 8-bit name
 * that encoding was given.
 */
#include "zup/archive/unicode_name.h"

#include <string>

namespace zup {
namespace {

// Appends 2-bit operations four to a flag byte, each flag byte ahead of its operands.
class OpWriter {
 public:
  explicit OpWriter(std::vector<uint8_t>& out) : out_(out) {}
  // Must be called before byte() for the same operation, as it may append a new flag byte.
  // Operations 3 and 1 in a fresh flag byte give 0xC0, then 0xD0.
  void op(unsigned code) {
    if (shift_ < 0) {
      flagPos_ = out_.size();
      out_.push_back(0);
      shift_ = 6;
    }
    out_[flagPos_] = static_cast<uint8_t>(out_[flagPos_] | (code << shift_));
    shift_ -= 2;
  }
  void byte(unsigned value) { out_.push_back(static_cast<uint8_t>(value)); }

 private:
  // The flag byte is remembered by index because growing the vector can move its storage.
  std::vector<uint8_t>& out_;
  size_t flagPos_ = 0;
  int shift_ = -1;
};

}  // namespace

std::vector<uint8_t> encodeUnicodeName(std::string_view name, std::u16string_view wide) {
  // The first character above 0xFF sets the page. If there is none, 1 stays and matches no
  // character, so operation 1 goes unused.
  unsigned highByte = 1;
  for (char16_t c : wide) {
    if (c > 0xFF) {
      highByte = c >> 8;
      break;
    }
  }
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(highByte));
  OpWriter writer(out);
  const auto name8 = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(name[i])); };

  size_t pos = 0;
  while (pos < wide.size()) {
    if (pos < name.size()) {
      // A run equal to the 8-bit name.
      size_t run = 0;
      // 129 is the longest run, since run - 2 has to fit in seven bits; the eighth marks a
      // corrected run.
      while (run < 129 && pos + run < wide.size() && pos + run < name.size() &&
             wide[pos + run] == name8(pos + run))
        ++run;
      if (run >= 2) {
        writer.op(3);
        writer.byte(run - 2);
        pos += run;
        continue;
      }
      // A run in the high byte's page with one common correction against the 8-bit name.
      if ((wide[pos] >> 8) == highByte) {
        // For U+0410 against an 8-bit 0x41 the correction is 0xCF; the decoder adds 0x41 and 0xCF,
        // keeps 0x10 and puts the page 0x04 back.
        const unsigned correction = (wide[pos] - name8(pos)) & 0xFF;
        run = 0;
        while (run < 129 && pos + run < wide.size() && pos + run < name.size() &&
               (wide[pos + run] >> 8) == highByte &&
               ((wide[pos + run] - name8(pos + run)) & 0xFF) == correction)
          ++run;
        if (run >= 2) {
          writer.op(3);
          writer.byte((run - 2) | 0x80);
          writer.byte(correction);
          pos += run;
          continue;
        }
      }
    }
    const char16_t c = wide[pos];
    if ((c >> 8) == highByte) {
      writer.op(1);
      writer.byte(c & 0xFF);
    } else if (c > 0xFF) {
      writer.op(2);
      writer.byte(c & 0xFF);
      writer.byte(c >> 8);
    } else {
      writer.op(0);
      writer.byte(c);
    }
    ++pos;
  }
  return out;
}

std::u16string decodeUnicodeName(std::string_view name, const uint8_t* encoded, size_t size,
                                 size_t maxChars) {
  std::u16string out;
  if (size == 0) return out;
  size_t pos = 0;
  const unsigned highByte = encoded[pos++];
  unsigned flags = 0;
  int flagBits = 0;
  bool stop = false;
  while (!stop && pos < size && out.size() < maxChars) {
    if (flagBits == 0) {
      flags = encoded[pos++];
      flagBits = 8;
      // Going round again repeats the size test, so the first operand byte of any operation is
      // known to exist. Further operand bytes are checked in their own cases.
      continue;
    }
    const unsigned op = (flags >> 6) & 3;
    flags = (flags << 2) & 0xFF;
    flagBits -= 2;
    switch (op) {
      case 0:
        out.push_back(encoded[pos++]);
        break;
      case 1:
        out.push_back(static_cast<char16_t>(encoded[pos++] | (highByte << 8)));
        break;
      case 2:
        if (size - pos < 2) {
          stop = true;
          break;
        }
        out.push_back(static_cast<char16_t>(encoded[pos] | (encoded[pos + 1] << 8)));
        pos += 2;
        break;
      case 3: {
        const unsigned length = encoded[pos++];
        unsigned correction = 0;
        const bool corrected = (length & 0x80) != 0;
        if (corrected) {
          if (pos >= size) {
            stop = true;
            break;
          }
          correction = encoded[pos++];
        }
        const unsigned count = (length & 0x7F) + 2;
        for (unsigned i = 0; i < count && out.size() < maxChars; ++i) {
          // A run may only copy characters the 8-bit name has.
          if (out.size() >= name.size()) {
            stop = true;
            break;
          }
          const unsigned c = static_cast<unsigned char>(name[out.size()]);
          out.push_back(corrected ? static_cast<char16_t>(((c + correction) & 0xFF) | (highByte << 8))
                                  : static_cast<char16_t>(c));
        }
        break;
      }
    }
  }
  // The name ends at the first zero character, even if more was decoded.
  const size_t zero = out.find(u'\0');
  if (zero != std::u16string::npos) out.resize(zero);
  return out;
}

}  // namespace zup
