/*
 * Computes Reed-Solomon parity over GF(256) and restores lost data regions from the surviving
 * ones. The ReedSolomon constructor builds the generator polynomial and turns it into a matrix of
 * parity coefficients, which encode applies to whole regions. For recovery, setErasures must
 * succeed before rebuild: it stores the surviving positions and a row of coefficients for each
 * lost data position, and rebuild applies those rows. Both paths do their bulk work in
 * mulAddRegion.
 */
#include "zup/integrity/reed_solomon.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZUP_RS_X86 1
#endif

namespace zup {

GaloisField::GaloisField() {
  unsigned x = 1;
  for (unsigned i = 0; i < 255; ++i) {
    exp_[i] = static_cast<uint8_t>(x);
    log_[x] = static_cast<uint16_t>(i);
    x <<= 1;
    // Reduces modulo x^8 + x^4 + x^3 + x^2 + 1 to stay within a byte: after 128 the shift gives
    // 0x100, so exp_[8] becomes 0x1D.
    if (x & 0x100) x ^= 0x11D;
  }
  // The powers repeat after 255 steps; the second copy lets the sum of two logs, at most 508,
  // index the table without a modulo.
  for (unsigned i = 255; i < 512; ++i) exp_[i] = exp_[i - 255];
  // Zero has no logarithm. This entry equals that of 1, so code working through logs must handle a
  // zero operand separately.
  log_[0] = 0;
}

const GaloisField& GaloisField::instance() {
  static const GaloisField field;
  return field;
}

namespace {

void mulAddScalar(uint8_t* out, const uint8_t* in, size_t size, uint8_t c) {
  const GaloisField& gf = GaloisField::instance();
  std::array<uint8_t, 256> table;
  for (unsigned v = 0; v < 256; ++v) table[v] = gf.mul(c, static_cast<uint8_t>(v));
  for (size_t i = 0; i < size; ++i) out[i] ^= table[in[i]];
}

#ifdef ZUP_RS_X86
// c * v = c * (v & 15) ^ c * (v & 0xF0): two 16-entry tables looked up 32 bytes at a time.
__attribute__((target("avx2"))) void mulAddAvx2(uint8_t* out, const uint8_t* in, size_t size, uint8_t c) {
  const GaloisField& gf = GaloisField::instance();
  alignas(16) uint8_t low[16], high[16];
  for (unsigned v = 0; v < 16; ++v) {
    low[v] = gf.mul(c, static_cast<uint8_t>(v));
    high[v] = gf.mul(c, static_cast<uint8_t>(v << 4));
  }
  // The byte shuffle looks up within each 128-bit half separately, so both halves need a copy of
  // the table.
  const __m256i lowTable = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(low)));
  const __m256i highTable = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(high)));
  const __m256i mask = _mm256_set1_epi8(0x0F);
  size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i lo = _mm256_shuffle_epi8(lowTable, _mm256_and_si256(v, mask));
    // The 64-bit shift drags in bits from the neighbouring byte; the mask removes them and leaves
    // an index of 0 to 15.
    const __m256i hi = _mm256_shuffle_epi8(highTable, _mm256_and_si256(_mm256_srli_epi64(v, 4), mask));
    __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + i));
    o = _mm256_xor_si256(o, _mm256_xor_si256(lo, hi));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), o);
  }
  if (i < size) mulAddScalar(out + i, in + i, size - i, c);
}

bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

// Inverts an n x n matrix in place by Gauss-Jordan elimination; false when it is singular.
bool invert(std::vector<uint8_t>& m, unsigned n) {
  const GaloisField& gf = GaloisField::instance();
  std::vector<uint8_t> inv(size_t{n} * n, 0);
  for (unsigned i = 0; i < n; ++i) inv[size_t{i} * n + i] = 1;
  for (unsigned col = 0; col < n; ++col) {
    unsigned pivot = col;
    while (pivot < n && m[size_t{pivot} * n + col] == 0) ++pivot;
    if (pivot == n) return false;
    if (pivot != col)
      for (unsigned j = 0; j < n; ++j) {
        std::swap(m[size_t{pivot} * n + j], m[size_t{col} * n + j]);
        std::swap(inv[size_t{pivot} * n + j], inv[size_t{col} * n + j]);
      }
    const uint8_t scale = gf.inverse(m[size_t{col} * n + col]);
    for (unsigned j = 0; j < n; ++j) {
      m[size_t{col} * n + j] = gf.mul(m[size_t{col} * n + j], scale);
      inv[size_t{col} * n + j] = gf.mul(inv[size_t{col} * n + j], scale);
    }
    for (unsigned row = 0; row < n; ++row) {
      // Copied first, because the loop below clears this entry when j reaches col.
      const uint8_t f = m[size_t{row} * n + col];
      if (row == col || f == 0) continue;
      for (unsigned j = 0; j < n; ++j) {
        m[size_t{row} * n + j] ^= gf.mul(f, m[size_t{col} * n + j]);
        inv[size_t{row} * n + j] ^= gf.mul(f, inv[size_t{col} * n + j]);
      }
    }
  }
  m = std::move(inv);
  return true;
}

}  // namespace

void mulAddRegion(uint8_t* out, const uint8_t* in, size_t size, uint8_t c) {
  if (c == 0) return;
  if (c == 1) {
    for (size_t i = 0; i < size; ++i) out[i] ^= in[i];
    return;
  }
#ifdef ZUP_RS_X86
  if (haveAvx2()) {
    mulAddAvx2(out, in, size, c);
    return;
  }
#endif
  mulAddScalar(out, in, size, c);
}

