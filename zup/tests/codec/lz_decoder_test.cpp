#include "zup/codec/lz_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "stream_builder.h"
#include "zup/codec/codec_io.h"
#include "zup/tests/codec/pausing_io.h"

namespace zup {
namespace {

using test::StreamBuilder;
using test::recordBytes;

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

struct Decoded {
  bool ok;
  DecodeError error;
  std::vector<uint8_t> out;
};

// Decodes a single non-solid file.
Decoded decodeOne(const std::vector<uint8_t>& packed, uint64_t dest_size = 1u << 30, int max_read = 0) {
  MemoryCodecIO io(packed);
  io.set_max_read(max_read);
  LzDecoder dec(io);
  EXPECT_TRUE(dec.init());
  dec.set_dest_size(dest_size);
  const bool ok = dec.decode_file(29, false);
  return {ok, dec.error(), io.output()};
}

// Decodes the files of one solid stream with one decoder, returning each file's output.
std::vector<Decoded> decodeSolid(const std::vector<std::vector<uint8_t>>& files) {
  std::vector<Decoded> result;
  MemoryCodecIO io;
  LzDecoder dec(io);
  EXPECT_TRUE(dec.init());
  for (size_t i = 0; i < files.size(); ++i) {
    io.set_input(files[i]);
    io.output().clear();
    dec.set_dest_size(1u << 30);
    const bool ok = dec.decode_file(29, i > 0);
    result.push_back({ok, dec.error(), io.output()});
  }
  return result;
}

TEST(LzDecoder, DecodesLiteralsAndEveryKindOfMatch) {
  struct Case {
    const char* name;
    void (*build)(StreamBuilder&);
    std::string expected;
  };
  const Case cases[] = {
      {"literals", [](StreamBuilder& b) { b.literals("hello"); }, "hello"},
      {"overlapping match repeats the pattern",
       [](StreamBuilder& b) {
         b.literals("ab");
         b.match(7, 2);
       },
       "ababababa"},
      {"short match",
       [](StreamBuilder& b) {
         b.literals("xyz");
         b.shortMatch(3);
       },
       "xyzxy"},
      {"repeat last match",
       [](StreamBuilder& b) {
         b.literals("abcd");
         b.match(3, 4);
         b.repeatLast();
       },
       "abcdabcdab"},
      {"repeat last with no match yet does nothing",
       [](StreamBuilder& b) {
         b.literals("q");
         b.repeatLast();
         b.literal('r');
       },
       "qr"},
      {"repeated distances move to the front",
       [](StreamBuilder& b) {
         b.literals("0123456789");
         b.match(3, 10);        // recent: 10
         b.match(3, 5);         // recent: 5 10
         b.repeatMatch(1, 2);   // distance 10, recent: 10 5
         b.repeatMatch(1, 2);   // distance 5, recent: 5 10
       },
       "0123456789" "012" "890" "67" "89"},
  };
  for (const Case& c : cases) {
    StreamBuilder b;
    c.build(b);
    b.endFile();
    const Decoded d = decodeOne(b.finish());
    EXPECT_TRUE(d.ok) << c.name << ": " << decode_error_text(d.error);
    EXPECT_EQ(d.out, bytesOf(c.expected)) << c.name;
  }
}

TEST(LzDecoder, LongDistancesLengthenTheMatch) {
  // The decoder adds 1 to the coded length at distance 0x2000 and 2 at 0x40000.
  struct Case {
    uint32_t distance;
    uint32_t added;
  };
  for (const Case c : {Case{0x1FFF, 0}, Case{0x2000, 1}, Case{0x3FFFF, 1}, Case{0x40000, 2}}) {
    StreamBuilder b;
    std::vector<uint8_t> expected;
    std::mt19937 rng(c.distance);
    for (uint32_t i = 0; i < c.distance; ++i) {
      const uint8_t v = static_cast<uint8_t>(rng());
      b.literal(v);
      expected.push_back(v);
    }
    b.rawMatch(10, c.distance);
    for (uint32_t i = 0; i < 10 + c.added; ++i) expected.push_back(expected[expected.size() - c.distance]);
    b.endFile();
    const Decoded d = decodeOne(b.finish());
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.out.size(), expected.size()) << c.distance;
    EXPECT_TRUE(d.out == expected) << c.distance;
  }
}

TEST(LzDecoder, LowDistanceRepeatSymbolAppliesToSixteenDistances) {
  // Symbol 16 of the low-distance table reuses the previous low bits for this distance and the
  // next 15 distances of slots above 9, which then send no low-distance symbol at all.
  StreamBuilder b;
  std::vector<uint8_t> expected;
  for (int i = 0; i < 4096; ++i) {
    const uint8_t v = static_cast<uint8_t>(i * 7 + i / 256);
    b.literal(v);
    expected.push_back(v);
  }
  auto copy = [&](uint32_t len, uint32_t dist) {
    for (uint32_t i = 0; i < len; ++i) expected.push_back(expected[expected.size() - dist]);
  };
  b.match(4, 0x105);  // slot > 9, low bits 4 (distance - 1 = 0x104)
  copy(4, 0x105);
  b.rawMatch(4, 0x205, 16);  // low bits taken from the previous distance: 0x204 + 1
  copy(4, 0x205);
  for (int i = 0; i < 15; ++i) {
    b.rawMatch(4, 0x305, 17);  // 17: no low-distance symbol at all
    copy(4, 0x305);
  }
  b.match(4, 0x10A);  // repeats used up: a low-distance symbol is read again
  copy(4, 0x10A);
  b.endFile();
  const Decoded d = decodeOne(b.finish());
  EXPECT_TRUE(d.ok);
  EXPECT_TRUE(d.out == expected);
}

TEST(LzDecoder, NewTableHeaderWithinAFile) {
  StreamBuilder b;
  b.literals("first block ");
  b.newBlock(false);
  b.literals("second block, ");
  b.match(6, 14);
  b.newBlock(true);  // lengths coded against the previous header
  b.literals("third");
  b.endFile();
  const Decoded d = decodeOne(b.finish());
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.out, bytesOf("first block second block, secondthird"));
}

