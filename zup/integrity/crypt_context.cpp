/*
 * Turns a password and optional salt into an AES-128 key and start vector, and runs CBC on buffers
 * with them. DeriveKey clears the context, looks in a mutex-guarded cache shared by the whole
 * process, and on a miss runs the slow SHA-1 derivation and stores the result. The context must be
 * set up this way, for the right direction, before the CBC calls process anything. Temporary
 * copies of keys and passwords made here are zeroed after use.
 */
#include "zup/integrity/crypt_context.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "zup/integrity/crypt_context_internal.h"
#include "zup/integrity/sha1.h"
#include "zup/integrity/wipe_internal.h"

namespace zup {
namespace {

constexpr int kDerivationRounds = 0x40000;
// 262144 / 16 = 16384 rounds between vector bytes, so the derivation yields exactly the 16 bytes
// of the vector.
constexpr int kVectorStep = kDerivationRounds / 16;
constexpr std::size_t kMaxPasswordUnits = 127;
constexpr std::size_t kSaltSize = 8;

// Decodes UTF-8 into UTF-16 code units laid out low byte first, at most 127 units; a
// character whose units would not all fit is dropped. Malformed bytes become U+FFFD each.
std::size_t passwordToUtf16Bytes(std::string_view password, uint8_t* out) {
  std::size_t units = 0;
  auto put = [&](uint32_t unit) {
    out[2 * units] = uint8_t(unit);
    out[2 * units + 1] = uint8_t(unit >> 8);
    ++units;
  };
  std::size_t i = 0;
  while (i < password.size()) {
    const auto b0 = static_cast<uint8_t>(password[i]);
    uint32_t cp = 0xFFFD;
    std::size_t len = 1;
    // The bounds test comes first, so a sequence cut off at the end of the password fails here and
    // its bytes are never read.
    auto cont = [&](std::size_t k) {
      return i + k < password.size() && (static_cast<uint8_t>(password[i + k]) & 0xC0) == 0x80;
    };
    auto cb = [&](std::size_t k) { return uint32_t(static_cast<uint8_t>(password[i + k]) & 0x3F); };
    // A branch that fails its range check leaves cp at U+FFFD and len at 1, so decoding resumes at
    // the very next byte. The limits refuse overlong forms, surrogates and values above U+10FFFF.
    // Example: E2 82 AC gives 0x20AC, stored as AC 20.
    if (b0 < 0x80) {
      cp = b0;
    } else if (b0 >= 0xC2 && b0 < 0xE0 && cont(1)) {
      cp = (uint32_t(b0 & 0x1F) << 6) | cb(1);
      len = 2;
    } else if (b0 >= 0xE0 && b0 < 0xF0 && cont(1) && cont(2)) {
      const uint32_t v = (uint32_t(b0 & 0x0F) << 12) | (cb(1) << 6) | cb(2);
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
        cp = v;
        len = 3;
      }
    } else if (b0 >= 0xF0 && b0 < 0xF5 && cont(1) && cont(2) && cont(3)) {
      const uint32_t v = (uint32_t(b0 & 0x07) << 18) | (cb(1) << 12) | (cb(2) << 6) | cb(3);
      if (v >= 0x10000 && v <= 0x10FFFF) {
        cp = v;
        len = 4;
      }
    }
    const std::size_t need = cp > 0xFFFF ? 2 : 1;
    // Stops at the first character that does not fit; a shorter one behind it is not tried. With
    // 126 units used, a surrogate pair ends the loop.
    if (units + need > kMaxPasswordUnits) break;
    if (cp > 0xFFFF) {
      // Example: U+1F600 less 0x10000 is 0xF600, which splits into D83D and DE00.
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
    i += len;
  }
  return 2 * units;
}

// The process-wide cache of the last four derivations. Passwords longer than the entry's
// 127 bytes are derived every time rather than compared on a prefix.
struct KeyCache {
  struct Entry {
    uint8_t key[16];
    uint8_t iv[16];
    char password[128];
    bool hasSalt;
    uint8_t salt[kSaltSize];
  };
  Entry entries[4] = {};
  // Slot that the next stored derivation overwrites; it cycles 0 to 3, so the oldest entry goes
  // first.
  int next = 0;
  uint64_t derivations = 0;
  std::mutex mutex;

