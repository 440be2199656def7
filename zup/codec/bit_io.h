#pragma once
// Bit-level reading and writing of coded streams. Bits are most significant first within
// each byte.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace zup {

class CodecIO;

// The 16 bits starting `bit_pos` bits into p[0]: the big-endian word of p[0..3], shifted.
inline uint32_t peek16At(const uint8_t* p, int bit_pos) {
  uint32_t w;
  std::memcpy(&w, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  w = __builtin_bswap32(w);
#endif
  return (w >> (16 - bit_pos)) & 0xFFFF;
}

// Reads bits from a buffer that its owner fills. The reader never refills and never checks
// bounds: the owner keeps at least 30 bytes of slack between the read position and the end of
// the valid data. The buffer has kPadding extra zeroed bytes behind kBufferSize, so a reader
// that has run a few bytes past the end of the valid data still stays inside the allocation
// until its owner notices the overrun by position.
class BitReader {
 public:
  static constexpr int kBufferSize = 0x8000;
  static constexpr int kPadding = 64;

  BitReader();

  // The next 16 bits, not consumed.
  [[nodiscard]] uint32_t peek16() const { return peek16At(buffer_.get() + byte_pos, bit_pos); }
  // Consumes n = 0..16 bits.
  void skip(int n) {
    bit_pos += n;
    byte_pos += bit_pos >> 3;
    bit_pos &= 7;
  }
  // Reads an n = 0..16 bit field.
  [[nodiscard]] uint32_t read(int n) {
    const uint32_t v = peek16() >> (16 - n);
    skip(n);
    return v;
  }
  // Skips to the next byte boundary.
  void align() { skip((8 - bit_pos) & 7); }
  void reset() { byte_pos = bit_pos = 0; }

  uint8_t* buffer() { return buffer_.get(); }
  const uint8_t* buffer() const { return buffer_.get(); }

  int32_t byte_pos = 0;  // byte holding the next unread bit
  int bit_pos = 0;       // bits of that byte already consumed, 0..7

 private:
  std::unique_ptr<uint8_t[]> buffer_;
};

// A copy of a BitReader's position over the same buffer, with the same operations. A decoding
// loop works on a local cursor so that the position stays in registers, and writes it back
// before anything else uses the reader.
struct BitCursor {
  const uint8_t* buffer;
  int32_t byte_pos;
  int bit_pos;

  [[nodiscard]] uint32_t peek16() const { return peek16At(buffer + byte_pos, bit_pos); }
  void skip(int n) {
    bit_pos += n;
    byte_pos += bit_pos >> 3;
    bit_pos &= 7;
  }
  [[nodiscard]] uint32_t read(int n) {
    const uint32_t v = peek16() >> (16 - n);
    skip(n);
    return v;
  }
};

// Collects bits into a 32 KB buffer and hands its bytes to the output whenever 0x7FF0 are
// waiting, and on `flush`. The default hand-over passes the bytes to the CodecIO given at
// construction (write_packed); an encoder that needs to do more at hand-over overrides it.
class BitWriter {
 public:
  static constexpr int kBufferSize = 0x8000;
  static constexpr int kFlushLimit = 0x7FF0;

  explicit BitWriter(CodecIO* out = nullptr);
  virtual ~BitWriter() = default;
  BitWriter(const BitWriter&) = delete;
  BitWriter& operator=(const BitWriter&) = delete;

  // Writes the low n = 1..16 bits of value; value must fit in n bits.
  void put(int n, uint32_t value) {
    if (n < free_bits_) {
      free_bits_ -= n;
      accumulator_ |= value << free_bits_;
      return;
    }
    const int k = n - free_bits_;
    const uint32_t w = accumulator_ | (value >> k);
    free_bits_ = 16 - k;
    accumulator_ = (value << free_bits_) & 0xFFFF;
    storeByte(static_cast<uint8_t>(w >> 8));
    storeByte(static_cast<uint8_t>(w));
  }
  // Pads with zero bits to the next byte boundary and stores the pending bits.
  void flush_bits();
  // Hands the buffered bytes to the output and empties the buffer.
  void flush() {
    flushed_bytes_ += static_cast<uint64_t>(length_);
    if (length_ > 0) hand_over(buffer_.get(), static_cast<size_t>(length_));
    length_ = 0;
  }
  void reset() {
    accumulator_ = 0;
    length_ = 0;
    free_bits_ = 16;
    flushed_bytes_ = 0;
  }

  const uint8_t* buffer() const { return buffer_.get(); }
  int32_t length() const { return length_; }
  int free_bits() const { return free_bits_; }
  // Bits written since the last reset, counting those handed over by flush.
  uint64_t bits_written() const { return (flushed_bytes_ + static_cast<uint64_t>(length_)) * 8 + (16 - free_bits_); }

 protected:
  void storeByte(uint8_t b) {
    buffer_[length_++] = b;
    if (length_ >= kFlushLimit) flush();
  }
  // Passes finished bytes on; the default writes them to the CodecIO (nothing without one).
  virtual void hand_over(const uint8_t* bytes, size_t count);

  CodecIO* out_;
  uint32_t accumulator_ = 0;  // pending bits, left-justified in the low 16 bits
  int free_bits_ = 16;        // 16 means empty
  std::unique_ptr<uint8_t[]> buffer_;
  int32_t length_ = 0;
  uint64_t flushed_bytes_ = 0;
};

// Variable-length numbers of filter records: 4, 8, 16 or 32 bits behind a 2-bit prefix, plus
// a 14-bit form for the small negative numbers 0xFFFFFF00..0xFFFFFFFF.
struct VarNumber {
  [[nodiscard]] static uint32_t read(BitReader& reader);
  static void write(BitWriter& writer, uint32_t value);
};

}  // namespace zup
