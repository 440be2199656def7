/*
 * Encrypts and decrypts AES-128 in CBC mode, in place, through either table look-ups or the
 * processor's AES instructions. Aes128Cbc::init expands the key into round keys, stores the IV as
 * the first chaining block and picks the engine; encrypt and decrypt then hand whole blocks to
 * that engine. Both engines read the same round-key bytes and leave the last ciphertext block in
 * the chain, so a stream may be split across calls at block boundaries. init has to come first,
 * and again after wipe, or both calls return 0.
 */
#include "zup/integrity/aes.h"

#include <cstring>

#include "zup/integrity/aes_internal.h"
#include "zup/integrity/wipe_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Decides at compile time whether the instruction-based code is built; whether it runs is still
// decided by CPU checks at run time.
#define ZUP_AES_X86 1
#endif

namespace zup {
namespace aes_detail {
namespace {

// Multiplies by 2 in the AES field: the bit shifted out is folded back with 0x1B, so 0x80 gives
// 0x1B.
inline uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiplication where adding is XOR. For gmul(3, 3), r becomes 3, a doubles to 6,
// and r ends as 3 ^ 6 = 5.
uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

inline uint32_t rotr8(uint32_t v) { return (v >> 8) | (v << 24); }

// S-box, inverse S-box and the combined round tables (SubBytes+MixColumns and their
// inverses as one look-up per byte), computed once on first use.
struct Tables {
  uint8_t sbox[256];
  uint8_t invSbox[256];
  uint32_t te[4][256];
  uint32_t td[4][256];

