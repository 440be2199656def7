// Block writer of the LZ encoder: symbol statistics, Huffman codes, the table header and the
// coded tokens.

#include <algorithm>
#include <cstring>

#include "zup/codec/bit_io.h"
#include "zup/codec/huffman.h"
#include "zup/codec/lz_encoder_internal.h"

namespace zup::lz {

namespace {

constexpr int kMainOffset = 0;
constexpr int kDistOffset = kMainSymbols;
constexpr int kLowOffset = kDistOffset + kDistanceSymbols;
constexpr int kRepOffset = kLowOffset + kLowDistanceSymbols;

struct SlotTables {
  uint8_t length_slot[256];
  uint32_t length_base[28];
  uint8_t length_bits[28];
  uint32_t dist_base[60];
  uint8_t dist_bits[60];
  uint8_t dist_small[4096];  // slot of values below 4096
  uint8_t dist_large[8192];  // slot of value >> 9 for values from 4096 (bases there are multiples of 512)
  uint8_t short_slot[256];

  constexpr SlotTables()
      : length_slot(), length_base(), length_bits(), dist_base(), dist_bits(), dist_small(), dist_large(),
        short_slot() {
    constexpr uint8_t kLenBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
    uint32_t base = 0;
    for (int s = 0; s < 28; ++s) {
      length_base[s] = base;
      length_bits[s] = kLenBits[s];
      for (uint32_t v = base; v < base + (1u << kLenBits[s]) && v < 256; ++v) length_slot[v] = static_cast<uint8_t>(s);
      base += 1u << kLenBits[s];
    }
    constexpr uint8_t kSlotsPerBits[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
    int slot = 0;
    base = 0;
    for (int b = 0; b < 19; ++b) {
      for (int k = 0; k < kSlotsPerBits[b]; ++k, ++slot) {
        dist_base[slot] = base;
        dist_bits[slot] = static_cast<uint8_t>(b);
        const uint32_t end = base + (1u << b);
        for (uint32_t v = base; v < end && v < 4096; ++v) dist_small[v] = static_cast<uint8_t>(slot);
        if (end > 4096)
          for (uint32_t v = std::max(base, 4096u) >> 9; v < (end >> 9); ++v) dist_large[v] = static_cast<uint8_t>(slot);
        base = end;
      }
    }
    constexpr uint32_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
    constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
    for (int s = 0; s < 8; ++s)
      for (uint32_t v = kShortBase[s]; v < kShortBase[s] + (1u << kShortBits[s]); ++v) short_slot[v] = static_cast<uint8_t>(s);
  }
};

const SlotTables& slots() {
  static const SlotTables tables;
  return tables;
}

constexpr uint32_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr int kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Builds one alphabet's code from its frequencies into lengths/codes at `offset`.
void buildAlphabet(int n, uint32_t* freq, BlockCodes& codes, int offset) {
  ensure_two(n, freq);
  build_code(n, freq, codes.lengths + offset, codes.codes + offset);
}

}  // namespace

int lengthSlot(uint32_t value) { return slots().length_slot[value & 0xFF]; }
uint32_t lengthBase(int slot) { return slots().length_base[slot]; }
int lengthBits(int slot) { return slots().length_bits[slot]; }
int distanceSlot(uint32_t value) {
  return value < 4096 ? slots().dist_small[value] : slots().dist_large[(value >> 9) & 8191];
}
uint32_t distanceBase(int slot) { return slots().dist_base[slot]; }
int distanceBits(int slot) { return slots().dist_bits[slot]; }
int shortSlot(uint32_t value) { return slots().short_slot[value & 0xFF]; }
uint32_t shortBase(int slot) { return kShortBase[slot]; }
int shortBits(int slot) { return kShortBits[slot]; }

void BlockCodes::put(BitWriter& w, int index) const { w.put(lengths[index], codes[index]); }

void buildBlockCodes(std::vector<Token>& tokens, BlockCodes& codes) {
  uint32_t main[2 * kMainSymbols] = {};
  uint32_t dist[2 * kDistanceSymbols] = {};
  uint32_t low[2 * kLowDistanceSymbols] = {};
  uint32_t rep[2 * kRepeatLengthSymbols] = {};

  // Low distance bits: after one coded value, 16 further equal values become one symbol 16.
  uint32_t last_low = 0;
  bool last_known = false;
  size_t run[16];
  size_t run_len = 0;
  auto endRun = [&] {
    low[last_low] += static_cast<uint32_t>(run_len);
    run_len = 0;
  };

  for (size_t i = 0; i < tokens.size(); ++i) {
    Token& t = tokens[i];
    t.low_repeat = 0;
    switch (t.kind) {
      case TokenKind::Literal:
        ++main[t.value];
        break;
      case TokenKind::Match: {
        ++main[271 + lengthSlot(t.length)];
        const int ds = distanceSlot(t.distance);
        ++dist[ds];
        if (ds > 9) {
          const uint32_t lo = t.distance & 15;
          if (last_known && lo == last_low) {
            run[run_len++] = i;
            if (run_len == 16) {
              tokens[run[0]].low_repeat = 16;
              ++low[16];
              run_len = 0;
            }
          } else {
            endRun();
            ++low[lo];
            last_low = lo;
            last_known = true;
          }
        }
        break;
      }
      case TokenKind::ShortMatch:
        ++main[263 + shortSlot(t.distance)];
        break;
      case TokenKind::RepeatLast:
        ++main[258];
        break;
      case TokenKind::RecentMatch:
        ++main[259 + t.distance];
        ++rep[lengthSlot(t.length)];
        break;
      case TokenKind::FilterRecord:
        ++main[257];
        break;
      case TokenKind::FileStart:
      case TokenKind::FileEnd:
        endRun();
        last_known = false;
        break;
      case TokenKind::FilterByte:
        break;
    }
  }
  endRun();
  main[256] = 1;

  buildAlphabet(kMainSymbols, main, codes, kMainOffset);
  buildAlphabet(kDistanceSymbols, dist, codes, kDistOffset);
  buildAlphabet(kLowDistanceSymbols, low, codes, kLowOffset);
  buildAlphabet(kRepeatLengthSymbols, rep, codes, kRepOffset);
}

void writeToken(BitWriter& w, const BlockCodes& codes, const Token& t, uint32_t& low_repeats) {
  const SlotTables& s = slots();
  switch (t.kind) {
    case TokenKind::Literal:
      codes.put(w, kMainOffset + t.value);
      break;
    case TokenKind::Match: {
      const int ls = s.length_slot[t.length];
      codes.put(w, kMainOffset + 271 + ls);
      if (s.length_bits[ls]) w.put(s.length_bits[ls], t.length - s.length_base[ls]);
      const int ds = distanceSlot(t.distance);
      codes.put(w, kDistOffset + ds);
      const int b = s.dist_bits[ds];
      const uint32_t v = t.distance - s.dist_base[ds];
      if (ds <= 9) {
        if (b > 0) w.put(b, v);
      } else {
        if (b > 4) w.put(b - 4, v >> 4);
        if (low_repeats > 0) {
          --low_repeats;
        } else if (t.low_repeat == 16) {
          codes.put(w, kLowOffset + 16);
          low_repeats = 15;
        } else {
          codes.put(w, kLowOffset + static_cast<int>(v & 15));
        }
      }
      break;
    }
    case TokenKind::ShortMatch: {
      const int ss = s.short_slot[t.distance];
      codes.put(w, kMainOffset + 263 + ss);
      w.put(kShortBits[ss], t.distance - kShortBase[ss]);
      break;
    }
    case TokenKind::RepeatLast:
      codes.put(w, kMainOffset + 258);
      break;
    case TokenKind::RecentMatch: {
      codes.put(w, kMainOffset + 259 + static_cast<int>(t.distance));
      const int ls = s.length_slot[t.length];
      codes.put(w, kRepOffset + ls);
      if (s.length_bits[ls]) w.put(s.length_bits[ls], t.length - s.length_base[ls]);
      break;
    }
    case TokenKind::FilterRecord: {
      codes.put(w, kMainOffset + 257);
      w.put(8, t.length);
      const uint32_t n = t.distance;
      if (n > 262)
        w.put(16, n);
      else if (n >= 7)
        w.put(8, n - 7);
      break;
    }
    case TokenKind::FilterByte:
      w.put(8, t.value);
      break;
    case TokenKind::FileStart:
    case TokenKind::FileEnd:
      break;
  }
}

}  // namespace zup::lz
