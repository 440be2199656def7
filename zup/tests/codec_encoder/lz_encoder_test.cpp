// Round trips through LzEncoder and LzDecoder: every level and dictionary size, data of many
// kinds, solid and non-solid streams, and the block boundaries the listener reports.

#include "zup/codec/lz_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "zup/codec/codec_io.h"
#include "zup/codec/data_analysis.h"
#include "zup/codec/lz_block_split.h"
#include "zup/codec/lz_decoder.h"
#include "zup/codec/lz_insert_ahead.h"
#include "zup/codec/lz_match_finder.h"
#include "zup/codec/lz_mode_trial.h"
#include "zup/codec/lz_optimal_parse.h"
#include "zup/codec/lz_search_ahead.h"

namespace zup {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kDictionaries[] = {0x10000, 0x20000, 0x40000, 0x80000, 0x100000, 0x200000, 0x400000};

Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// English-like text: words from a small vocabulary with punctuation and line breaks.
Bytes textBytes(size_t n, uint32_t seed) {
  static const char* kWords[] = {"the",  "archive", "of",    "data",   "window", "match",  "block", "and",
                                 "file", "stream",  "codes", "length", "table",  "header", "is",    "a",
                                 "to",   "with",    "every", "solid",  "volume", "packed", "bytes", "in"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += kWords[rng() % 24];
    const uint32_t r = rng() % 16;
    s += r == 0 ? ".\n" : r == 1 ? ", " : " ";
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

// Files of the machine (executables, headers); empty if the file is absent.
Bytes machineFile(const char* path, size_t limit) {
  std::ifstream f(path, std::ios::binary);
  Bytes b;
  if (!f) return b;
  b.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  if (b.size() > limit) b.resize(limit);
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Records where each file's packed data begins and ends in the encoder's output.
class Boundaries : public LzFileListener {
 public:
  explicit Boundaries(MemoryCodecIO& io) : io_(io) {}
  void begin_file_output() override {
    EXPECT_FALSE(open_) << "file output begun twice";
    open_ = true;
    begins.push_back(io_.output().size());
  }
  void end_file_output() override {
    EXPECT_TRUE(open_) << "file output ended before it began";
    open_ = false;
    ends.push_back(io_.output().size());
  }
  void flush_file_table() override { ++blocks; }

  std::vector<size_t> begins, ends;
  int blocks = 0;

 private:
  MemoryCodecIO& io_;
  bool open_ = false;
};

// Each file's packed data, cut from the output where the listener saw it begin and end.
std::vector<Bytes> packedFiles(MemoryCodecIO& io, const Boundaries& b) {
  std::vector<Bytes> files;
  for (size_t i = 0; i < b.begins.size() && i < b.ends.size(); ++i)
    files.emplace_back(io.output().begin() + static_cast<long>(b.begins[i]),
                       io.output().begin() + static_cast<long>(b.ends[i]));
  return files;
}

struct Packed {
  std::vector<Bytes> files;  // packed data per file
  int blocks = 0;
};

// Packs `files` as one stream (solid) or one stream each, with one encoder.
Packed pack(const std::vector<Bytes>& files, int level, uint32_t dict, bool solid, bool max_mode = false,
            const ModuleSettings& modules = {}, bool padded = true) {
  MemoryCodecIO io;
  LzEncoder enc(dict, io);
  enc.set_max_mode(max_mode);
  enc.set_padding(padded);
  EXPECT_TRUE(enc.allocate());
  Boundaries b(io);
  enc.set_listener(&b);
  for (size_t i = 0; i < files.size(); ++i) {
    io.set_input(files[i]);
    EXPECT_TRUE(enc.pack_file(level, solid && i > 0, modules));
    if (!solid) enc.finish();
  }
  enc.finish();
  Packed out;
  out.blocks = b.blocks;
  EXPECT_EQ(b.begins.size(), files.size());
  EXPECT_EQ(b.ends.size(), files.size());
  for (size_t i = 0; i < files.size() && i < b.begins.size() && i < b.ends.size(); ++i) {
    if (padded) {
      EXPECT_EQ(b.begins[i] % 16, 0u);
      EXPECT_EQ(b.ends[i] % 16, 0u);
    }
  }
  out.files = packedFiles(io, b);
  return out;
}

// Decodes each file's packed data in turn; returns the unpacked files.
std::vector<Bytes> unpack(const Packed& packed, const std::vector<Bytes>& originals, bool solid) {
  MemoryCodecIO io;
  LzDecoder dec(io);
  EXPECT_TRUE(dec.init());
  std::vector<Bytes> out;
  for (size_t i = 0; i < packed.files.size(); ++i) {
    io.output().clear();
    io.set_input(packed.files[i]);
    dec.set_dest_size(originals[i].size());
    const bool ok = dec.decode_file(29, solid && i > 0);
    EXPECT_TRUE(ok) << "file " << i << ": " << decode_error_text(dec.error());
    out.push_back(io.output());
  }
  return out;
}

void expectRoundTrip(const std::vector<Bytes>& files, int level, uint32_t dict, bool solid,
                     const std::string& what, bool max_mode = false, const ModuleSettings& modules = {}) {
  SCOPED_TRACE(what + " level " + std::to_string(level + 1) + " dict " + std::to_string(dict >> 10) + "K" +
               (solid ? " solid" : "") + (max_mode ? " max mode" : ""));
  const Packed packed = pack(files, level, dict, solid, max_mode, modules);
  ASSERT_EQ(packed.files.size(), files.size());
  const std::vector<Bytes> back = unpack(packed, files, solid);
  for (size_t i = 0; i < files.size(); ++i) {
    ASSERT_EQ(back[i].size(), files[i].size()) << "file " << i;
    ASSERT_TRUE(back[i] == files[i]) << "file " << i << " differs";
  }
}

struct NamedData {
  const char* name;
  Bytes data;
};
// Empty, one byte, and zeros, noise and text of 3, 2 and 4 times `unit` bytes.
std::vector<NamedData> basicKinds(size_t unit) {
  return {{"empty", {}},
          {"one byte", {0x41}},
          {"zeros", Bytes(3 * unit, 0)},
          {"random", randomBytes(2 * unit, 3)},
          {"text", textBytes(4 * unit, 4)}};
}

Bytes mixedSample() {
  return concat({textBytes(60000, 1), Bytes(5000, 0), randomBytes(20000, 2), machineFile("/bin/ls", 80000),
                 textBytes(30000, 1), machineFile("/usr/include/stdio.h", 40000), Bytes(3, 7)});
}

TEST(LzEncoder, EveryLevelAndDictionaryRoundTrips) {
  const Bytes sample = mixedSample();
  for (uint32_t dict : kDictionaries)
    for (int level = 0; level < 5; ++level) expectRoundTrip({sample}, level, dict, false, "mixed");
}

TEST(LzEncoder, DataKindsRoundTrip) {
  Bytes source;
  for (const char* p : {"/usr/include/stdlib.h", "/usr/include/string.h", "/usr/include/unistd.h"}) {
    const Bytes f = machineFile(p, 1 << 20);
    source.insert(source.end(), f.begin(), f.end());
  }
  Bytes exe;
  for (const char* p : {"/bin/bash", "/usr/bin/cmake"}) {
    const Bytes f = machineFile(p, 1 << 20);
    exe.insert(exe.end(), f.begin(), f.end());
  }
  // Matches at the distances where the length code changes, and short matches.
  Bytes distances = randomBytes(0x40000 + 600, 5);
  for (size_t i = 0; i < 600; ++i) distances.push_back(distances[distances.size() - 0x40000]);
  for (size_t i = 0; i < 400; ++i) distances.push_back(distances[distances.size() - 0x2000]);
  for (size_t i = 0; i < 3000; ++i) {
    distances.push_back(static_cast<uint8_t>(i * 7));
    if (i % 3 == 0) distances.push_back(distances[distances.size() - 1 - (i % 200)]);
  }
  std::vector<NamedData> kinds = basicKinds(100000);
  kinds.insert(kinds.end(), {{"source", source}, {"executables", exe}, {"distances", distances}});
  for (const auto& k : kinds)
    for (int level : {0, 1, 2, 4}) expectRoundTrip({k.data}, level, 0x400000, false, k.name);
}

TEST(LzEncoder, SizesAroundBoundaries) {
  const Bytes big = concat({textBytes(2 << 20, 9), randomBytes((2 << 20) + 1, 10)});
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, big.size()}) {
    const Bytes data(big.begin(), big.begin() + static_cast<long>(size));
    for (uint32_t dict : {0x10000u, 0x400000u})
      expectRoundTrip({data}, 2, dict, false, "size " + std::to_string(size));
  }
}

TEST(LzEncoder, RepeatsJustOverTheWindow) {
  for (uint32_t dict : {0x10000u, 0x40000u, 0x400000u}) {
    const Bytes block = randomBytes(dict + 100, dict);
    const Bytes data = concat({block, block});
    for (int level : {0, 3}) expectRoundTrip({data}, level, dict, false, "repeat over window");
  }
}

// Matches whose distances differ but share their low four bits, so the low-distance code runs.
TEST(LzEncoder, RunsOfEqualLowDistanceBits) {
  Bytes data = randomBytes(0x20000, 11);
  std::mt19937 rng(12);
  for (int k = 0; k < 400; ++k) {
    for (int i = 0; i < 6; ++i) data.push_back(static_cast<uint8_t>(rng()));
    const size_t dist = 0x1007 + 16 * static_cast<size_t>(rng() % 4000);
    for (int i = 0; i < 30; ++i) data.push_back(data[data.size() - dist]);
  }
  for (int level : {1, 4}) expectRoundTrip({data}, level, 0x400000, false, "low bits");
}

std::vector<Bytes> manyFiles() {
  std::vector<Bytes> files;
  for (uint32_t i = 0; i < 40; ++i) {
    switch (i % 5) {
      case 0:
        files.push_back(textBytes(1000 + i * 300, 20 + i % 3));
        break;
      case 1:
        files.push_back({});
        break;
      case 2:
        files.push_back(randomBytes(i * 50, i));
        break;
      case 3:
        files.push_back(Bytes(i, static_cast<uint8_t>(i)));
        break;
      default:
        files.push_back(concat({machineFile("/bin/ls", 20000 + i * 1000), textBytes(500, i)}));
        break;
    }
  }
  files.push_back(textBytes(300000, 99));  // overflows the token buffer mid-file
  files.push_back(textBytes(10, 98));
  return files;
}

TEST(LzEncoder, SolidStreamsOfManyFiles) {
  const std::vector<Bytes> files = manyFiles();
  for (int level : {0, 2, 4}) {
    expectRoundTrip(files, level, 0x400000, true, "solid");
    expectRoundTrip(files, level, 0x10000, true, "solid small window");
  }
  expectRoundTrip(files, 3, 0x400000, false, "non-solid");
}

// Clearing the hash tables leaves every entry empty: after one read at the window's start only
// the entries of the positions read are emptied, after several reads the whole tables.
TEST(LzMatchFinder, ClearEmptiesEveryEntry) {
  const struct {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> reads;  // (start, count)
  } kCases[] = {
      {"one byte", {{0, 1}}},
      {"a small file", {{0, 4000}}},
      {"one full chunk", {{0, 0x8000}}},
      {"two reads", {{0, 0x8000}, {0x8000, 3000}}},
      {"a read not at the start", {{0x100, 2000}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    lz::MatchFinder finder(0x10000);
    ASSERT_TRUE(finder.allocateTables(false, 0x10000));
    const Bytes data = randomBytes(0x10000 + lz::kMirror, 11);
    std::copy(data.begin(), data.end(), finder.window.get());
    for (const auto& [start, count] : c.reads) {
      finder.noteRead(start, count);
      finder.tables_clean = false;
      for (uint32_t p = start; p < start + count; ++p) finder.insert(p);
    }
    finder.clearHashTables();
    const auto allZero = [](const auto* table, size_t n) {
      return std::all_of(table, table + n, [](auto v) { return v == 0; });
    };
    EXPECT_TRUE(allZero(finder.tab2.get(), 0x4000));
    EXPECT_TRUE(allZero(finder.tab3.get(), 0x40000));
    EXPECT_TRUE(allZero(finder.tab4.get(), 0x40000));
    EXPECT_TRUE(allZero(finder.tab5.get(), finder.H));
  }
}

// What the search ahead of the parse hands over is the parse's own search: the best match and
// the distance for every length. A path starts kGap positions past the parse, and results made
// under an earlier stretch number are never taken.
TEST(LzSearchAhead, HandsOverTheParsesOwnSearch) {
  lz::MatchFinder finder(0x10000);
  ASSERT_TRUE(finder.allocateTables(false, 0x10000));
  const Bytes text = textBytes(0x10000 + lz::kMirror, 5);
  std::copy(text.begin(), text.end(), finder.window.get());
  finder.tables_clean = false;
  lz::InsertAhead inserts(finder);
  ASSERT_TRUE(inserts.reserve());
  const lz::LzStretch s{0, 0x8000, 0x8000 + 272, false, 0, 30};
  inserts.start(s);  // no thread: inserted here
  inserts.waitFor(s.count);
  lz::SearchAhead ahead(finder);
  ASSERT_TRUE(ahead.reserve());
  const struct {
    uint32_t id;
    uint32_t parse_at;
  } kRuns[] = {{1, 0}, {2, 20000}};
  for (const auto& run : kRuns) {
    SCOPED_TRACE(run.id);
    ahead.begin(s, run.id, inserts.candidateTable());
    ahead.reached(run.parse_at);
    while (ahead.advance(s.count)) {
    }
    uint32_t taken = 0;
    for (uint32_t i = 0; i < s.count; ++i) {
      lz::DistanceByLength handed, own;
      uint32_t len = 0, dist = 0, own_len = 0, own_dist = 0;
      if (!ahead.take(i, handed, len, dist)) continue;
      ASSERT_GE(i, run.parse_at + lz::SearchAhead::kGap) << i;
      ++taken;
      lz::SearchAhead::search(finder, inserts.candidateTable(), s, i, own, own_len, own_dist);
      ASSERT_EQ(len, own_len) << i;
      ASSERT_EQ(dist, own_dist) << i;
      ASSERT_EQ(handed.max_len, own.max_len) << i;
      for (uint32_t m = 2; m <= lz::kMaxMatch; ++m) ASSERT_EQ(handed.lookup(m), own.lookup(m)) << i << " " << m;
    }
    EXPECT_GT(taken, 1000u);
  }
}

// A non-solid file packs to the same bytes whatever the encoder packed before it: a small file
// (whose table entries alone are emptied), one of several reads, a solid stream, or nothing.
TEST(LzEncoder, NonSolidFileIgnoresWhatCameBefore) {
  const Bytes target = concat({textBytes(20000, 7), randomBytes(3000, 8), textBytes(20000, 7)});
  const Bytes small_twin = concat({textBytes(9000, 7), randomBytes(500, 9)});
  const struct {
    const char* name;
    std::vector<Bytes> before;
    bool solid_before;
  } kCases[] = {
      {"small file sharing strings", {small_twin}, false},
      {"exactly one chunk", {textBytes(0x8000, 7)}, false},
      {"several chunks", {textBytes(200000, 7)}, false},
      {"small files then the target", {Bytes(5, 'a'), small_twin, textBytes(3000, 7)}, false},
      {"a solid stream", {small_twin, textBytes(70000, 7), small_twin}, true},
  };
  for (int level : {0, 2, 4}) {
    const Bytes alone = pack({target}, level, 0x10000, false).files.at(0);
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level + 1));
      MemoryCodecIO io;
      LzEncoder enc(0x10000, io);
      ASSERT_TRUE(enc.allocate());
      Boundaries b(io);
      enc.set_listener(&b);
      for (size_t i = 0; i < c.before.size(); ++i) {
        io.set_input(c.before[i]);
        ASSERT_TRUE(enc.pack_file(level, c.solid_before && i > 0));
        if (!c.solid_before) enc.finish();
      }
      enc.finish();
      io.set_input(target);
      ASSERT_TRUE(enc.pack_file(level, false));
      enc.finish();
      ASSERT_EQ(b.begins.size(), c.before.size() + 1);
      const Bytes last(io.output().begin() + static_cast<long>(b.begins.back()),
                       io.output().begin() + static_cast<long>(b.ends.back()));
      EXPECT_TRUE(last == alone);
    }
  }
}

ModuleSettings lzAlone();

// A second encoder continues the stream a decoder read: the appended files decode on that
// decoder, and the first table header after the hand-over is coded against the decoder's last
// lengths when that is smaller (text like the old text: nearly the same lengths).
TEST(LzEncoder, ContinuesTheStreamADecoderRead) {
  const std::vector<Bytes> old_files = {textBytes(120000, 1), machineFile("/bin/ls", 60000), textBytes(90000, 2)};
  const struct {
    const char* name;
    Bytes data;
    bool keeps_old_lengths;
  } kCases[] = {{"text like the old", textBytes(40000, 3), true}, {"noise", randomBytes(30000, 4), false}};
  for (int level : {1, 3}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level + 1));
      const Packed old_packed = pack(old_files, level, 0x100000, true, false, lzAlone());
      MemoryCodecIO in;
      LzDecoder dec(in);
      ASSERT_TRUE(dec.init());
      for (size_t i = 0; i < old_packed.files.size(); ++i) {
        in.set_input(old_packed.files[i]);
        dec.set_dest_size(old_files[i].size());
        ASSERT_TRUE(dec.decode_file(29, i > 0));
      }
      MemoryCodecIO io;
      LzEncoder enc(0x100000, io);
      enc.set_padding(true);
      ASSERT_TRUE(enc.allocate());
      Boundaries b(io);
      enc.set_listener(&b);
      ASSERT_TRUE(enc.continue_from(dec));
      io.set_input(c.data);
      ASSERT_TRUE(enc.pack_file(level, true, lzAlone()));
      enc.finish();
      ASSERT_EQ(b.begins.size(), 1u);
      const Bytes packed(io.output().begin() + static_cast<long>(b.begins[0]),
                         io.output().begin() + static_cast<long>(b.ends[0]));
      ASSERT_FALSE(packed.empty());
      EXPECT_EQ(packed[0] & 0x80, 0) << "an LZ table header first";
      if (c.keeps_old_lengths) {
        EXPECT_NE(packed[0] & 0x40, 0) << "coded against the old lengths";
      }

