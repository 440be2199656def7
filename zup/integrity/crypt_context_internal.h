#pragma once

// Pieces of the key derivation exposed for tests and benchmarks.

#include <cstdint>
#include <string_view>

namespace zup::crypt_detail {

// The full 262144-round derivation of the AES key and vector, bypassing the key cache.
void deriveAesKey(std::string_view password, const uint8_t* salt, uint8_t key[16], uint8_t iv[16]);

// How many derivations DeriveKey has run (cache misses) since the process started.
[[nodiscard]] uint64_t keyDerivationCount();

}  // namespace zup::crypt_detail
