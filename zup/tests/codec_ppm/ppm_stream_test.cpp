// PPM blocks inside the packed stream: the encoder's PPM mode, the decoder's escape protocol,
// blocks that mix with LZ blocks, and solid streams that carry the model from file to file.

#include <gtest/gtest.h>

#include <string>

#include "../codec/stream_builder.h"
#include "ppm_test_util.h"
#include "zup/codec/codec_io.h"
#include "zup/codec/lz_decoder.h"
#include "zup/codec/lz_encoder.h"
#include "zup/codec/ppm_model.h"

namespace zup {
namespace {

using test::VectorWriter;

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// Splits the encoder's output into the packed data of each file.
class FileSplitter : public LzFileListener {
 public:
  explicit FileSplitter(MemoryCodecIO& io) : io_(io) {}
  void begin_file_output() override { begin_ = io_.output().size(); }
  void end_file_output() override {
    files.emplace_back(io_.output().begin() + static_cast<long>(begin_), io_.output().end());
  }
  std::vector<std::vector<uint8_t>> files;

 private:
  MemoryCodecIO& io_;
  size_t begin_ = 0;
};

ModuleSettings textForced(uint32_t order = 0, uint32_t memory = 0) {
  ModuleSettings m{};
  m[1] = {2, order, memory};
  return m;
}

// LZ only: the text module off, so the analysis never picks PPM.
ModuleSettings textOff() {
  ModuleSettings m{};
  m[1].mode = 3;
  return m;
}

struct Packed {
  std::vector<std::vector<uint8_t>> files;
};

// Packs each input as one file of a solid stream (or separately), with its own module settings.
Packed pack(const std::vector<std::vector<uint8_t>>& inputs, const std::vector<ModuleSettings>& settings,
            bool solid = true, int level = 4) {
  Packed result;
  MemoryCodecIO io;
  LzEncoder enc(0x400000, io);
  EXPECT_TRUE(enc.allocate());
  FileSplitter splitter(io);
  enc.set_listener(&splitter);
  for (size_t i = 0; i < inputs.size(); ++i) {
    io.set_input(inputs[i]);
    EXPECT_TRUE(enc.pack_file(level, solid && i > 0, settings[i]));
  }
  enc.finish();
  result.files = splitter.files;
  return result;
}

struct Decoded {
  bool ok;
  DecodeError error;
  std::vector<uint8_t> out;
};

std::vector<Decoded> unpack(const std::vector<std::vector<uint8_t>>& files, bool solid = true,
                            int max_read = 0) {
  std::vector<Decoded> result;
  MemoryCodecIO io;
  io.set_max_read(max_read);
  LzDecoder dec(io);
  EXPECT_TRUE(dec.init());
  for (size_t i = 0; i < files.size(); ++i) {
    io.set_input(files[i]);
    io.output().clear();
    dec.set_dest_size(1u << 30);
    const bool ok = dec.decode_file(29, solid && i > 0);
    result.push_back({ok, dec.error(), io.output()});
  }
  return result;
}

Decoded unpackOne(const std::vector<uint8_t>& packed) { return unpack({packed}).front(); }

// Text with the stream's escape symbol (2) in it, and a stretch that repeats far back.
std::vector<uint8_t> escapeAndMatches() {
  auto data = test::textData(100000, 4);
  for (size_t i = 0; i < data.size(); i += 97) data[i] = 2;
  const auto block = test::randomData(3000, 9);
  data.insert(data.end(), block.begin(), block.end());
  data.insert(data.end(), 5000, 'r');
  const auto text = test::textData(50000, 5);
  data.insert(data.end(), text.begin(), text.end());
  data.insert(data.end(), block.begin(), block.end());
  return data;
}

TEST(PpmStream, ForcedTextModuleRoundTripsThroughTheCodec) {
  struct Data {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Data data[] = {
      {"text", test::textData(400000)},
      {"source", test::sourceData(300000)},
      {"random", test::randomData(200000)},
      {"one byte", {0x02}},
      {"long run", std::vector<uint8_t>(300000, 'z')},
      {"escape bytes, runs and long matches", escapeAndMatches()},
      {"longer than the model memory", test::sourceData(2500000, 6)},
      {"longer than the window", test::textData(5000000, 10)},
  };
  for (const Data& d : data) {
    const uint32_t memory = std::string(d.name) == "longer than the model memory" ? 1 : 0;
    const Packed p = pack({d.bytes}, {textForced(0, memory)});
    ASSERT_EQ(p.files.size(), 1u) << d.name;
    EXPECT_EQ(p.files[0][0] & 0xA0, 0xA0) << d.name << ": a PPM block with a reset starts the file";
    for (int max_read : {0, 16}) {
      const Decoded out = unpack(p.files, true, max_read).front();
      EXPECT_TRUE(out.ok) << d.name << ": " << decode_error_text(out.error);
      EXPECT_TRUE(out.out == d.bytes) << d.name;
    }
  }
}

TEST(PpmStream, TextCompressesBetterThanLz) {
  const auto text = test::sourceData(500000, 12);
  const size_t lz = pack({text}, {textOff()}).files[0].size();
  const size_t ppm = pack({text}, {textForced(8, 25)}).files[0].size();
  EXPECT_LT(ppm, lz * 9 / 10);
}

// LZ, PPM, PPM again (continuing the model), LZ, in one solid stream; then the same files
// non-solid, where each PPM file restarts its model.
TEST(PpmStream, SolidStreamMixesBlockKindsAndCarriesTheModel) {
  const std::vector<std::vector<uint8_t>> inputs = {test::textData(30000, 1), test::textData(40000, 2),
                                                    test::textData(40000, 3), test::sourceData(30000, 4),
                                                    test::textData(100, 5)};
  const std::vector<ModuleSettings> settings = {textOff(), textForced(), textForced(), textOff(), textForced()};
  for (bool solid : {true, false}) {
    const Packed p = pack(inputs, settings, solid);
    ASSERT_EQ(p.files.size(), inputs.size());
    EXPECT_EQ(p.files[1][0] & 0xA0, 0xA0) << solid;
    // The third file continues the second one's model only in a solid stream.
    EXPECT_EQ(p.files[2][0] & 0xA0, solid ? 0x80 : 0xA0) << solid;
    const auto out = unpack(p.files, solid);
    for (size_t i = 0; i < inputs.size(); ++i) {
      EXPECT_TRUE(out[i].ok) << solid << " file " << i << ": " << decode_error_text(out[i].error);
      EXPECT_TRUE(out[i].out == inputs[i]) << solid << " file " << i;
    }
  }
}

// Hand-made PPM blocks: a header from the coder, then symbols of the escape protocol.
class PpmBlock {
 public:
  PpmBlock(PpmCoder& coder, int order, int escape, bool reset, int memory_mb = 1) : coder_(coder) {
    EXPECT_EQ(coder_.start_encoding(order, escape, w_, reset, memory_mb), PpmStart::Ok);
  }
  PpmBlock& text(std::string_view s) {
    for (char c : s) coder_.encode(static_cast<uint8_t>(c));
    return *this;
  }
  PpmBlock& symbols(std::initializer_list<int> list) {
    for (int c : list) coder_.encode(static_cast<uint8_t>(c));
    return *this;
  }
  std::vector<uint8_t> finish() {
    coder_.finish_encoding(false);
    return w_.finish();
  }

 private:
  PpmCoder& coder_;
  VectorWriter w_;
};

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(PpmStream, EscapeProtocolCases) {
  struct Case {
    const char* name;
    std::vector<uint8_t> (*build)();
    std::string expected;
  };
  const Case cases[] = {
      {"escape then 1 is the escape byte; other codes too",
       [] {
         PpmCoder c;
         return PpmBlock(c, 8, -1, true).text("a").symbols({2, 1, 'b', 2, 7, 'c', 2, 2}).finish();
       },
       "a\x02"
       "b\x02"
       "c"},
      {"escape 4 with zero bytes copies 32 bytes from distance 2",
       [] {
         PpmCoder c;
         return PpmBlock(c, 4, -1, true).text("xy").symbols({2, 4, 0, 0, 0, 0, 2, 2}).finish();
       },
       "xyxyxyxyxyxyxyxyxyxyxyxyxyxyxyxyxy"},
      {"escape 4 with distance and length",
       [] {
         PpmCoder c;
         return PpmBlock(c, 4, -1, true).text("0123456789").symbols({2, 4, 0, 0, 8, 1, '!', 2, 2}).finish();
       },
       "0123456789"
       "012345678901234567890123456789012"
       "!"},
      {"escape 5 is a run of the previous byte",
       [] {
         PpmCoder c;
         return PpmBlock(c, 16, -1, true).text("ab").symbols({2, 5, 3, 2, 2}).finish();
       },
       "abbbbbbbb"},
      {"order codes 15 and 16 (orders 16 and 19)",
       [] {
         PpmCoder c;
         auto first = PpmBlock(c, 16, -1, true).text("sixteen sixteen").symbols({2, 0}).finish();
         auto second = PpmBlock(c, 19, -1, true).text("nineteen nineteen").symbols({2, 2}).finish();
         EXPECT_EQ(first[0], 0xAF);
         EXPECT_EQ(second[0], 0xB0);
         return concat({first, second});
       },
       "sixteen sixteen"
       "nineteen nineteen"},
      {"header with 0x40 and without 0x20 changes the escape and keeps the model",
       [] {
         PpmCoder c;
         auto first = PpmBlock(c, 6, -1, true).text("hello hello ").symbols({2, 0}).finish();
         auto second = PpmBlock(c, 6, 'l', false).symbols({2, 'l', 1, 'o', 'l', 2}).finish();
         EXPECT_EQ(second[0], 0xC5);
         EXPECT_EQ(second[1], 'l');
         return concat({first, second});
       },
       "hello hello "
       "\x02"
       "lo"},
  };
  for (const Case& c : cases) {
    const Decoded d = unpackOne(c.build());
    EXPECT_TRUE(d.ok) << c.name << ": " << decode_error_text(d.error);
    EXPECT_EQ(d.out, bytesOf(c.expected)) << c.name;
  }
}

// An LZ block, a PPM block and an LZ block again within one file.
TEST(PpmStream, BlocksSwitchBetweenLzAndPpmWithinAFile) {
  test::StreamBuilder head;
  head.literals("lz first, ");
  head.sym(test::kMain, 256);
  head.bits(1, 1);  // a table header follows: the PPM block
  PpmCoder c;
  const auto ppm = PpmBlock(c, 8, -1, true).text("then ppm, ").symbols({2, 0}).finish();
  test::StreamBuilder tail;
  tail.literals("lz again");
  tail.match(4, 19);
  tail.endFile();
  const Decoded d = unpackOne(concat({head.finish(), ppm, tail.finish()}));
  EXPECT_TRUE(d.ok) << decode_error_text(d.error);
  EXPECT_EQ(d.out, bytesOf("lz first, then ppm, lz again"
                           " the"));
}

TEST(PpmStream, FilterRecordInsidePpmIsQueued) {
  // Filter 0 defined over the next 4 bytes with a one-byte program, whose check byte fails: the
  // decoder's filter machine passes the block through.
  // First byte 0x80 | 0x20 | (4 - 1): a filter number and a length follow, 4 record bytes:
  // VarNumbers 1 (filter 0, new), 0 (start), 4 (length), 1 (program size) in 6 bits each, then
  // the program byte 0xAA.
  PpmCoder c;
  const auto packed = PpmBlock(c, 4, -1, true)
                          .text("abcd")
                          .symbols({2, 3, 0xA3, 0x04, 0x01, 0x01, 0xAA, 'w', 'x', 'y', 'z', 2, 2})
                          .finish();
  const Decoded d = unpackOne(packed);
  EXPECT_TRUE(d.ok) << decode_error_text(d.error);
  EXPECT_EQ(d.out, bytesOf("abcdwxyz"));
}

TEST(PpmStream, BrokenPpmDataStopsTheStream) {
  const auto text = test::textData(50000, 3);
  const Packed p = pack({text, text}, {textForced(), textForced()});
  ASSERT_EQ(p.files.size(), 2u);
  // A cut inside the range coder's bytes reads past the data.
  std::vector<uint8_t> cut(p.files[0].begin(), p.files[0].begin() + static_cast<long>(p.files[0].size() / 2));
  const auto truncated = unpack({cut, p.files[1]});
  EXPECT_FALSE(truncated[0].ok);
  EXPECT_FALSE(truncated[1].ok);
  // Garbage after a valid header: never a crash; the stream stops once the model rejects a code.
  std::vector<uint8_t> garbage = p.files[0];
  for (size_t i = 8; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 131 + 7);
  const auto broken = unpack({garbage, p.files[1]});
  EXPECT_FALSE(broken[0].ok && broken[0].out == text);
}

// A block without a reset continues only a model of the same stream; a header of order 1 frees
// the model, and a later file of the solid stream cannot use it.
TEST(PpmStream, BlockWithoutResetNeedsAModelOfTheSameStream) {
  PpmCoder c;
  const auto first = PpmBlock(c, 5, -1, true).text("first").symbols({2, 2}).finish();
  const auto continued = PpmBlock(c, 5, -1, false).text("second").symbols({2, 2}).finish();
  EXPECT_EQ(unpack({first, continued}, true)[1].out, bytesOf("second"));
  const auto separate = unpack({first, continued}, false);
  EXPECT_EQ(separate[0].out, bytesOf("first"));
  EXPECT_FALSE(separate[1].ok);
  EXPECT_EQ(separate[1].error, DecodeError::BadTable);

  PpmCoder d;
  const auto ends_block = PpmBlock(d, 5, -1, true).text("one").symbols({2, 0}).finish();
  const std::vector<uint8_t> order_one = {0xA0, 0, 0, 0, 0, 0};
  const auto out = unpack({concat({ends_block, order_one}), continued});
  EXPECT_EQ(out[0].out, bytesOf("one"));
  EXPECT_EQ(out[0].error, DecodeError::BadTable);
  EXPECT_FALSE(out[1].ok);
}

}  // namespace
}  // namespace zup
