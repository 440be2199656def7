// Analysis decisions on small generated chunks, forced and disabled modules, and encoder round
// trips of data that gets filtered.

#include "zup/codec/data_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "zup/codec/codec_io.h"
#include "zup/codec/lz_decoder.h"
#include "zup/codec/lz_encoder.h"

namespace zup {
namespace {

using Bytes = std::vector<uint8_t>;

// x86-like code: instructions with calls to a few recurring targets.
Bytes x86Code(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  const uint32_t targets[4] = {0x1000, 0x2400, 0x3330, 0x5000};
  while (b.size() < n) {
    if (rng() % 3 == 0) {
      const uint32_t rel = targets[rng() % 4] - static_cast<uint32_t>(b.size()) - 5;
      b.push_back(0xE8);
      for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(rel >> (8 * k)));
    } else {
      const uint8_t ops[] = {0x8B, 0x45, 0x89, 0x55, 0x48, 0x83, 0xC4, 0x10};
      for (int k = 0; k < 3; ++k) b.push_back(ops[rng() % 8]);
    }
  }
  b.resize(n);
  return b;
}

// x86Code with jumps (0xE9) too: tail calls to a few recurring targets, or local jumps over the
// next 32 bytes, whose operands repeat and whose targets never do.
Bytes x86CodeWithJumps(size_t n, uint32_t seed, bool tail_calls) {
  std::mt19937 rng(seed);
  Bytes b = x86Code(n, seed);
  for (size_t p = 0; p + 5 <= n; p += 40 + rng() % 40) {
    const uint32_t rel = tail_calls ? 0x7000 + 0x100 * (rng() % 4) - static_cast<uint32_t>(p) - 5 : 0x20;
    b[p] = 0xE9;
    for (int k = 0; k < 4; ++k) b[p + 1 + k] = static_cast<uint8_t>(rel >> (8 * k));
  }
  return b;
}

// A 24-bit image `width` pixels wide: a random walk along the first row, and each row below it
// a little different from the one above (a quarter of its bytes one step up or down).
Bytes image(size_t n, uint32_t width, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int> row(width * 3);
  int level[3] = {90, 120, 150};
  for (size_t i = 0; i < row.size(); ++i) {
    int& v = level[i % 3];
    v = std::clamp(v + static_cast<int>(rng() % 9) - 4, 10, 240);
    row[i] = v;
  }
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    int& v = row[i % row.size()];
    if (i >= row.size() && rng() % 4 == 0) v = std::clamp(v + (rng() % 2 != 0 ? 1 : -1), 0, 255);
    b[i] = static_cast<uint8_t>(v);
  }
  return b;
}

// 16-bit stereo samples, little-endian.
Bytes audio(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (size_t i = 0; i + 4 <= n; i += 4) {
    const double t = static_cast<double>(i / 4);
    const auto l = static_cast<int16_t>(8000 * std::sin(t * 0.01) + 3000 * std::sin(t * 0.13) + rng() % 64);
    const auto r = static_cast<int16_t>(7000 * std::sin(t * 0.011 + 1) + rng() % 64);
    b[i] = static_cast<uint8_t>(l);
    b[i + 1] = static_cast<uint8_t>(l >> 8);
    b[i + 2] = static_cast<uint8_t>(r);
    b[i + 3] = static_cast<uint8_t>(r >> 8);
  }
  return b;
}

Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

std::vector<FilterRegion> analyse(const Bytes& chunk, const ModuleSettings& given = {}, int level = 4) {
  DataAnalyzer a;
  a.reset(false, effective_module_settings(given, level));
  return a.choose_filters(chunk.data(), static_cast<uint32_t>(chunk.size()));
}