ReedSolomon::ReedSolomon(unsigned k, unsigned r) : k_(k), r_(r) {
  const GaloisField& gf = GaloisField::instance();
  // g(x) = product of (x + 2^i), i = 1..r; poly[j] is the coefficient of x^j.
  std::vector<uint8_t> poly(r + 1, 0);
  poly[0] = 1;
  for (unsigned i = 1; i <= r; ++i) {
    const uint8_t root = gf.power(i);
    // Runs from the top down so that poly[j - 1] still holds its value from before this factor.
    // For r = 2 the roots 2 and 4 give x^2 + 6x + 8.
    for (unsigned j = i; j > 0; --j) poly[j] = static_cast<uint8_t>(poly[j - 1] ^ gf.mul(root, poly[j]));
    poly[0] = gf.mul(root, poly[0]);
  }
  // The leading coefficient is always 1 and is left out. encodeColumn reads generator_, so it must
  // be set before the unit columns are encoded.
  generator_.assign(poly.begin(), poly.begin() + r);
  // Each data position's share of every parity byte: the parity of a unit column.
  parityRows_.assign(size_t{r} * k, 0);
  std::vector<uint8_t> unit(k, 0), parity(r);
  for (unsigned i = 0; i < k; ++i) {
    unit[i] = 1;
    encodeColumn(unit.data(), parity.data());
    unit[i] = 0;
    for (unsigned m = 0; m < r; ++m) parityRows_[size_t{m} * k + i] = parity[m];
  }
}

// Divides the data, taken as a polynomial with data[0] at the highest power, by the generator in
// shift-register fashion; the remainder is the parity.
void ReedSolomon::encodeColumn(const uint8_t* data, uint8_t* parity) const {
  const GaloisField& gf = GaloisField::instance();
  std::vector<uint8_t> rem(r_, 0);
  for (unsigned i = 0; i < k_; ++i) {
    const uint8_t feedback = data[i] ^ rem[r_ - 1];
    for (unsigned j = r_ - 1; j > 0; --j) rem[j] = rem[j - 1] ^ gf.mul(feedback, generator_[j]);
    rem[0] = gf.mul(feedback, generator_[0]);
  }
  // Highest power first, so parity m continues the data as position k_ + m of the codeword.
  for (unsigned m = 0; m < r_; ++m) parity[m] = rem[r_ - 1 - m];
}

void ReedSolomon::encode(const std::vector<const uint8_t*>& data, const std::vector<uint8_t*>& parity,
                         size_t size) const {
  for (unsigned m = 0; m < r_; ++m) {
    // Parity is cleared before the data is read, so the regions must not overlap.
    std::memset(parity[m], 0, size);
    for (unsigned i = 0; i < k_; ++i) mulAddRegion(parity[m], data[i], size, parityRows_[size_t{m} * k_ + i]);
  }
}

// Positions 0 to k_ - 1 are data and the next r_ are parity. A position listed twice gives two
// equal columns, so the matrix is singular and the result is false.
bool ReedSolomon::setErasures(const std::vector<unsigned>& erased) {
  const GaloisField& gf = GaloisField::instance();
  const unsigned n = k_ + r_;
  const unsigned e = static_cast<unsigned>(erased.size());
  if (e > r_) return false;
  known_.clear();
  for (unsigned p = 0; p < n; ++p)
    if (std::find(erased.begin(), erased.end(), p) == erased.end()) known_.push_back(p);
  // Every codeword C(x) = sum c_p x^(n-1-p) vanishes at 2^1..2^r. The first e of these
  // equations, split into erased and known positions, give the erased symbols as a fixed
  // combination of the known ones: V * erased = K * known.
  auto power = [&](unsigned p, unsigned i) { return gf.power((n - 1 - p) * i); };
  std::vector<uint8_t> v(size_t{e} * e);
  for (unsigned i = 0; i < e; ++i)
    for (unsigned j = 0; j < e; ++j) v[size_t{i} * e + j] = power(erased[j], i + 1);
  if (e > 0 && !invert(v, e)) return false;
  const size_t knownCount = known_.size();
  rebuildRows_.clear();
  erasedData_ = 0;
  for (unsigned row = 0; row < e; ++row) {
    // Lost parity takes part in the equations but gets no row. With k_ = 4, r_ = 2 and positions 1
    // and 5 erased, known_ is 0, 2, 3, 4 and only position 1 gets a row, of four coefficients.
    if (erased[row] >= k_) continue;
    ++erasedData_;
    for (size_t j = 0; j < knownCount; ++j) {
      uint8_t sum = 0;
      for (unsigned i = 0; i < e; ++i) sum ^= gf.mul(v[size_t{row} * e + i], power(known_[j], i + 1));
      rebuildRows_.push_back(sum);
    }
  }
  return true;
}

// The regions in known must follow known_, in ascending position with surviving parity after data;
// erasedData follows the order of the erased list with parity positions skipped.
void ReedSolomon::rebuild(const std::vector<const uint8_t*>& known, const std::vector<uint8_t*>& erasedData,
                          size_t size) const {
  const size_t knownCount = known_.size();
  for (unsigned d = 0; d < erasedData_; ++d) {
    std::memset(erasedData[d], 0, size);
    for (size_t j = 0; j < knownCount; ++j)
      mulAddRegion(erasedData[d], known[j], size, rebuildRows_[d * knownCount + j]);
  }
}

}  // namespace zup
