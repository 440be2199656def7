// Side-by-side figures: this system's CRC-32, AES-128-CBC decryption and key derivation
// against zlib, OpenSSL and plain SHA-1 updates of the same buffer.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zup/integrity/aes.h"
#include "zup/integrity/crc32.h"
#include "zup/integrity/crc32_internal.h"
#include "zup/integrity/crypt_context_internal.h"
#include "zup/integrity/sha1.h"
#include "zup/integrity/sha1_internal.h"

namespace {

constexpr std::size_t kSize = 64u << 20;

// Built on the first call and shared by the CRC and AES runs. The 8-byte copies end exactly at the
// end of the buffer because kSize is a multiple of 8; with another size the last memcpy would
// write past it.
const std::vector<uint8_t>& data64() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kSize);
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i < d.size(); i += 8) {
      const uint64_t v = rng();
      std::memcpy(d.data() + i, &v, 8);
    }
    return d;
  }();
  return data;
}

// The same key and IV go to zup and to OpenSSL, so both do the same decryption.
const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

void setBytes(benchmark::State& state, std::size_t perIteration) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(perIteration));
}

// ---- CRC-32 on 64 MB ----

void BM_Crc32_zup(benchmark::State& state) {
  const auto& d = data64();
  for (auto _ : state) benchmark::DoNotOptimize(zup::Crc32(0xFFFFFFFFu, d.data(), d.size()));
  setBytes(state, kSize);
}

void BM_Crc32_zup_portable(benchmark::State& state) {
  const auto& d = data64();
  for (auto _ : state)
    benchmark::DoNotOptimize(zup::crc32_detail::crc32Portable(0xFFFFFFFFu, d.data(), d.size()));
  setBytes(state, kSize);
}

void BM_Crc32_zlib(benchmark::State& state) {
  const auto& d = data64();
  for (auto _ : state) {
    // zlib does the inversion at the start and the end itself, so its start value is 0 where
    // zup::Crc32 is given 0xFFFFFFFF.
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes the length as uInt, so the buffer is fed in pieces of at most 1 GiB. The 64 MiB
    // used here need a single call: at is 0, then 1 GiB, which ends the loop.
    for (std::size_t at = 0; at < d.size(); at += 1u << 30)
      crc = crc32(crc, d.data() + at, static_cast<uInt>(std::min<std::size_t>(1u << 30, d.size() - at)));
    benchmark::DoNotOptimize(crc);
  }
  setBytes(state, kSize);
}

// ---- AES-128-CBC decryption on 64 MB (in place, as the reader does) ----

void zupDecrypt(benchmark::State& state, zup::AesImpl impl) {
  // A private copy, because decryption overwrites it. From the second pass on, the input is the
  // output of the pass before; the number of AES blocks depends on the length alone, so the passes
  // stay comparable.
  std::vector<uint8_t> buf = data64();
  for (auto _ : state) {
    // A new object for each pass restarts the chain at kIv and keeps the key setup inside the
    // measured time, as in the OpenSSL run.
    zup::Aes128Cbc aes;
    aes.init(kKey, kIv, zup::CryptDirection::Decrypt, impl);
    benchmark::DoNotOptimize(aes.decrypt(buf.data(), static_cast<int64_t>(buf.size())));
    benchmark::ClobberMemory();
  }
  setBytes(state, kSize);
}

void BM_AesCbcDecrypt_zup(benchmark::State& state) { zupDecrypt(state, zup::AesImpl::Auto); }
void BM_AesCbcDecrypt_zup_portable(benchmark::State& state) { zupDecrypt(state, zup::AesImpl::Portable); }

void BM_AesCbcDecrypt_openssl(benchmark::State& state) {
  std::vector<uint8_t> buf = data64();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, kIv);
    // With padding on, OpenSSL would hold back the last block for the padding check in the final
    // call. The data is random and a whole number of 16-byte blocks, so with padding off the one
    // update call yields all of it.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int outLength = 0;
    EVP_DecryptUpdate(ctx, buf.data(), &outLength, buf.data(), static_cast<int>(buf.size()));
    benchmark::DoNotOptimize(outLength);
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  setBytes(state, kSize);
}

// ---- Key derivation against 262144 plain SHA-1 updates of the same buffer ----
// Argument: password length in characters (with an 8-byte salt). 8 is typical; 29 is the
// shortest that alters the buffer; 127 is the longest that counts.

const uint8_t kSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};

void BM_DeriveKey_zup(benchmark::State& state) {
  const std::string password(static_cast<std::size_t>(state.range(0)), 'p');
  uint8_t key[16], iv[16];
  for (auto _ : state) {
    zup::crypt_detail::deriveAesKey(password, kSalt, key, iv);
    benchmark::DoNotOptimize(key);
  }
}

void BM_DeriveKey_zup_portable_sha1(benchmark::State& state) {
  // The switch belongs to no object and outlasts this run, so it is set back afterwards; otherwise
  // later benchmarks would be measured with the portable code too.
  zup::sha1_detail::forcePortable(true);
  BM_DeriveKey_zup(state);
  zup::sha1_detail::forcePortable(false);
}

// For 8 characters, length is 2 * 8 + 8 = 24, so a round hashes 27 bytes and the 262144 rounds
// hash 7077888. The filler byte stands for password and salt alike, as the time depends on the
// length only.
void BM_Sha1_262144_updates(benchmark::State& state) {
  // The same derivation buffer: password as UTF-16 plus salt, then 3 counter bytes.
  const std::size_t length = 2 * static_cast<std::size_t>(state.range(0)) + sizeof kSalt;
  std::vector<uint8_t> buffer(length, 'p');
  for (auto _ : state) {
    zup::Sha1 sha;
    for (uint32_t i = 0; i < 0x40000; ++i) {
      sha.update(buffer.data(), buffer.size());
      // The round number goes in low byte first. Three bytes hold it, since the last round is
      // 0x3FFFF.
      const uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
      sha.update(counter, 3);
    }
    benchmark::DoNotOptimize(sha.final());
  }
}

}  // namespace

BENCHMARK(BM_Crc32_zup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_zup_portable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AesCbcDecrypt_zup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AesCbcDecrypt_zup_portable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AesCbcDecrypt_openssl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeriveKey_zup)->Arg(8)->Arg(29)->Arg(127)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeriveKey_zup_portable_sha1)->Arg(8)->Arg(127)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha1_262144_updates)->Arg(8)->Arg(29)->Arg(127)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
