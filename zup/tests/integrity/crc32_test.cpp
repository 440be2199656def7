#include "zup/integrity/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "zup/integrity/crc32_internal.h"

namespace zup {
namespace {

uint32_t crcOf(std::string_view s) { return ~Crc32(0xFFFFFFFFu, s.data(), s.size()); }

// Bit-at-a-time reference, straight from the definition of the reflected polynomial.
uint32_t bitwiseCrc(uint32_t crc, const uint8_t* data, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

TEST(Crc32, PublishedCheckValues) {
  EXPECT_EQ(crcOf("123456789"), 0xCBF43926u);
  EXPECT_EQ(crcOf("abc"), 0x352441C2u);
  EXPECT_EQ(crcOf(""), 0u);
  EXPECT_EQ(crcOf("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

TEST(Crc32, HeaderCheckIsLowHalfOfComplementedCrc) {
  EXPECT_EQ(HeaderCrc16("abc", 3), 0x41C2);
  // A header: 2-byte check field, then the checked bytes.
  uint8_t header[7] = {0, 0, 'a', 'b', 'c', 0x10, 0x00};
  const uint16_t check = HeaderCrc16(header + 2, sizeof header - 2);
  EXPECT_EQ(check, ~Crc32(0xFFFFFFFFu, header + 2, 5) & 0xFFFF);
}

// Every method, at every alignment and across the lengths where the fast paths change
// (8-byte steps, 16-byte folds, 64-byte folds), in one piece and in two.
TEST(Crc32, AllMethodsAgreeWithBitwiseReference) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(4200);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const bool hardware = crc32_detail::crc32HardwareAvailable();
  for (std::size_t offset = 0; offset < 9; ++offset) {
    for (std::size_t length : {0, 1, 7, 8, 15, 16, 17, 63, 64, 65, 127, 128, 129, 200, 1000, 4096}) {
      const uint8_t* p = data.data() + offset;
      const uint32_t expected = bitwiseCrc(0x12345678u, p, length);
      EXPECT_EQ(crc32_detail::crc32Portable(0x12345678u, p, length), expected) << offset << "/" << length;
      if (hardware) {
        EXPECT_EQ(crc32_detail::crc32Hardware(0x12345678u, p, length), expected) << offset << "/" << length;
      }
      EXPECT_EQ(Crc32(0x12345678u, p, length), expected);
      const std::size_t half = length / 3;
      EXPECT_EQ(Crc32(Crc32(0x12345678u, p, half), p + half, length - half), expected);
    }
  }
  if (!hardware) GTEST_SKIP() << "no carry-less multiplication on this CPU; portable method checked";
}

TEST(Crc32, LargeBufferSameOnBothMethods) {
  std::vector<uint8_t> data(1 << 20);
  std::mt19937 rng(3);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const uint32_t portable = crc32_detail::crc32Portable(0xFFFFFFFFu, data.data(), data.size());
  EXPECT_EQ(portable, bitwiseCrc(0xFFFFFFFFu, data.data(), data.size()));
  if (!crc32_detail::crc32HardwareAvailable()) GTEST_SKIP() << "no carry-less multiplication";
  EXPECT_EQ(crc32_detail::crc32Hardware(0xFFFFFFFFu, data.data(), data.size()), portable);
}

TEST(Checksum16, AddsThenRotatesLeftWithin16Bits) {
  struct Case {
    uint16_t start;
    std::vector<uint8_t> bytes;
    uint16_t expected;
  };
  const Case cases[] = {
      {0, {}, 0},
      {0, {1}, 0x0002},
      {0, {1, 2}, 0x0008},        // (2+2)<<1
      {0, {0xFF, 0xFF}, 0x05FA},  // 0xFF -> 0x1FE; +0xFF = 0x2FD -> 0x5FA
      {0x8000, {0}, 0x0001},      // the top bit rotates into bit 0
      {0xFFFF, {1}, 0x0000},      // the sum wraps modulo 65536 before rotating
      {0x7FFF, {0x01}, 0x0001},   // 0x8000 rotated
  };
  for (const auto& c : cases)
    EXPECT_EQ(Checksum16(c.start, c.bytes.data(), c.bytes.size()), c.expected) << c.start;
  // Pieces chain like one run.
  const uint8_t text[] = "checksum of the oldest format";
  EXPECT_EQ(Checksum16(Checksum16(0, text, 10), text + 10, sizeof text - 10),
            Checksum16(0, text, sizeof text));
}

}  // namespace
}  // namespace zup
