/*
 * Computes SHA-1 over data fed in pieces, optionally overwriting whole blocks in the caller's
 * buffer as the archive key derivation needs. Updates gather bytes into 64-byte blocks and pass
 * each to compress, which picks the processor's SHA instructions or portable code. Both engines
 * must give the same state and the same written-back bytes. final() pads, returns the words and
 * leaves the object zeroed, so init() must come before any reuse.
 */
#include "zup/integrity/sha1.h"

#include <cstring>

#include "zup/integrity/sha1_internal.h"
#include "zup/integrity/wipe_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define ZUP_SHA1_X86 1
#endif

namespace zup {
namespace {

// n must be 1 to 31; a shift by 32 would be undefined.
inline uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline uint32_t load32be(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void store32le(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// One SHA-1 compression over a 64-byte block. The message schedule runs in a 16-word
// circular buffer; with WriteBack the block is left holding that buffer's final contents,
// W[64..79], each word stored least significant byte first.
template <bool WriteBack>
void compressPortable(uint32_t state[5], uint8_t* block) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = load32be(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

  // Indices wrap modulo 16, so t+13, t+8, t+2 and t stand for W[t-3], W[t-8], W[t-14] and W[t-16].
  // For t = 16 it reads slots 13, 8, 2 and 0, then replaces slot 0. Each t from 16 on must
  // therefore be asked for once, in rising order.
  auto schedule = [&w](int t) {
    const uint32_t v = rol(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
    w[t & 15] = v;
    return v;
  };
  auto round = [&](uint32_t f, uint32_t k, uint32_t wt) {
    const uint32_t temp = rol(a, 5) + f + e + k + wt;
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = temp;
  };

  // The first 16 rounds use the block's own words; later ones compute each word just before use.
  for (int t = 0; t < 16; ++t) round((b & c) | (~b & d), 0x5A827999, w[t]);
  for (int t = 16; t < 20; ++t) round((b & c) | (~b & d), 0x5A827999, schedule(t));
  for (int t = 20; t < 40; ++t) round(b ^ c ^ d, 0x6ED9EBA1, schedule(t));
  for (int t = 40; t < 60; ++t) round((b & c) | (b & d) | (c & d), 0x8F1BBCDC, schedule(t));
  for (int t = 60; t < 80; ++t) round(b ^ c ^ d, 0xCA62C1D6, schedule(t));

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;

  if constexpr (WriteBack) {
    // 64 is a multiple of 16, so w[0] is W[64] and w[15] is W[79].
    for (int i = 0; i < 16; ++i) store32le(block + 4 * i, w[i]);
  }
  secureZero(w, sizeof w);
}

#ifdef ZUP_SHA1_X86

// Enables these instructions for single functions, so the rest of the program needs no special
// processor. Such functions may run only after cpuHasSha() returned true.
#define ZUP_SHANI __attribute__((target("sha,sse4.1,ssse3")))

// Rounds 4G to 4G+3 (G >= 1), using msg[G % 4] = W[4G..4G+3], while the schedule for groups
// G+1 (msg2), G+2 (xor) and G+3 (msg1) is built alongside.
template <int G>
ZUP_SHANI __attribute__((always_inline)) inline void shaGroup(__m128i& abcd, __m128i& previous,
                                                              __m128i msg[4]) {
  // Derives e for this group from the a of four rounds earlier, rotated by 30, and adds the
  // message words. previous must be read here before the next line replaces it.
  const __m128i e = _mm_sha1nexte_epu32(previous, msg[G & 3]);
  previous = abcd;
  // In group 5 this finishes slot 2 for group 6, while the lines below begin slot 0 for group 8
  // and advance slot 3 for group 7. The limits on G stop the schedule at group 19 and keep
  // W[64..79] from being overwritten.
  if constexpr (G >= 3 && G <= 18) msg[(G + 1) & 3] = _mm_sha1msg2_epu32(msg[(G + 1) & 3], msg[G & 3]);
  // G / 5 picks the round function and constant: groups 0 to 4 are rounds 0 to 19, groups 5 to 9
  // rounds 20 to 39, and so on.
  abcd = _mm_sha1rnds4_epu32(abcd, e, G / 5);
  if constexpr (G <= 16) msg[(G - 1) & 3] = _mm_sha1msg1_epu32(msg[(G - 1) & 3], msg[G & 3]);
  if constexpr (G >= 2 && G <= 17) msg[(G - 2) & 3] = _mm_xor_si128(msg[(G - 2) & 3], msg[G & 3]);
}

// The same compression with the SHA instructions. msg[g % 4] holds W[4g..4g+3] (first word in
// the top lane) when group g of four rounds uses it; the schedule for later groups is built
// alongside, and after round 79 msg[0..3] hold W[64..79], which WriteBack stores.
template <bool WriteBack>
ZUP_SHANI void compressHardware(uint32_t state[5], uint8_t* block) {
  // Reverses all 16 bytes, which both decodes the big-endian words and puts the first word in the
  // top lane, where the SHA instructions expect it.
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  const __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  const __m128i abcdSaved = abcd;
  __m128i msg[4];
  for (int i = 0; i < 4; ++i)
    msg[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), reverse);

  __m128i previous = abcd;  // abcd before the latest four rounds: carries e forward
  // Group 0 adds e as it stands; only later groups need the rotation that sha1nexte performs.
  abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e0, msg[0]), 0);
  shaGroup<1>(abcd, previous, msg);
  shaGroup<2>(abcd, previous, msg);
  shaGroup<3>(abcd, previous, msg);
  shaGroup<4>(abcd, previous, msg);
  shaGroup<5>(abcd, previous, msg);
  shaGroup<6>(abcd, previous, msg);
  shaGroup<7>(abcd, previous, msg);
  shaGroup<8>(abcd, previous, msg);
  shaGroup<9>(abcd, previous, msg);
  shaGroup<10>(abcd, previous, msg);
  shaGroup<11>(abcd, previous, msg);
  shaGroup<12>(abcd, previous, msg);
  shaGroup<13>(abcd, previous, msg);
  shaGroup<14>(abcd, previous, msg);
  shaGroup<15>(abcd, previous, msg);
  shaGroup<16>(abcd, previous, msg);
  shaGroup<17>(abcd, previous, msg);
  shaGroup<18>(abcd, previous, msg);
  shaGroup<19>(abcd, previous, msg);

  // Rotates the last saved a into the final e and adds the incoming e in one step.
  const __m128i eOut = _mm_sha1nexte_epu32(previous, e0);
  abcd = _mm_add_epi32(abcd, abcdSaved);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(eOut, 3));
  if constexpr (WriteBack) {
    // Undoing the lane order is enough: x86 stores each word lowest byte first, just as store32le
    // does.
    for (int i = 0; i < 4; ++i)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 16 * i), _mm_shuffle_epi32(msg[i], 0x1B));
  }
}