TEST(LzDecoder, SolidStreamCarriesWindowDistancesAndTables) {
  StreamBuilder b;
  b.literals("shared text ");
  b.endFile(false);  // next file continues with these tables
  b.match(6, 12);    // reaches into the previous file
  b.repeatMatch(0, 5);
  b.endFile(true);  // next file starts with its own header
  b.literals("new ");
  b.match(4, 4);
  b.endFile(false);
  // A file may start with an end of block and a fresh header, the end-of-block symbol coded
  // with the previous file's tables.
  b.newBlock();
  b.literals("last");
  b.endFile();
  const auto files = b.finishFiles();
  ASSERT_EQ(files.size(), 4u);
  const auto out = decodeSolid(files);
  const char* expected[] = {"shared text ", "shared text", "new new ", "last"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(out[i].ok) << i << ": " << decode_error_text(out[i].error);
    EXPECT_EQ(out[i].out, bytesOf(expected[i])) << i;
  }
}

TEST(LzDecoder, NonSolidFileForgetsThePreviousStream) {
  StreamBuilder first;
  first.literals("abc");
  first.endFile();
  StreamBuilder second;
  second.literal('x');
  second.match(3, 3);  // reaches before the start of the data: zeros
  second.endFile();
  MemoryCodecIO io;
  LzDecoder dec(io);
  ASSERT_TRUE(dec.init());
  dec.set_dest_size(100);
  const auto p1 = first.finish();
  const auto p2 = second.finish();
  io.set_input(p1);
  EXPECT_TRUE(dec.decode_file(29, false));
  io.output().clear();
  io.set_input(p2);
  EXPECT_TRUE(dec.decode_file(29, false));
  EXPECT_EQ(io.output(), (std::vector<uint8_t>{'x', 0, 0, 'x'}));
}

// Produces `total` bytes of a three-byte pattern with long matches.
std::vector<uint8_t> longStream(size_t total, StreamBuilder& b) {
  std::vector<uint8_t> expected = {'a', 'b', 'c'};
  b.literals("abc");
  while (expected.size() + 258 <= total) {
    b.match(258, 3);
    for (int i = 0; i < 258; ++i) expected.push_back(expected[expected.size() - 3]);
  }
  while (expected.size() < total) {
    b.literal(expected[expected.size() - 3]);
    expected.push_back(expected[expected.size() - 3]);
  }
  b.endFile();
  return expected;
}