  Tables() {
    // Multiplicative inverses from powers of the generator 3, then the affine map.
    uint8_t exp[256], log[256] = {};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = x;
      log[x] = uint8_t(i);
      // x ^ xtime(x) is x times 3, giving 1, 3, 5 and so on. The 255 steps visit each non-zero
      // byte once, which fills log for all of them.
      x = uint8_t(x ^ xtime(x));
    }
    for (int i = 0; i < 256; ++i) {
      // The inverse of 3^n is 3^(255 - n). The modulo matters for i = 1, whose log is 0: index 255
      // of exp is not set, while index 0 holds the right answer, 1. Zero has no inverse and maps
      // to itself.
      const uint8_t inv = i == 0 ? 0 : exp[(255 - log[i]) % 255];
      uint8_t s = inv;
      // XORs in inv rotated left by 1 to 4 bits; the cast drops the bits above the byte.
      for (int r = 1; r < 5; ++r) s ^= uint8_t((inv << r) | (inv >> (8 - r)));
      s ^= 0x63;
      sbox[i] = s;
      invSbox[s] = uint8_t(i);
    }
    // Needs a loop of its own, because the first one fills invSbox in the order of the S-box
    // outputs, and it is complete only when that loop ends.
    for (int i = 0; i < 256; ++i) {
      const uint8_t s = sbox[i];
      // Row 0 of a column sits in the top byte, so this word is what one row 0 input byte adds to
      // all four rows of the output column.
      te[0][i] = uint32_t(gmul(s, 2)) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 | gmul(s, 3);
      const uint8_t v = invSbox[i];
      td[0][i] =
          uint32_t(gmul(v, 14)) << 24 | uint32_t(gmul(v, 9)) << 16 | uint32_t(gmul(v, 13)) << 8 | gmul(v, 11);
      for (int k = 1; k < 4; ++k) {
        // A byte from the next row down contributes the same factors moved down one row, which is
        // a rotation by one byte.
        te[k][i] = rotr8(te[k - 1][i]);
        td[k][i] = rotr8(td[k - 1][i]);
      }
    }
  }
};

// The function-local static is built once, and C++ makes concurrent first calls wait for it.
const Tables& tables() {
  static const Tables instance;
  return instance;
}

// Assembling the word by shifts gives the same value on any host byte order, which the table
// layout depends on.
inline uint32_t load32be(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void store32be(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Used on round keys only; for data the td tables already include this step. The inputs are copied
// first because each output byte needs all four.
void invMixColumn(uint8_t* c) {
  const uint8_t a0 = c[0], a1 = c[1], a2 = c[2], a3 = c[3];
  c[0] = gmul(a0, 14) ^ gmul(a1, 11) ^ gmul(a2, 13) ^ gmul(a3, 9);
  c[1] = gmul(a0, 9) ^ gmul(a1, 14) ^ gmul(a2, 11) ^ gmul(a3, 13);
  c[2] = gmul(a0, 13) ^ gmul(a1, 9) ^ gmul(a2, 14) ^ gmul(a3, 11);
  c[3] = gmul(a0, 11) ^ gmul(a1, 13) ^ gmul(a2, 9) ^ gmul(a3, 14);
}

void loadKeys(const RoundKeys& keys, uint32_t rk[44]) {
  for (int r = 0; r < 11; ++r)
    for (int j = 0; j < 4; ++j) rk[4 * r + j] = load32be(keys[r] + 4 * j);
}

}  // namespace

// Derives 44 four-byte words from the key, each the XOR of the word four places back and the
// previous word, the latter transformed at every fourth word.
void expandKey(const uint8_t key[16], bool forDecryption, RoundKeys& out) {
  const Tables& t = tables();
  uint8_t w[176];
  std::memcpy(w, key, 16);
  uint8_t rcon = 1;
  for (int i = 16; i < 176; i += 4) {
    uint8_t temp[4] = {w[i - 4], w[i - 3], w[i - 2], w[i - 1]};
    if (i % 16 == 0) {
      // temp[0] is overwritten before temp[3] needs its old value.
      const uint8_t first = temp[0];
      temp[0] = uint8_t(t.sbox[temp[1]] ^ rcon);
      temp[1] = t.sbox[temp[2]];
      temp[2] = t.sbox[temp[3]];
      temp[3] = t.sbox[first];
      // Used ten times, at i = 16 to 160, with the values 1, 2, 4 up to 0x80, then 0x1B and 0x36.
      rcon = xtime(rcon);
    }
    for (int j = 0; j < 4; ++j) w[i + j] = uint8_t(w[i - 16 + j] ^ temp[j]);
  }
  std::memcpy(out, w, sizeof w);
  secureZero(w, sizeof w);
  if (forDecryption) {
    // The decryption rounds apply InvMixColumns before adding the key, so keys 1 to 9 must be
    // passed through it too. Keys 0 and 10 are added outside those rounds and stay as they are.
    // This has to wait until the schedule is complete, since later words derive from the
    // untransformed ones.
    for (int r = 1; r < 10; ++r)
      for (int j = 0; j < 4; ++j) invMixColumn(out[r] + 4 * j);
  }
}

// Each block's input depends on the previous ciphertext, so blocks can only run one after another.
void cbcEncryptPortable(const RoundKeys& keys, uint8_t chain[16], uint8_t* data, std::size_t blocks) {
  const Tables& t = tables();
  const auto& te = t.te;
  const uint8_t* sb = t.sbox;
  uint32_t rk[44];
  loadKeys(keys, rk);
  uint32_t c0 = load32be(chain), c1 = load32be(chain + 4), c2 = load32be(chain + 8),
           c3 = load32be(chain + 12);
  for (std::size_t b = 0; b < blocks; ++b, data += 16) {
    uint32_t s0 = load32be(data) ^ c0 ^ rk[0];
    uint32_t s1 = load32be(data + 4) ^ c1 ^ rk[1];
    uint32_t s2 = load32be(data + 8) ^ c2 ^ rk[2];
    uint32_t s3 = load32be(data + 12) ^ c3 ^ rk[3];
    for (int r = 1; r < 10; ++r) {
      const uint32_t* k = rk + 4 * r;
      // Taking row 0 from s0, row 1 from s1, row 2 from s2 and row 3 from s3 performs ShiftRows;
      // the tables supply SubBytes and MixColumns.
      const uint32_t t0 =
          te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 0xFF] ^ te[2][(s2 >> 8) & 0xFF] ^ te[3][s3 & 0xFF] ^ k[0];
      const uint32_t t1 =
          te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 0xFF] ^ te[2][(s3 >> 8) & 0xFF] ^ te[3][s0 & 0xFF] ^ k[1];
      const uint32_t t2 =
          te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 0xFF] ^ te[2][(s0 >> 8) & 0xFF] ^ te[3][s1 & 0xFF] ^ k[2];
      const uint32_t t3 =
          te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 0xFF] ^ te[2][(s1 >> 8) & 0xFF] ^ te[3][s2 & 0xFF] ^ k[3];
      // Assigned together at the end because all four new columns read the old state.
      s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    const uint32_t* k = rk + 40;
    // The final round has no MixColumns, so it uses the plain S-box instead of te.
    auto last = [sb](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
      return uint32_t(sb[a >> 24]) << 24 | uint32_t(sb[(b >> 16) & 0xFF]) << 16 |
             uint32_t(sb[(c >> 8) & 0xFF]) << 8 | sb[d & 0xFF];
    };
    // The ciphertext goes straight into c0 to c3, making it the chaining input of the next block.
    c0 = last(s0, s1, s2, s3) ^ k[0];
    c1 = last(s1, s2, s3, s0) ^ k[1];
    c2 = last(s2, s3, s0, s1) ^ k[2];
    c3 = last(s3, s0, s1, s2) ^ k[3];
    store32be(data, c0);
    store32be(data + 4, c1);
    store32be(data + 8, c2);
    store32be(data + 12, c3);
  }
  store32be(chain, c0);
  store32be(chain + 4, c1);
  store32be(chain + 8, c2);
  store32be(chain + 12, c3);
  // rk is a second copy of the key schedule, so it is cleared before the stack frame is released.
  secureZero(rk, sizeof rk);
}

