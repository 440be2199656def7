/*
 * Queues symbols and raw bits as operations and turns the queue into packed bytes only at the end.
 * The match methods split lengths and distances into a slot symbol plus extra bits. finishFiles
 * walks the queue twice, because a block's code lengths are written ahead of its symbols: once to
 * count symbols and build codes, once to write. All files share one bit writer, pointed at a new
 * vector at each cut.
 */
#include "stream_builder.h"

#include <array>

namespace zup::test {

namespace {

constexpr uint32_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                      24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr int kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint32_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr int kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Distance slots, generated from the number of slots per extra-bit count. Each base is the
// previous base plus the previous range, so there are no gaps: slot 4 covers 4 and 5, slot 5
// covers 6 and 7, and slot 59 ends at 0x3FFFFF.
struct Slots {
  uint32_t base[60];
  int bits[60];
  Slots() {
    const int per_bits[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
    int slot = 0;
    uint32_t b = 0;
    for (int n = 0; n < 19; ++n) {
      for (int i = 0; i < per_bits[n]; ++i) {
        base[slot] = b;
        bits[slot++] = n;
        b += 1u << n;
      }
    }
  }
};
const Slots kSlots;

constexpr int kTableSizes[4] = {kMainTableSize, kDistanceTableSize, kLowDistanceTableSize, kRepeatLengthTableSize};
constexpr int kTableOffsets[4] = {0, kMainTableSize, kMainTableSize + kDistanceTableSize,
                                  kMainTableSize + kDistanceTableSize + kLowDistanceTableSize};

class VectorWriter : public BitWriter {
 public:
  std::vector<uint8_t>* out = nullptr;