TEST(LzDecoder, OutputBeyondTheWindowWrapsTheRing) {
  StreamBuilder b;
  const auto expected = longStream(LzDecoder::kWindowSize + 100000, b);
  const auto packed = b.finish();
  MemoryCodecIO io(packed);
  LzDecoder dec(io);
  ASSERT_TRUE(dec.init());
  dec.set_dest_size(expected.size());
  EXPECT_TRUE(dec.decode_file(29, false));
  EXPECT_TRUE(dec.wrapped());
  EXPECT_TRUE(io.output() == expected);
}

// A longest match that ends exactly where the unflushed data begins fills the ring; the
// decoder must flush before that can happen, or the following bytes overwrite a whole window
// of output that was never written.
TEST(LzDecoder, MatchFillingTheRingUpToTheUnflushedDataLosesNothing) {
  StreamBuilder b;
  std::vector<uint8_t> expected;
  std::mt19937 rng(11);
  auto literal = [&](uint8_t v) {
    b.literal(v);
    expected.push_back(v);
  };
  auto match = [&](uint32_t length, uint32_t distance) {
    b.match(length, distance);
    for (uint32_t i = 0; i < length; ++i) expected.push_back(expected[expected.size() - distance]);
  };
  while (expected.size() < 0x40000 + 1000) literal(static_cast<uint8_t>(rng()));
  // The first flush comes only when the ring is nearly full; stop 260 bytes short of its end.
  const size_t stop = LzDecoder::kWindowSize - 260;
  while (expected.size() + 258 <= stop) match(258, 1 + rng() % 1000);
  while (expected.size() < stop) literal(static_cast<uint8_t>(rng()));
  match(260, 0x40000);
  for (int i = 0; i < 1000; ++i) literal(static_cast<uint8_t>(rng()));
  b.endFile();
  const Decoded d = decodeOne(b.finish(), expected.size());
  EXPECT_TRUE(d.ok) << decode_error_text(d.error);
  EXPECT_EQ(d.out.size(), expected.size());
  EXPECT_TRUE(d.out == expected);
}

TEST(LzDecoder, SmallReadsGiveTheSameOutput) {
  StreamBuilder b;
  std::vector<uint8_t> expected;
  std::mt19937 rng(5);
  for (int i = 0; i < 200000; ++i) {
    if (i > 100 && rng() % 4 == 0) {
      const uint32_t dist = 1 + rng() % 100;
      b.match(5, dist);
      for (int k = 0; k < 5; ++k) expected.push_back(expected[expected.size() - dist]);
    } else {
      const uint8_t v = static_cast<uint8_t>(rng());
      b.literal(v);
      expected.push_back(v);
    }
  }
  b.endFile();
  const auto packed = b.finish();
  for (int max_read : {0, 16, 4096}) {
    const Decoded d = decodeOne(packed, expected.size(), max_read);
    EXPECT_TRUE(d.ok) << max_read;
    EXPECT_TRUE(d.out == expected) << max_read;
  }
}

TEST(LzDecoder, DestinationSizeClipsTheOutput) {
  StreamBuilder b;
  b.literals("0123456789");
  b.endFile();
  const auto packed = b.finish();
  const Decoded clipped = decodeOne(packed, 4);
  EXPECT_EQ(clipped.out, bytesOf("0123"));
  // A file of size 0 writes nothing but still decodes its stream.
  MemoryCodecIO io(packed);
  LzDecoder dec(io);
  ASSERT_TRUE(dec.init());
  dec.set_dest_size(0);
  EXPECT_TRUE(dec.decode_file(29, false));
  EXPECT_TRUE(io.output().empty());
  EXPECT_EQ(dec.written_size(), 0u);
}

