#pragma once

#include <cstddef>
#include <cstdint>

namespace zup {

enum class CryptDirection { Encrypt, Decrypt };

// Which AES code runs: the processor's AES instructions when present (Auto), or a choice
// forced by tests and benchmarks. Hardware falls back to Portable when the CPU lacks it.
enum class AesImpl { Auto, Portable, Hardware };

[[nodiscard]] bool aesHardwareAvailable();

// AES-128 (FIPS 197) in CBC mode for one direction. The chaining block persists between
// calls, so one stream carried by several calls forms one chain.
class Aes128Cbc {
 public:
  Aes128Cbc() = default;
  ~Aes128Cbc() { wipe(); }
  Aes128Cbc(const Aes128Cbc&) = default;
  Aes128Cbc& operator=(const Aes128Cbc&) = default;

  void init(const uint8_t key[16], const uint8_t iv[16], CryptDirection direction,
            AesImpl impl = AesImpl::Auto);
  // Process length / 16 whole blocks in place in the direction given to init and return
  // the number of bytes processed (a multiple of 16). A non-positive length does nothing;
  // so does a direction other than the one given to init.
  [[nodiscard]] int64_t encrypt(uint8_t* buffer, int64_t length);
  [[nodiscard]] int64_t decrypt(uint8_t* buffer, int64_t length);

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] bool usesHardware() const { return hardware_; }
  void wipe();

 private:
  alignas(16) uint8_t roundKeys_[11][16] = {};  // decryption keys 1..9 in inverse-cipher form
  alignas(16) uint8_t chain_[16] = {};
  CryptDirection direction_ = CryptDirection::Encrypt;
  bool hardware_ = false;
  bool ready_ = false;
};

}  // namespace zup