      in.output().clear();
      in.set_input(packed);
      dec.set_dest_size(c.data.size());
      ASSERT_TRUE(dec.decode_file(29, true)) << decode_error_text(dec.error());
      EXPECT_TRUE(in.output() == c.data);
    }
  }
}

TEST(LzEncoder, SmallSolidFilesShareOneBlock) {
  const std::vector<Bytes> files = {textBytes(3000, 1), textBytes(3000, 2), textBytes(3000, 3)};
  const Packed packed = pack(files, 2, 0x400000, true);
  EXPECT_EQ(packed.blocks, 1);
  // Solid packing finds the second and third files in the first.
  const Packed alone = pack({files[1]}, 2, 0x400000, false);
  ASSERT_EQ(packed.files.size(), 3u);
  EXPECT_LT(packed.files[1].size(), alone.files[0].size());
}

TEST(LzEncoder, CompressesRedundantData) {
  const Bytes text = textBytes(500000, 7);
  for (int level = 0; level < 5; ++level) {
    const Packed p = pack({text}, level, 0x400000, false);
    EXPECT_LT(p.files[0].size(), text.size() / 3) << "level " << level + 1;
  }
  const Packed zeros = pack({Bytes(1 << 20, 0)}, 2, 0x400000, false);
  EXPECT_LT(zeros.files[0].size(), 2000u);
}