 protected:
  void hand_over(const uint8_t* bytes, size_t count) override { out->insert(out->end(), bytes, bytes + count); }
};

}  // namespace

// Searches down from the top slot; base 0 ends the loop. Value 11 gives slot 9 with extra 1. Above
// 255 the extra no longer fits the 5 bits of slot 27.
int lengthSlot(uint32_t value, uint32_t* extra, int* extra_bits) {
  int slot = 27;
  while (kLengthBase[slot] > value) --slot;
  *extra = value - kLengthBase[slot];
  *extra_bits = kLengthBits[slot];
  return slot;
}

int distanceSlot(uint32_t value, uint32_t* extra, int* extra_bits) {
  int slot = 59;
  while (kSlots.base[slot] > value) --slot;
  *extra = value - kSlots.base[slot];
  *extra_bits = kSlots.bits[slot];
  return slot;
}

void StreamBuilder::rawMatch(uint32_t coded_length, uint32_t distance, int low_symbol) {
  uint32_t extra;
  int nbits;
  const int lslot = lengthSlot(coded_length - 3, &extra, &nbits);
  sym(kMain, 271 + static_cast<uint32_t>(lslot));
  if (nbits > 0) bits(nbits, extra);
  const int dslot = distanceSlot(distance - 1, &extra, &nbits);
  sym(kDist, static_cast<uint32_t>(dslot));
  if (nbits == 0) return;
  // Slots up to 9 have at most three extra bits, sent raw. From slot 10 on the lowest four go
  // through the low-distance table: distance 120 gives slot 13 with extra 23, sent as one raw bit
  // 1, then low symbol 7.
  if (dslot <= 9) {
    bits(nbits, extra);
    return;
  }
  if (nbits > 4) bits(nbits - 4, extra >> 4);
  if (low_symbol >= 0) {
    // A low_symbol above 16 leaves the low-distance symbol out altogether.
    if (low_symbol <= 16) sym(kLow, static_cast<uint32_t>(low_symbol));
  } else {
    sym(kLow, extra & 15);
  }
}

void StreamBuilder::shortMatch(uint32_t distance) {
  // Distance 0 would run the index below 0. Distance 20 stops at i = 3: symbol 266, then 3 in four
  // bits.
  int i = 7;
  while (kShortBase[i] + 1 > distance) --i;
  sym(kMain, 263 + static_cast<uint32_t>(i));
  bits(kShortBits[i], distance - 1 - kShortBase[i]);
}

void StreamBuilder::repeatMatch(int index, uint32_t length) {
  sym(kMain, 259 + static_cast<uint32_t>(index));
  uint32_t extra;
  int nbits;
  const int slot = lengthSlot(length - 2, &extra, &nbits);
  sym(kRep, static_cast<uint32_t>(slot));
  if (nbits > 0) bits(nbits, extra);
}

std::vector<uint8_t> recordBytes(const std::vector<std::pair<int, uint32_t>>& fields) {
  class Collect : public BitWriter {
   public:
    std::vector<uint8_t> out;

   protected:
    void hand_over(const uint8_t* bytes, size_t count) override { out.insert(out.end(), bytes, bytes + count); }
  } w;
  for (auto [n, v] : fields) {
    if (n == 0) {
      VarNumber::write(w, v);
    } else {
      w.put(n, v);
    }
  }
  w.flush_bits();
  w.flush();
  return w.out;
}

void StreamBuilder::filterRecord(uint8_t first, const std::vector<uint8_t>& record) {
  sym(kMain, 257);
  const size_t n = record.size();
  uint8_t code = first & 0xF8;
  // The low three bits of the first byte select the size form: a 10-byte record puts 6 there,
  // followed by a byte 3. An empty record takes the 16-bit form.
  if (n >= 1 && n <= 6) {
    bits(8, code | static_cast<uint8_t>(n - 1));
  } else if (n >= 7 && n <= 262) {
    bits(8, code | 6);
    bits(8, static_cast<uint32_t>(n - 7));
  } else {
    bits(8, code | 7);
    bits(16, static_cast<uint32_t>(n));
  }
  for (uint8_t b : record) bits(8, b);
}

std::vector<std::vector<uint8_t>> StreamBuilder::finishFiles() {
  // Codes of every block, in order of the Header ops.
  std::vector<std::array<uint8_t, kTableHeaderSize>> lengths;
  std::vector<std::array<uint16_t, kTableHeaderSize>> codes;
  for (size_t i = 0; i < ops_.size(); ++i) {
    if (ops_[i].kind != Op::Header) continue;
    std::array<uint32_t, 2 * kMainTableSize> freq[4] = {};
    // A block runs to the next header, not to a cut, so symbols of a following file without its
    // own tables count towards the same codes.
    for (size_t j = i + 1; j < ops_.size() && ops_[j].kind != Op::Header; ++j) {
      if (ops_[j].kind == Op::Sym) ++freq[ops_[j].table][ops_[j].value];
    }
    std::array<uint8_t, kTableHeaderSize> len{};
    std::array<uint16_t, kTableHeaderSize> cod{};
    for (int t = 0; t < 4; ++t) {
      ensure_two(kTableSizes[t], freq[t].data());
      build_code(kTableSizes[t], freq[t].data(), len.data() + kTableOffsets[t], cod.data() + kTableOffsets[t]);
    }
    lengths.push_back(len);
    codes.push_back(cod);
  }

  std::vector<std::vector<uint8_t>> files(1);
  VectorWriter w;
  w.out = &files.back();
  uint8_t previous[kTableHeaderSize] = {};
  int block = -1;
  for (const Op& op : ops_) {
    switch (op.kind) {
      case Op::Header:
        ++block;
        write_table_header(w, lengths[block].data(), previous, op.keep);
        break;
      case Op::Sym: {
        const int index = kTableOffsets[op.table] + static_cast<int>(op.value);
        w.put(lengths[block][index], codes[block][index]);
        break;
      }
      case Op::Bits:
        if (op.n > 16) {
          w.put(op.n - 16, op.value >> 16);
          w.put(16, op.value & 0xFFFF);
        } else if (op.n > 0) {
          w.put(op.n, op.value);
        }
        break;
      case Op::Align:
        w.flush_bits();
        break;
      case Op::Cut:
        // Buffered bytes belong to the finished file, so they are flushed before the switch.
        // Growing files can move its vectors, so out must be set again afterwards.
        w.flush_bits();
        w.flush();
        files.emplace_back();
        w.out = &files.back();
        break;
    }
  }
  w.flush_bits();
  w.flush();
  // Drops the empty vector a final endFile leaves, but keeps at least one for finish.
  if (files.size() > 1 && files.back().empty()) files.pop_back();
  return files;
}

}  // namespace zup::test
