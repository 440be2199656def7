/*
 * Builds, checks and cuts two wire formats: binary frames with a length field and checksum, and
 * hex-text frames ended by 0x0D. TakeFrame lines the buffer up on a '*', lets DetectFrameFormat
 * find out which format holds there and then cuts with the matching function. The cutters only
 * find where a frame ends; the CheckFrame functions judge its content, so a cut frame is not yet a
 * valid one. Nothing is remembered between calls except what stays in the caller's buffer.
 */
#include "orvo/link/spinel_frame.h"

namespace orvo {
namespace {

constexpr char kFormat97 = 'a';
constexpr char kFormat65 = 'A';
constexpr std::size_t kMinFrame = 8;
constexpr std::size_t kMinDetect = 9;
// The 0x0D of a format-65 frame is searched from this 0-based offset on (after PRE, FRM, two
// ADR digits, SIG and two INST digits).
constexpr std::size_t kFrame65EndSearch = 6;
// NUM also counts ADR, SIG, INST, SUMA and the end byte, which leaves 65530 bytes of data under
// its 16-bit limit.
constexpr std::size_t kMaxData97 = 0xFFFF - 5;

std::uint8_t byteAt(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// NUM is stored high byte first: 0x01 0x02 gives 258. The caller must have made sure of at least
// four bytes.
std::size_t num97(std::string_view s) { return (std::size_t{byteAt(s, 2)} << 8) | byteAt(s, 3); }

void appendHex(ByteString& out, std::uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out.push_back(kDigits[b >> 4]);
  out.push_back(kDigits[b & 0x0F]);
}

}  // namespace

std::uint8_t SpinelChecksum(std::string_view bytes) {
  std::uint8_t sum = 0;
  for (const char c : bytes) {
    // The 8-bit sum wraps at 256. Bytes 0x2A and 0x61 add up to 0x8B, and 0xFF - 0x8B gives 0x74.
    sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  }
  return static_cast<std::uint8_t>(0xFF - sum);
}

ByteString BuildSpinelFrame(char format, std::uint8_t adr, std::uint8_t sig, std::uint8_t inst,
                            std::string_view data) {
  ByteString frame;
  if (format == kFormat97) {
    if (data.size() > kMaxData97) {
      return {};
    }
    const std::size_t num = data.size() + 5;
    frame.reserve(data.size() + kFrame97Overhead);
    frame.push_back(static_cast<char>(kFramePrefix));
    frame.push_back(kFormat97);
    frame.push_back(static_cast<char>(num >> 8));
    frame.push_back(static_cast<char>(num & 0xFF));
    frame.push_back(static_cast<char>(adr));
    frame.push_back(static_cast<char>(sig));
    frame.push_back(static_cast<char>(inst));
    frame.append(data);
    // SUMA covers every byte from the prefix to the last data byte, so it is computed once the
    // data is in and before the end byte is added.
    frame.push_back(static_cast<char>(SpinelChecksum(frame)));
    frame.push_back(static_cast<char>(kFrameEnd));
  } else if (format == kFormat65) {
    frame.push_back(static_cast<char>(kFramePrefix));
    frame.push_back(kFormat65);
    appendHex(frame, adr);
    frame.push_back(static_cast<char>(sig));
    appendHex(frame, inst);
    for (const char c : data) {
      appendHex(frame, static_cast<std::uint8_t>(c));
    }
    frame.push_back(static_cast<char>(kFrameEnd));
  }
  return frame;
}

FrameCheck CheckFrame97(std::string_view frame) {
  if (frame.size() < kMinFrame) return FrameCheck::TooShort;
  if (byteAt(frame, 0) != kFramePrefix) return FrameCheck::BadPrefix;
  if (frame[1] != kFormat97) return FrameCheck::BadFormat;
  // NUM leaves out PRE, FRM and its own two bytes: NUM 6 means a frame of 10 bytes with one byte
  // of data.
  if (frame.size() != num97(frame) + 4) return FrameCheck::BadLength;
  if (byteAt(frame, frame.size() - 2) != SpinelChecksum(frame.substr(0, frame.size() - 2))) {
    return FrameCheck::BadChecksum;
  }
  if (byteAt(frame, frame.size() - 1) != kFrameEnd) return FrameCheck::BadEnd;
  return FrameCheck::Valid;
}

FrameCheck CheckFrame65(std::string_view frame) {
  if (frame.size() < kMinFrame) return FrameCheck::TooShort;
  if (byteAt(frame, 0) != kFramePrefix) return FrameCheck::BadPrefix;
  if (frame[1] != kFormat65) return FrameCheck::BadFormat;
  if (byteAt(frame, frame.size() - 1) != kFrameEnd) return FrameCheck::BadEnd;
  return FrameCheck::Valid;
}

ByteString CutFrame97(ByteString& buffer, bool consume) {
  if (buffer.size() < 4 || byteAt(buffer, 0) != kFramePrefix || buffer[1] != kFormat97) {
    return {};
  }
  const std::size_t length = num97(buffer) + 4;
  // Until all the bytes that NUM announces are there, the buffer stays as it is and a later call
  // can try again.
  if (buffer.size() < length) {
    return {};
  }
  ByteString frame = buffer.substr(0, length);
  if (consume) {
    buffer.erase(0, length);
  }
  return frame;
}

ByteString CutFrame65(ByteString& buffer, bool consume) {
  if (buffer.size() < kMinFrame || byteAt(buffer, 0) != kFramePrefix || buffer[1] != kFormat65) {
    return {};
  }
  // SIG is a raw byte at offset 4 and may itself be 0x0D; a search from the start would then end
  // the frame there. Hex digits never have that value.
  const std::size_t end = buffer.find(static_cast<char>(kFrameEnd), kFrame65EndSearch);
  if (end == ByteString::npos) {
    return {};
  }
  ByteString frame = buffer.substr(0, end + 1);
  if (consume) {
    buffer.erase(0, end + 1);
  }
  return frame;
}

FrameFormat DetectFrameFormat(std::string_view buffer) {
  if (buffer.size() < kMinDetect) {
    return FrameFormat::None;
  }
  ByteString copy(buffer);
  const ByteString frame97 = CutFrame97(copy, false);
  if (!frame97.empty() && CheckFrame97(frame97) == FrameCheck::Valid) {
    return FrameFormat::Format97;
  }
  const ByteString frame65 = CutFrame65(copy, false);
  // An empty cut needs no test of its own, since CheckFrame65 returns TooShort for it.
  if (CheckFrame65(frame65) == FrameCheck::Valid) {
    return FrameFormat::Format65;
  }
  return FrameFormat::None;
}

ByteString TakeFrame(ByteString& buffer, bool consume) {
  if (buffer.empty() || byteAt(buffer, 0) != kFramePrefix) {
    // Bytes in front of the '*' are erased even when consume is false.
    const std::size_t last = buffer.rfind(static_cast<char>(kFramePrefix));
    if (last == ByteString::npos) {
      buffer.clear();
    } else {
      buffer.erase(0, last);
    }
  }
  switch (DetectFrameFormat(buffer)) {
    case FrameFormat::Format97:
      return CutFrame97(buffer, consume);
    case FrameFormat::Format65:
      return CutFrame65(buffer, consume);
    case FrameFormat::None:
      break;
  }
  return {};
}

std::string HexText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.push_back(' ');
    appendHex(out, byteAt(bytes, i));
  }
  return out;
}

}  // namespace orvo
