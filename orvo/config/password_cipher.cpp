/*
 * Turns a plain text into printable text and back, using CAST-256 in CFB-8 mode with two layers of
 * Base64 around the cipher bytes. Encrypt and Decrypt both go through runCfb8 and differ in the
 * mode they give it. Key and IV are derived from the passphrase on each call, so the stored text
 * carries neither.
 */
#include "orvo/config/password_cipher.h"

#include <cryptopp/base64.h>
#include <cryptopp/cast.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

#include <array>
#include <string>

namespace orvo {

namespace {

using CryptoPP::byte;

// Key = SHA-1(passphrase); IV = E_key(0^16).
void makeKeyAndIv(const QByteArray& passphrase, CryptoPP::SecByteBlock& key, CryptoPP::SecByteBlock& iv) {
  // A SHA-1 digest has 20 bytes, which gives a 160-bit key, one of the lengths CAST-256 accepts.
  key.New(CryptoPP::SHA1::DIGESTSIZE);
  CryptoPP::SHA1 sha;
  sha.CalculateDigest(key.data(), reinterpret_cast<const byte*>(passphrase.constData()),
                      static_cast<size_t>(passphrase.size()));
  CryptoPP::CAST256::Encryption block(key.data(), key.size());
  iv.New(CryptoPP::CAST256::BLOCKSIZE);
  const std::array<byte, CryptoPP::CAST256::BLOCKSIZE> zero{};
  block.ProcessBlock(zero.data(), iv.data());
}

QByteArray base64Encode(const QByteArray& in) {
  std::string out;
  // The source pumps all its input in its constructor, so out is complete on the next line. The
  // filters own the objects attached with new. The final false turns line breaks off and keeps the
  // result on one line.
  CryptoPP::StringSource src(reinterpret_cast<const byte*>(in.constData()), static_cast<size_t>(in.size()), true,
                             new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
  return QByteArray::fromStdString(out);
}

// Standard alphabet, length a multiple of 4, at most two "=" and only at the end.
bool isStrictBase64(const QByteArray& in) {
  if (in.size() % 4 != 0) return false;
  qsizetype pad = 0;
  while (pad < 2 && pad < in.size() && in[in.size() - 1 - pad] == '=') ++pad;
  // "Zg==" has two padding characters, so "Zg" is checked; in "Z===" the third "=" is checked as
  // data and fails.
  for (qsizetype i = 0; i < in.size() - pad; ++i) {
    const char c = in[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

bool base64Decode(const QByteArray& in, QByteArray& out) {
  // Checked beforehand because the Crypto++ decoder skips characters outside the alphabet instead
  // of reporting them.
  if (!isStrictBase64(in)) return false;
  std::string decoded;
  CryptoPP::StringSource src(reinterpret_cast<const byte*>(in.constData()), static_cast<size_t>(in.size()), true,
                             new CryptoPP::Base64Decoder(new CryptoPP::StringSink(decoded)));
  out = QByteArray::fromStdString(decoded);
  return true;
}

template <typename Mode>
QByteArray runCfb8(const QByteArray& in, const QByteArray& passphrase) {
  CryptoPP::SecByteBlock key, iv;
  makeKeyAndIv(passphrase, key, iv);
  // Feedback size 1: CFB-8, the register advances by one cipher byte per data byte.
  Mode mode(key.data(), key.size(), iv.data(), 1);
  // CFB needs no padding, so the output is as long as the input.
  QByteArray out(in.size(), '\0');
  mode.ProcessData(reinterpret_cast<byte*>(out.data()), reinterpret_cast<const byte*>(in.constData()),
                   static_cast<size_t>(in.size()));
  return out;
}

}  // namespace

QByteArray Encrypt(const QByteArray& plain, const QByteArray& passphrase) {
  if (plain.isEmpty()) return {};
  try {
    const QByteArray cipher = runCfb8<CryptoPP::CFB_Mode<CryptoPP::CAST256>::Encryption>(plain, passphrase);
    // Five plain bytes give five cipher bytes, then 8 characters, then 12.
    return base64Encode(base64Encode(cipher));
  } catch (const CryptoPP::Exception&) {
    return {};
  }
}

QByteArray Decrypt(const QByteArray& stored, const QByteArray& passphrase, bool* ok) {
  // Set first, so that each early return and the exception path report failure.
  if (ok) *ok = false;
  if (stored.isEmpty()) {
    if (ok) *ok = true;
    return {};
  }
  try {
    QByteArray once, cipher;
    if (!base64Decode(stored, once) || !base64Decode(once, cipher) || cipher.isEmpty()) return {};
    QByteArray plain = runCfb8<CryptoPP::CFB_Mode<CryptoPP::CAST256>::Decryption>(cipher, passphrase);
    // This says that the text decoded properly, not that the passphrase was the right one.
    if (ok) *ok = true;
    return plain;
  } catch (const CryptoPP::Exception&) {
    return {};
  }
}

}  // namespace orvo