TEST(LzEncoder, InvalidDictionaryFallsBackTo4MB) {
  MemoryCodecIO io;
  for (uint32_t bad : {0u, 1000u, 0x30000u, 0x800000u}) {
    LzEncoder enc(bad, io);
    EXPECT_TRUE(enc.dictionary_was_invalid());
    EXPECT_EQ(enc.dictionary_size(), LzEncoder::kMaxDictionary);
  }
  LzEncoder good(0x20000, io);
  EXPECT_FALSE(good.dictionary_was_invalid());
  EXPECT_FALSE(good.pack_file(2, false)) << "pack_file before allocate";
}

TEST(LzEncoder, ModuleSettingsDefaultsAndPpmParameters) {
  MemoryCodecIO io;
  LzEncoder enc(0x10000, io);
  ASSERT_TRUE(enc.allocate());
  ModuleSettings m{};
  ASSERT_TRUE(enc.pack_file(0, false, m));
  for (const auto& e : enc.effective_modules()) EXPECT_EQ(e.mode, 3);
  ASSERT_TRUE(enc.pack_file(2, false, m));
  EXPECT_EQ(enc.effective_modules()[1].mode, 3);
  EXPECT_EQ(enc.effective_modules()[2].mode, 1);
  m[1] = {2, 100, 500};
  ASSERT_TRUE(enc.pack_file(4, false, m));
  EXPECT_EQ(enc.effective_modules()[1].mode, 2);
  EXPECT_EQ(enc.ppm_order(), 63);
  EXPECT_EQ(enc.ppm_memory_mb(), 128);
  m[1] = {1, 1, 0};
  ASSERT_TRUE(enc.pack_file(4, false, m));
  EXPECT_EQ(enc.ppm_order(), 8);
  EXPECT_EQ(enc.ppm_memory_mb(), 25);
}

