/*
 * Stores the last pending bits of a BitWriter and codes VarNumber values, where write picks the
 * shortest form that holds the value and read undoes it by the 2-bit prefix.
 */
#include "zup/codec/bit_io.h"

#include "zup/codec/codec_io.h"

namespace zup {

BitReader::BitReader() : buffer_(new uint8_t[kBufferSize + kPadding]()) {}

BitWriter::BitWriter(CodecIO* out) : out_(out), buffer_(new uint8_t[kBufferSize]()) {}

void BitWriter::flush_bits() {
  // With 10 bits pending, free_bits_ is 6, so the mask keeps the top 10 bits and two bytes go out;
  // 8 or fewer pending bits need one byte.
  if (free_bits_ <= 15) {
    const uint32_t w = accumulator_ & (0xFFFFu << free_bits_) & 0xFFFF;
    const bool two = free_bits_ < 8;
    storeByte(static_cast<uint8_t>(w >> 8));
    if (two) storeByte(static_cast<uint8_t>(w));
  }
  accumulator_ = 0;
  free_bits_ = 16;
}

void BitWriter::hand_over(const uint8_t* bytes, size_t count) {
  if (out_ != nullptr) out_->write_packed(bytes, count);
}

uint32_t VarNumber::read(BitReader& reader) {
  const uint32_t v = reader.peek16();
  switch (v & 0xC000) {
    case 0x0000:
      reader.skip(6);
      return (v >> 10) & 0xF;
    case 0x4000:
      // Values below 16 are written in the 4-bit form, so a zero high nibble here is free to mark
      // the small negative numbers: 0xFFFFFFFE is 01 0000 11111110.
      if ((v & 0x3C00) != 0) {
        reader.skip(10);
        return (v >> 6) & 0xFF;
      }
      reader.skip(14);
      return 0xFFFFFF00u | ((v >> 2) & 0xFF);
    case 0x8000: {
      reader.skip(2);
      const uint32_t value = reader.peek16();
      reader.skip(16);
      return value;
    }
    default: {
      reader.skip(2);
      uint32_t value = reader.peek16() << 16;
      reader.skip(16);
      value |= reader.peek16();
      reader.skip(16);
      return value;
    }
  }
}

void VarNumber::write(BitWriter& writer, uint32_t value) {
  if (value < 16) {
    writer.put(2, 0);
    writer.put(4, value);
  } else if (value < 256) {
    writer.put(2, 1);
    writer.put(8, value);
  } else if (value >= 0xFFFFFF00u) {
    writer.put(6, 0x10);  // prefix 01, marker nibble 0000
    writer.put(8, value & 0xFF);
  } else if (value < 0x10000) {
    writer.put(2, 2);
    writer.put(16, value);
  } else {
    writer.put(2, 3);
    writer.put(16, value >> 16);
    writer.put(16, value & 0xFFFF);
  }
}

}  // namespace zup