TEST(DataAnalyzer, ChoosesTheFilterThatFitsTheData) {
  const uint32_t kWidth = 200;
  struct Case {
    const char* name;
    Bytes data;
    StandardFilter kind;
    uint32_t r0;
  };
  const Case cases[] = {
      {"x86 code", x86Code(0x8000, 1), StandardFilter::E8, 0},
      {"24-bit image", image(0x8000, kWidth, 2), StandardFilter::TrueColour, kWidth * 3 + 3},
      {"wide 24-bit image", image(0x8000, 1000, 5), StandardFilter::TrueColour, 1000 * 3 + 3},
      {"16-bit stereo", audio(0x8000, 3), StandardFilter::Audio, 4},
      {"random", randomBytes(0x8000, 4), StandardFilter::None, 0},
  };
  for (const Case& c : cases) {
    const auto regions = analyse(c.data);
    if (c.kind == StandardFilter::None) {
      EXPECT_TRUE(regions.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(regions.size(), 1u) << c.name;
    EXPECT_EQ(regions[0].kind, c.kind) << c.name;
    EXPECT_EQ(regions[0].r0, c.r0) << c.name;
    EXPECT_EQ(regions[0].length, c.data.size()) << c.name;
  }
}

// English-like text.
Bytes text(size_t n, uint32_t seed) {
  static const char* kWords[] = {"the", "archive", "of", "data", "window", "match", "block", "and",
                                 "file", "stream", "codes", "length", "table", "header", "is", "a"};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    for (const char* w = kWords[rng() % 16]; *w != 0; ++w) b.push_back(static_cast<uint8_t>(*w));
    b.push_back(rng() % 12 == 0 ? '\n' : ' ');
  }
  b.resize(n);
  return b;
}

TEST(DataAnalyzer, TextDecision) {
  struct Case {
    const char* name;
    Bytes data;
    ModuleMode text_mode;
    bool ppm_now;
    ChunkMode expected;
  };
  const Case cases[] = {
      {"text", text(0x8000, 1), kModeUnset, false, ChunkMode::Ppm},
      {"random", randomBytes(0x8000, 2), kModeUnset, false, ChunkMode::Lz},
      {"random, text forced", randomBytes(0x8000, 2), kModeForced, false, ChunkMode::Ppm},
      {"text, text off, in LZ", text(0x8000, 1), kModeOff, false, ChunkMode::Keep},
      {"text, text off, in PPM", text(0x8000, 1), kModeOff, true, ChunkMode::Lz},
      {"audio in PPM", audio(0x8000, 3), kModeUnset, true, ChunkMode::Lz},
      {"constant chunk", Bytes(0x8000, 'x'), kModeUnset, false, ChunkMode::Ppm},
      // Without whole blocks only the byte histogram decides.
      {"short text", text(200, 3), kModeUnset, false, ChunkMode::Ppm},
      {"short random", randomBytes(255, 3), kModeUnset, false, ChunkMode::Ppm},
  };
  for (const Case& c : cases) {
    ModuleSettings given{};
    given[kModuleText].mode = c.text_mode;
    DataAnalyzer a;
    a.reset(false, effective_module_settings(given, 4));
    (void)a.choose_filters(c.data.data(), static_cast<uint32_t>(c.data.size()));
    EXPECT_EQ(a.choose_mode(c.data.data(), static_cast<uint32_t>(c.data.size()), c.ppm_now).mode, c.expected) << c.name;
  }
  // The escape symbol moves to a byte that text never holds.
  DataAnalyzer a;
  a.reset(false, effective_module_settings({}, 4));
  Bytes with_escapes = text(0x8000, 4);
  for (size_t i = 0; i < with_escapes.size(); i += 50) with_escapes[i] = 2;
  (void)a.choose_filters(with_escapes.data(), 0x8000);
  EXPECT_EQ(a.choose_mode(with_escapes.data(), 0x8000, false).mode, ChunkMode::Ppm);
  EXPECT_NE(a.escape(), 2);
}

// The executable split: in an x86 executable, chunks holding code go to PPM and the others to
// LZ; a file is one from an ELF or MZ signature or from its first chunk of code. Forced or
// disabled PPM and files that are no executables keep the usual decision.
TEST(DataAnalyzer, ExecutableSplit) {
  Bytes elf = text(0x8000, 5);
  const uint8_t header[20] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0x3E, 0};
  std::copy(std::begin(header), std::end(header), elf.begin());
  Bytes arm = elf;
  arm[18] = 0x28;
  const Bytes code = x86Code(0x8000, 6), words = text(0x8000, 7);
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    ModuleMode text_mode;
    bool split;
    ChunkMode last;  // the decision for the last chunk
  };
  const Case cases[] = {
      {"code, then text", {code, words}, kModeUnset, true, ChunkMode::Lz},
      {"code, then text, no split", {code, words}, kModeUnset, false, ChunkMode::Ppm},
      {"code after text", {words, code}, kModeUnset, true, ChunkMode::Ppm},
      {"text with an x86 ELF signature", {elf}, kModeUnset, true, ChunkMode::Lz},
      {"text with an ARM ELF signature", {arm}, kModeUnset, true, ChunkMode::Ppm},
      {"text alone", {words, words}, kModeUnset, true, ChunkMode::Ppm},
      {"code, then text, PPM forced", {code, words}, kModeForced, true, ChunkMode::Ppm},
      {"code, PPM off", {code}, kModeOff, true, ChunkMode::Keep},
  };
  for (const Case& c : cases) {
    ModuleSettings given{};
    given[kModuleText].mode = c.text_mode;
    DataAnalyzer a;
    a.set_executable_split(c.split);
    a.reset(false, effective_module_settings(given, 4));
    ChunkMode mode = ChunkMode::Keep;
    for (const Bytes& chunk : c.chunks) {
      (void)a.choose_filters(chunk.data(), static_cast<uint32_t>(chunk.size()));
      mode = a.choose_mode(chunk.data(), static_cast<uint32_t>(chunk.size()), false).mode;
    }
    EXPECT_EQ(mode, c.last) << c.name;
  }
}