// A source that fails part-way counts as the end of the data: what was read is packed.
TEST(LzEncoder, ReadErrorEndsTheData) {
  const Bytes text = textBytes(100000, 3);
  MemoryCodecIO io(text);
  io.set_fail_after(50000);
  LzEncoder enc(0x400000, io);
  ASSERT_TRUE(enc.allocate());
  ASSERT_TRUE(enc.pack_file(2, false));
  enc.finish();
  MemoryCodecIO in(io.output());
  LzDecoder dec(in);
  ASSERT_TRUE(dec.init());
  dec.set_dest_size(50000);
  ASSERT_TRUE(dec.decode_file(29, false));
  EXPECT_TRUE(in.output() == Bytes(text.begin(), text.begin() + 50000));
}

// Every call the encoder makes on its output and listener, in order, with the output size at
// each; a call from any thread but the test's own is marked.
class CallTrace : public MemoryCodecIO, public LzFileListener {
 public:
  void write_packed(const uint8_t* buffer, size_t count) override {
    note("w" + std::to_string(count));
    MemoryCodecIO::write_packed(buffer, count);
  }
  void begin_file_output() override { note("b"); }
  void end_file_output() override { note("e"); }
  void flush_file_table() override { note("f"); }

  std::string calls;

 private:
  void note(const std::string& what) {
    calls +=
        what + "@" + std::to_string(output().size()) + (std::this_thread::get_id() == owner_ ? " " : "! ");
  }
  std::thread::id owner_ = std::this_thread::get_id();
};

