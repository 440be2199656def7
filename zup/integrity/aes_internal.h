#pragma once

// The two AES-128 block engines behind Aes128Cbc. Both work on the same round keys: bytes
// as FIPS 197 lays them out, keys 1 to 9 of a decryption schedule already passed through
// InvMixColumns (equivalent inverse cipher).

#include <cstddef>
#include <cstdint>

namespace zup::aes_detail {

using RoundKeys = uint8_t[11][16];

void expandKey(const uint8_t key[16], bool forDecryption, RoundKeys& out);

// CBC over `blocks` 16-byte blocks in place; `chain` is read and updated.
void cbcEncryptPortable(const RoundKeys& keys, uint8_t chain[16], uint8_t* data, std::size_t blocks);
void cbcDecryptPortable(const RoundKeys& keys, uint8_t chain[16], uint8_t* data, std::size_t blocks);
// Only when hardwareAvailable().
void cbcEncryptHardware(const RoundKeys& keys, uint8_t chain[16], uint8_t* data, std::size_t blocks);
void cbcDecryptHardware(const RoundKeys& keys, uint8_t chain[16], uint8_t* data, std::size_t blocks);
[[nodiscard]] bool hardwareAvailable();

// The two parts of cbcDecryptHardware: 128-bit AES instructions for any number of blocks, and
// 512-bit ones (only when vaes512Available()) for whole groups of 16 blocks, returning how
// many blocks it did.
void cbcDecryptAesni(const RoundKeys& keys, uint8_t chain[16], uint8_t* data, std::size_t blocks);
std::size_t cbcDecryptVaes512(const RoundKeys& keys, uint8_t chain[16], uint8_t* data, std::size_t blocks);
[[nodiscard]] bool vaes512Available();

}  // namespace zup::aes_detail
