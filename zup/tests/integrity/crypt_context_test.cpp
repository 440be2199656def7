#include "zup/integrity/crypt_context.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "zup/integrity/crypt_context_internal.h"
#include "zup/integrity/sha1_internal.h"

namespace zup {
namespace {

using Block = std::array<uint8_t, 16>;

// ---- A deliberately plain second implementation of the derivation -----------------------
// Full 80-word schedule, byte-wise bookkeeping, nothing shared with the library.

struct PlainSha1 {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  uint64_t total = 0;
  uint8_t buf[64] = {};
};

uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Compresses `block` and, as the derivation's hash does, leaves W[64..79] in it (little-endian).
void plainCompress(uint32_t h[5], uint8_t* block) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t)
    w[t] = uint32_t(block[4 * t]) << 24 | uint32_t(block[4 * t + 1]) << 16 | uint32_t(block[4 * t + 2]) << 8 |
           block[4 * t + 3];
  for (int t = 16; t < 80; ++t) w[t] = rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20)
      f = (b & c) | (~b & d), k = 0x5A827999;
    else if (t < 40)
      f = b ^ c ^ d, k = 0x6ED9EBA1;
    else if (t < 60)
      f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
    else
      f = b ^ c ^ d, k = 0xCA62C1D6;
    const uint32_t tmp = rol(a, 5) + f + e + k + w[t];
    e = d, d = c, c = rol(b, 30), b = a, a = tmp;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  for (int j = 0; j < 16; ++j)
    for (int b2 = 0; b2 < 4; ++b2) block[4 * j + b2] = uint8_t(w[64 + j] >> (8 * b2));
}

// The in-place block rule, literally: fill the context block, then compress further whole
// blocks where they lie in the caller's memory. With `pristine` the caller's data is copied
// first, which is what an implementation without the rule does.
void plainUpdate(PlainSha1& s, const uint8_t* input, std::size_t n, bool pristine, uint8_t* inPlace) {
  std::vector<uint8_t> copy(input, input + n);
  uint8_t* data = pristine ? copy.data() : inPlace;
  std::size_t k = s.total % 64;
  s.total += n;
  std::size_t i = 0;
  if (k + n >= 64) {
    std::memcpy(s.buf + k, data, 64 - k);
    plainCompress(s.h, s.buf);
    for (i = 64 - k; i + 64 <= n; i += 64) plainCompress(s.h, data + i);
    k = 0;
  }
  std::memcpy(s.buf + k, data + i, n - i);
}

std::array<uint32_t, 5> plainFinal(PlainSha1 s) {
  const uint64_t bits = s.total * 8;
  std::vector<uint8_t> pad{0x80};
  while ((s.total + pad.size()) % 64 != 56) pad.push_back(0);
  for (int j = 7; j >= 0; --j) pad.push_back(uint8_t(bits >> (8 * j)));
  plainUpdate(s, pad.data(), pad.size(), true, nullptr);
  return {s.h[0], s.h[1], s.h[2], s.h[3], s.h[4]};
}

struct KeyAndIv {
  Block key{}, iv{};
  bool operator==(const KeyAndIv&) const = default;
};

// `utf16` is the password as UTF-16LE bytes.
KeyAndIv plainDerive(std::vector<uint8_t> utf16, const uint8_t* salt, bool pristine) {
  if (salt) utf16.insert(utf16.end(), salt, salt + 8);
  PlainSha1 s;
  KeyAndIv out;
  for (uint32_t i = 0; i < 0x40000; ++i) {
    plainUpdate(s, utf16.data(), utf16.size(), pristine, utf16.data());
    const uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    plainUpdate(s, counter, 3, true, nullptr);
    if (i % 0x4000 == 0) out.iv[i / 0x4000] = uint8_t(plainFinal(s)[4]);
  }
  const auto d = plainFinal(s);
  for (int j = 0; j < 4; ++j)
    for (int b = 0; b < 4; ++b) out.key[4 * j + b] = uint8_t(d[j] >> (8 * b));
  return out;
}

std::vector<uint8_t> asciiUtf16(const std::string& s) {
  std::vector<uint8_t> out;
  for (char c : s) out.push_back(static_cast<uint8_t>(c)), out.push_back(0);
  return out;
}

KeyAndIv libraryDerive(const std::string& password, const uint8_t* salt) {
  KeyAndIv out;
  crypt_detail::deriveAesKey(password, salt, out.key.data(), out.iv.data());
  return out;
}

// What a context does to one zero block reveals AES_key(iv): a fingerprint of key and vector.
Block fingerprint(CryptContext& ctx) {
  Block b{};
  EXPECT_EQ(AesCbcEncrypt(ctx, b.data(), 16), 16);
  return b;
}

Block fingerprintOf(const KeyAndIv& k) {
  Aes128Cbc aes;
  aes.init(k.key.data(), k.iv.data(), CryptDirection::Encrypt);
  Block b{};
  EXPECT_EQ(aes.encrypt(b.data(), 16), 16);
  return b;
}