// Long repeats of earlier data mark the blocks they cover: 257 up to 511 repeated bytes, 258
// beyond, and a 257 block leading up to a 258 one becomes 258 too. The window holds 16 KB of
// earlier data, then the chunk.
TEST(DataAnalyzer, LongRepeatsMarkTheirBlocks) {
  constexpr uint32_t kWindow = 0x10000, kPos = 0x4000, kChunkSize = 0x4000;
  struct Mark {
    uint32_t first, last;  // blocks of the chunk
    uint16_t score;
  };
  struct Case {
    const char* name;
    uint32_t from, to, length;  // a copy of the window bytes at `from` into the chunk at `to`
    bool through_heads;         // the earlier data is known only to the encoder's chain heads
    std::vector<Mark> marks;
  };
  const Case cases[] = {
      {"300 bytes of earlier data", 4864, 1024, 300, false, {{4, 5, 257}}},
      {"2000 bytes of earlier data", 4864, 1024, 2000, false, {{4, 11, 258}}},
      {"a repeat inside the chunk marks both places", kPos + 2048, 8192, 400, false, {{8, 9, 257}, {32, 33, 257}}},
      {"found through the chain heads", 4000, 0, 3000, true, {{0, 11, 258}}},
      {"not found without the heads", 4000, 0, 3000, false, {}},
  };
  for (const Case& c : cases) {
    Bytes window = randomBytes(kWindow + 273, 40);
    std::copy_n(window.begin() + c.from, c.length, window.begin() + kPos + c.to);
    std::vector<uint32_t> heads(0x40000, 0);
    RepeatSource source{window.data(), kWindow - 1, 0x8000, nullptr, 0x3FFFF};
    DataAnalyzer a;
    a.reset(false, effective_module_settings({}, 4));
    if (c.through_heads) {
      for (uint32_t q = 1; q + 5 <= kPos; ++q) heads[string_hash5(&window[q]) & 0x3FFFF] = q;
      source.heads = heads.data();
    } else {
      (void)a.choose_filters(window.data(), kPos, &source, 0);
    }
    (void)a.choose_filters(window.data() + kPos, kChunkSize, &source, kPos);
    std::vector<uint16_t> expected(a.block_scores().size(), 0);
    for (const Mark& m : c.marks) std::fill(expected.begin() + m.first, expected.begin() + m.last + 1, m.score);
    for (size_t b = 0; b < expected.size(); ++b) {
      if (expected[b] != 0)
        EXPECT_EQ(a.block_scores()[b], expected[b]) << c.name << ", block " << b;
      else
        EXPECT_LT(a.block_scores()[b], 257) << c.name << ", block " << b;
    }
  }
  // Blocks of one byte value are very long repeats, and so is the long repeat leading up to them.
  Bytes chunk = randomBytes(0x2000, 41);
  std::fill(chunk.begin() + 10 * 256, chunk.begin() + 14 * 256, 'z');
  DataAnalyzer a;
  a.reset(false, effective_module_settings({}, 4));
  (void)a.choose_filters(chunk.data(), static_cast<uint32_t>(chunk.size()));
  for (uint32_t b = 0; b < a.block_scores().size(); ++b)
    EXPECT_EQ(a.block_scores()[b] == 258, b >= 11 && b <= 13) << "block " << b;
}