// Two threads give the same bytes and the same output and listener calls, made on the calling
// thread at the same points as with one: LZ alone, the data analysis with its filter records and
// changes between PPM and LZ, PPM forced, solid streams with the add pipeline's early blocks, and
// non-solid streams.
TEST(LzEncoder, TwoThreadsGiveTheSameOutputAndCalls) {
  ModuleSettings lz_alone{}, analysis{}, ppm{}, audio{}, delta{};
  for (ModuleSetting& m : lz_alone) m.mode = kModeOff;
  audio[kModuleAudio] = {kModeForced, 4, 0};  // every chunk a region coded in the fast mode
  delta[kModuleDelta] = {kModeForced, 1, 0};  // long delta channels start blocks of their own
  analysis[kModuleText] = {kModeAuto, 0, 0};
  analysis[kModuleExecutable] = {kModeAuto, 0, 0};
  ppm[kModuleText] = {kModeForced, 4, 8};
  const Bytes exe = machineFile("/bin/bash", 600000);
  const std::vector<Bytes> mixed = {textBytes(250000, 1),
                                    exe,
                                    randomBytes(90000, 2),
                                    {},
                                    textBytes(4000, 3),
                                    Bytes(70000, 0),
                                    concat({exe, textBytes(300000, 4)})};
  const struct {
    const char* name;
    ModuleSettings modules;
    int level;
    bool solid;
    bool early_blocks;  // write_block after every second file, as the add pipeline does
  } kCases[] = {
      {"LZ alone solid", lz_alone, 2, true, false},
      {"LZ alone non-solid", lz_alone, 0, false, false},
      {"analysis solid", analysis, 4, true, true},
      {"analysis non-solid", analysis, 2, false, false},
      {"PPM solid", ppm, 3, true, true},
      {"audio forced solid", audio, 3, true, true},
      {"delta forced non-solid", delta, 3, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string calls[2];
    Bytes output[2];
    for (unsigned threads : {1u, 2u}) {
      CallTrace trace;
      LzEncoder enc(0x100000, trace);
      enc.set_threads(threads);
      ASSERT_TRUE(enc.allocate());
      enc.set_listener(&trace);
      for (size_t i = 0; i < mixed.size(); ++i) {
        trace.set_input(mixed[i]);
        ASSERT_TRUE(enc.pack_file(c.level, c.solid && i > 0, c.modules));
        trace.calls += "| ";
        if (!c.solid) enc.finish();
        if (c.early_blocks && i % 2 == 1) enc.write_block();
      }
      enc.finish();
      calls[threads - 1] = trace.calls;
      output[threads - 1] = trace.output();
    }
    EXPECT_EQ(calls[1].find('!'), std::string::npos) << calls[1];
    EXPECT_EQ(calls[1], calls[0]);
    EXPECT_TRUE(output[1] == output[0]);
    // The case makes several blocks per file, so the second thread had work to overlap.
    EXPECT_GT(std::count(calls[0].begin(), calls[0].end(), 'f'), 12) << calls[0];
  }
}


// ===== the maximum mode (optimal parse) =====

// The token kinds a match can become (the values of lz::TokenKind); None: no token.
enum class TokenKindCase { None = -1, Match = 1, Short = 2, RepeatLast = 3, Recent = 4 };

ModuleSettings lzAlone() {
  ModuleSettings m{};
  for (ModuleSetting& e : m) e.mode = kModeOff;
  return m;
}

// Matches at the distances and lengths where the token kinds change: length 2 at distances 256
// and 257, length 3 at 0x1FFF and 0x2000, length 4 at 0x3FFFF and 0x40000, and repeats longer
// than the longest match, over random filler.
Bytes distanceEdges() {
  Bytes d = randomBytes(0x40000 + 64, 31);
  std::mt19937 rng(32);
  const struct {
    uint32_t distance, length;
  } kEdges[] = {{256, 2}, {257, 2}, {0x1FFF, 3}, {0x2000, 3}, {0x3FFFF, 4}, {0x40000, 4}, {0x40000, 5},
                {1, 300}, {77, 600}, {0x2000, 258}};
  for (int round = 0; round < 40; ++round) {
    for (const auto& e : kEdges) {
      for (int i = 0; i < 3; ++i) d.push_back(static_cast<uint8_t>(rng()));
      for (uint32_t i = 0; i < e.length; ++i) d.push_back(d[d.size() - e.distance]);
    }
  }
  return d;
}

// Text, noise and runs changing every few KB, so that stretches, modes and blocks alternate.
Bytes alternatingKinds() {
  Bytes out;
  for (uint32_t i = 0; i < 48; ++i) {
    const size_t n = 1000 + 700 * (i % 7);
    const Bytes part = i % 3 == 0 ? textBytes(n, i) : i % 3 == 1 ? randomBytes(n, i) : Bytes(n, static_cast<uint8_t>(i));
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

TEST(LzMaxMode, RoundTripsEveryKindOfData) {
  Bytes period;
  for (int i = 0; i < 60000; ++i) period.push_back(static_cast<uint8_t>("0123456789abcdefghijklm"[i % 23]));
  std::vector<NamedData> kinds = basicKinds(50000);
  kinds.insert(kinds.end(), {{"executable", machineFile("/bin/bash", 400000)},
                             {"distance edges", distanceEdges()},
                             {"period", period},
                             {"alternating kinds", alternatingKinds()}});
  const ModuleSettings analysis{};
  for (const auto& k : kinds) {
    expectRoundTrip({k.data}, 4, 0x400000, false, k.name, true, lzAlone());
    expectRoundTrip({k.data}, 4, 0x10000, false, k.name, true, analysis);
  }
  // Repeats of a block one byte longer than the window reach no further than it.
  const Bytes block = randomBytes(0x10000 + 100, 7);
  expectRoundTrip({concat({block, block})}, 4, 0x10000, false, "repeat over window", true, lzAlone());
}

TEST(LzMaxMode, SolidStreamsOfManyFiles) {
  const std::vector<Bytes> files = manyFiles();
  expectRoundTrip(files, 4, 0x400000, true, "solid", true);
  expectRoundTrip(files, 4, 0x10000, true, "solid small window", true);
  expectRoundTrip(files, 4, 0x400000, false, "non-solid", true);
}

// The parse is priced by the block's own codes: on redundant data it must code smaller than the
// lazy parse of level 5, with the same match finder and block coder (LZ alone).
TEST(LzMaxMode, CodesSmallerThanLevelFive) {
  Bytes source;
  for (const char* p : {"/usr/include/stdlib.h", "/usr/include/string.h", "/usr/include/unistd.h"}) {
    const Bytes f = machineFile(p, 1 << 20);
    source.insert(source.end(), f.begin(), f.end());
  }
  for (const Bytes& data : {textBytes(300000, 8), source, concat({source, machineFile("/bin/ls", 200000)})}) {
    const size_t lazy = pack({data}, 4, 0x400000, false, false, lzAlone()).files[0].size();
    const size_t optimal = pack({data}, 4, 0x400000, false, true, lzAlone()).files[0].size();
    EXPECT_LT(optimal, lazy - lazy / 50) << "input of " << data.size() << " bytes";
  }
}

// A table of 12-byte records: prices carried from stretch to stretch once steered the parse away
// from the records' recent distance, and the mode coded 2.4 times the size of level 5. A plain
// longest-match pass is weighed beside the priced ones and bounds that loss.
TEST(LzMaxMode, RecordTableStaysNearLevelFive) {
  Bytes table;
  for (uint32_t i = 0; i < 60000; ++i) {
    const uint32_t fields[3] = {0x401000 + i * 8, 0x207, (i * 13) % 777};
    for (uint32_t f : fields)
      for (int b = 0; b < 4; ++b) table.push_back(static_cast<uint8_t>(f >> (8 * b)));
  }
  const size_t lazy = pack({table}, 4, 0x400000, false, false, lzAlone()).files[0].size();
  const size_t optimal = pack({table}, 4, 0x400000, false, true, lzAlone()).files[0].size();
  EXPECT_LT(optimal, lazy + lazy / 2) << "level 5: " << lazy;
  expectRoundTrip({table}, 4, 0x400000, false, "record table", true, lzAlone());
}

// The maximum mode buffers 64K tokens and cuts them where that costs least: a MB of noise, whose
// code lengths hardly change, costs its table headers once in 64 KB, not once in 16 KB, and
// decodes (at 64 KB and 4 MB windows).
TEST(LzMaxMode, LongBlocksOfFlatLiterals) {
  const Bytes noise = randomBytes(1 << 20, 12);
  const size_t level5 = pack({noise}, 4, 0x400000, false, false, lzAlone()).files[0].size();
  const size_t max_mode = pack({noise}, 4, 0x400000, false, true, lzAlone()).files[0].size();
  EXPECT_LT(max_mode, noise.size() + noise.size() / 1000) << level5;
  EXPECT_LT(max_mode + 700, level5);
  const Bytes mixed = concat({noise, textBytes(100000, 2), randomBytes(200000, 13)});
  expectRoundTrip({mixed, noise}, 4, 0x10000, true, "noise and text", true);
  expectRoundTrip({mixed}, 4, 0x400000, false, "noise and text", true, lzAlone());
}

// Without padding each file's data ends at its last code's byte; the stream still decodes, and a
// solid stream of tiny files costs a few bytes a file, not 16.
TEST(LzEncoder, UnpaddedSolidStreamOfTinyFiles) {
  std::vector<Bytes> files;
  for (uint32_t i = 0; i < 200; ++i) files.push_back(textBytes(1 + i % 9, i));
  files.push_back(textBytes(100000, 7));
  files.push_back(Bytes(5, 1));
  for (bool max_mode : {false, true}) {
    SCOPED_TRACE(max_mode ? "max mode" : "level 5");
    const Packed packed = pack(files, 4, 0x400000, true, max_mode, {}, false);
    ASSERT_EQ(packed.files.size(), files.size());
    const std::vector<Bytes> back = unpack(packed, files, true);
    for (size_t i = 0; i < files.size(); ++i) ASSERT_TRUE(back[i] == files[i]) << "file " << i;
    size_t tiny = 0;
    for (size_t i = 0; i < 200; ++i) tiny += packed.files[i].size();
    EXPECT_LT(tiny, 200u * 8);
  }
}

TEST(LzMaxMode, SameOutputOnAnyThreadCount) {
  const std::vector<Bytes> files = {textBytes(150000, 1), machineFile("/bin/ls", 150000), alternatingKinds(),
                                    randomBytes(300000, 9)};
  Bytes output[2];
  for (unsigned threads : {1u, 3u}) {
    MemoryCodecIO io;
    LzEncoder enc(0x100000, io);
    enc.set_threads(threads);
    enc.set_max_mode(true);
    ASSERT_TRUE(enc.allocate());
    for (size_t i = 0; i < files.size(); ++i) {
      io.set_input(files[i]);
      ASSERT_TRUE(enc.pack_file(4, i > 0));
    }
    enc.finish();
    output[threads == 1 ? 0 : 1] = io.output();
  }
  EXPECT_TRUE(output[0] == output[1]);
}

// The maximum mode takes PPM's deepest defaults; -mc's text parameters still override them.
TEST(LzMaxMode, PpmDefaults) {
  MemoryCodecIO io;
  LzEncoder enc(0x10000, io);
  enc.set_max_mode(true);
  ASSERT_TRUE(enc.allocate());
  ASSERT_TRUE(enc.pack_file(4, false));
  EXPECT_EQ(enc.ppm_order(), 14);
  EXPECT_EQ(enc.ppm_memory_mb(), 128);
  ModuleSettings m{};
  m[kModuleText] = {kModeAuto, 6, 40};
  ASSERT_TRUE(enc.pack_file(4, false, m));
  EXPECT_EQ(enc.ppm_order(), 6);
  EXPECT_EQ(enc.ppm_memory_mb(), 40);
  EXPECT_GT(LzEncoder::memory_needed(0x400000, 4, {}, true), LzEncoder::memory_needed(0x400000, 4, {}) + (100 << 20));
}

// Each file of a solid stream may ask for its own PPM order: a file asking for another one than
// the model's restarts it, a file asking for none goes on with the model's, and a restart asked
// for starts a model even at the same order. The stream still decodes.
TEST(LzMaxMode, PpmOrderPerFileOfASolidStream) {
  const struct {
    uint32_t order;
    bool restart;
    int model_order;  // the model's order once the file is packed
  } kFiles[] = {{6, false, 6}, {0, false, 6}, {24, false, 24}, {24, true, 24}, {14, false, 14}};
  MemoryCodecIO io;
  LzEncoder enc(0x400000, io);
  enc.set_max_mode(true);
  ASSERT_TRUE(enc.allocate());
  Boundaries b(io);
  enc.set_listener(&b);
  std::vector<Bytes> files;
  for (const auto& f : kFiles) {
    files.push_back(textBytes(20000, static_cast<uint32_t>(files.size() % 2)));
    io.set_input(files.back());
    ModuleSettings m{};
    m[kModuleText] = {kModeForced, f.order, 0};
    if (f.restart) enc.restart_ppm_model();
    ASSERT_TRUE(enc.pack_file(4, files.size() > 1, m));
    EXPECT_EQ(enc.ppm_model_order(), f.model_order) << "file " << files.size() - 1;
  }
  enc.finish();
  Packed packed;
  packed.files = packedFiles(io, b);
  ASSERT_EQ(packed.files.size(), files.size());
  const std::vector<Bytes> back = unpack(packed, files, true);
  for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(back[i] == files[i]) << "file " << i;
  // A non-solid file starts with no model to go on with.
  io.set_input(files[0]);
  ASSERT_TRUE(enc.pack_file(4, false, lzAlone()));
  EXPECT_EQ(enc.ppm_model_order(), 0);
}

// Blocks are cut where the statistics change enough that a second table pays for itself, never
// inside a filter record nor right behind a file start, and not at all in a buffer of one kind.
TEST(LzBlockSplit, CutsWhereTheStatisticsChange) {
  using lz::Token;
  using lz::TokenKind;
  std::mt19937 rng(5);
  auto literals = [&](std::vector<Token>& to, size_t n, uint8_t first, uint32_t spread) {
    for (size_t i = 0; i < n; ++i)
      to.push_back(Token{TokenKind::Literal, static_cast<uint8_t>(first + rng() % spread), 0, 0, 0});
  };
  const uint8_t no_lengths[lz::kTableLengths] = {};
  std::vector<Token> one_kind;
  literals(one_kind, 12000, 'a', 8);
  EXPECT_EQ(lz::choose_block_ends(one_kind, no_lengths, false), std::vector<size_t>{12000});

  // A filter record with its bytes across the piece boundary nearest to the change, or a file
  // starting just before it: the cut moves to the first literal behind them.
  for (bool record : {true, false}) {
    std::vector<Token> two_kinds;
    literals(two_kinds, record ? 6130 : 6143, 'a', 8);
    if (record) {
      two_kinds.push_back(Token{TokenKind::FilterRecord, 0, 0x23, 0, 20});
      for (int i = 0; i < 20; ++i) two_kinds.push_back(Token{TokenKind::FilterByte, static_cast<uint8_t>(i), 0, 0, 0});
    } else {
      two_kinds.push_back(Token{TokenKind::FileStart, 0, 0, 0, 0});
      literals(two_kinds, 1, 'a', 8);
    }
    literals(two_kinds, 6000, 0x80, 128);
    const std::vector<size_t> ends = lz::choose_block_ends(two_kinds, no_lengths, false);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0], record ? 6151u : 6145u);
    EXPECT_EQ(ends[1], two_kinds.size());
  }
}

// The token of each match and the recent distances after it, as the decoder keeps them.
TEST(LzRepState, TokensOfMatches) {
  const struct {
    uint32_t length, distance;
    bool encodable;
    TokenKindCase kind;
    uint32_t field_length, field_distance;
  } kCases[] = {
      {2, 256, true, TokenKindCase::Short, 0, 255},
      {2, 257, false, TokenKindCase::None, 0, 0},
      {3, 0x1FFF, true, TokenKindCase::Match, 0, 0x1FFE},
      {3, 0x2000, false, TokenKindCase::None, 0, 0},
      {4, 0x2000, true, TokenKindCase::Match, 0, 0x1FFF},
      {4, 0x40000, false, TokenKindCase::None, 0, 0},
      {257, 0x40000, true, TokenKindCase::Match, 252, 0x3FFFF},
      {10, 5, true, TokenKindCase::Recent, 8, 1},  // 5 is the second recent distance
      {7, 9, true, TokenKindCase::RepeatLast, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.length) + " at " + std::to_string(c.distance));
    lz::RepState s;
    s.recent[0] = 9;
    s.recent[1] = 5;
    s.last_len = 7;
    s.last_dist = 9;
    const lz::RepState before = s;
    lz::Token t{};
    ASSERT_EQ(s.matchToken(c.length, c.distance, t), c.encodable);
    if (!c.encodable) {
      EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << "state changed";
      continue;
    }
    EXPECT_EQ(static_cast<int>(t.kind), static_cast<int>(c.kind));
    EXPECT_EQ(t.length, c.field_length);
    EXPECT_EQ(t.distance, c.field_distance);
    if (c.kind == TokenKindCase::RepeatLast) {
      EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
    } else {
      EXPECT_EQ(s.recent[0], c.distance);
      EXPECT_EQ(s.last_len, c.length);
      EXPECT_EQ(s.last_dist, c.distance);
    }
  }
}

