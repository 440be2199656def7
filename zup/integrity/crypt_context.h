#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zup/integrity/aes.h"

namespace zup {

// The method version that an encrypted entry or header names selects its cipher.
enum class CipherKind {
  None,       // version 0: not encrypted
  Format13,   // format 1.3 byte-wise stream cipher (versions below 20 other than 15)
  Format15,   // format 1.5 byte-wise stream cipher (version 15)
  Format20,   // format 2.0 block cipher on 16-byte blocks (version 20)
  Unsettled,  // versions 21 to 28: no cipher is defined for them
  Aes128,     // versions 29 and above: AES-128 CBC
};

[[nodiscard]] CipherKind selectCipher(int methodVersion);
// Only AES-128 (and None) can be decrypted; the older ciphers are not available.
[[nodiscard]] bool cipherSupported(CipherKind kind);
// A short English name for messages, e.g. "format 1.5 cipher".
[[nodiscard]] const char* cipherName(CipherKind kind);

// Cipher state for one direction of one archive being read or written. Its owner keeps
// the method version beside it.
struct CryptContext {
  Aes128Cbc aes;
  // Set when DeriveKey was asked for the older ciphers; they are not available, so such a
  // context never becomes ready and selectCipher tells the caller why.
  bool legacyRequested = false;

  [[nodiscard]] bool ready() const { return aes.ready(); }
};

// Sets up `context` for one direction from a password and an optional 8-byte salt (nullptr
// for none), restarting its chain. With `legacy` clear it derives the AES-128 key and vector
// (262144 SHA-1 rounds, remembered in a process-wide cache of four entries); with `legacy`
// set it only records the request. An empty password sets up nothing. The password is
// 8-bit text in the terminal's encoding (UTF-8); only its first 127 UTF-16 units count.
void DeriveKey(CryptContext& context, std::string_view password, const uint8_t* salt, bool legacy,
               CryptDirection direction);

// Fills `length` bytes with fresh salt from the operating system's cryptographic random
// source. Returns false if that source failed (nothing usable written).
[[nodiscard]] bool MakeSalt(uint8_t* buffer, std::size_t length);

// The length that a piece of encrypted data occupies: rounded up to whole 16-byte blocks.
[[nodiscard]] constexpr int64_t aesPaddedLength(int64_t length) {
  return length <= 0 ? 0 : (length + 15) & ~int64_t{15};
}

// CBC over length / 16 whole blocks in place; return the bytes processed (a multiple of 16).
// A non-positive length, or a context not set up for that direction, processes nothing.
[[nodiscard]] int64_t AesCbcEncrypt(CryptContext& context, uint8_t* buffer, int64_t length);
[[nodiscard]] int64_t AesCbcDecrypt(CryptContext& context, uint8_t* buffer, int64_t length);

// Overwrites every key, vector and password in the key cache with zeros. Runs by itself when
// the process exits normally; a path that ends it with _exit() must call it first.
void wipeKeyCache();

}  // namespace zup
