/*
 * Checks the PPM coder by encoding data into memory and decoding it again, and by comparing block
 * headers byte for byte. Encoder and decoder each build the model from the symbols they have seen,
 * so both must make the same changes at the same symbol, including restarts when memory runs out.
 * A block starts with its header and ends with the coder's final bytes. The model can outlive a
 * block, and the later tests cover when it is carried over, required or released.
 */
#include "zup/codec/ppm_model.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ppm_test_util.h"

namespace zup {
namespace {

using test::VectorSource;
using test::VectorWriter;

// Codes `data` as one PPM block (header, symbols, final bytes) and decodes it back.
struct RoundTrip {
  std::vector<uint8_t> packed;
  std::vector<uint8_t> decoded;
  // Turns false when the decoder returns a negative value; decoded then holds only the symbols
  // before it.
  bool decode_ok = true;
};

RoundTrip roundTrip(const std::vector<uint8_t>& data, int order, int memory_mb) {
  RoundTrip r;
  VectorWriter w;
  PpmCoder enc;
  EXPECT_EQ(enc.start_encoding(order, -1, w, true, memory_mb), PpmStart::Ok);
  for (uint8_t b : data) enc.encode(b);
  enc.finish_encoding(true);
  r.packed = w.finish();
  VectorSource src(r.packed);
  PpmCoder dec;
  uint8_t escape = 2;
  EXPECT_EQ(dec.start_decoding(src, escape), PpmStart::Ok);
  for (size_t i = 0; i < data.size(); ++i) {
    const int c = dec.decode();
    if (c < 0) {
      r.decode_ok = false;
      break;
    }
    r.decoded.push_back(static_cast<uint8_t>(c));
  }
  // The decoder must use up exactly the bytes written: no read past the end, and nothing left over
  // for whatever follows the block.
  EXPECT_EQ(src.overrun(), 0u);
  EXPECT_EQ(src.pos(), r.packed.size());
  return r;
}

TEST(PpmModel, RoundTripsAtEveryOrderAndMemory) {
  struct Data {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Data data[] = {
      {"text", test::textData(300000)},
      {"source", test::sourceData(200000)},
      {"random", test::randomData(100000)},
      {"one byte", {0x41}},
      {"long run", std::vector<uint8_t>(100000, 'z')},
  };
  // The header can express each of these orders exactly, so the decoder works with the order the
  // encoder was given.
  for (int order : {2, 4, 8, 16, 19, 64}) {
    for (int memory : {1, 25, 256}) {
      for (const Data& d : data) {
        const RoundTrip r = roundTrip(d.bytes, order, memory);
        EXPECT_TRUE(r.decode_ok) << d.name << " order " << order << " memory " << memory;
        EXPECT_TRUE(r.decoded == d.bytes) << d.name << " order " << order << " memory " << memory;
      }
    }
  }
}

TEST(PpmModel, RestartsWhenTheModelMemoryRunsOut) {
  const auto data = test::sourceData(3000000);
  VectorWriter w;
  PpmCoder enc;
  ASSERT_EQ(enc.start_encoding(8, -1, w, true, 1), PpmStart::Ok);
  for (uint8_t b : data) enc.encode(b);
  enc.finish_encoding(false);
  const auto packed = w.finish();
  // Makes sure that 3,000,000 bytes really exhaust the 1 MB model; otherwise the test would prove
  // nothing about restarts.
  EXPECT_GT(enc.restarts(), 0u);

  VectorSource src(packed);
  PpmCoder dec;
  uint8_t escape = 2;
  ASSERT_EQ(dec.start_decoding(src, escape), PpmStart::Ok);
  bool same = true;
  for (uint8_t b : data) same = same && dec.decode() == b;
  EXPECT_TRUE(same);
  EXPECT_EQ(dec.restarts(), enc.restarts());
}

TEST(PpmModel, BlockHeaderCarriesOrderCodeMemoryAndEscape) {
  struct Case {
    int order;
    int escape;
    std::vector<uint8_t> header;
  };
  // The low five bits hold order - 1 up to order 16, then rise by one for every three orders: 19
  // gives 16 and 64 gives 31. Orders between steps round down, and 99 is held at 64.
  const Case cases[] = {
      {2, -1, {0xA1, 4}},  {8, -1, {0xA7, 4}},  {16, -1, {0xAF, 4}},  // codes 15 and 16
      {17, -1, {0xAF, 4}}, {18, -1, {0xAF, 4}}, {19, -1, {0xB0, 4}},        {20, -1, {0xB0, 4}},
      {64, -1, {0xBF, 4}}, {99, -1, {0xBF, 4}}, {4, 0x7F, {0xE3, 4, 0x7F}},
  };
  for (const Case& c : cases) {
    VectorWriter w;
    PpmCoder enc;
    // No reset is asked for, but a new coder has no model to continue, so the header still has the
    // reset bit 0x20 and the memory byte, 5 MB stored as 4.
    ASSERT_EQ(enc.start_encoding(c.order, c.escape, w, false, 5), PpmStart::Ok);
    enc.finish_encoding(true);
    const auto out = w.finish();
    // No symbols were coded, so only the four final bytes follow the header.
    ASSERT_EQ(out.size(), c.header.size() + 4) << c.order;
    EXPECT_TRUE(std::equal(c.header.begin(), c.header.end(), out.begin())) << c.order;
  }
  EXPECT_EQ(PpmCoder::expressible_order(21), 19);
  EXPECT_EQ(PpmCoder::expressible_order(22), 22);
}

// Two blocks, the second without a reset: the decoder must carry the model over, and a decoder
// without a model cannot start the second block.
TEST(PpmModel, LaterBlockWithoutResetContinuesTheModel) {
  const auto first = test::textData(20000, 7);
  const auto second = test::textData(20000, 8);
  VectorWriter w1, w2;
  PpmCoder enc;
  ASSERT_EQ(enc.start_encoding(6, -1, w1, true, 2), PpmStart::Ok);
  for (uint8_t b : first) enc.encode(b);
  // Passing false keeps the model for the second block; the later call with true releases it.
  enc.finish_encoding(false);
  ASSERT_EQ(enc.start_encoding(6, -1, w2, false, 2), PpmStart::Ok);
  for (uint8_t b : second) enc.encode(b);
  enc.finish_encoding(true);
  EXPECT_FALSE(enc.has_memory());
  const auto p1 = w1.finish();
  const auto p2 = w2.finish();
  EXPECT_EQ(p2[0], 0x85);  // order 6, no reset, no memory byte

  PpmCoder dec;
  uint8_t escape = 2;
  VectorSource s1(p1);
  ASSERT_EQ(dec.start_decoding(s1, escape), PpmStart::Ok);
  for (uint8_t b : first) ASSERT_EQ(dec.decode(), b);
  VectorSource s2(p2);
  ASSERT_EQ(dec.start_decoding(s2, escape), PpmStart::Ok);
  for (uint8_t b : second) ASSERT_EQ(dec.decode(), b);
  EXPECT_EQ(s2.pos(), p2.size());

  PpmCoder fresh;
  VectorSource s3(p2);
  EXPECT_EQ(fresh.start_decoding(s3, escape), PpmStart::BadHeader);
}

TEST(PpmModel, OrderOneHeaderReleasesTheModel) {
  PpmCoder dec;
  uint8_t escape = 2;
  const std::vector<uint8_t> good = {0xA3, 0, 0, 0, 0, 0};
  VectorSource s1(good);
  ASSERT_EQ(dec.start_decoding(s1, escape), PpmStart::Ok);
  EXPECT_TRUE(dec.has_memory());
  // 0xE0 announces a reset and a new escape, with order code 0, meaning order 1. The escape is
  // taken over even though the header is refused.
  const std::vector<uint8_t> order_one = {0xE0, 0, 0x33, 0, 0, 0, 0};
  VectorSource s2(order_one);
  EXPECT_EQ(dec.start_decoding(s2, escape), PpmStart::BadHeader);
  EXPECT_FALSE(dec.has_memory());
  EXPECT_EQ(escape, 0x33);
  // 0x83 asks to continue at order 4 without a reset, which must fail now that the model is gone.
  const std::vector<uint8_t> continued = {0x83, 0, 0, 0, 0};
  VectorSource s3(continued);
  EXPECT_EQ(dec.start_decoding(s3, escape), PpmStart::BadHeader);
}

}  // namespace
}  // namespace zup