// Blocks that repeat themselves with a short period are scored from their first bytes alone:
// the scores are those of hashing every byte, in chunks of such blocks of every period up to
// the longest taken as one and past it, periods broken inside a block, and across chunks.
TEST(DataAnalyzer, BlocksOfAPeriodScoreAsEveryByteHashed) {
  std::mt19937 rng(12);
  Bytes data;
  auto repeated = [&](uint32_t period, uint32_t n) {
    const size_t from = data.size();
    for (uint32_t i = 0; i < period; ++i) data.push_back(static_cast<uint8_t>(rng()));
    while (data.size() < from + n) data.push_back(data[data.size() - period]);
  };
  for (uint32_t period : {1u, 2u, 3u, 7u, 16u, 63u, 64u, 65u, 100u, 1u, 5u, 64u}) {
    repeated(period, 2000 + rng() % 3000);
    if (rng() % 2 == 0) data.back() ^= 1;
  }
  for (size_t i = 4000; i < data.size(); i += 3001) data[i] ^= 0x80;
  // Hashing every byte, the stamps of one table kept from chunk to chunk; a block of one byte
  // value scoring 256 is a very long repeat.
  std::vector<uint32_t> table(0x8000, 0);
  uint32_t stamp = 16;
  auto expectedScore = [&](const uint8_t* x) -> uint16_t {
    ++stamp;
    uint32_t h = 0, hits = 0;
    for (uint32_t i = 0; i < 256; ++i) {
      h = ((h << 5) & 0x7FFF) ^ x[i];
      if (table[h] + 3 >= stamp) ++hits;
      table[h] = stamp;
    }
    return hits == 256 && std::all_of(x, x + 256, [&](uint8_t b) { return b == x[0]; }) ? 258 : hits;
  };
  DataAnalyzer a;
  a.reset(false, effective_module_settings({}, 4));
  constexpr uint32_t kChunkSize = 0x2000;
  for (size_t at = 0; at + kChunkSize <= data.size(); at += kChunkSize) {
    (void)a.choose_filters(data.data() + at, kChunkSize);
    ASSERT_EQ(a.block_scores().size(), kChunkSize / 256);
    for (uint32_t b = 0; b < kChunkSize / 256; ++b)
      EXPECT_EQ(a.block_scores()[b], expectedScore(data.data() + at + 256 * b)) << "byte " << at + 256 * b;
  }
}