// Expects keys expanded with forDecryption set; an encryption schedule would give wrong output.
void cbcDecryptPortable(const RoundKeys& keys, uint8_t chain[16], uint8_t* data, std::size_t blocks) {
  const Tables& t = tables();
  const auto& td = t.td;
  const uint8_t* isb = t.invSbox;
  uint32_t rk[44];
  loadKeys(keys, rk);
  uint32_t c0 = load32be(chain), c1 = load32be(chain + 4), c2 = load32be(chain + 8),
           c3 = load32be(chain + 12);
  for (std::size_t b = 0; b < blocks; ++b, data += 16) {
    // Saved before the block is overwritten in place, because the next block is XORed with this
    // ciphertext.
    const uint32_t in0 = load32be(data), in1 = load32be(data + 4), in2 = load32be(data + 8),
                   in3 = load32be(data + 12);
    uint32_t s0 = in0 ^ rk[40], s1 = in1 ^ rk[41], s2 = in2 ^ rk[42], s3 = in3 ^ rk[43];
    for (int r = 9; r >= 1; --r) {
      const uint32_t* k = rk + 4 * r;
      // The columns are taken in the opposite direction to encryption, s0, s3, s2, s1, which
      // undoes ShiftRows.
      const uint32_t t0 =
          td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 0xFF] ^ td[2][(s2 >> 8) & 0xFF] ^ td[3][s1 & 0xFF] ^ k[0];
      const uint32_t t1 =
          td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 0xFF] ^ td[2][(s3 >> 8) & 0xFF] ^ td[3][s2 & 0xFF] ^ k[1];
      const uint32_t t2 =
          td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 0xFF] ^ td[2][(s0 >> 8) & 0xFF] ^ td[3][s3 & 0xFF] ^ k[2];
      const uint32_t t3 =
          td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 0xFF] ^ td[2][(s1 >> 8) & 0xFF] ^ td[3][s0 & 0xFF] ^ k[3];
      s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    auto last = [isb](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
      return uint32_t(isb[a >> 24]) << 24 | uint32_t(isb[(b >> 16) & 0xFF]) << 16 |
             uint32_t(isb[(c >> 8) & 0xFF]) << 8 | isb[d & 0xFF];
    };
    // Chaining comes last here: the previous ciphertext is XORed in after the final round key,
    // mirroring its place before the first one in encryption.
    store32be(data, last(s0, s3, s2, s1) ^ rk[0] ^ c0);
    store32be(data + 4, last(s1, s0, s3, s2) ^ rk[1] ^ c1);
    store32be(data + 8, last(s2, s1, s0, s3) ^ rk[2] ^ c2);
    store32be(data + 12, last(s3, s2, s1, s0) ^ rk[3] ^ c3);
    c0 = in0, c1 = in1, c2 = in2, c3 = in3;
  }
  store32be(chain, c0);
  store32be(chain + 4, c1);
  store32be(chain + 8, c2);
  store32be(chain + 12, c3);
  secureZero(rk, sizeof rk);
}

#ifdef ZUP_AES_X86

// Enables the instructions for the marked functions alone, so the rest can be built for a plainer
// CPU. Calling a marked function without checking hardwareAvailable first can raise an illegal
// instruction fault.
#define ZUP_AESNI __attribute__((target("aes,sse4.1")))

void ZUP_AESNI cbcEncryptHardware(const RoundKeys& keys, uint8_t chain[16], uint8_t* data,
                                  std::size_t blocks) {
  __m128i k[11];
  // This is an aligned load, so the keys must start on a 16-byte boundary, as the alignas on
  // roundKeys_ ensures. Data and chain use unaligned loads.
  for (int r = 0; r < 11; ++r) k[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(keys[r]));
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  for (std::size_t b = 0; b < blocks; ++b, data += 16) {
    __m128i s = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), c);
    s = _mm_xor_si128(s, k[0]);
    for (int r = 1; r < 10; ++r) s = _mm_aesenc_si128(s, k[r]);
    c = _mm_aesenclast_si128(s, k[10]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data), c);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), c);
}

