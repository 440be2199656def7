#pragma once
// Carry-less byte-oriented range coder of PPM blocks. A symbol is a sub-range
// [low_count, high_count) of a total `scale`; binary contexts use a total of 2^14. Bytes leave the
// encoder most significant first whenever the top byte of the range is settled, or when the range
// has become too small and is cut down to the next 2^15 boundary.

#include <cstdint>

#include "zup/codec/bit_io.h"

namespace zup {

// Where the decoder takes its bytes from; the owner refills its input behind it.
class PpmByteSource {
 public:
  virtual ~PpmByteSource() = default;
  virtual uint32_t next_byte() = 0;
};

namespace ppm {

inline constexpr uint32_t kTop = 1u << 24;
inline constexpr uint32_t kBottom = 1u << 15;

struct SubRange {
  uint32_t low_count = 0;
  uint32_t high_count = 0;
  uint32_t scale = 0;
};

class RangeDecoder {
 public:
  void start(PpmByteSource& in) {
    in_ = &in;
    low_ = code_ = 0;
    range_ = 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | in.next_byte();
  }
  // The count of the next symbol within `scale`; may lie at or above it on corrupt input. Zero
  // when the range has collapsed (scale above the range), which the caller's checks reject too.
  uint32_t count(uint32_t scale) {
    range_ /= scale;
    return range_ == 0 ? scale : (code_ - low_) / range_;
  }
  uint32_t count_shift(int bits) {
    range_ >>= bits;
    return (code_ - low_) / range_;
  }
  void remove(const SubRange& s) {
    low_ += range_ * s.low_count;
    range_ *= s.high_count - s.low_count;
  }
  void normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBottom) return;
        range_ = (0u - low_) & (kBottom - 1);
      }
      code_ = (code_ << 8) | in_->next_byte();
      range_ <<= 8;
      low_ <<= 8;
    }
  }

 private:
  PpmByteSource* in_ = nullptr;
  uint32_t low_ = 0, code_ = 0, range_ = 0;
};

class RangeEncoder {
 public:
  void start(BitWriter& out) {
    out_ = &out;
    low_ = 0;
    range_ = 0xFFFFFFFFu;
  }
  void encode(const SubRange& s) {
    range_ /= s.scale;
    low_ += s.low_count * range_;
    range_ *= s.high_count - s.low_count;
  }
  void encode_shift(const SubRange& s, int bits) {
    range_ >>= bits;
    low_ += s.low_count * range_;
    range_ *= s.high_count - s.low_count;
  }
  void normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBottom) return;
        range_ = (0u - low_) & (kBottom - 1);
      }
      out_->put(8, low_ >> 24);
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  // The four bytes of low, most significant first.
  void flush() {
    for (int i = 0; i < 4; ++i) {
      out_->put(8, low_ >> 24);
      low_ <<= 8;
    }
  }

 private:
  BitWriter* out_ = nullptr;
  uint32_t low_ = 0, range_ = 0;
};

}  // namespace ppm
}  // namespace zup
