/*
 * Checks most-significant-bit-first reading and writing, and the variable-length number coding
 * built on both. Fields go through put into a 16-bit accumulator, then into the writer's buffer,
 * and hand_over passes them on to a vector or a MemoryCodecIO. The round-trip tests load those
 * bytes into a BitReader and expect the same values back. Output that may end inside a byte needs
 * flush_bits before flush, since flush_bits is what stores the pending bits.
 */
#include "zup/codec/bit_io.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "zup/codec/codec_io.h"

namespace zup {
namespace {

// Copies `bytes` into a reader's buffer (behind it the buffer's zeroed slack).
void load(BitReader& reader, const std::vector<uint8_t>& bytes) {
  // The copy checks no bound, so the bytes must fit the reader's buffer; the random test asserts
  // this before loading.
  std::copy(bytes.begin(), bytes.end(), reader.buffer());
  reader.reset();
}

TEST(BitReader, PeekSkipAndAlignFollowTheBitPosition) {
  BitReader r;
  load(r, {0xA5, 0x0F, 0xF0, 0x3C});
  EXPECT_EQ(r.peek16(), 0xA50Fu);
  r.skip(4);
  EXPECT_EQ(r.peek16(), 0x50FFu);
  EXPECT_EQ(r.read(3), 0x2u);  // 010
  EXPECT_EQ(r.byte_pos, 0);
  EXPECT_EQ(r.bit_pos, 7);
  r.align();
  EXPECT_EQ(r.byte_pos, 1);
  EXPECT_EQ(r.bit_pos, 0);
  r.align();  // already aligned: no move
  EXPECT_EQ(r.byte_pos, 1);
  EXPECT_EQ(r.read(16), 0x0FF0u);
  // Moves only the position: 1 + 2 + 2 = 5, one byte past the end of the four loaded.
  r.skip(16);
  EXPECT_EQ(r.byte_pos, 5);
}

class CaptureWriter : public BitWriter {
 public:
  std::vector<uint8_t> out;
  std::vector<size_t> pieces;

