/*
 * Checks the arithmetic behind recovery data on buffers in memory: sector counts, the 16-bit
 * sector check, XOR parity and Reed-Solomon coding over a field of 256 elements. Expected results
 * come from a second, simpler route, such as a worked table, a plain XOR loop or the value of a
 * polynomial at its roots. The Reed-Solomon tests build on each other: the field is checked
 * against known products, evaluate() uses that field to prove the parity right, and the erasure
 * test uses such parity to rebuild lost streams.
 */
#include "zup/integrity/recovery_record.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "zup/integrity/crc32.h"
#include "zup/integrity/reed_solomon.h"

namespace zup {
namespace {

TEST(RecoverySectors, CountsAndPercentages) {
  struct Case {
    // A negative amount is a percentage and a positive one a number of sectors; 0 asks for no
    // record.
    int64_t amount;
    uint64_t area;
    uint32_t sectors;
  };
  const Case cases[] = {
      {-1, 1000000, 13},       // 1000000 * 6 / 512000 + 2
      {-1, 200000, 4},         // 4 stays even: only counts above 4 are made odd
      {-1, 400000, 7},         // 6, made odd
      {5000, 1000, 2},         // more than the area: area / 512 + 1
      {10, 1000000, 11},       // a count above 4 is made odd too
      {3, 1000000, 3},
      {-100, 1000000, 1947},   // 1000000 * 996 / 512000 + 2
      {1 << 30, uint64_t{1} << 40, kMaxRecoverySectors},
      {0, 1000000, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RecoverySectors(c.amount, c.area), c.sectors) << c.amount << " over " << c.area;
}

TEST(SectorCheck, IsTheLowHalfOfTheUncomplementedRegister) {
  std::vector<uint8_t> sector(kRecoverySectorSize);
  for (size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(SectorCheck(sector.data()), static_cast<uint16_t>(Crc32(0xFFFFFFFFu, sector.data(), sector.size())));
  // A complement differs in every bit, so this fails if the final inversion of a usual CRC-32
  // slips into the check.
  EXPECT_NE(SectorCheck(sector.data()), static_cast<uint16_t>(~Crc32(0xFFFFFFFFu, sector.data(), sector.size())));
}

TEST(SectorCheckWindow, SlidingGivesTheCheckOfEveryWindow) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(3000);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  SectorCheckWindow window;
  window.start(data.data());
  // The bound is strict because slide() takes in the byte just past the window, which must still
  // lie inside the data.
  for (size_t at = 0; at + kRecoverySectorSize < data.size(); ++at) {
    ASSERT_EQ(window.check(), SectorCheck(&data[at])) << "window at " << at;
    // The first argument is the byte that leaves the window and the second the one that enters. A
    // wrong update would stay in the running value, so every position is compared with a check
    // computed from scratch.
    window.slide(data[at], data[at + kRecoverySectorSize]);
  }
}

TEST(RecoveryParity, EachGroupIsTheXorOfItsSectors) {
  RecoveryParity parity(3);
  std::vector<std::vector<uint8_t>> sectors(7, std::vector<uint8_t>(kRecoverySectorSize));
  for (size_t i = 0; i < sectors.size(); ++i) {
    for (size_t j = 0; j < kRecoverySectorSize; ++j) sectors[i][j] = static_cast<uint8_t>(i * 31 + j);
    parity.add(sectors[i].data());
  }
  for (uint32_t k = 0; k < 3; ++k) {
    std::vector<uint8_t> expected(kRecoverySectorSize);
    // Sector i belongs to group i % 3. With seven sectors, group 0 covers 0, 3 and 6, group 1
    // covers 1 and 4, and group 2 covers 2 and 5.
    for (size_t i = k; i < sectors.size(); i += 3) xorSector(expected.data(), sectors[i].data());
    EXPECT_EQ(std::vector<uint8_t>(parity.group(k), parity.group(k) + kRecoverySectorSize), expected) << k;
  }
}

}  // namespace
}  // namespace zup

namespace zup {
namespace {

// C(x) = sum of column[p] x^(n-1-p), evaluated at 2^i.
uint8_t evaluate(const std::vector<uint8_t>& column, unsigned i) {
  const GaloisField& gf = GaloisField::instance();
  uint8_t sum = 0;
  const unsigned n = static_cast<unsigned>(column.size());
  // The first byte has the highest power. For 128+127 streams the exponent reaches 254 * 127 =
  // 32258, so power() must accept values far above 255; the powers repeat after 255 steps.
  for (unsigned p = 0; p < n; ++p) sum ^= gf.mul(column[p], gf.power((n - 1 - p) * i));
  return sum;
}

TEST(GaloisField, GeneratedBy0x11D) {
  const GaloisField& gf = GaloisField::instance();
  EXPECT_EQ(gf.power(8), 0x1D);  // x^8 = x^4 + x^3 + x^2 + 1
  // 0x80 * 2 is 0x100, which no longer fits in a byte; XOR with 0x11D brings it back to 0x1D.
  EXPECT_EQ(gf.mul(0x80, 2), 0x1D);
  EXPECT_EQ(gf.power(255), 1);
  // The loop starts at 1 because 0 has no inverse.
  for (unsigned a = 1; a < 256; ++a) EXPECT_EQ(gf.mul(static_cast<uint8_t>(a), gf.inverse(static_cast<uint8_t>(a))), 1);
}

TEST(ReedSolomon, ParityMakesEveryColumnACodeword) {
  std::mt19937 rng(3);
  // The last two pairs add up to 255 streams, the full length of a code over this field.
  for (const auto& [k, r] : {std::pair{2u, 1u}, std::pair{10u, 1u}, std::pair{10u, 3u}, std::pair{250u, 5u},
                            std::pair{128u, 127u}}) {
    ReedSolomon code(k, r);
    const size_t size = 1000;  // not a multiple of the vector width
    std::vector<std::vector<uint8_t>> data(k, std::vector<uint8_t>(size)), parity(r, std::vector<uint8_t>(size));
    for (auto& d : data)
      for (uint8_t& b : d) b = static_cast<uint8_t>(rng());
    std::vector<const uint8_t*> in;
    std::vector<uint8_t*> out;
    for (auto& d : data) in.push_back(d.data());
    for (auto& p : parity) out.push_back(p.data());
    code.encode(in, out, size);
    for (size_t x = 0; x < size; x += 97) {
      std::vector<uint8_t> column, byRegister(r);
      for (unsigned i = 0; i < k; ++i) column.push_back(data[i][x]);
      code.encodeColumn(column.data(), byRegister.data());
      for (unsigned m = 0; m < r; ++m) ASSERT_EQ(parity[m][x], byRegister[m]) << k << "+" << r << " at " << x;
      // Parity goes after the data and so takes the lowest powers. The whole column must then give
      // 0 at 2^1 to 2^r; any other order of the streams would break this.
      column.insert(column.end(), byRegister.begin(), byRegister.end());
      for (unsigned i = 1; i <= r; ++i) ASSERT_EQ(evaluate(column, i), 0) << k << "+" << r << " root " << i;
    }
  }
}

TEST(ReedSolomon, RebuildsAnyErasuresUpToTheParityCount) {
  std::mt19937 rng(5);
  const unsigned k = 10, r = 3;
  const size_t size = 333;
  ReedSolomon code(k, r);
  std::vector<std::vector<uint8_t>> streams(k + r, std::vector<uint8_t>(size));
  for (unsigned i = 0; i < k; ++i)
    for (uint8_t& b : streams[i]) b = static_cast<uint8_t>(rng());
  std::vector<const uint8_t*> in;
  std::vector<uint8_t*> out;
  for (unsigned i = 0; i < k; ++i) in.push_back(streams[i].data());
  for (unsigned m = 0; m < r; ++m) out.push_back(streams[k + m].data());
  code.encode(in, out, size);
  // Positions 0 to 9 are data and 10 to 12 parity. The cases mix both kinds and include no loss at
  // all.
  const std::vector<std::vector<unsigned>> cases = {{0}, {9}, {0, 1, 2}, {3, 7, 11}, {2, 10, 12}, {12}, {}, {4, 5}};
  for (const std::vector<unsigned>& erased : cases) {
    ReedSolomon decoder(k, r);
    ASSERT_TRUE(decoder.setErasures(erased));
    std::vector<const uint8_t*> known;
    // The known streams must be passed in the order that knownPositions() gives, as rebuild() gets
    // no positions with them.
    for (unsigned p : decoder.knownPositions()) known.push_back(streams[p].data());
    std::vector<std::vector<uint8_t>> rebuilt;
    std::vector<uint8_t*> targets;
    for (unsigned p : erased)
      if (p < k) rebuilt.emplace_back(size, 0xEE);
    for (auto& t : rebuilt) targets.push_back(t.data());
    decoder.rebuild(known, targets, size);
    // Only lost data streams are rebuilt, so next counts those alone. For {3, 7, 11}, rebuilt[0]
    // is stream 3, rebuilt[1] is stream 7, and 11 is skipped as parity.
    size_t next = 0;
    for (unsigned p : erased) {
      if (p >= k) continue;
      EXPECT_EQ(rebuilt[next++], streams[p]) << "position " << p;
    }
  }
  ReedSolomon tooMany(k, r);
  // Three parity streams can make up for three losses at known positions, so a fourth has to be
  // refused.
  EXPECT_FALSE(tooMany.setErasures({0, 1, 2, 3}));
}

}  // namespace
}  // namespace zup