// The trial keeps the candidate that packs the sample smallest: an image of few flat colours is
// smaller as LZ alone than filtered, text goes to PPM, noise is coded as LZ alone untried, and
// a -mc setting leaves no choice.
TEST(LzModeTrial, KeepsTheSmallestCandidate) {
  Bytes icon;  // a 24-bit image: 64-pixel bands of four colours, each row the one above shifted
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 300; ++x)
      for (int c = 0; c < 3; ++c) icon.push_back(static_cast<uint8_t>(((x + y) / 64 % 4) * 60 + c * 20));
  const ModuleSettings chosen_icon = choose_modules_by_trial(icon, {}).modules;
  EXPECT_EQ(chosen_icon[kModuleTrueColour].mode, kModeOff);
  EXPECT_EQ(chosen_icon[kModuleText].mode, kModeOff);
  const ModuleSettings chosen_text = choose_modules_by_trial(textBytes(200000, 3), {}).modules;
  EXPECT_NE(chosen_text[kModuleText].mode, kModeOff);
  // Noise is not tried: it is coded as LZ alone.
  const ModuleSettings chosen_noise = choose_modules_by_trial(randomBytes(100000, 4), {}).modules;
  for (const ModuleSetting& m : chosen_noise) EXPECT_EQ(m.mode, kModeOff);
  // Records of random fields pack smaller at a low order than at the mode's default of 14. A
  // short file continuing a model keeps its order unless another gains enough; a long one starts
  // a model of its own.
  Bytes table;
  std::mt19937 rng(5);
  while (table.size() < 300000) {
    const std::string line = std::to_string(rng() % 100000) + ",item" + std::to_string(rng() % 500) + "," +
                             std::to_string(rng() % 1000) + "\n";
    table.insert(table.end(), line.begin(), line.end());
  }
  const TrialChoice fresh = choose_modules_by_trial(table, {});
  ASSERT_NE(fresh.modules[kModuleText].mode, kModeOff);
  EXPECT_LT(fresh.modules[kModuleText].param1, static_cast<uint32_t>(kMaxModePpmOrder));
  EXPECT_FALSE(fresh.restart_model);
  const TrialChoice continued = choose_modules_by_trial(table, {}, 32, table.size());
  EXPECT_FALSE(continued.restart_model);
  const TrialChoice large = choose_modules_by_trial(table, {}, 32, 4 << 20);
  EXPECT_TRUE(large.restart_model);
  EXPECT_EQ(large.modules[kModuleText].param1, fresh.modules[kModuleText].param1);
  EXPECT_TRUE(trial_allowed({}));
  ModuleSettings given{};
  given[kModuleDelta].mode = kModeForced;
  EXPECT_FALSE(trial_allowed(given));
}

}  // namespace
}  // namespace zup