// Blocks are independent when decrypting CBC, so eight run interleaved to fill the AES
// unit's pipeline. The ciphertext each block is chained with is read back from memory just
// before it is overwritten (stores go from the last block down), which keeps the live
// registers to the eight states.
void ZUP_AESNI cbcDecryptAesni(const RoundKeys& keys, uint8_t chain[16], uint8_t* data, std::size_t blocks) {
  __m128i k[11];
  for (int r = 0; r < 11; ++r) k[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(keys[r]));
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  auto* p = reinterpret_cast<__m128i*>(data);
  constexpr std::size_t kLanes = 8;
  std::size_t b = 0;
  for (; b + kLanes <= blocks; b += kLanes, p += kLanes) {
    __m128i s[kLanes];
    for (std::size_t j = 0; j < kLanes; ++j) s[j] = _mm_xor_si128(_mm_loadu_si128(p + j), k[10]);
    for (int r = 9; r >= 1; --r)
      for (std::size_t j = 0; j < kLanes; ++j) s[j] = _mm_aesdec_si128(s[j], k[r]);
    // The last ciphertext of the group is needed by the next group, and the first store below
    // overwrites it.
    const __m128i nextChain = _mm_loadu_si128(p + kLanes - 1);
    for (std::size_t j = kLanes - 1; j > 0; --j)
      _mm_storeu_si128(p + j, _mm_xor_si128(_mm_aesdeclast_si128(s[j], k[0]), _mm_loadu_si128(p + j - 1)));
    // Block 0 has no predecessor in this group, so it is chained with c, carried over from the
    // group before.
    _mm_storeu_si128(p, _mm_xor_si128(_mm_aesdeclast_si128(s[0], k[0]), c));
    c = nextChain;
  }
  // Finishes the up to seven blocks that do not fill a group.
  for (; b < blocks; ++b, ++p) {
    const __m128i in = _mm_loadu_si128(p);
    __m128i s = _mm_xor_si128(in, k[10]);
    for (int r = 9; r >= 1; --r) s = _mm_aesdec_si128(s, k[r]);
    s = _mm_aesdeclast_si128(s, k[0]);
    _mm_storeu_si128(p, _mm_xor_si128(s, c));
    c = in;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), c);
}

#define ZUP_VAES512 __attribute__((target("aes,sse4.1,avx512f,vaes")))

// GCC 12's AVX-512 intrinsics initialise their "undefined" operands from themselves, which its
// own -Wuninitialized reports inside every caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Four blocks per instruction, four registers per step: 16 blocks at a time. The chaining
// input of each register is its own ciphertext shifted up by one block, the first block
// taking the last one of the register before (alignr over the pair).
std::size_t ZUP_VAES512 cbcDecryptVaes512(const RoundKeys& keys, uint8_t chain[16], uint8_t* data,
                                          std::size_t blocks) {
  __m512i k[11];
  for (int r = 0; r < 11; ++r)
    k[r] = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(keys[r])));
  // The chain goes into the top 128-bit lane, where alignr looks for the last block of the
  // preceding register.
  __m512i last =
      _mm512_inserti32x4(_mm512_setzero_si512(), _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain)), 3);
  std::size_t b = 0;
  for (; b + 16 <= blocks; b += 16, data += 256) {
    __m512i in[4], s[4];
    for (int j = 0; j < 4; ++j) {
      // Keeping the ciphertext in registers lets the stores below run upwards without destroying a
      // chaining input.
      in[j] = _mm512_loadu_si512(data + 64 * j);
      s[j] = _mm512_xor_si512(in[j], k[10]);
    }
    for (int r = 9; r >= 1; --r)
      for (int j = 0; j < 4; ++j) s[j] = _mm512_aesdec_epi128(s[j], k[r]);
    for (int j = 0; j < 4; ++j) {
      // Shifting the pair right by 6 quadwords, or 48 bytes, gives the top block of the preceding
      // register followed by blocks 0 to 2 of in[j].
      const __m512i prev = _mm512_alignr_epi64(in[j], j == 0 ? last : in[j - 1], 6);
      _mm512_storeu_si512(data + 64 * j, _mm512_xor_si512(_mm512_aesdeclast_epi128(s[j], k[0]), prev));
    }
    last = in[3];
  }
  // With fewer than 16 blocks the loop does not run, last still holds the incoming chain, and it
  // is written back unchanged.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), _mm512_extracti32x4_epi32(last, 3));
  return b;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// avx512f through the builtin (it also checks that the OS saves the wide registers); VAES from