std::string hex(const Block& b) {
  std::string s;
  char two[3];
  for (uint8_t v : b) std::snprintf(two, sizeof two, "%02x", v), s += two;
  return s;
}

const uint8_t kSalt[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// ---- Tests ---------------------------------------------------------------------------------

TEST(DeriveKey, StableKeyAndVectorForPasswordAndSalt) {
  const KeyAndIv k = libraryDerive("secret", kSalt);
  EXPECT_EQ(k, plainDerive(asciiUtf16("secret"), kSalt, false));
  // Pinned (computed with an independent SHA-1): archives already written must keep opening.
  EXPECT_EQ(hex(k.key), "b4edcd77dadb7a9b47b9b7d89f6db1f5");
  EXPECT_EQ(hex(k.iv), "f6639aa554b1c196ad595441d0821f13");
  EXPECT_NE(k, libraryDerive("secret", nullptr));

  CryptContext a, b;
  DeriveKey(a, "secret", kSalt, false, CryptDirection::Encrypt);
  DeriveKey(b, "secret", kSalt, false, CryptDirection::Encrypt);
  ASSERT_TRUE(a.ready());
  EXPECT_EQ(fingerprint(a), fingerprintOf(k));
  EXPECT_EQ(fingerprint(b), fingerprintOf(k));
}

// 28 characters with a salt make 64 bytes: no round ever has a second whole block to hash in
// place. 29 characters make 66 bytes, and some rounds do.
TEST(DeriveKey, InPlaceBlockRuleFromTwentyNineCharactersWithSalt) {
  const std::string p28 = "abcdefghijklmnopqrstuvwxyz01";
  const std::string p29 = p28 + "2";
  ASSERT_EQ(p28.size(), 28u);

  const KeyAndIv k28 = libraryDerive(p28, kSalt);
  EXPECT_EQ(k28, plainDerive(asciiUtf16(p28), kSalt, false));
  EXPECT_EQ(k28, plainDerive(asciiUtf16(p28), kSalt, true));

  const KeyAndIv k29 = libraryDerive(p29, kSalt);
  EXPECT_EQ(k29, plainDerive(asciiUtf16(p29), kSalt, false));
  EXPECT_NE(k29.key, plainDerive(asciiUtf16(p29), kSalt, true).key)
      << "hashing a pristine buffer each round must give a different key";
}

// The same derivation with the portable SHA-1 compression (the default run above uses the
// SHA instructions where the CPU has them).
TEST(DeriveKey, PortableHashGivesTheSameKeys) {
  if (!sha1_detail::hardwareAvailable()) GTEST_SKIP() << "portable hash is already the only one";
  const std::string p29 = "abcdefghijklmnopqrstuvwxyz012";
  const KeyAndIv withHardware = libraryDerive(p29, kSalt);
  sha1_detail::forcePortable(true);
  const KeyAndIv portable = libraryDerive(p29, kSalt);
  sha1_detail::forcePortable(false);
  EXPECT_EQ(portable, withHardware);
  EXPECT_EQ(portable, plainDerive(asciiUtf16(p29), kSalt, false));
}

TEST(DeriveKey, PasswordIsDecodedFromUtf8AndCappedAt127Units) {
  // "pässwörd€😀": two-byte, three-byte and four-byte (surrogate pair) characters.
  const std::string password = "p\xC3\xA4sswo\xCC\x88rd\xE2\x82\xAC\xF0\x9F\x98\x80";
  const std::vector<uint8_t> utf16 = {'p',  0,    0xE4, 0, 's', 0, 's',  0,    'w',  0,    'o',  0,
                                      0x08, 0x03, 'r',  0, 'd', 0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE};
  EXPECT_EQ(libraryDerive(password, kSalt), plainDerive(utf16, kSalt, false));

  const std::string longest(127, 'z');
  EXPECT_EQ(libraryDerive(longest + "zzzz", nullptr), libraryDerive(longest, nullptr));
}

TEST(DeriveKey, CacheHitsAndEvictionOfTheOldestOfFour) {
  wipeKeyCache();
  CryptContext ctx;
  auto derive = [&](const std::string& p, const uint8_t* salt = kSalt) {
    const uint64_t before = crypt_detail::keyDerivationCount();
    DeriveKey(ctx, p, salt, false, CryptDirection::Decrypt);
    return crypt_detail::keyDerivationCount() - before;  // 1 = derived, 0 = cache hit
  };
  for (const char* p : {"one", "two", "three", "four"}) EXPECT_EQ(derive(p), 1u) << p;
  for (const char* p : {"four", "one", "three", "two"}) EXPECT_EQ(derive(p), 0u) << p;
  EXPECT_EQ(derive("five"), 1u);  // replaces "one", the oldest entry
  EXPECT_EQ(derive("two"), 0u);
  EXPECT_EQ(derive("one"), 1u);  // gone; now replaces "two"
  EXPECT_EQ(derive("three"), 0u);
  EXPECT_EQ(derive("two"), 1u);

  // Salt or none, and which salt, are part of the match.
  wipeKeyCache();
  const uint8_t otherSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(derive("pw", kSalt), 1u);
  EXPECT_EQ(derive("pw", nullptr), 1u);
  EXPECT_EQ(derive("pw", otherSalt), 1u);
  EXPECT_EQ(derive("pw", nullptr), 0u);
  EXPECT_EQ(derive("pw", otherSalt), 0u);

  // Cached keys are the keys.
  CryptContext fresh;
  DeriveKey(fresh, "pw", otherSalt, false, CryptDirection::Encrypt);
  EXPECT_EQ(fingerprint(fresh), fingerprintOf(libraryDerive("pw", otherSalt)));

  // After wiping, the same password is derived again.
  wipeKeyCache();
  EXPECT_EQ(derive("pw", otherSalt), 1u);
}

TEST(DeriveKey, EmptyPasswordAndLegacyRequestSetUpNoCipher) {
  CryptContext ctx;
  DeriveKey(ctx, "secret", kSalt, false, CryptDirection::Encrypt);
  ASSERT_TRUE(ctx.ready());
  DeriveKey(ctx, "", kSalt, false, CryptDirection::Encrypt);
  EXPECT_FALSE(ctx.ready());
  EXPECT_FALSE(ctx.legacyRequested);
  uint8_t data[16] = {1, 2, 3};
  EXPECT_EQ(AesCbcEncrypt(ctx, data, 16), 0);
  EXPECT_EQ(data[0], 1);

  DeriveKey(ctx, "secret", nullptr, true, CryptDirection::Decrypt);
  EXPECT_FALSE(ctx.ready());
  EXPECT_TRUE(ctx.legacyRequested);
  EXPECT_EQ(AesCbcDecrypt(ctx, data, 16), 0);
}

TEST(CryptContext, RoundTripAndEachDerivationRestartsTheChain) {
  std::vector<uint8_t> data(17);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  const auto original = data;

  // Writing 17 bytes occupies 32: the writer pads to whole blocks.
  EXPECT_EQ(aesPaddedLength(17), 32);
  data.resize(static_cast<std::size_t>(aesPaddedLength(17)), 0);
  CryptContext enc;
  DeriveKey(enc, "secret", kSalt, false, CryptDirection::Encrypt);
  EXPECT_EQ(AesCbcEncrypt(enc, data.data(), static_cast<int64_t>(data.size())), 32);
  const auto cipher = data;

  // Deriving again restarts the chain: the same input gives the same output.
  DeriveKey(enc, "secret", kSalt, false, CryptDirection::Encrypt);
  auto again = original;
  again.resize(32, 0);
  EXPECT_EQ(AesCbcEncrypt(enc, again.data(), 32), 32);
  EXPECT_EQ(again, cipher);

  // Reading 1 to 16 bytes decrypts exactly one block.
  for (int64_t n = 1; n <= 16; ++n) EXPECT_EQ(aesPaddedLength(n), 16) << n;
  EXPECT_EQ(aesPaddedLength(0), 0);
  CryptContext dec;
  DeriveKey(dec, "secret", kSalt, false, CryptDirection::Decrypt);
  EXPECT_EQ(AesCbcDecrypt(dec, data.data(), aesPaddedLength(5)), 16);
  EXPECT_TRUE(std::equal(original.begin(), original.begin() + 16, data.begin()));
  EXPECT_EQ(AesCbcDecrypt(dec, data.data() + 16, aesPaddedLength(1)), 16);  // the chain goes on
  EXPECT_EQ(data[16], original[16]);
}

TEST(CipherSelection, ByMethodVersion) {
  struct Case {
    int version;
    CipherKind kind;
  };
  const Case cases[] = {{0, CipherKind::None},       {13, CipherKind::Format13},  {15, CipherKind::Format15},
                        {10, CipherKind::Format13},  {19, CipherKind::Format13},  {20, CipherKind::Format20},
                        {21, CipherKind::Unsettled}, {28, CipherKind::Unsettled}, {29, CipherKind::Aes128},
                        {36, CipherKind::Aes128}};
  for (const auto& c : cases) EXPECT_EQ(selectCipher(c.version), c.kind) << c.version;
  EXPECT_TRUE(cipherSupported(CipherKind::None));
  EXPECT_TRUE(cipherSupported(CipherKind::Aes128));
  for (auto k : {CipherKind::Format13, CipherKind::Format15, CipherKind::Format20, CipherKind::Unsettled}) {
    EXPECT_FALSE(cipherSupported(k));
    EXPECT_NE(std::string(cipherName(k)), "");
  }
  EXPECT_STREQ(cipherName(CipherKind::Format15), "format 1.5 cipher");
}

TEST(MakeSalt, FreshBytesEachCall) {
  uint8_t a[8] = {}, b[8] = {};
  ASSERT_TRUE(MakeSalt(a, sizeof a));
  ASSERT_TRUE(MakeSalt(b, sizeof b));
  EXPECT_NE(std::memcmp(a, b, 8), 0);  // equal with probability 2^-64
  uint8_t zero[8] = {};
  EXPECT_NE(std::memcmp(a, zero, 8), 0);
}

}  // namespace
}  // namespace zup