  ~KeyCache() { wipe(); }
  // Takes no lock itself: wipeKeyCache holds the mutex around it. The derivation count is kept.
  void wipe() {
    secureZero(entries, sizeof entries);
    next = 0;
  }
};

KeyCache& keyCache() {
  static KeyCache cache;
  return cache;
}

// An unused, zeroed entry has an empty password, which DeriveKey never looks up, so it cannot
// match. The stored password must end in a NUL for strlen; storing only those under 128 bytes
// ensures that.
bool entryMatches(const KeyCache::Entry& e, std::string_view password, const uint8_t* salt) {
  if (std::strlen(e.password) != password.size() ||
      std::memcmp(e.password, password.data(), password.size()) != 0)
    return false;
  // No salt and a salt of eight zero bytes are different keys, hence the separate flag.
  if (salt == nullptr) return !e.hasSalt;
  return e.hasSalt && std::memcmp(e.salt, salt, kSaltSize) == 0;
}

}  // namespace

namespace crypt_detail {

// One running hash takes password, salt and round number in every round. The buffer holds at most
// 254 password bytes and 8 salt bytes. It must not be rebuilt between rounds, since updateInPlace
// may have changed it and later rounds depend on that.
void deriveAesKey(std::string_view password, const uint8_t* salt, uint8_t key[16], uint8_t iv[16]) {
  uint8_t buffer[2 * kMaxPasswordUnits + kSaltSize];
  std::size_t length = passwordToUtf16Bytes(password, buffer);
  if (salt != nullptr) {
    std::memcpy(buffer + length, salt, kSaltSize);
    length += kSaltSize;
  }

  Sha1 sha;
  for (int i = 0; i < kDerivationRounds; ++i) {
    // Whole blocks are hashed in the buffer itself and leave it altered for later rounds;
    // existing archives were encrypted with keys derived exactly this way.
    sha.updateInPlace(buffer, length);
    // Three bytes, lowest first, hold every round number up to 262143; round 0x12345 gives 45 23
    // 01.
    const uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    sha.update(counter, sizeof counter);
    if (i % kVectorStep == 0) {
      // final() pads and wipes its object, so it runs on a copy and the main hash goes on. Rounds
      // 0, 16384, ... 245760 supply iv[0] to iv[15].
      Sha1 copy = sha;
      Sha1::Digest step = copy.final();
      iv[i / kVectorStep] = uint8_t(step[4]);
      secureZero(step.data(), sizeof step);
    }
  }
  Sha1::Digest d = sha.final();
  for (int j = 0; j < 4; ++j)
    for (int b = 0; b < 4; ++b) key[4 * j + b] = uint8_t(d[j] >> (8 * b));
  secureZero(d.data(), sizeof d);
  secureZero(buffer, sizeof buffer);
}

uint64_t keyDerivationCount() {
  KeyCache& cache = keyCache();
  std::lock_guard lock(cache.mutex);
  return cache.derivations;
}

}  // namespace crypt_detail

// The order of the tests matters: 15 must be caught before the range below 20, and 20 before the
// range below 29.
CipherKind selectCipher(int methodVersion) {
  if (methodVersion == 0) return CipherKind::None;
  if (methodVersion == 15) return CipherKind::Format15;
  if (methodVersion < 20) return CipherKind::Format13;
  if (methodVersion == 20) return CipherKind::Format20;
  if (methodVersion < 29) return CipherKind::Unsettled;
  return CipherKind::Aes128;
}

bool cipherSupported(CipherKind kind) { return kind == CipherKind::None || kind == CipherKind::Aes128; }

const char* cipherName(CipherKind kind) {
  switch (kind) {
    case CipherKind::None:
      return "no cipher";
    case CipherKind::Format13:
      return "format 1.3 cipher";
    case CipherKind::Format15:
      return "format 1.5 cipher";
    case CipherKind::Format20:
      return "format 2.0 cipher";
    case CipherKind::Unsettled:
      return "undefined cipher of versions 2.1 to 2.8";
    case CipherKind::Aes128:
      return "AES-128";
  }
  return "unknown cipher";
}

void DeriveKey(CryptContext& context, std::string_view password, const uint8_t* salt, bool legacy,
               CryptDirection direction) {
  // Clearing first means that the early returns below leave a context that is not ready, rather
  // than one with its former key.
  context.aes.wipe();
  context.legacyRequested = false;
  // The password is a C string to its users: anything after a NUL is not part of it.
  password = password.substr(0, password.find('\0'));
  if (password.empty()) return;
  if (legacy) {
    context.legacyRequested = true;
    return;
  }

  uint8_t key[16], iv[16];
  KeyCache& cache = keyCache();
  bool found = false;
  {
    // Key and vector are copied out under the lock, because another thread may reuse the slot once
    // it is released.
    std::lock_guard lock(cache.mutex);
    for (const auto& e : cache.entries) {
      if (entryMatches(e, password, salt)) {
        std::memcpy(key, e.key, 16);
        std::memcpy(iv, e.iv, 16);
        found = true;
        break;
      }
    }
  }
  if (!found) {
    // The derivation runs without the lock so that other threads are not held up. Two threads
    // missing on the same password may both derive it and fill two slots with equal values.
    crypt_detail::deriveAesKey(password, salt, key, iv);
    std::lock_guard lock(cache.mutex);
    ++cache.derivations;
    if (password.size() < sizeof(KeyCache::Entry::password)) {
      KeyCache::Entry& e = cache.entries[cache.next];
      // Zeroing the slot supplies the NUL after a shorter password and removes the rest of the
      // older one.
      secureZero(&e, sizeof e);
      std::memcpy(e.password, password.data(), password.size());
      std::memcpy(e.key, key, 16);
      std::memcpy(e.iv, iv, 16);
      e.hasSalt = salt != nullptr;
      if (salt != nullptr) std::memcpy(e.salt, salt, kSaltSize);
      cache.next = (cache.next + 1) % 4;
    }
  }
  context.aes.init(key, iv, direction);
  secureZero(key, sizeof key);
  secureZero(iv, sizeof iv);
}

bool MakeSalt(uint8_t* buffer, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what has arrived.
    const ssize_t got = getrandom(buffer + done, length - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

int64_t AesCbcEncrypt(CryptContext& context, uint8_t* buffer, int64_t length) {
  return context.aes.encrypt(buffer, length);
}

int64_t AesCbcDecrypt(CryptContext& context, uint8_t* buffer, int64_t length) {
  return context.aes.decrypt(buffer, length);
}

void wipeKeyCache() {
  KeyCache& cache = keyCache();
  std::lock_guard lock(cache.mutex);
  cache.wipe();
}

}  // namespace zup
