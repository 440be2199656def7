#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zup {

// SHA-1 (FIPS 180-1), with the processor's SHA instructions when present. The result is five
// 32-bit words; where bytes are taken from a digest they are taken from these words least
// significant byte first.
class Sha1 {
 public:
  using Digest = std::array<uint32_t, 5>;

  Sha1() { init(); }
  ~Sha1() { wipe(); }
  Sha1(const Sha1&) = default;
  Sha1& operator=(const Sha1&) = default;

  void init();
  // Hashes the bytes; the caller's data is left untouched.
  void update(const void* data, std::size_t length);
  // Hashes the bytes like update(), but compresses whole 64-byte blocks directly in the
  // caller's buffer and leaves each such block holding the last 16 message-schedule words
  // (W[64..79], each stored least significant byte first). Keys of existing archives were
  // derived this way; use it only where that exact behaviour is needed.
  void updateInPlace(void* data, std::size_t length);
  // Pads, returns the five chaining words and wipes the context to zeros.
  [[nodiscard]] Digest final();

 private:
  void wipe();
  template <bool InPlace>
  void updateImpl(uint8_t* data, std::size_t length);

  uint32_t state_[5];
  uint32_t countLow_;   // bits hashed so far, low half
  uint32_t countHigh_;  // bits hashed so far, high half
  uint8_t buffer_[64];
};

// One-shot SHA-1 of a buffer.
[[nodiscard]] Sha1::Digest sha1Of(const void* data, std::size_t length);

}  // namespace zup
