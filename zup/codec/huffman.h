#pragma once
// Canonical Huffman codes with code lengths of at most 15 bits: the decode table and the
// encoder's code construction.

#include <cstdint>

#include "zup/codec/table_header.h"

namespace zup {

inline constexpr int kMaxCodeLength = 15;
// Largest alphabet of the coders (the LZ main table); fixes the size of every table here.
inline constexpr int kMaxHuffSymbols = kMainTableSize;

// Decode table of one alphabet. Rebuilt for every table header without allocating.
//
// The canonical decode finds the code length by comparing the next 16 bits against the
// left-justified limit of each length. A lookup table indexed by the first kQuickBits bits
// answers every code of at most that length in one step with exactly the result of the
// comparison search; longer codes continue the search from there.
class HuffTable {
 public:
  static constexpr int kQuickBits = 10;

  // Builds the table for n <= kMaxHuffSymbols code lengths (each taken modulo 16; 0 = unused).
  // Any set of lengths is accepted: an incomplete or oversubscribed code still decodes every
  // bit pattern to some symbol.
  void build(const uint8_t* lengths, int n);

  // Decodes one symbol from a BitReader or BitCursor. Never fails: a pattern outside the code
  // yields symbols[0].
  template <class Reader>
  [[nodiscard]] uint32_t decode(Reader& reader) const {
    const uint32_t bits = reader.peek16() & 0xFFFE;
    const uint32_t entry = quick_[bits >> (16 - kQuickBits)];
    if (entry != 0) {
      reader.skip(static_cast<int>(entry & 15));
      return entry >> 4;
    }
    int length;
    const uint32_t symbol = decodeLong(bits, length);
    reader.skip(length);
    return symbol;
  }

  int symbol_count() const { return symbol_count_; }

 private:
  // Codes longer than kQuickBits: the symbol for the 15 significant bits, and its length.
  [[nodiscard]] uint32_t decodeLong(uint32_t bits, int& length) const;

  int symbol_count_ = 0;
  uint32_t limit_[16] = {};
  uint32_t first_[16] = {};
  uint16_t symbols_[kMaxHuffSymbols] = {};
  // (symbol << 4) | length for codes of length <= kQuickBits; 0 when the code is longer.
  uint16_t quick_[1u << kQuickBits] = {};
};

// Encoder side. `freq` has room for 2n - 1 entries (internal nodes are appended at n, n+1, ...),
// n <= kMaxHuffSymbols. Fills lengths[0..n) (at most 15) and the canonical codes[0..n) that
// HuffTable::build reconstructs; returns the index of the root node. An alphabet with fewer
// than two used symbols gets no code at all (the lone symbol keeps length 0), which is why the
// encoder applies ensure_two first.
int build_code(int n, uint32_t* freq, uint8_t* lengths, uint16_t* codes);

// Gives a second symbol frequency 1 when exactly one of the n frequencies is non-zero, so that
// a lone used symbol still gets a 1-bit code.
void ensure_two(int n, uint32_t* freq);

}  // namespace zup
