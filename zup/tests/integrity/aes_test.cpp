/*
 * Checks AES-128 in CBC mode on a portable and a hardware engine, which must give identical bytes.
 * The parameterised tests run known vectors and the calling rules through the public class on each
 * engine. The later tests compare the engines with each other on pseudo-random data, then call the
 * internal key expansion and block routines directly. Data is transformed in place throughout, and
 * each cipher object carries its chaining block from one call to the next, so restarting a chain
 * takes a new initialisation.
 */
#include "zup/integrity/aes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "zup/integrity/aes_internal.h"

namespace zup {
namespace {

// Takes two digits per byte; a lone last digit is dropped, so "abc" gives the single byte 0xab.
std::vector<uint8_t> fromHex(const std::string& h) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Every test runs on both engines; the hardware one is skipped where the CPU lacks it.
class Aes : public ::testing::TestWithParam<AesImpl> {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running too.
    if (GetParam() == AesImpl::Hardware && !aesHardwareAvailable()) GTEST_SKIP() << "no AES instructions";
  }
  Aes128Cbc make(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv, CryptDirection d) {
    Aes128Cbc aes;
    aes.init(key.data(), iv.data(), d, GetParam());
    // Without this check a quiet fall back to the portable engine would let the hardware runs pass
    // without testing hardware.
    EXPECT_EQ(aes.usesHardware(), GetParam() == AesImpl::Hardware);
    return aes;
  }
};

TEST_P(Aes, Fips197AppendixC1) {
  const auto key = fromHex("000102030405060708090a0b0c0d0e0f");
  // CBC mixes the vector into the first block by XOR, so with a zero vector one block gives the
  // result of the bare cipher.
  const std::vector<uint8_t> zeroIv(16, 0);
  auto block = fromHex("00112233445566778899aabbccddeeff");
  auto enc = make(key, zeroIv, CryptDirection::Encrypt);
  ASSERT_EQ(enc.encrypt(block.data(), 16), 16);
  EXPECT_EQ(block, fromHex("69c4e0d86a7b0430d8cdb78070b4c55a"));
  auto dec = make(key, zeroIv, CryptDirection::Decrypt);
  ASSERT_EQ(dec.decrypt(block.data(), 16), 16);
  EXPECT_EQ(block, fromHex("00112233445566778899aabbccddeeff"));
}

const char* kSp80038aKey = "2b7e151628aed2a6abf7158809cf4f3c";
const char* kSp80038aIv = "000102030405060708090a0b0c0d0e0f";
// Four blocks, so three of them depend on the ciphertext before them.
const char* kSp80038aPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* kSp80038aCipher =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";

TEST_P(Aes, Sp80038aCbcEncryptF21) {
  auto data = fromHex(kSp80038aPlain);
  auto aes = make(fromHex(kSp80038aKey), fromHex(kSp80038aIv), CryptDirection::Encrypt);
  ASSERT_EQ(aes.encrypt(data.data(), 64), 64);
  EXPECT_EQ(data, fromHex(kSp80038aCipher));
}

TEST_P(Aes, Sp80038aCbcDecryptF22) {
  auto data = fromHex(kSp80038aCipher);
  auto aes = make(fromHex(kSp80038aKey), fromHex(kSp80038aIv), CryptDirection::Decrypt);
  ASSERT_EQ(aes.decrypt(data.data(), 64), 64);
  EXPECT_EQ(data, fromHex(kSp80038aPlain));
}

// The chain continues across calls: the vectors cut into 1 + 3 blocks give the same result.
TEST_P(Aes, ChainContinuesAcrossCalls) {
  auto data = fromHex(kSp80038aPlain);
  auto enc = make(fromHex(kSp80038aKey), fromHex(kSp80038aIv), CryptDirection::Encrypt);
  ASSERT_EQ(enc.encrypt(data.data(), 16), 16);
  ASSERT_EQ(enc.encrypt(data.data() + 16, 48), 48);
  EXPECT_EQ(data, fromHex(kSp80038aCipher));
  auto dec = make(fromHex(kSp80038aKey), fromHex(kSp80038aIv), CryptDirection::Decrypt);
  // Cut as 3 + 1 blocks this time. Decrypting in place overwrites the ciphertext, so the last
  // input block has to be saved beforehand for the next call to chain from.
  ASSERT_EQ(dec.decrypt(data.data(), 48), 48);
  ASSERT_EQ(dec.decrypt(data.data() + 48, 16), 16);
  EXPECT_EQ(data, fromHex(kSp80038aPlain));
}

TEST_P(Aes, OnlyWholeBlocksAndOnlyTheInitialisedDirection) {
  auto enc = make(fromHex(kSp80038aKey), fromHex(kSp80038aIv), CryptDirection::Encrypt);
  auto data = fromHex(kSp80038aPlain);
  const auto original = data;
  // Lengths are rounded down to whole blocks, and anything below one block, negative values
  // included, does nothing and returns 0. A call in the direction that was not set up also returns
  // 0 and leaves the data alone.
  EXPECT_EQ(enc.encrypt(data.data(), 0), 0);
  EXPECT_EQ(enc.encrypt(data.data(), -16), 0);
  EXPECT_EQ(enc.encrypt(data.data(), 15), 0);
  EXPECT_EQ(enc.decrypt(data.data(), 64), 0);
  EXPECT_EQ(data, original);
  EXPECT_EQ(enc.encrypt(data.data(), 17), 16);  // one block; byte 16 untouched
  EXPECT_EQ(data[16], original[16]);
  // The same object was used for the refused calls above, so matching the first published block
  // also proves that they did not advance the chain.
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 16),
            fromHex(std::string(kSp80038aCipher).substr(0, 32)));

  // An object that was never given a key refuses work by returning 0 in the same way.
  Aes128Cbc never;
  EXPECT_FALSE(never.ready());
  EXPECT_EQ(never.encrypt(data.data(), 16), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, Aes, ::testing::Values(AesImpl::Portable, AesImpl::Hardware),
                         [](const auto& info) {
                           return info.param == AesImpl::Portable ? "Portable" : "Hardware";
                         });

