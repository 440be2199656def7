#include "zup/integrity/recovery_record.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "zup/integrity/crc32.h"

namespace zup {
namespace {

TEST(RecoverySectors, CountsAndPercentages) {
  struct Case {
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
  EXPECT_NE(SectorCheck(sector.data()), static_cast<uint16_t>(~Crc32(0xFFFFFFFFu, sector.data(), sector.size())));
}

TEST(SectorCheckWindow, SlidingGivesTheCheckOfEveryWindow) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(3000);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  SectorCheckWindow window;
  window.start(data.data());
  for (size_t at = 0; at + kRecoverySectorSize < data.size(); ++at) {
    ASSERT_EQ(window.check(), SectorCheck(&data[at])) << "window at " << at;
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
    for (size_t i = k; i < sectors.size(); i += 3) xorSector(expected.data(), sectors[i].data());
    EXPECT_EQ(std::vector<uint8_t>(parity.group(k), parity.group(k) + kRecoverySectorSize), expected) << k;
  }
}

}  // namespace
}  // namespace zup