TEST(LzDecoder, BrokenStreamsStopWithTheirError) {
  StreamBuilder good;
  good.literals("some text that is long enough to matter");
  good.endFile();
  const auto packed = good.finish();

  std::vector<uint8_t> truncated(packed.begin(), packed.begin() + static_cast<long>(packed.size()) - 3);
  std::vector<uint8_t> ppm = {0x80, 0, 0, 0};
  // Pre-code: symbols 0 and 16 with 1 bit each; the first length is a repeat symbol.
  // 00 | 0001 | 1111 1111 (17 zeros: 1..15 and 16 is... ) built by hand below.
  std::vector<uint8_t> repeat_first;
  {
    class Vec : public BitWriter {
     public:
      std::vector<uint8_t>* out;

     protected:
      void hand_over(const uint8_t* bytes, size_t count) override { out->insert(out->end(), bytes, bytes + count); }
    } w;
    w.out = &repeat_first;
    w.put(2, 0);
    w.put(4, 1);   // pre-code symbol 0: length 1
    w.put(4, 15);  // symbols 1..15: 15 zeros
    w.put(4, 13);
    w.put(4, 1);   // symbol 16: length 1
    w.put(4, 0);   // 17
    w.put(4, 0);   // 18
    w.put(4, 0);   // 19
    w.put(1, 1);   // symbol 16 at position 0
    w.put(3, 0);
    for (int i = 0; i < 60; ++i) w.put(8, 0);
    w.flush_bits();
    w.flush();
  }

  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    DecodeError error;
  };
  const Case cases[] = {
      {"empty input", {}, DecodeError::Truncated},
      {"truncated stream", truncated, DecodeError::Truncated},
      {"PPM block without a model to continue", ppm, DecodeError::BadTable},
      {"PPM block of order 1", {0xA0, 0, 0, 0, 0, 0}, DecodeError::BadTable},
      {"PPM block cut short", {0xA7, 0, 0x12, 0x34}, DecodeError::Truncated},
      {"repeat before any length", repeat_first, DecodeError::BadTable},
      {"header cut short", {0x00, 0x11}, DecodeError::Truncated},
  };
  for (const Case& c : cases) {
    const Decoded d = decodeOne(c.input);
    EXPECT_FALSE(d.ok) << c.name;
    EXPECT_EQ(d.error, c.error) << c.name << ": " << decode_error_text(d.error);
  }

  MemoryCodecIO failing(packed);
  failing.set_fail_after(0);
  LzDecoder dec(failing);
  ASSERT_TRUE(dec.init());
  EXPECT_FALSE(dec.decode_file(29, false));
  EXPECT_EQ(dec.error(), DecodeError::ReadError);

  MemoryCodecIO io(packed);
  LzDecoder other(io);
  EXPECT_FALSE(other.decode_file(29, false));
  EXPECT_EQ(other.error(), DecodeError::NoWindow);
  ASSERT_TRUE(other.init());
  for (int method : {13, 36}) {
    EXPECT_FALSE(other.decode_file(method, false));
    EXPECT_EQ(other.error(), DecodeError::MethodUnsupported);
  }
}

TEST(LzDecoder, PpmFailureStopsTheRestOfTheSolidStream) {
  StreamBuilder b;
  b.literals("ok");
  b.endFile(true);
  b.literals("unreachable");
  b.endFile();
  auto files = b.finishFiles();
  // A PPM block (order 8, 1 MB) whose first code lies beyond the model's total.
  std::vector<std::vector<uint8_t>> stream = {files[0], {0xA7, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, files[1]};
  const auto out = decodeSolid(stream);
  EXPECT_TRUE(out[0].ok);
  EXPECT_EQ(out[1].error, DecodeError::BadPpm);
  EXPECT_FALSE(out[2].ok);
  EXPECT_EQ(out[2].error, DecodeError::BadPpm);
  EXPECT_TRUE(out[2].out.empty());
}

// A filter machine stand-in for the flush logic: adds each filter's first register to every
// byte of its block.
class AddingRunner : public FilterRunner {
 public:
  std::vector<uint8_t> mem = std::vector<uint8_t>(0x40004);
  std::vector<uint32_t> starts;
  uint8_t* memory() override { return mem.data(); }
  uint32_t memory_size() const override { return 0x40000; }
  bool run(PendingFilter& f, uint32_t length, const uint8_t*& output, uint32_t& output_size) override {
    starts.push_back(f.block_start);
    for (uint32_t i = 0; i < length; ++i) mem[i] = static_cast<uint8_t>(mem[i] + f.init_r[0]);
    output = mem.data();
    output_size = length;
    return true;
  }
};

// Decodes one non-solid file through the adding filter runner.
::testing::AssertionResult decodeFiltered(MemoryCodecIO& io, AddingRunner& runner, size_t destSize) {
  LzDecoder dec(io);
  dec.set_filter_runner(&runner);
  if (!dec.init()) return ::testing::AssertionFailure() << "init failed";
  dec.set_dest_size(destSize);
  if (!dec.decode_file(29, false)) return ::testing::AssertionFailure() << decode_error_text(dec.error());
  return ::testing::AssertionSuccess();
}

// A record defining a new filter (number given) over [start, start+length) of the output to
// come, with R0 = `add` and a one-byte program.
std::vector<uint8_t> defineFilter(uint32_t number_plus_one, uint32_t start, uint32_t length, uint32_t add) {
  return recordBytes({{0, number_plus_one}, {0, start}, {0, length}, {7, 1}, {0, add}, {0, 1}, {8, 0xAA}});
}
constexpr uint8_t kDefine = 0x80 | 0x20 | 0x10;

TEST(LzDecoder, FilterRecordsWaitForTheirBlockAndRunThroughTheRunner) {
  StreamBuilder b;
  b.literals("ab");
  b.filterRecord(kDefine, defineFilter(1, 2, 4, 1));  // filter 0 over bytes 4..7
  b.literals("cdefghij");
  b.endFile();
  const auto packed = b.finish();

  // The decoder's own filter machine passes the block through: the one-byte program fails its
  // check byte.
  const Decoded d = decodeOne(packed);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.out, bytesOf("abcdefghij"));

  MemoryCodecIO io(packed);
  AddingRunner runner;
  EXPECT_TRUE(decodeFiltered(io, runner, 100));
  EXPECT_EQ(io.output(), bytesOf("abcdfghiij"));
}

