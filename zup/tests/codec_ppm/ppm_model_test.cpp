#include "zup/codec/ppm_model.h"

#include <gtest/gtest.h>

#include "ppm_test_util.h"

namespace zup {
namespace {

using test::VectorSource;
using test::VectorWriter;

// Codes `data` as one PPM block (header, symbols, final bytes) and decodes it back.
struct RoundTrip {
  std::vector<uint8_t> packed;
  std::vector<uint8_t> decoded;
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

}  // namespace
}  // namespace zup