// The interleaved hardware decryption and the portable engine agree on long chains cut at
// every awkward place (lane boundaries of the 8-block loop included), and round-trip.
TEST(AesEngines, AgreeOnLongChainsInPieces) {
  if (!aesHardwareAvailable()) GTEST_SKIP() << "no AES instructions";
  // The fixed seed gives the same bytes on every run, so a failure can be repeated. 301 blocks is
  // a multiple of neither 8 nor 16, so group loops leave a remainder.
  std::mt19937 rng(11);
  std::vector<uint8_t> key(16), iv(16), plain(16 * 301);
  for (auto* v : {&key, &iv, &plain})
    for (auto& b : *v) b = static_cast<uint8_t>(rng());

  // The buffer is taken by value, so the shared plaintext and ciphertext stay intact between runs.
  auto run = [&](AesImpl impl, CryptDirection d, std::vector<uint8_t> data, std::size_t piece) {
    Aes128Cbc aes;
    aes.init(key.data(), iv.data(), d, impl);
    for (std::size_t at = 0; at < data.size(); at += piece) {
      // The last piece may be shorter: at 48 bytes, 100 pieces leave one block over. Pieces must
      // be multiples of 16, or the rounding down would lose bytes.
      const auto n = static_cast<int64_t>(std::min(piece, data.size() - at));
      const int64_t done =
          d == CryptDirection::Encrypt ? aes.encrypt(data.data() + at, n) : aes.decrypt(data.data() + at, n);
      EXPECT_EQ(done, n);
    }
    return data;
  };
  const auto cipher = run(AesImpl::Portable, CryptDirection::Encrypt, plain, plain.size());
  // In blocks these are 1, 3, 8, 9, 17 and the whole buffer, so cuts fall on a group boundary as
  // well as just past one.
  for (std::size_t piece : {16, 48, 128, 144, 16 * 9, 16 * 17, 16 * 301}) {
    EXPECT_EQ(run(AesImpl::Hardware, CryptDirection::Encrypt, plain, piece), cipher) << piece;
    EXPECT_EQ(run(AesImpl::Hardware, CryptDirection::Decrypt, cipher, piece), plain) << piece;
    EXPECT_EQ(run(AesImpl::Portable, CryptDirection::Decrypt, cipher, piece), plain) << piece;
  }
}

