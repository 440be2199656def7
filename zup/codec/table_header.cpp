/*
 * Encodes a set of code lengths as the compact header that precedes LZ data, or only measures how
 * many bits that header takes. Both entry points build the same plan: the lengths are split into
 * run and delta symbols, the symbols are counted, and a pre-code is built from the counts. One
 * emit routine then hands each field to a callback that either writes the bits or adds up their
 * widths. The caller's array of previous lengths carries state from one written header to the
 * next.
 */
#include "zup/codec/table_header.h"

#include <algorithm>
#include <cstring>

#include "zup/codec/bit_io.h"
#include "zup/codec/huffman.h"

namespace zup {

namespace {

// One run-length or delta symbol of the header with its extra bits.
struct PreSymbol {
  uint8_t symbol;
  uint8_t extra_bits;
  uint8_t extra;
};

// Splits the lengths into pre-code symbols: runs of three or more zeros, runs of three or more
// copies of the length before, and deltas against the previous lengths.
int splitLengths(const uint8_t* lengths, const uint8_t* previous, PreSymbol* out) {
  // The 7-bit field stores the extra count minus 8, so 8 + 127 = 135 is the largest that fits, and
  // one symbol covers up to 138 lengths.
  constexpr int kMaxRunExtra = 135;
  int count = 0;
  for (int p = 0; p < kTableHeaderSize;) {
    if (p <= kTableHeaderSize - 3 && lengths[p] == 0 && lengths[p + 1] == 0 && lengths[p + 2] == 0) {
      int i = 0;
      while (i < kMaxRunExtra && p + 3 + i < kTableHeaderSize && lengths[p + 3 + i] == 0) ++i;
      // Ten zeros give i = 7 and symbol 18 with extra 7; eleven give i = 8 and symbol 19 with
      // extra 0.
      out[count++] = i > 7 ? PreSymbol{19, 7, static_cast<uint8_t>(i - 8)} : PreSymbol{18, 3, static_cast<uint8_t>(i)};
      p += i + 3;
    } else if (p > 0 && p < kTableHeaderSize - 2 && lengths[p] == lengths[p - 1] && lengths[p] == lengths[p + 1] &&
               lengths[p] == lengths[p + 2]) {
      int i = 0;
      while (i < kMaxRunExtra && p + 3 + i < kTableHeaderSize && lengths[p + 3 + i] == lengths[p]) ++i;
      out[count++] = i > 7 ? PreSymbol{17, 7, static_cast<uint8_t>(i - 8)} : PreSymbol{16, 3, static_cast<uint8_t>(i)};
      p += i + 3;
    } else {
      // The delta is taken modulo 16 to stay within symbols 0..15: length 2 after a previous 5
      // gives 13, and (5 + 13) & 15 is 2 again.
      out[count++] = PreSymbol{static_cast<uint8_t>((lengths[p] - previous[p]) & 15), 0, 0};
      ++p;
    }
  }
  return count;
}

}  // namespace

namespace {

// The header's symbols and the pre-code that sends them.
struct HeaderPlan {
  PreSymbol symbols[kTableHeaderSize];
  int count = 0;
  uint8_t pre_lengths[kPreCodeSize];
  uint16_t pre_codes[kPreCodeSize];

  HeaderPlan(const uint8_t* lengths, const uint8_t* previous) {
    count = splitLengths(lengths, previous, symbols);
    uint32_t freq[2 * kPreCodeSize] = {};
    for (int i = 0; i < count; ++i) ++freq[symbols[i].symbol];
    ensure_two(kPreCodeSize, freq);
    build_code(kPreCodeSize, freq, pre_lengths, pre_codes);
  }

  // Calls put(bits, value) for every field after the two flag bits.
  template <typename Put>
  void emit(Put&& put) const {
    for (int p = 0; p < kPreCodeSize;) {
      int zeros = 0;
      while (zeros < 17 && p + zeros < kPreCodeSize && pre_lengths[p + zeros] == 0) ++zeros;
      if (zeros >= 3) {
        put(4, 15);
        // Runs of 3..17 zeros are sent as 1..15, which leaves 0 after a 15 free to mean a real
        // length of 15.
        put(4, static_cast<uint32_t>(zeros - 2));
        p += zeros;
        continue;
      }
      put(4, pre_lengths[p]);
      if (pre_lengths[p] == 15) put(4, 0);
      ++p;
    }
    for (int i = 0; i < count; ++i) {
      const PreSymbol& s = symbols[i];
      put(pre_lengths[s.symbol], pre_codes[s.symbol]);
      if (s.extra_bits > 0) put(s.extra_bits, s.extra);
    }
  }
};

const uint8_t kNoPrevious[kTableHeaderSize] = {};

}  // namespace

void write_table_header(BitWriter& writer, const uint8_t* lengths, uint8_t* previous, bool keep_previous) {
  writer.put(1, 0);
  writer.put(1, keep_previous ? 1 : 0);
  // Clearing must come before the plan is built, because the plan takes its deltas against this
  // array.
  if (!keep_previous) std::memset(previous, 0, kTableHeaderSize);
  const HeaderPlan plan(lengths, previous);
  plan.emit([&writer](int n, uint32_t value) {
    if (n > 0) writer.put(n, value);
  });
  std::memcpy(previous, lengths, kTableHeaderSize);
}

size_t table_header_bits(const uint8_t* lengths, const uint8_t* previous, bool keep_previous) {
  // The array is read-only here, so a zero table takes the place of the clearing done when
  // writing.
  const HeaderPlan plan(lengths, keep_previous ? previous : kNoPrevious);
  // Starts at 2 for the two flag bits, which emit does not report.
  size_t bits = 2;
  plan.emit([&bits](int n, uint32_t) { bits += static_cast<size_t>(n); });
  return bits;
}

}  // namespace zup
