#include "orvo/config/password_cipher.h"

#include <cryptopp/cast.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>

namespace orvo {
namespace {

QByteArray castEncrypt(const QByteArray& key, const QByteArray& block) {
  CryptoPP::CAST256::Encryption e(reinterpret_cast<const CryptoPP::byte*>(key.constData()),
                                  static_cast<size_t>(key.size()));
  QByteArray out(16, '\0');
  e.ProcessBlock(reinterpret_cast<const CryptoPP::byte*>(block.constData()),
                 reinterpret_cast<CryptoPP::byte*>(out.data()));
  return out;
}

// The block cipher against the published CAST-256 test vectors (128, 192, 256-bit keys,
// zero plaintext).
TEST(PasswordCipher, Cast256MatchesPublishedVectors) {
  struct Vector {
    const char* key;
    const char* cipher;
  };
  const Vector vectors[] = {
      {"2342bb9efa38542c0af75647f29f615d", "c842a08972b43d20836c91d1b7530f6b"},
      {"2342bb9efa38542cbed0ac83940ac298bac77a7717942863", "1b386c0210dcadcbdd0e41aa08a7a7e8"},
      {"2342bb9efa38542cbed0ac83940ac2988d7c47ce264908461cc1b5137ae6b604", "4f6a2038286897b9c9870136553317fa"},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(castEncrypt(QByteArray::fromHex(v.key), QByteArray(16, '\0')).toHex(), QByteArray(v.cipher)) << v.key;
  }
}

// A 160-bit key behaves as the same key padded with zero bits to 256 bits.
TEST(PasswordCipher, ShortKeyIsZeroPadded) {
  const QByteArray key = QCryptographicHash::hash("tbx8w31pne", QCryptographicHash::Sha1);
  const QByteArray block = QByteArray::fromHex("00112233445566778899aabbccddeeff");
  EXPECT_EQ(castEncrypt(key, block), castEncrypt(key + QByteArray(12, '\0'), block));
}

// The stored form rebuilt step by step from the block cipher: CFB-8 with IV = E(0), then
// Base64 twice.
TEST(PasswordCipher, StoredFormFollowsTheConstruction) {
  const QByteArray pass = "tbx8w31pne";
  const QByteArray plain = "Heslo\xe8\x9a";  // "Heslo" + Czech letters in Windows-1250
  const QByteArray key = QCryptographicHash::hash(pass, QCryptographicHash::Sha1);
  QByteArray reg = castEncrypt(key, QByteArray(16, '\0'));
  QByteArray cipher;
  for (const char p : plain) {
    const char c = static_cast<char>(p ^ castEncrypt(key, reg)[0]);
    cipher.append(c);
    reg = reg.mid(1) + c;
  }
  const QByteArray expected = cipher.toBase64().toBase64();
  EXPECT_EQ(Encrypt(plain, pass), expected);
  bool ok = false;
  EXPECT_EQ(Decrypt(expected, pass, &ok), plain);
  EXPECT_TRUE(ok);
}

TEST(PasswordCipher, EdgeCases) {
  const QByteArray pass = kDefaultPassphrase;
  // Empty in, empty out, both ways.
  EXPECT_TRUE(Encrypt("", pass).isEmpty());
  bool ok = false;
  EXPECT_TRUE(Decrypt("", pass, &ok).isEmpty());
  EXPECT_TRUE(ok);

  // Length 4*ceil(m/3) with m = 4*ceil(n/3); deterministic; round trip.
  for (int n = 1; n <= 40; ++n) {
    QByteArray plain;
    for (int i = 0; i < n; ++i) plain.append(static_cast<char>(0x20 + (i * 37) % 0xE0));
    const QByteArray stored = Encrypt(plain, pass);
    const int m = 4 * ((n + 2) / 3);
    EXPECT_EQ(stored.size(), 4 * ((m + 2) / 3)) << n;
    EXPECT_EQ(Encrypt(plain, pass), stored);
    EXPECT_EQ(Decrypt(stored, pass), plain);
  }
  EXPECT_EQ(Encrypt("abcde", pass).size(), 12);

  // Czech letters (Windows-1250 bytes) come back byte for byte.
  const QByteArray czech = "\xd8\x65\x9e\x69\xe8\x6b\x61 \xfd\xe1\xed\xe9";
  EXPECT_EQ(Decrypt(Encrypt(czech, pass), pass), czech);

  // Another passphrase gives garbage without failing; the password does not match.
  const QByteArray other = Decrypt(Encrypt("secret", pass), "jine", &ok);
  EXPECT_TRUE(ok);
  EXPECT_NE(other, QByteArray("secret"));
  EXPECT_EQ(other.size(), 6);
}

// A damaged stored text is a failure, not an empty password.
TEST(PasswordCipher, DamagedStoredTextFails) {
  const QByteArray pass = kDefaultPassphrase;
  for (const QByteArray& bad : {QByteArray("!!!!"), QByteArray("abc"), QByteArray("QUJD\nRA=="), QByteArray("=AAA"),
                               QByteArray("AA=A"), QByteArray("AA==")}) {
    bool ok = true;
    EXPECT_TRUE(Decrypt(bad, pass, &ok).isEmpty()) << bad.constData();
    EXPECT_FALSE(ok) << bad.constData();
  }
}

}  // namespace
}  // namespace orvo
