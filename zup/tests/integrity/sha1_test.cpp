#include "zup/integrity/sha1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zup/integrity/sha1_internal.h"

namespace zup {
namespace {

std::string hex(const Sha1::Digest& d) {
  char s[41];
  std::snprintf(s, sizeof s, "%08x%08x%08x%08x%08x", d[0], d[1], d[2], d[3], d[4]);
  return s;
}

// Every test runs with the portable compression and with the SHA instructions (skipped where
// the CPU lacks them).
class Sha1Engines : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const bool portable = GetParam();
    if (!portable && !sha1_detail::hardwareAvailable()) GTEST_SKIP() << "no SHA instructions";
    sha1_detail::forcePortable(portable);
  }
  void TearDown() override { sha1_detail::forcePortable(false); }
};

TEST_P(Sha1Engines, Fips180Examples) {
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(hex(sha1Of("abc", 3)), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hex(sha1Of(two.data(), two.size())), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(hex(sha1Of("", 0)), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

  // One million 'a', fed in uneven pieces so that every buffer state is crossed.
  const std::vector<char> as(1000000, 'a');
  Sha1 sha;
  std::size_t done = 0;
  for (std::size_t piece = 1; done < as.size(); piece = piece % 131 + 1) {
    const std::size_t n = std::min(piece, as.size() - done);
    sha.update(as.data() + done, n);
    done += n;
  }
  EXPECT_EQ(hex(sha.final()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(hex(sha1Of(as.data(), as.size())), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST_P(Sha1Engines, PaddingBoundaries) {
  // Lengths 55, 56 and 64 put the length field in the same block, the next one, and a block
  // of its own; all must agree with hashing the message in one call.
  for (std::size_t n : {55, 56, 63, 64, 65, 119, 120}) {
    const std::string msg(n, 'x');
    Sha1 split;
    split.update(msg.data(), n / 2);
    split.update(msg.data() + n / 2, n - n / 2);
    EXPECT_EQ(split.final(), sha1Of(msg.data(), n)) << n;
  }
  // Known value of 64 bytes.
  const std::string sixtyFour(64, 'a');
  EXPECT_EQ(hex(sha1Of(sixtyFour.data(), 64)), "0098ba824b5c16427bd7a1122a5a442a25ec644d");
}

TEST_P(Sha1Engines, CopyHashesOnIndependently) {
  Sha1 a;
  a.update("ab", 2);
  Sha1 b = a;
  EXPECT_EQ(hex(b.final()), "da23614e02469a0d7c7bd1bdab5c9c474b1904dc");  // "ab"
  a.update("c", 1);
  EXPECT_EQ(hex(a.final()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// The in-place form hashes the same bytes but leaves W[64..79] of the schedule in every
// block it compressed in the caller's buffer.
TEST_P(Sha1Engines, InPlaceUpdateAltersOnlyDirectlyCompressedBlocks) {
  std::vector<uint8_t> data(200);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  const std::vector<uint8_t> original = data;

  Sha1 plain;
  plain.update("0123456789", 10);  // k = 10 bytes waiting
  plain.update(data.data(), data.size());
  EXPECT_EQ(data, original) << "plain update must not touch the caller's data";

  Sha1 inPlace;
  inPlace.update("0123456789", 10);
  inPlace.updateInPlace(data.data(), data.size());
  EXPECT_EQ(inPlace.final(), plain.final());

  // 54 bytes fill the context's block; blocks at 54 and 118 are compressed in place; the
  // remaining 18 bytes are copied.
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 54, original.begin()));
  EXPECT_TRUE(std::equal(data.begin() + 182, data.end(), original.begin() + 182));
  for (std::size_t at : {54, 118}) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
      w[t] = uint32_t(original[at + 4 * t]) << 24 | uint32_t(original[at + 4 * t + 1]) << 16 |
             uint32_t(original[at + 4 * t + 2]) << 8 | original[at + 4 * t + 3];
    for (int t = 16; t < 80; ++t) {
      const uint32_t v = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
      w[t] = (v << 1) | (v >> 31);
    }
    for (int j = 0; j < 16; ++j) {
      const uint32_t le = uint32_t(data[at + 4 * j]) | uint32_t(data[at + 4 * j + 1]) << 8 |
                          uint32_t(data[at + 4 * j + 2]) << 16 | uint32_t(data[at + 4 * j + 3]) << 24;
      EXPECT_EQ(le, w[64 + j]) << at << " word " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sha1, Sha1Engines, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Portable" : "Hardware"; });

}  // namespace
}  // namespace zup
