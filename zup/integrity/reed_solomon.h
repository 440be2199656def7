#pragma once
// A systematic Reed-Solomon erasure code over GF(2^8) (polynomial x^8+x^4+x^3+x^2+1, 0x11D,
// primitive element 2), applied to columns of bytes: column x is the x-th byte of each of
// k data streams followed by the x-th byte of each of r parity streams, one codeword of
// length n = k + r (k + r <= 255). The data bytes are the coefficients of x^(n-1) down to
// x^r, data stream 0 highest; the parity bytes are the remainder of that polynomial times
// x^r divided by g(x) = (x + a^1)(x + a^2)...(x + a^r), parity stream 0 holding the
// coefficient of x^(r-1).
//
// Both directions are linear in the data, so each output stream is computed as a sum of
// input streams each multiplied by one field constant, over whole buffers at once: the same
// bytes as running the shift register or the syndrome decoder column by column.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zup {

// Field arithmetic by logarithm and a doubled exponent table (sums of two logarithms need no
// reduction modulo 255).
class GaloisField {
 public:
  static const GaloisField& instance();
  [[nodiscard]] uint8_t mul(uint8_t a, uint8_t b) const {
    return (a == 0 || b == 0) ? 0 : exp_[log_[a] + log_[b]];
  }
  [[nodiscard]] uint8_t inverse(uint8_t a) const { return exp_[255 - log_[a]]; }
  [[nodiscard]] uint8_t power(unsigned e) const { return exp_[e % 255]; }  // 2^e

 private:
  GaloisField();
  uint8_t exp_[512];
  uint16_t log_[256];
};

// `out[i] ^= c * in[i]` for `size` bytes (vector instructions where the processor has them).
void mulAddRegion(uint8_t* out, const uint8_t* in, size_t size, uint8_t c);

class ReedSolomon {
 public:
  // k data streams (1 <= k), r parity streams (1 <= r), k + r <= 255.
  ReedSolomon(unsigned k, unsigned r);

  // The parity of one column by the shift register (the definition the other paths match).
  void encodeColumn(const uint8_t* data, uint8_t* parity) const;

  // parity[m][0..size) for every m from data[i][0..size) for every i.
  void encode(const std::vector<const uint8_t*>& data, const std::vector<uint8_t*>& parity, size_t size) const;

  // Sets up the rebuilding of erased positions (0..k-1 data, k..n-1 parity). False when more
  // positions are erased than there are parity streams.
  [[nodiscard]] bool setErasures(const std::vector<unsigned>& erased);
  // The positions that a rebuilt stream is made of (every position not erased, in order).
  [[nodiscard]] const std::vector<unsigned>& knownPositions() const { return known_; }
  // Rebuilds the erased data positions (in the order given to setErasures, parity positions
  // left out) from the known streams, `known[j]` holding position knownPositions()[j].
  void rebuild(const std::vector<const uint8_t*>& known, const std::vector<uint8_t*>& erasedData, size_t size) const;

  [[nodiscard]] unsigned dataCount() const { return k_; }
  [[nodiscard]] unsigned parityCount() const { return r_; }

 private:
  unsigned k_, r_;
  std::vector<uint8_t> generator_;   // g(x) below its leading 1: coefficient of x^j at j
  std::vector<uint8_t> parityRows_;  // r x k: parity m = sum of parityRows_[m*k+i] * data i
  std::vector<unsigned> known_;
  std::vector<uint8_t> rebuildRows_;  // erased data x known
  unsigned erasedData_ = 0;
};

}  // namespace zup