TEST(LzDecoder, ChainedFiltersAndFilterNumbers) {
  StreamBuilder b;
  b.literals("ab");
  b.filterRecord(kDefine, defineFilter(1, 0, 4, 1));  // filter 0 on "cdef"
  b.filterRecord(kDefine, defineFilter(2, 0, 4, 2));  // filter 1, same block, runs on 0's output
  b.literals("cdef");
  // Without 0x80 the record reuses the last filter (1) and its block length.
  b.filterRecord(0x10, recordBytes({{0, 0}, {7, 1}, {0, 10}}));
  b.literals("wxyz");
  b.endFile();
  const auto packed = b.finish();
  MemoryCodecIO io(packed);
  AddingRunner runner;
  EXPECT_TRUE(decodeFiltered(io, runner, 100));
  EXPECT_EQ(io.output(), bytesOf("abfghi\x81\x82\x83\x84"));
  EXPECT_EQ(runner.starts.size(), 3u);
}

TEST(LzDecoder, FilterNumberZeroDiscardsAllFiltersAndPendingBlocks) {
  StreamBuilder b;
  b.literals("ab");
  b.filterRecord(kDefine, defineFilter(1, 0, 2, 1));  // would change "cd"
  b.literals("cd");
  b.filterRecord(kDefine, defineFilter(0, 0, 2, 3));  // resets: "cd" stays as it is
  b.literals("mn!");
  b.endFile();
  const auto packed = b.finish();
  MemoryCodecIO io(packed);
  AddingRunner runner;
  EXPECT_TRUE(decodeFiltered(io, runner, 100));
  EXPECT_EQ(io.output(), bytesOf("abcdpq!"));
  EXPECT_EQ(runner.starts.size(), 1u);
}

TEST(LzDecoder, FilterBlockAcrossTheRingEndIsCopiedInTwoParts) {
  StreamBuilder c;
  std::vector<uint8_t> expected = {'a', 'b', 'c'};
  c.literals("abc");
  while (expected.size() + 258 <= LzDecoder::kWindowSize - 6) {
    c.match(258, 3);
    for (int i = 0; i < 258; ++i) expected.push_back(expected[expected.size() - 3]);
  }
  while (expected.size() < LzDecoder::kWindowSize - 6) {
    c.literal('.');
    expected.push_back('.');
  }
  c.filterRecord(kDefine, defineFilter(1, 2, 8, 1));  // block from window end - 4 to 4
  c.literals("0123456789AB");
  for (char ch : std::string("01") + std::string("3456789:") + std::string("AB")) expected.push_back(static_cast<uint8_t>(ch));
  c.endFile();
  const auto packed = c.finish();
  MemoryCodecIO io(packed);
  AddingRunner runner;
  EXPECT_TRUE(decodeFiltered(io, runner, expected.size()));
  ASSERT_EQ(runner.starts.size(), 1u);
  EXPECT_EQ(runner.starts[0], LzDecoder::kWindowSize - 4);
  EXPECT_TRUE(io.output() == expected);
}