// CPUID leaf 7, ECX bit 9, which not every compiler's builtin knows by name.
bool vaes512Available() {
  static const bool available = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // __get_cpuid_count returns 0 if the CPU has no leaf 7, and c is then not consulted.
    const bool vaes = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (c & (1u << 9)) != 0;
    return vaes && __builtin_cpu_supports("aes") && __builtin_cpu_supports("avx512f");
  }();
  return available;
}

void cbcDecryptHardware(const RoundKeys& keys, uint8_t chain[16], uint8_t* data, std::size_t blocks) {
  std::size_t done = 0;
  // The wide code advances chain past the groups it did, so the 128-bit code can continue from
  // there. For 40 blocks it does 32 and leaves 8 for one interleaved pass; if it is not used, done
  // stays 0 and all blocks go below.
  if (blocks >= 16 && vaes512Available()) done = cbcDecryptVaes512(keys, chain, data, blocks);
  cbcDecryptAesni(keys, chain, data + 16 * done, blocks - done);
}

bool hardwareAvailable() {
  static const bool available = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  return available;
}

#else

void cbcEncryptHardware(const RoundKeys& keys, uint8_t chain[16], uint8_t* data, std::size_t blocks) {
  cbcEncryptPortable(keys, chain, data, blocks);
}
void cbcDecryptHardware(const RoundKeys& keys, uint8_t chain[16], uint8_t* data, std::size_t blocks) {
  cbcDecryptPortable(keys, chain, data, blocks);
}
void cbcDecryptAesni(const RoundKeys& keys, uint8_t chain[16], uint8_t* data, std::size_t blocks) {
  cbcDecryptPortable(keys, chain, data, blocks);
}
// Zero means no blocks done, with data and chain untouched, so a caller must process them all
// itself.
std::size_t cbcDecryptVaes512(const RoundKeys&, uint8_t[16], uint8_t*, std::size_t) { return 0; }
bool hardwareAvailable() { return false; }
bool vaes512Available() { return false; }

#endif

}  // namespace aes_detail

bool aesHardwareAvailable() { return aes_detail::hardwareAvailable(); }

// May be called again at any time to start a new chain; key, IV and direction are all replaced.
void Aes128Cbc::init(const uint8_t key[16], const uint8_t iv[16], CryptDirection direction, AesImpl impl) {
  direction_ = direction;
  aes_detail::expandKey(key, direction == CryptDirection::Decrypt, roundKeys_);
  std::memcpy(chain_, iv, 16);
  hardware_ = impl != AesImpl::Portable && aes_detail::hardwareAvailable();
  ready_ = true;
}

int64_t Aes128Cbc::encrypt(uint8_t* buffer, int64_t length) {
  if (!ready_ || direction_ != CryptDirection::Encrypt || length <= 0) return 0;
  // Division drops a partial block: a length of 40 processes 32 bytes and leaves the last 8 as
  // they were. Below 16 the result is 0 and the chain does not change.
  const auto blocks = static_cast<std::size_t>(length / 16);
  if (hardware_)
    aes_detail::cbcEncryptHardware(roundKeys_, chain_, buffer, blocks);
  else
    aes_detail::cbcEncryptPortable(roundKeys_, chain_, buffer, blocks);
  return static_cast<int64_t>(blocks * 16);
}

// The direction check matters because the round keys differ: init transforms keys 1 to 9 only for
// decryption.
int64_t Aes128Cbc::decrypt(uint8_t* buffer, int64_t length) {
  if (!ready_ || direction_ != CryptDirection::Decrypt || length <= 0) return 0;
  const auto blocks = static_cast<std::size_t>(length / 16);
  if (hardware_)
    aes_detail::cbcDecryptHardware(roundKeys_, chain_, buffer, blocks);
  else
    aes_detail::cbcDecryptPortable(roundKeys_, chain_, buffer, blocks);
  return static_cast<int64_t>(blocks * 16);
}

// Also run by the destructor. Clearing ready_ stops encrypt and decrypt from working with zeroed
// keys until init is called again.
void Aes128Cbc::wipe() {
  secureZero(roundKeys_, sizeof roundKeys_);
  secureZero(chain_, sizeof chain_);
  ready_ = false;
}

}  // namespace zup