// The channel count is estimated per block, so a chunk of text, an image and text again gets one
// true-colour region where the image lies.
TEST(DataAnalyzer, RegionsInsideAMixedChunk) {
  constexpr uint32_t kWidth = 150;
  Bytes chunk = text(0x2000, 30);
  const Bytes img = image(0x4000, kWidth, 31), tail = text(0x2000, 32);
  chunk.insert(chunk.end(), img.begin(), img.end());
  chunk.insert(chunk.end(), tail.begin(), tail.end());
  const auto regions = analyse(chunk);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].kind, StandardFilter::TrueColour);
  EXPECT_EQ(regions[0].r0, kWidth * 3 + 3);
  EXPECT_NEAR(regions[0].start, 0x2000, 256);
  EXPECT_NEAR(regions[0].start + regions[0].length, 0x6000, 256);
}

TEST(DataAnalyzer, ForcedAndDisabledModules) {
  ModuleSettings forced_e{};
  forced_e[kModuleExecutable].mode = kModeForced;
  const auto e = analyse(randomBytes(4000, 5), forced_e);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].kind, StandardFilter::E8);

  ModuleSettings forced_d{};
  forced_d[kModuleDelta] = {kModeForced, 5, 0};
  const auto d = analyse(randomBytes(4000, 6), forced_d);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].kind, StandardFilter::Delta);
  EXPECT_EQ(d[0].r0, 5u);

  ModuleSettings no_exe{};
  no_exe[kModuleExecutable].mode = kModeOff;
  EXPECT_TRUE(analyse(x86Code(0x8000, 1), no_exe).empty());
  ModuleSettings no_audio{};
  no_audio[kModuleAudio].mode = kModeOff;
  for (const auto& r : analyse(audio(0x8000, 3), no_audio)) EXPECT_NE(r.kind, StandardFilter::Audio);
  // Levels 1 and 2 choose nothing unless asked.
  EXPECT_TRUE(analyse(x86Code(0x8000, 1), {}, 0).empty());
  EXPECT_TRUE(analyse(audio(0x8000, 3), {}, 1).empty());
}

TEST(DataAnalyzer, NoExecutableFilterAfterTheFirst256MegabytesOfAStream) {
  ModuleSettings given{};
  given[kModuleExecutable].mode = kModeForced;
  for (int e : {kModuleAudio, kModuleTrueColour, kModuleDelta, kModuleText}) given[e].mode = kModeOff;
  DataAnalyzer a;
  a.reset(false, effective_module_settings(given, 4));
  const Bytes chunk = x86Code(0x8000, 20);
  for (uint32_t i = 0; i < 0x10000000 / 0x8000; ++i) ASSERT_EQ(a.choose_filters(chunk.data(), 0x8000).size(), 1u) << i;
  EXPECT_TRUE(a.choose_filters(chunk.data(), 0x8000).empty());
  // A new stream starts counting again.
  a.reset(false, effective_module_settings(given, 4));
  EXPECT_EQ(a.choose_filters(chunk.data(), 0x8000).size(), 1u);
}

TEST(DataAnalyzer, ModuleDefaultsByLevel) {
  for (int level = 0; level < 5; ++level) {
    const ModuleSettings m = effective_module_settings({}, level);
    EXPECT_EQ(m[kModuleText].mode, level < 3 ? kModeOff : kModeAuto) << level;
    EXPECT_EQ(m[kModuleExecutable].mode, level < 2 ? kModeOff : kModeAuto) << level;
  }
  ModuleSettings given{};
  given[kModuleAudio].mode = kModeForced;
  EXPECT_EQ(effective_module_settings(given, 0)[kModuleAudio].mode, kModeForced);
}