TEST(LzDecoder, FilterBlockInTheNextLapOfTheRingWaitsForIt) {
  // At 3 MB of output with nothing flushed yet, a block starting 1 MB + 100 ahead lies in the
  // ring's next lap, at window position 100. The flush near the end of the first lap must not
  // take the first lap's bytes at position 100 for it.
  constexpr size_t kW = LzDecoder::kWindowSize;
  StreamBuilder b;
  std::vector<uint8_t> expected = {'a', 'b', 'c'};
  b.literals("abc");
  auto extend = [&](size_t target) {
    while (expected.size() + 258 <= target) {
      b.match(258, 3);
      for (int i = 0; i < 258; ++i) expected.push_back(expected[expected.size() - 3]);
    }
    while (expected.size() < target) {
      b.literal(expected[expected.size() - 3]);
      expected.push_back(expected[expected.size() - 3]);
    }
  };
  extend(3 * 0x100000);
  b.filterRecord(kDefine, defineFilter(1, 0x100000 + 100, 8, 1));
  extend(kW + 1000);
  b.endFile();
  for (size_t i = kW + 100; i < kW + 108; ++i) ++expected[i];
  const auto packed = b.finish();
  MemoryCodecIO io(packed);
  AddingRunner runner;
  EXPECT_TRUE(decodeFiltered(io, runner, expected.size()));
  ASSERT_EQ(runner.starts.size(), 1u);
  EXPECT_EQ(runner.starts[0], 100u);
  EXPECT_TRUE(io.output() == expected);
}

TEST(LzDecoder, LongFilterRecordIsReadWholeAndParsedFromItsStart) {
  std::vector<uint8_t> record = defineFilter(1, 0, 2, 1);
  record.resize(0x9000, 0xEE);  // only the first 0x8000 bytes are parsed; the rest is skipped
  StreamBuilder b;
  b.literals("ab");
  b.filterRecord(kDefine, record);
  b.literals("cdef");
  b.endFile();
  const auto packed = b.finish();
  MemoryCodecIO io(packed);
  io.set_max_read(16);
  AddingRunner runner;
  EXPECT_TRUE(decodeFiltered(io, runner, 100));
  EXPECT_EQ(io.output(), bytesOf("abdeef"));
}

TEST(LzDecoder, MalformedFilterRecordsFail) {
  const std::vector<uint8_t> cases[] = {
      recordBytes({{0, 1}, {0, 0}, {0, 4}, {0, 0}}),             // program size 0
      recordBytes({{0, 1}, {0, 0}, {0, 4}, {0, 0x10000}}),       // program size too large
      recordBytes({{0, 1}, {0, 0}, {0, 4}, {0, 200}, {8, 1}}),   // program longer than the record
      recordBytes({{0, 5}, {0, 0}, {0, 4}, {0, 1}, {8, 1}}),     // number beyond the defined filters
      recordBytes({{0, 1}}),                                     // record ends inside the fields
  };
  for (const auto& record : cases) {
    StreamBuilder b;
    b.literals("ab");
    b.filterRecord(0x80 | 0x20, record);
    b.literals("cd");
    b.endFile();
    const Decoded d = decodeOne(b.finish());
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, DecodeError::BadFilter);
    EXPECT_EQ(d.out, bytesOf("ab"));
  }
}

using test::PausingIO;

TEST(LzDecoder, PausedDecoderResumesWhereItStopped) {
  StreamBuilder b;
  const auto expected = longStream(3 * LzDecoder::kWindowSize, b);
  const auto packed = b.finish();
  PausingIO io(packed);
  LzDecoder dec(io);
  io.decoder = &dec;
  ASSERT_TRUE(dec.init());
  dec.set_dest_size(expected.size());
  // The first call starts the file; later calls find the pause flag set and resume.
  dec.set_paused(false);
  int calls = 0;
  do {
    ASSERT_TRUE(dec.decode_file(29, false));
    ++calls;
  } while (!dec.file_done() && calls < 100);
  EXPECT_GT(calls, 2);
  EXPECT_TRUE(io.output() == expected);
}

}  // namespace
}  // namespace zup
