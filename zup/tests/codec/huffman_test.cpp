#include "zup/codec/huffman.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "zup/codec/bit_io.h"
#include "zup/codec/table_header.h"

namespace zup {
namespace {

// The canonical decode done the long way: code length by comparison against the limits, no
// lookup table. The fast decoder must agree with it on every bit pattern.
struct ReferenceDecoder {
  uint32_t limit[16] = {};
  uint32_t first[16] = {};
  std::vector<uint32_t> symbols;

  ReferenceDecoder(const std::vector<uint8_t>& lengths) : symbols(lengths.size(), 0) {
    uint32_t count[16] = {};
    for (uint8_t l : lengths) ++count[l & 15];
    count[0] = 0;
    uint32_t code = 0;
    uint32_t next[16] = {};
    for (int len = 1; len < 16; ++len) {
      code = 2 * (code + count[len]);
      limit[len] = std::min<uint32_t>(code << (15 - len), 0xFFFF);
      first[len] = first[len - 1] + count[len - 1];
      next[len] = first[len];
    }
    for (size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] & 15) symbols[next[lengths[s] & 15]++] = static_cast<uint32_t>(s);
    }
  }
  // (symbol, length) for the 16 bits `peek`.
  std::pair<uint32_t, int> decode(uint32_t peek) const {
    const uint32_t b = peek & 0xFFFE;
    int len = 1;
    while (len < 15 && b >= limit[len]) ++len;
    uint32_t index = first[len] + ((b - limit[len - 1]) >> (16 - len));
    if (index >= symbols.size()) index = 0;
    return {symbols[index], len};
  }
};

// Decodes the 16-bit pattern with a table, returning (symbol, bits consumed).
std::pair<uint32_t, int> decodePattern(const HuffTable& table, uint32_t pattern) {
  BitReader r;
  r.buffer()[0] = static_cast<uint8_t>(pattern >> 8);
  r.buffer()[1] = static_cast<uint8_t>(pattern);
  const uint32_t s = table.decode(r);
  return {s, r.byte_pos * 8 + r.bit_pos};
}

void expectSameAsReference(const std::vector<uint8_t>& lengths) {
  HuffTable table;
  table.build(lengths.data(), static_cast<int>(lengths.size()));
  const ReferenceDecoder ref(lengths);
  for (uint32_t pattern = 0; pattern < 0x10000; pattern += 1) {
    ASSERT_EQ(decodePattern(table, pattern), ref.decode(pattern)) << "pattern " << pattern;
  }
}

TEST(HuffTable, AllZeroLengthsDecodeEveryPatternToSymbolZero) {
  std::vector<uint8_t> lengths(60, 0);
  HuffTable table;
  table.build(lengths.data(), 60);
  for (uint32_t pattern : {0x0000u, 0x0002u, 0x1234u, 0x8000u, 0xFFFFu}) {
    EXPECT_EQ(decodePattern(table, pattern), std::make_pair(0u, 15)) << pattern;
  }
  expectSameAsReference(lengths);
}

TEST(HuffTable, CompleteFifteenBitCodeDecodesEveryPattern) {
  // Lengths 1..14 once and 15 twice: a complete code reaching the 15-bit limit.
  std::vector<uint8_t> lengths(17, 0);
  for (int i = 0; i < 14; ++i) lengths[i] = static_cast<uint8_t>(i + 1);
  lengths[14] = 15;
  lengths[16] = 15;
  HuffTable table;
  table.build(lengths.data(), 17);
  EXPECT_EQ(decodePattern(table, 0x0000), std::make_pair(0u, 1));
  EXPECT_EQ(decodePattern(table, 0xFFFC), std::make_pair(14u, 15));
  EXPECT_EQ(decodePattern(table, 0xFFFE), std::make_pair(16u, 15));
  EXPECT_EQ(decodePattern(table, 0xFFFF), std::make_pair(16u, 15));  // bit 0 is not part of the code
  expectSameAsReference(lengths);
}

TEST(HuffTable, QuickTableAgreesWithCanonicalSearchOnAnyLengths) {
  // Complete, incomplete and oversubscribed codes, short and long, small and large alphabets.
  std::mt19937 rng(11);
  for (int round = 0; round < 24; ++round) {
    const int n = round % 3 == 0 ? 20 : (round % 3 == 1 ? 60 : 299);
    std::vector<uint8_t> lengths(static_cast<size_t>(n));
    const int max_len = 1 + round % 15;
    for (auto& l : lengths) l = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : 1 + rng() % max_len);
    expectSameAsReference(lengths);
  }
}