// SHA from CPUID leaf 7, EBX bit 29 (not every compiler's builtin knows it by name).
bool cpuHasSha() {
  // Determined once, on first use. SSSE3 and SSE4.1 are tested too because the byte shuffle and
  // the lane extract need them.
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29)) != 0 &&
           __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
  }();
  return has;
}

#else

// Lets compress() build on other processors; cpuHasSha() is false there, so it is not chosen.
template <bool WriteBack>
void compressHardware(uint32_t state[5], uint8_t* block) {
  compressPortable<WriteBack>(state, block);
}
bool cpuHasSha() { return false; }

#endif

bool portableForced = false;

// Asked for every block. The engines share one state layout, so a switch between blocks does not
// change the digest.
inline bool useHardware() { return !portableForced && cpuHasSha(); }

template <bool WriteBack>
inline void compress(uint32_t state[5], uint8_t* block) {
  if (useHardware())
    compressHardware<WriteBack>(state, block);
  else
    compressPortable<WriteBack>(state, block);
}

}  // namespace

namespace sha1_detail {

bool hardwareAvailable() { return cpuHasSha(); }
void forcePortable(bool portable) { portableForced = portable; }

}  // namespace sha1_detail

void Sha1::init() {
  state_[0] = 0x67452301;
  state_[1] = 0xEFCDAB89;
  state_[2] = 0x98BADCFE;
  state_[3] = 0x10325476;
  state_[4] = 0xC3D2E1F0;
  countLow_ = countHigh_ = 0;
  std::memset(buffer_, 0, sizeof buffer_);
}

// All-zero state is not the SHA-1 starting state; init() sets that.
void Sha1::wipe() {
  secureZero(state_, sizeof state_);
  secureZero(buffer_, sizeof buffer_);
  countLow_ = countHigh_ = 0;
}

template <bool InPlace>
void Sha1::updateImpl(uint8_t* data, std::size_t length) {
  // Bytes already waiting in buffer_, taken from the bit count before it is advanced.
  std::size_t k = (countLow_ >> 3) & 63;
  const uint64_t bits = (uint64_t(countHigh_) << 32 | countLow_) + uint64_t(length) * 8;
  countLow_ = uint32_t(bits);
  countHigh_ = uint32_t(bits >> 32);

  std::size_t i = 0;
  // Completes the waiting block in buffer_, then compresses further whole blocks where they lie.
  // Only the latter are written back in place. Example: 60 bytes waiting and 200 new ones: 4 fill
  // the buffer, blocks at offsets 4, 68 and 132 follow, and the last 4 bytes are kept.
  if (k + length >= 64) {
    i = 64 - k;
    std::memcpy(buffer_ + k, data, i);
    compress<false>(state_, buffer_);
    for (; i + 64 <= length; i += 64) {
      if constexpr (InPlace) {
        compress<true>(state_, data + i);
      } else {
        compress<false>(state_, data + i);
      }
    }
    k = 0;
  }
  std::memcpy(buffer_ + k, data + i, length - i);
}

void Sha1::update(const void* data, std::size_t length) {
  // compress<false> only reads the block, so the caller's data is never written.
  updateImpl<false>(const_cast<uint8_t*>(static_cast<const uint8_t*>(data)), length);
}

void Sha1::updateInPlace(void* data, std::size_t length) {
  updateImpl<true>(static_cast<uint8_t*>(data), length);
}

Sha1::Digest Sha1::final() {
  uint8_t tail[72];
  // Saved now because the update() with the padding advances the counters, and the stored length
  // must cover the message alone.
  const uint32_t low = countLow_, high = countHigh_;
  const std::size_t k = (low >> 3) & 63;
  // Pads to 56 modulo 64, leaving 8 bytes for the length. With 55 bytes waiting one pad byte
  // suffices; with 56 it takes 64, and 64 + 8 fills tail exactly.
  const std::size_t padLength = (k < 56 ? 56 : 120) - k;
  tail[0] = 0x80;
  std::memset(tail + 1, 0, padLength - 1);
  for (int j = 0; j < 4; ++j) {
    tail[padLength + j] = uint8_t(high >> (24 - 8 * j));
    tail[padLength + 4 + j] = uint8_t(low >> (24 - 8 * j));
  }
  update(tail, padLength + 8);
  const Digest digest{state_[0], state_[1], state_[2], state_[3], state_[4]};
  wipe();
  return digest;
}

Sha1::Digest sha1Of(const void* data, std::size_t length) {
  Sha1 sha;
  sha.update(data, length);
  return sha.final();
}

}  // namespace zup
