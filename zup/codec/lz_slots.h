#pragma once
// The slots of the LZ format, one table for the decoder and the block writer: a match length, a
// distance or a short-match distance is coded as a slot symbol followed by the slot's extra
// bits, and the value is the slot's base plus those bits.

#include <cstdint>

#include "zup/codec/table_header.h"

namespace zup::lz {

template <int N>
struct SlotTable {
  static constexpr int kSize = N;
  uint32_t base[N];
  uint8_t bits[N];
};

// Slots whose bases follow one another: `counts[b]` slots carry b extra bits, in order of b.
template <int N, int B>
constexpr SlotTable<N> slotsFromCounts(const uint8_t (&counts)[B]) {
  SlotTable<N> t{};
  int slot = 0;
  uint32_t base = 0;
  for (int b = 0; b < B; ++b) {
    for (int i = 0; i < counts[b]; ++i, ++slot) {
      t.base[slot] = base;
      t.bits[slot] = static_cast<uint8_t>(b);
      base += 1u << b;
    }
  }
  return t;
}

inline constexpr uint8_t kLengthSlotCounts[6] = {8, 4, 4, 4, 4, 4};
inline constexpr uint8_t kDistanceSlotCounts[19] = {4, 2, 2, 2, 2, 2, 2,  2, 2, 2,
                                                    2, 2, 2, 2, 2, 2, 14, 0, 12};

// Length slots: main symbols 271.. and the repeat-length alphabet (value = length field).
inline constexpr SlotTable<kRepeatLengthTableSize> kLengthSlots =
    slotsFromCounts<kRepeatLengthTableSize>(kLengthSlotCounts);
// Distance slots (value = distance - 1).
inline constexpr SlotTable<kDistanceTableSize> kDistanceSlots =
    slotsFromCounts<kDistanceTableSize>(kDistanceSlotCounts);
// Short-match slots, main symbols 263..270 (value = distance - 1, 0..255).
inline constexpr SlotTable<8> kShortSlots = {{0, 4, 8, 16, 32, 64, 128, 192}, {2, 2, 3, 4, 5, 6, 6, 6}};

static_assert(kLengthSlots.base[27] == 224 && kLengthSlots.bits[27] == 5);
static_assert(kDistanceSlots.base[33] == 0x18000 && kDistanceSlots.bits[33] == 15);
static_assert(kDistanceSlots.base[34] == 0x20000 && kDistanceSlots.base[47] == 0xF0000);
static_assert(kDistanceSlots.base[48] == 0x100000 && kDistanceSlots.base[59] == 0x3C0000);

}  // namespace zup::lz