void expectValidCode(const std::vector<uint32_t>& freq_in) {
  const int n = static_cast<int>(freq_in.size());
  std::vector<uint32_t> freq(2 * freq_in.size());
  std::copy(freq_in.begin(), freq_in.end(), freq.begin());
  ensure_two(n, freq.data());
  std::vector<uint8_t> lengths(freq_in.size());
  std::vector<uint16_t> codes(freq_in.size());
  build_code(n, freq.data(), lengths.data(), codes.data());

  uint64_t kraft = 0;
  for (int s = 0; s < n; ++s) {
    ASSERT_LE(lengths[s], 15);
    EXPECT_EQ(lengths[s] != 0, freq[s] != 0) << s;
    if (lengths[s]) kraft += 1u << (15 - lengths[s]);
  }
  EXPECT_EQ(kraft, 0x8000u);  // complete code

  // Every symbol written with its code decodes back through HuffTable.
  HuffTable table;
  table.build(lengths.data(), n);
  for (int s = 0; s < n; ++s) {
    if (!lengths[s]) continue;
    const uint32_t pattern = uint32_t{codes[s]} << (16 - lengths[s]);
    ASSERT_EQ(decodePattern(table, pattern), std::make_pair(static_cast<uint32_t>(s), int{lengths[s]}));
  }
}

TEST(BuildCode, ProducesCompleteCanonicalCodesWithinFifteenBits) {
  std::vector<uint32_t> fib(40);
  fib[0] = fib[1] = 1;
  for (size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];  // depth far beyond 15
  std::vector<uint32_t> uniform(299, 5);
  std::vector<uint32_t> sparse(299, 0);
  sparse[3] = 100;
  sparse[250] = 1;
  sparse[298] = 7;
  std::mt19937 rng(3);
  std::vector<uint32_t> random(299);
  for (auto& f : random) f = rng() % 4 == 0 ? 0 : rng() % 100000;
  for (const auto& freq : {fib, uniform, sparse, random}) expectValidCode(freq);
}

TEST(BuildCode, LoneSymbolGetsAPartnerAndBothOneBitCodes) {
  struct Case {
    std::vector<uint32_t> freq;
    std::vector<uint32_t> after;
  };
  const Case cases[] = {
      {{0, 0, 9, 0}, {1, 0, 9, 0}},  // first symbol unused: it becomes the partner
      {{9, 0, 0, 0}, {9, 1, 0, 0}},  // first symbol used: the second becomes the partner
      {{0, 0, 0, 0}, {0, 0, 0, 0}},  // nothing used: unchanged
      {{0, 3, 0, 4}, {0, 3, 0, 4}},  // two used: unchanged
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> freq = c.freq;
    ensure_two(4, freq.data());
    EXPECT_EQ(freq, c.after);
  }
  std::vector<uint32_t> freq = {0, 0, 9, 0, 0, 0, 0, 0};
  ensure_two(4, freq.data());
  std::vector<uint8_t> lengths(4);
  std::vector<uint16_t> codes(4);
  build_code(4, freq.data(), lengths.data(), codes.data());
  EXPECT_EQ(lengths, (std::vector<uint8_t>{1, 0, 1, 0}));
  EXPECT_EQ(codes[0], 0);
  EXPECT_EQ(codes[2], 1);
}

class CaptureWriter : public BitWriter {
 public:
  std::vector<uint8_t> out;

 protected:
  void hand_over(const uint8_t* bytes, size_t count) override { out.insert(out.end(), bytes, bytes + count); }
};

TEST(TableHeader, AllZeroLengthsUseLongZeroRunsAndTheSeventeenZeroPreCodeEscape) {
  std::vector<uint8_t> lengths(kTableHeaderSize, 0);
  std::vector<uint8_t> previous(kTableHeaderSize, 3);
  CaptureWriter w;
  write_table_header(w, lengths.data(), previous.data(), false);
  w.flush_bits();
  w.flush();
  // Only symbol 19 is used (runs of 138, 138, 128); symbol 0 is its partner. Pre-code lengths:
  // 0 -> 1, 1..17 -> "15 15" (17 zeros), 18 -> 0, 19 -> 1.
  BitReader r;
  std::copy(w.out.begin(), w.out.end(), r.buffer());
  EXPECT_EQ(r.read(1), 0u);  // LZ
  EXPECT_EQ(r.read(1), 0u);  // previous lengths reset
  EXPECT_EQ(r.read(4), 1u);
  EXPECT_EQ(r.read(4), 15u);
  EXPECT_EQ(r.read(4), 15u);
  EXPECT_EQ(r.read(4), 0u);
  EXPECT_EQ(r.read(4), 1u);
  // Symbol 19 has code 1: three runs, 7 extra bits each (135, 135, 125 beyond 11).
  EXPECT_EQ(r.read(1), 1u);
  EXPECT_EQ(r.read(7), 127u);
  EXPECT_EQ(r.read(1), 1u);
  EXPECT_EQ(r.read(7), 127u);
  EXPECT_EQ(r.read(1), 1u);
  EXPECT_EQ(r.read(7), 117u);
  EXPECT_EQ(previous, lengths);
}

}  // namespace
}  // namespace zup