// Packs `files` as one stream (solid or not), with `chooser` deciding the coding mode if given,
// and decodes every file back. The packed stream goes to `packed_out` if given.
void roundTrip(const std::vector<Bytes>& files, bool solid, int level, const ModuleSettings& settings = {},
               LzModeChooser* chooser = nullptr, Bytes* packed_out = nullptr, bool max_mode = false) {
  MemoryCodecIO enc_io;
  LzEncoder enc(0x400000, enc_io);
  enc.set_max_mode(max_mode);
  ASSERT_TRUE(enc.allocate());
  enc.set_mode_chooser(chooser);
  std::vector<size_t> ends;
  class Ends : public LzFileListener {
   public:
    explicit Ends(MemoryCodecIO& io, std::vector<size_t>& e) : io_(io), e_(e) {}
    void end_file_output() override { e_.push_back(io_.output().size()); }

   private:
    MemoryCodecIO& io_;
    std::vector<size_t>& e_;
  } listener(enc_io, ends);
  enc.set_listener(&listener);
  for (size_t i = 0; i < files.size(); ++i) {
    enc_io.set_input(files[i]);
    ASSERT_TRUE(enc.pack_file(level, solid && i > 0, settings));
  }
  enc.finish();
  const Bytes packed = enc_io.output();
  if (packed_out != nullptr) *packed_out = packed;
  ASSERT_EQ(ends.size(), files.size());
  MemoryCodecIO dec_io;
  LzDecoder dec(dec_io);
  ASSERT_TRUE(dec.init());
  size_t begin = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::span<const uint8_t> part(packed.data() + begin, ends[i] - begin);
    dec_io.set_input(part);
    dec_io.output().clear();
    dec.set_dest_size(files[i].size());
    EXPECT_TRUE(dec.decode_file(29, solid && i > 0)) << decode_error_text(dec.error());
    EXPECT_EQ(dec_io.output(), files[i]) << "file " << i;
    begin = ends[i];
  }
}

TEST(DataAnalyzer, FilteredDataRoundTripsThroughTheCodec) {
  Bytes mixed = x86Code(100000, 7);
  const Bytes img = image(70000, 333, 8), snd = audio(90000, 9);
  mixed.insert(mixed.end(), img.begin(), img.end());
  mixed.insert(mixed.end(), snd.begin(), snd.end());
  const Bytes words = text(80000, 16);
  mixed.insert(mixed.end(), words.begin(), words.end());
  for (int level : {2, 4}) roundTrip({mixed}, false, level);
  // Audio and images are coded in the fast mode; long delta channels start blocks of their own.
  roundTrip({audio(300000, 17)}, false, 4);
  roundTrip({image(200000, 640, 18), audio(100001, 19)}, true, 3);
  ModuleSettings long_delta{};
  long_delta[kModuleDelta] = {kModeForced, 2, 0};
  roundTrip({audio(100000, 20), text(30000, 21)}, false, 4, long_delta);
  roundTrip({x86Code(50000, 10), audio(50000, 11), image(50000, 100, 12), x86Code(3000, 13)}, true, 4);
  ModuleSettings forced{};
  forced[kModuleDelta] = {kModeForced, 3, 0};
  roundTrip({randomBytes(70000, 14), image(40000, 50, 15)}, true, 3, forced);
}

// In the executable split the jumps are converted too (E8E9) where their targets recur more
// often than their operands; either way the data comes back exactly in the maximum mode.
TEST(DataAnalyzer, ExecutableSplitChoosesTheCallFilter) {
  const Bytes tail_calls = x86CodeWithJumps(0x8000, 8, true), local_jumps = x86CodeWithJumps(0x8000, 9, false);
  for (bool tail : {true, false}) {
    const Bytes& code = tail ? tail_calls : local_jumps;
    DataAnalyzer a;
    a.set_executable_split(true);
    a.reset(false, effective_module_settings({}, 4));
    const std::vector<FilterRegion> regions = a.choose_filters(code.data(), static_cast<uint32_t>(code.size()));
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].kind, tail ? StandardFilter::E8E9 : StandardFilter::E8) << (tail ? "tail calls" : "local jumps");
  }
  Bytes both = tail_calls;
  both.insert(both.end(), local_jumps.begin(), local_jumps.end());
  both.insert(both.end(), tail_calls.begin(), tail_calls.end());
  const Bytes words = text(40000, 10);
  both.insert(both.end(), words.begin(), words.end());
  roundTrip({both, local_jumps}, true, 4, {}, nullptr, nullptr, true);
}