// The hardware decryption has a 128-bit path for any count and a 512-bit one for groups of 16
// blocks; on a CPU with both, run each on its own.
TEST(AesEngines, BothHardwareDecryptionPathsMatchPortable) {
  if (!aesHardwareAvailable()) GTEST_SKIP() << "no AES instructions";
  std::mt19937 rng(5);
  // 67 blocks are four groups of 16 plus 3, which leaves a tail that the 512-bit path does not
  // take.
  std::vector<uint8_t> key(16), iv(16), plain(16 * 67);
  for (auto* v : {&key, &iv, &plain})
    for (auto& b : *v) b = static_cast<uint8_t>(rng());
  aes_detail::RoundKeys enc, dec;
  aes_detail::expandKey(key.data(), false, enc);
  aes_detail::expandKey(key.data(), true, dec);
  std::vector<uint8_t> cipher = plain;
  uint8_t chain[16];
  std::copy(iv.begin(), iv.end(), chain);
  // These internal routines count blocks, not bytes, and advance the chain array in place, so it
  // is reloaded from the vector before each fresh run.
  aes_detail::cbcEncryptPortable(enc, chain, cipher.data(), 67);
  const std::vector<uint8_t> finalChain(chain, chain + 16);

  std::vector<uint8_t> data = cipher;
  std::copy(iv.begin(), iv.end(), chain);
  aes_detail::cbcDecryptAesni(dec, chain, data.data(), 67);
  EXPECT_EQ(data, plain);
  // Both directions must end on the last ciphertext block, or a following call would continue from
  // the wrong value.
  EXPECT_EQ(std::vector<uint8_t>(chain, chain + 16), finalChain);

  // The 128-bit checks have already run by now; the skip only leaves out the rest.
  if (!aes_detail::vaes512Available()) GTEST_SKIP() << "no 512-bit AES instructions; 128-bit path checked";
  data = cipher;
  std::copy(iv.begin(), iv.end(), chain);
  // The return value is the number of blocks done, whole groups only: 64 of 67.
  const std::size_t done = aes_detail::cbcDecryptVaes512(dec, chain, data.data(), 67);
  ASSERT_EQ(done, 64u);
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 16 * 64, data.begin()));
  // The chain must now be ciphertext block 63, read from the untouched copy because the working
  // buffer already holds plaintext there.
  EXPECT_EQ(std::vector<uint8_t>(chain, chain + 16),
            std::vector<uint8_t>(cipher.begin() + 16 * 63, cipher.begin() + 16 * 64));
  // The narrower path finishes the last three blocks from the same chain, which shows that the two
  // can be mixed within one message.
  aes_detail::cbcDecryptAesni(dec, chain, data.data() + 16 * 64, 3);
  EXPECT_EQ(data, plain);
}

TEST(AesEngines, DecryptionKeysUseTheEquivalentInverseCipher) {
  // Round keys 0 and 10 are the plain schedule; 1 to 9 have InvMixColumns applied. The
  // FIPS 197 appendix A.1 schedule of 2b7e15... ends in d014f9a8c9ee2589e13f0cc8b6630ca6.
  aes_detail::RoundKeys enc, dec;
  const auto key = fromHex(kSp80038aKey);
  aes_detail::expandKey(key.data(), false, enc);
  aes_detail::expandKey(key.data(), true, dec);
  EXPECT_EQ(std::vector<uint8_t>(enc[10], enc[10] + 16), fromHex("d014f9a8c9ee2589e13f0cc8b6630ca6"));
  // The decryption keys are stored in encryption order rather than reversed, so decryption has to
  // start from entry 10 and work down to entry 0.
  EXPECT_EQ(std::vector<uint8_t>(dec[10], dec[10] + 16), std::vector<uint8_t>(enc[10], enc[10] + 16));
  EXPECT_EQ(std::vector<uint8_t>(dec[0], dec[0] + 16), key);
  EXPECT_NE(std::vector<uint8_t>(dec[5], dec[5] + 16), std::vector<uint8_t>(enc[5], enc[5] + 16));
}

}  // namespace
}  // namespace zup