 protected:
  void hand_over(const uint8_t* bytes, size_t count) override {
    out.insert(out.end(), bytes, bytes + count);
    pieces.push_back(count);
  }
};

TEST(BitWriter, SixteenBitPutThatFillsTheAccumulatorStoresTwoBytes) {
  CaptureWriter w;
  w.put(16, 0xBEEF);
  EXPECT_EQ(w.length(), 2);
  EXPECT_EQ(w.free_bits(), 16);
  w.put(4, 0x3);
  w.put(12, 0xABC);  // exactly fills again
  EXPECT_EQ(w.length(), 4);
  EXPECT_EQ(w.free_bits(), 16);
  w.flush();
  EXPECT_EQ(w.out, (std::vector<uint8_t>{0xBE, 0xEF, 0x3A, 0xBC}));
}

TEST(BitWriter, FlushBitsStoresOneByteForUpToEightPendingBitsAndTwoBeyond) {
  for (int pending = 1; pending <= 15; ++pending) {
    CaptureWriter w;
    w.put(pending, (1u << pending) - 1);  // all ones
    w.flush_bits();
    const int expected_bytes = pending <= 8 ? 1 : 2;
    EXPECT_EQ(w.length(), expected_bytes) << pending;
    EXPECT_EQ(w.free_bits(), 16);
    w.flush();
    // Padding bits are zero.
    const uint32_t word = (uint32_t{w.out[0]} << 8) | (expected_bytes == 2 ? w.out[1] : 0);
    // With 9 pending bits, 0x1FF shifted left by 7 gives 0xFF80, stored as FF 80.
    EXPECT_EQ(word, ((1u << pending) - 1) << (16 - pending)) << pending;
  }
  CaptureWriter empty;
  empty.flush_bits();
  EXPECT_EQ(empty.length(), 0);
}

TEST(BitWriter, HandsOverEvery0x7FF0BytesAndOnFlush) {
  MemoryCodecIO io;
  BitWriter w(&io);
  for (int i = 0; i < 0x9000; ++i) w.put(8, static_cast<uint32_t>(i & 0xFF));
  // One piece of 0x7FF0 bytes has gone out by now; the other 0x1010 wait for flush, which makes
  // the second write call.
  EXPECT_EQ(io.output().size(), 0x7FFu * 16);
  EXPECT_EQ(w.length(), 0x9000 - 0x7FF0);
  w.flush();
  ASSERT_EQ(io.output().size(), 0x9000u);
  EXPECT_EQ(io.write_calls(), 2u);
  for (int i = 0; i < 0x9000; ++i) ASSERT_EQ(io.output()[i], i & 0xFF);
  EXPECT_EQ(w.bits_written(), 0x9000u * 8);
}

TEST(BitIo, RandomFieldsRoundTrip) {
  std::mt19937 rng(7);
  std::vector<std::pair<int, uint32_t>> fields;
  CaptureWriter w;
  for (int i = 0; i < 5000; ++i) {
    const int n = 1 + static_cast<int>(rng() % 16);
    // Keeps v within n bits, so the value read back can equal it; n = 16 gives the mask 0xFFFF.
    const uint32_t v = rng() & ((1u << n) - 1);
    fields.emplace_back(n, v);
    w.put(n, v);
  }
  w.flush_bits();
  w.flush();
  BitReader r;
  ASSERT_LT(w.out.size(), static_cast<size_t>(BitReader::kBufferSize));
  load(r, w.out);
  for (const auto& [n, v] : fields) ASSERT_EQ(r.read(n), v);
}

TEST(VarNumber, EveryFormRoundTripsAndUsesItsSize) {
  struct Case {
    uint32_t value;
    int bits;
  };
  // A 2-bit selector precedes 4, 8, 16 or 32 value bits. Values 16 to 255 never have a zero high
  // nibble, so selector 01 followed by four zero bits can mark the 14-bit form: 8 low bits under
  // 24 one bits. 0xFFFFFEFF lacks those 24 ones and takes 34 bits.
  const Case cases[] = {{0, 6},           {15, 6},          {16, 10},         {255, 10},
                        {256, 18},        {0xFFFF, 18},     {0x10000, 34},    {0x12345678, 34},
                        {0xFFFFFF00, 14}, {0xFFFFFFFF, 14}, {0xFFFFFEFF, 34}, {0x7FFFFFFF, 34}};
  for (const Case& c : cases) {
    CaptureWriter w;
    VarNumber::write(w, c.value);
    EXPECT_EQ(w.bits_written(), static_cast<uint64_t>(c.bits)) << std::hex << c.value;
    w.flush_bits();
    w.flush();
    BitReader r;
    load(r, w.out);
    EXPECT_EQ(VarNumber::read(r), c.value) << std::hex << c.value;
    EXPECT_EQ(r.byte_pos * 8 + r.bit_pos, c.bits);
  }
}

TEST(VarNumber, ReadsHandBuiltForms) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t value;
    int bits;
  };
  // Fixed bytes test the reader without the writer, so a mistake mirrored in both would still
  // show.
  const Case cases[] = {
      {{0x28}, 10, 6},                          // 00 1010
      {{0x7F, 0xC0}, 0xFF, 10},                 // 01 11111111
      {{0x40, 0x14}, 0xFFFFFF05, 14},           // 01 0000 00000101
      {{0x80, 0x00, 0x40}, 0x0001, 18},         // 10 0000000000000001
      {{0xC0, 0x00, 0x40, 0x00, 0x80}, 0x00010002, 34},
  };
  for (const Case& c : cases) {
    BitReader r;
    load(r, c.bytes);
    EXPECT_EQ(VarNumber::read(r), c.value);
    EXPECT_EQ(r.byte_pos * 8 + r.bit_pos, c.bits);
  }
}

}  // namespace
}  // namespace zup