// A table of 24-byte relocation records: an offset counting up by 8, a constant type, an address.
Bytes relocations(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  for (uint64_t offset = 0x3F000; b.size() < n; offset += 8) {
    const uint64_t fields[3] = {offset, 8, 0x10000 + rng() % 0x80000};
    for (uint64_t f : fields)
      for (int k = 0; k < 8; ++k) b.push_back(static_cast<uint8_t>(f >> (8 * k)));
  }
  b.resize(n);
  return b;
}

// In an executable's chunks without code, tables of fixed-size records get the delta filter with
// the record size as channel count, piece by piece; other data and files that are no
// executables get none.
TEST(DataAnalyzer, ExecutableSplitFiltersTables) {
  const Bytes code = x86Code(0x8000, 11), words = text(0x8000, 12);
  Bytes mixed = relocations(0x5000, 13);  // a table ending inside the chunk, then text
  mixed.insert(mixed.end(), words.begin(), words.begin() + 0x3000);
  for (bool split : {true, false}) {
    DataAnalyzer a;
    a.set_executable_split(split);
    a.reset(false, effective_module_settings({}, 4));
    (void)a.choose_filters(code.data(), 0x8000);
    const std::vector<FilterRegion> regions = a.choose_filters(mixed.data(), 0x8000);
    if (!split) {
      EXPECT_TRUE(regions.empty());
      continue;
    }
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].kind, StandardFilter::Delta);
    EXPECT_EQ(regions[0].r0, 24u);
    EXPECT_EQ(regions[0].start, 0u);
    EXPECT_EQ(regions[0].length, 0x5000u);
    EXPECT_TRUE(a.choose_filters(words.data(), 0x8000).empty());
  }
  DataAnalyzer plain;
  plain.set_executable_split(true);
  plain.reset(false, effective_module_settings({}, 4));
  EXPECT_TRUE(plain.choose_filters(mixed.data(), 0x8000).empty());
  Bytes exe = code;
  exe.insert(exe.end(), mixed.begin(), mixed.end());
  roundTrip({exe, relocations(50000, 14)}, true, 4, {}, nullptr, nullptr, true);
}

// Chooses PPM for the chunks whose letter in the repeated pattern is 'P', LZ for the others.
class PatternChooser : public LzModeChooser {
 public:
  explicit PatternChooser(const char* pattern) : pattern_(pattern) {}
  LzChunkChoice choose(const uint8_t*, size_t) override {
    LzChunkChoice choice;
    choice.ppm = pattern_[calls_++ % pattern_.size()] == 'P';
    return choice;
  }

 private:
  std::string pattern_;
  size_t calls_ = 0;
};

// A chooser set by the caller replaces the text decision: choosing LZ throughout codes text
// exactly as with the text module off, where the analysis alone picks PPM. The filters stay
// the analysis's in either mode.
TEST(DataAnalyzer, ChooserReplacesTheTextDecisionAndFiltersStay) {
  Bytes mixed = text(80000, 20);
  const Bytes code = x86Code(90000, 21), img = image(70000, 333, 22), snd = audio(90000, 23);
  mixed.insert(mixed.end(), code.begin(), code.end());
  mixed.insert(mixed.end(), img.begin(), img.end());
  mixed.insert(mixed.end(), snd.begin(), snd.end());
  ModuleSettings text_off{};
  text_off[kModuleText].mode = kModeOff;
  Bytes by_analysis, without_text, all_lz;
  roundTrip({mixed}, false, 4, {}, nullptr, &by_analysis);
  roundTrip({mixed}, false, 4, text_off, nullptr, &without_text);
  PatternChooser lz("L");
  roundTrip({mixed}, false, 4, {}, &lz, &all_lz);
  EXPECT_EQ(all_lz, without_text);
  EXPECT_NE(by_analysis, without_text);
  for (const char* pattern : {"P", "PL", "LPP"}) {
    PatternChooser chooser(pattern);
    roundTrip({mixed, code, snd}, true, 4, {}, &chooser);
  }
}

}  // namespace
}  // namespace zup
