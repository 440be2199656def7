#include "zup/integrity/crc32.h"

#include <cstring>

#include "zup/integrity/crc32_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZUP_CRC32_X86 1
#endif

namespace zup {
namespace crc32_detail {
namespace {

// Eight tables: table 0 is the classic byte table, table k advances a byte through k more
// zero bytes, so eight bytes can be folded in with eight independent look-ups.
struct Crc32Tables {
  uint32_t t[8][256];
  Crc32Tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
};

const Crc32Tables& tables() {
  static const Crc32Tables instance;  // built once, on first use, thread-safe
  return instance;
}

inline uint32_t load32le(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint32_t crc32Portable(uint32_t crc, const uint8_t* data, std::size_t length) {
  const auto& t = tables().t;
  while (length > 0 && (reinterpret_cast<uintptr_t>(data) & 7) != 0) {
    crc = t[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    --length;
  }
  while (length >= 8) {
    const uint32_t lo = load32le(data) ^ crc;
    const uint32_t hi = load32le(data + 4);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    data += 8;
    length -= 8;
  }
  while (length-- > 0) crc = t[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
  return crc;
}

#ifdef ZUP_CRC32_X86

namespace {

__attribute__((target("pclmul,sse4.1"))) inline __m128i load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// acc * k (both 64-bit halves, carry-less) XOR next: moves acc forward over the distance
// that k encodes.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i acc, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

}  // namespace

// Folding with carry-less multiplication (Gopal et al., "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ Instruction"). The register is XORed into the first four data
// bytes; four 128-bit accumulators are folded 64 bytes at a time, then into one; the
// remaining 16-byte accumulator is equivalent to the data consumed so far and is finished,
// together with the tail, by the table method from a zero register.
__attribute__((target("pclmul,sse4.1"))) uint32_t crc32Hardware(uint32_t crc, const uint8_t* data,
                                                                std::size_t length) {
  if (length < 64) return crc32Portable(crc, data, length);

  // x^(4*128+32) and x^(4*128-32) mod P, and the same for one 128-bit step, bit-reflected.
  const __m128i fold4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i fold1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);

  __m128i x0 = _mm_xor_si128(load128(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load128(data + 16);
  __m128i x2 = load128(data + 32);
  __m128i x3 = load128(data + 48);
  data += 64;
  length -= 64;
  while (length >= 64) {
    x0 = fold(x0, fold4, load128(data));
    x1 = fold(x1, fold4, load128(data + 16));
    x2 = fold(x2, fold4, load128(data + 32));
    x3 = fold(x3, fold4, load128(data + 48));
    data += 64;
    length -= 64;
  }
  x0 = fold(x0, fold1, x1);
  x0 = fold(x0, fold1, x2);
  x0 = fold(x0, fold1, x3);
  while (length >= 16) {
    x0 = fold(x0, fold1, load128(data));
    data += 16;
    length -= 16;
  }
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x0);
  crc = crc32Portable(0, rest, sizeof rest);
  return crc32Portable(crc, data, length);
}

bool crc32HardwareAvailable() {
  static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return available;
}

#else

uint32_t crc32Hardware(uint32_t crc, const uint8_t* data, std::size_t length) {
  return crc32Portable(crc, data, length);
}
bool crc32HardwareAvailable() { return false; }

#endif

}  // namespace crc32_detail

uint32_t Crc32(uint32_t start, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (length >= 64 && crc32_detail::crc32HardwareAvailable())
    return crc32_detail::crc32Hardware(start, bytes, length);
  return crc32_detail::crc32Portable(start, bytes, length);
}

const uint32_t* Crc32ByteTable() { return crc32_detail::tables().t[0]; }

uint16_t HeaderCrc16(const void* data, std::size_t length) {
  return static_cast<uint16_t>(~Crc32(0xFFFFFFFFu, data, length) & 0xFFFF);
}

uint16_t Checksum16(uint16_t start, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t sum = start;
  for (std::size_t i = 0; i < length; ++i) {
    sum = (sum + bytes[i]) & 0xFFFF;
    sum = ((sum << 1) | (sum >> 15)) & 0xFFFF;
  }
  return static_cast<uint16_t>(sum);
}

}  // namespace zup
