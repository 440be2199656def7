// The packed output of LZ alone (every data-analysis module off), pinned byte for byte: a hash of
// the output for fixed inputs at every level and dictionary size, single files and a solid
// stream. Work on the match finder, the parse or the block writer must keep every hash; a change
// here means the encoder emits different bytes, not merely a different speed. The blocks coded on
// a second thread must give the very same bytes.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "zup/codec/codec_io.h"
#include "zup/codec/data_analysis.h"
#include "zup/codec/lz_decoder.h"
#include "zup/codec/lz_encoder.h"

namespace zup {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kDictionaries[] = {0x10000, 0x20000, 0x40000, 0x80000, 0x100000, 0x200000, 0x400000};
constexpr int kDictCount = 7;

// Data with the structure of real files: copies of earlier bytes at distances from 1 byte to
// past 4 MB, some altered, between literal runs, byte runs and stretches of near-text. The
// copies hit every branch of the match finder (all four hash tables, long chains, the recent
// distances and the lazy step) while the data stays small enough for a quick test.
Bytes structuredBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  b.reserve(n);
  static const char* kWords[] = {"match", "window", "the", "of", "chain", "block", "table", "length",
                                 "dist",  "and",    "a",   "to", "lazy",  "code",  "slot",  "hash"};
  while (b.size() < n) {
    const uint32_t kind = rng() % 16;
    if (b.size() < 64 || kind < 3) {
      const uint32_t len = 1 + rng() % 40;
      for (uint32_t i = 0; i < len; ++i) b.push_back(static_cast<uint8_t>(rng()));
    } else if (kind == 3) {
      const uint32_t len = 1 + rng() % 300;
      b.insert(b.end(), len, static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng()));
    } else if (kind < 6) {
      const uint32_t words = 1 + rng() % 20;
      for (uint32_t i = 0; i < words; ++i) {
        const std::string w = kWords[rng() % 16];
        b.insert(b.end(), w.begin(), w.end());
        b.push_back(rng() % 9 == 0 ? '\n' : ' ');
      }
    } else {
      // A copy: mostly near, sometimes far, lengths mostly short.
      const uint32_t scale = rng() % 8;
      const uint64_t reach = scale < 3 ? 256 : scale < 5 ? 0x2000 : scale < 7 ? 0x40000 : 0x500000;
      const size_t dist = 1 + rng() % std::min<uint64_t>(reach, b.size());
      const uint32_t len = rng() % 4 == 0 ? 2 + rng() % 400 : 2 + rng() % 12;
      const size_t from = b.size() - dist;
      for (uint32_t i = 0; i < len; ++i) b.push_back(b[from + i]);
      if (rng() % 3 == 0) b.back() = static_cast<uint8_t>(rng());
    }
  }
  b.resize(n);
  return b;
}

struct Input {
  const char* name;
  Bytes bytes;
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> kInputs = [] {
    std::vector<Input> v;
    v.push_back({"structured", structuredBytes(600000, 1)});
    v.push_back({"random", [] {
                   std::mt19937 rng(7);
                   Bytes b(70000);
                   for (auto& x : b) x = static_cast<uint8_t>(rng());
                   return b;
                 }()});
    v.push_back({"tiny", Bytes{'a', 'b', 'a', 'b', 'a', 'b', 'c'}});
    return v;
  }();
  return kInputs;
}

ModuleSettings lzAlone() {
  ModuleSettings m{};
  for (ModuleSetting& s : m) s.mode = kModeOff;
  return m;
}

uint64_t fnv1a(const Bytes& data) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t b : data) h = (h ^ b) * 0x100000001B3ull;
  return h ^ data.size();
}

// Packs each part as a file of one stream (solid after the first) and hashes the whole output.
uint64_t packedHash(const std::vector<const Bytes*>& parts, int level, uint32_t dictionary,
                    unsigned threads) {
  MemoryCodecIO io;
  LzEncoder enc(dictionary, io);
  enc.set_threads(threads);
  EXPECT_TRUE(enc.allocate());
  bool solid = false;
  for (const Bytes* part : parts) {
    io.set_input(*part);
    EXPECT_TRUE(enc.pack_file(level, solid, lzAlone()));
    solid = true;
  }
  enc.finish();
  return fnv1a(io.output());
}

// Expected hashes: [case][level][dictionary]. Cases: each input alone, then all inputs as one
// solid stream.
constexpr int kCases = 4;
constexpr uint64_t kExpected[kCases][LzEncoder::kLevels][kDictCount] = {
    {{0xA34B44A1591BB043ull, 0xA5D85205FF912FF8ull, 0x6ECBBEBA2350C3C4ull, 0x942C087C52B02D07ull,
      0x7CDA85A568F6EBC1ull, 0xE9730E94855FD2ECull, 0x5D54DE56147D64B8ull},
     {0xDA632A8A74D00CD7ull, 0x00D90421DCA655B4ull, 0x5E902C575E02399Bull, 0xA648C7A3E6574744ull,
      0x3D61F998ABE0D54Dull, 0xD6180EF13C01D0D8ull, 0x7BE4B2EC819D77B2ull},
     {0x60802AA7DFC13A76ull, 0x7B8341AF972FBE95ull, 0x2AC2C7003D46A5E3ull, 0x2AE28B2E080806D5ull,
      0xC633DE2C969D98AAull, 0x56CB1E0168406DB3ull, 0xAD1057C15F0630B2ull},
     {0x753DF96E426BAF98ull, 0x9C46DC4A7DC4E9AEull, 0x0327882003E0FF45ull, 0x2B8394071CA4D7DDull,
      0x44BE083F2E21F0DAull, 0x9467E4120A78CF0Aull, 0x1F18A458880C88E4ull},
     {0xDA8A6A94B581AFA4ull, 0x3C3446B6DC2FC39Dull, 0xAA1DAE2967F3FE37ull, 0x52881FEECDFCB3F8ull,
      0x3A3F2C4638107D43ull, 0xCA1FF4F7C2268457ull, 0xF323CD7AFF346C88ull}},
    {{0x1F771E5276A1BEAFull, 0x449A9B24C2D09AF2ull, 0x449A9B24C2D09AF2ull, 0x449A9B24C2D09AF2ull,
      0x449A9B24C2D09AF2ull, 0x449A9B24C2D09AF2ull, 0x449A9B24C2D09AF2ull},
     {0x1F771E5276A1BEAFull, 0x449A9B24C2D09AF2ull, 0x449A9B24C2D09AF2ull, 0x449A9B24C2D09AF2ull,
      0x449A9B24C2D09AF2ull, 0x449A9B24C2D09AF2ull, 0x449A9B24C2D09AF2ull},
     {0x1F771E5276A1BEAFull, 0x449A9B24C2D09AF2ull, 0x449A9B24C2D09AF2ull, 0x449A9B24C2D09AF2ull,
      0x449A9B24C2D09AF2ull, 0x449A9B24C2D09AF2ull, 0x449A9B24C2D09AF2ull},
     {0x1F771E5276A1BEAFull, 0x449A9B24C2D09AF2ull, 0x449A9B24C2D09AF2ull, 0x449A9B24C2D09AF2ull,
      0x449A9B24C2D09AF2ull, 0x449A9B24C2D09AF2ull, 0x449A9B24C2D09AF2ull},
     {0x1F771E5276A1BEAFull, 0x449A9B24C2D09AF2ull, 0x449A9B24C2D09AF2ull, 0x449A9B24C2D09AF2ull,
      0x449A9B24C2D09AF2ull, 0x449A9B24C2D09AF2ull, 0x449A9B24C2D09AF2ull}},
    {{0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull,
      0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull},
     {0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull,
      0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull},
     {0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull,
      0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull},
     {0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull,
      0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull},
     {0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull,
      0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull, 0x6498EBC79E22FC94ull}},
    {{0xA34E90D8C63B8178ull, 0x0E8AA62C51A1DBB2ull, 0xBD3B287CC6C21594ull, 0x930D8E8138824883ull,
      0x212D339A4C197079ull, 0x75232156902B0021ull, 0x2E88018423B5236Cull},
     {0x507D33A560AAC680ull, 0x522C3C9566D9F539ull, 0xE0C6CBF9E2DBDA82ull, 0x6F98940BCEE9F5EBull,
      0x45002406A2442811ull, 0x5AB8BFBD9E71BF22ull, 0x6823611C55C6BD14ull},
     {0xA36C64606E514136ull, 0x066439D89D7DA828ull, 0xE70A2BA5D0C0EF16ull, 0x0228B7D361B122DCull,
      0x6F6232EDF3822EE8ull, 0xD44E6BC3EC739B32ull, 0x0468B8ED12B8B67Dull},
     {0x83907ADB1E717A2Bull, 0x4F09D6462EF79ADBull, 0x34AC3E9001CD537Dull, 0x8EFE9F164F8AE3D4ull,
      0x741D7BA000B28B1Dull, 0x645800F0F71E6E2Bull, 0x27B3ECA0D0F87910ull},
     {0x8AAFDA5D222AB1DAull, 0x2AA346346EC399DFull, 0x0339CD4444413078ull, 0x5076424A2C2949F5ull,
      0x498C3612B12FF91Eull, 0x6B5046FF5F56C469ull, 0xBE5B5653624C33DBull}}};

class LzOutputPin : public testing::TestWithParam<unsigned> {};

TEST_P(LzOutputPin, EveryLevelAndDictionaryKeepsItsBytes) {
  const std::vector<Input>& in = inputs();
  std::string table;
  int mismatches = 0;
  for (int c = 0; c < kCases; ++c) {
    std::vector<const Bytes*> parts;
    if (c < static_cast<int>(in.size())) {
      parts.push_back(&in[c].bytes);
    } else {
      for (const Input& i : in) parts.push_back(&i.bytes);
    }
    table += "    {";
    for (int level = 0; level < LzEncoder::kLevels; ++level) {
      table += level == 0 ? "{" : "     {";
      for (int d = 0; d < kDictCount; ++d) {
        const uint64_t h = packedHash(parts, level, kDictionaries[d], GetParam());
        if (h != kExpected[c][level][d]) {
          ++mismatches;
          ADD_FAILURE() << "case " << c << " level " << level + 1 << " dictionary " << kDictionaries[d] / 1024
                        << " KB: the packed bytes changed";
        }
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%016" PRIX64 "ull%s", h, d + 1 < kDictCount ? ", " : "");
        table += buf;
      }
      table += level + 1 < LzEncoder::kLevels ? "},\n" : "}},\n";
    }
  }
  if (mismatches > 0) std::printf("Hashes of this build:\n%s", table.c_str());
}

INSTANTIATE_TEST_SUITE_P(Threads, LzOutputPin, testing::Values(1u, 2u),
                         [](const testing::TestParamInfo<unsigned>& info) {
                           return std::to_string(info.param) + "Thread" + (info.param > 1 ? "s" : "");
                         });

// Data that repeats itself with a short period, between stretches of noise: a run of one byte,
// runs of 2 to 64 bytes, a block of 5000 bytes and blocks of 16384 and 16385 bytes repeated, a
// run across the end of a 64 KB window, a period broken by a changed byte now and then, a block
// of 100000 bytes repeated, and a copy from the start.
Bytes periodicBytes() {
  std::mt19937 rng(11);
  Bytes b;
  auto noise = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(rng()));
  };
  auto repeated = [&](size_t period, size_t n) {
    const size_t from = b.size();
    noise(period);
    while (b.size() < from + n) b.push_back(b[b.size() - period]);
  };
  noise(3000);
  b.insert(b.end(), 200000, 0);
  for (size_t period : {2, 3, 5, 7, 16, 31, 64}) {
    noise(1 + rng() % 300);
    repeated(period, 40000);
  }
  noise(100);
  repeated(5000, 60000);
  repeated(16384, 4 * 16384);
  repeated(16385, 4 * 16385);
  b.resize(b.size() + 70000, 'a');
  const size_t from = b.size();
  repeated(7, 70000);
  for (size_t i = from + 5000; i < b.size(); i += 10000) b[i] ^= 0x40;
  noise(1000);
  repeated(100000, 300000);
  b.insert(b.end(), b.begin(), b.begin() + 3000);
  return b;
}

// Packs `data` as one file and checks that it unpacks to itself; returns the output's hash.
uint64_t packedHashRoundTrip(const Bytes& data, int level, uint32_t dictionary, unsigned threads,
                             const ModuleSettings& modules) {
  MemoryCodecIO io;
  LzEncoder enc(dictionary, io);
  enc.set_threads(threads);
  EXPECT_TRUE(enc.allocate());
  io.set_input(data);
  EXPECT_TRUE(enc.pack_file(level, false, modules));
  enc.finish();
  MemoryCodecIO back;
  back.set_input(io.output());
  LzDecoder dec(back);
  EXPECT_TRUE(dec.init());
  dec.set_dest_size(data.size());
  EXPECT_TRUE(dec.decode_file(29, false));
  EXPECT_TRUE(back.output() == data) << "level " << level + 1 << ": the data does not unpack to itself";
  return fnv1a(io.output());
}

// Expected hashes of LZ alone: [level][dictionary 64 KB, 4 MB].
constexpr uint64_t kPeriodicExpected[LzEncoder::kLevels][2] = {
    {0xD4447EAAF834AAD1ull, 0x195540A412106879ull},
    {0xE8280BED758B3C70ull, 0x807D5C31E032B7B0ull},
    {0x95134303FFEAA7B7ull, 0x6F57C577168B9A67ull},
    {0xC17FF455D1F1CEC6ull, 0x9A9C71E23B370968ull},
    {0x94B35003B4464C5Bull, 0xDD7667AAE87FF2CFull}};

TEST_P(LzOutputPin, PeriodicDataKeepsItsBytesAndRoundTrips) {
  const Bytes data = periodicBytes();
  std::string table;
  for (int level = 0; level < LzEncoder::kLevels; ++level) {
    table += "    {";
    for (int d = 0; d < 2; ++d) {
      const uint32_t dictionary = d == 0 ? 0x10000 : 0x400000;
      const uint64_t h = packedHashRoundTrip(data, level, dictionary, GetParam(), lzAlone());
      EXPECT_EQ(h, kPeriodicExpected[level][d]) << "level " << level + 1 << " dictionary " << dictionary / 1024 << " KB";
      char buf[32];
      std::snprintf(buf, sizeof buf, "0x%016" PRIX64 "ull%s", h, d == 0 ? ", " : "");
      table += buf;
    }
    table += level + 1 < LzEncoder::kLevels ? "},\n" : "}};\n";
  }
  if (HasFailure()) std::printf("Hashes of this build:\n%s", table.c_str());
}

// The same periodic data with the data analysis of each level (its block scores and channel
// estimates take shortcuts on data that repeats itself): levels 3 to 5, 4 MB dictionary.
constexpr uint64_t kPeriodicAnalysedExpected[3] = {0x6F57C577168B9A67ull, 0x3981BA2C98514518ull, 0x716019718738BC9Eull};

TEST_P(LzOutputPin, PeriodicDataThroughTheAnalysisKeepsItsBytes) {
  const Bytes data = periodicBytes();
  for (int level = 2; level < LzEncoder::kLevels; ++level) {
    const uint64_t h = packedHashRoundTrip(data, level, 0x400000, GetParam(), ModuleSettings{});
    EXPECT_EQ(h, kPeriodicAnalysedExpected[level - 2])
        << "level " << level + 1 << ": 0x" << std::hex << std::uppercase << h;
  }
}

// A period from the stream's first byte on: the window's first position counts as no position
// in the chains, so the first links of such data differ from the later ones. A run of one byte,
// a period of 3 and one of 40 bytes, each as LZ and with every chunk forced into PPM blocks and
// the fast mode.
Bytes periodicFromTheStart(uint32_t period) {
  std::mt19937 rng(period);
  Bytes b(period);
  for (auto& x : b) x = period == 1 ? 0 : static_cast<uint8_t>(rng());
  while (b.size() < 150000) b.push_back(b[b.size() - period]);
  for (int i = 0; i < 500; ++i) b.push_back(static_cast<uint8_t>(rng()));
  return b;
}

// Expected hashes: [period 1, 3, 40][levels 1 to 5 with 64 KB and 4 MB, then PPM and the fast mode].
constexpr uint64_t kFromTheStartExpected[3][12] = {
    {0x5E9DC6677D1A784Dull, 0x5E9DC6677D1A784Dull, 0x5E9DC6677D1A784Dull, 0x5E9DC6677D1A784Dull,
     0x6B96CA5AEC9EFDA2ull, 0x7C8D345174B8087Aull, 0x6B96CA5AEC9EFDA2ull, 0x7C8D345174B8087Aull,
     0x6B96CA5AEC9EFDA2ull, 0x7C8D345174B8087Aull, 0xBA87507AE2A51102ull, 0xB175C19DFF73424Cull},
    {0xF188293A6B71EB60ull, 0xF188293A6B71EB60ull, 0xF188293A6B71EB60ull, 0xF188293A6B71EB60ull,
     0x1A53BE1499A438C5ull, 0x8E35F4C262728EADull, 0x1A53BE1499A438C5ull, 0x8E35F4C262728EADull,
     0x1A53BE1499A438C5ull, 0x8E35F4C262728EADull, 0xE3672018370F3CD5ull, 0x1BC8769BFC99D7E4ull},
    {0x3F2BDEADC7B21EB5ull, 0x3F2BDEADC7B21EB5ull, 0x3F2BDEADC7B21EB5ull, 0x3F2BDEADC7B21EB5ull,
     0x649B7EDE8215011Eull, 0x3DCF7F1C5F0788A3ull, 0x649B7EDE8215011Eull, 0x3DCF7F1C5F0788A3ull,
     0x649B7EDE8215011Eull, 0x3DCF7F1C5F0788A3ull, 0x78BDC2E063F85710ull, 0x8271F0A7A5807461ull}};

TEST_P(LzOutputPin, PeriodicDataFromTheFirstByteKeepsItsBytesAndRoundTrips) {
  ModuleSettings ppm = lzAlone(), fast = lzAlone();
  ppm[kModuleText] = {kModeForced, 4, 8};
  fast[kModuleAudio] = {kModeForced, 1, 0};
  const uint32_t periods[3] = {1, 3, 40};
  std::string table;
  for (int c = 0; c < 3; ++c) {
    const Bytes data = periodicFromTheStart(periods[c]);
    uint64_t h[12];
    for (int level = 0; level < LzEncoder::kLevels; ++level)
      for (int d = 0; d < 2; ++d)
        h[2 * level + d] = packedHashRoundTrip(data, level, d == 0 ? 0x10000 : 0x400000, GetParam(), lzAlone());
    h[10] = packedHashRoundTrip(data, 4, 0x400000, GetParam(), ppm);
    h[11] = packedHashRoundTrip(data, 4, 0x400000, GetParam(), fast);
    table += "    {";
    for (int k = 0; k < 12; ++k) {
      EXPECT_EQ(h[k], kFromTheStartExpected[c][k]) << "period " << periods[c] << ", case " << k;
      char buf[32];
      std::snprintf(buf, sizeof buf, "0x%016" PRIX64 "ull%s", h[k], k + 1 < 12 ? ", " : "");
      table += buf;
    }
    table += c < 2 ? "},\n" : "}};\n";
  }
  if (HasFailure()) std::printf("Hashes of this build:\n%s", table.c_str());
}

// The PPM blocks and the fast mode insert the positions of their runs and long matches into
// every table: the same periodic data with every chunk forced into each.
TEST_P(LzOutputPin, PeriodicDataInPpmAndFastModeKeepsItsBytes) {
  const Bytes data = periodicBytes();
  ModuleSettings ppm = lzAlone(), fast = lzAlone();
  ppm[kModuleText] = {kModeForced, 4, 8};
  fast[kModuleAudio] = {kModeForced, 1, 0};
  const struct {
    const char* name;
    const ModuleSettings& modules;
    uint64_t expected;
  } cases[] = {{"PPM", ppm, 0xD34F22E4F776F853ull}, {"fast mode", fast, 0x5C6796434E345522ull}};
  for (const auto& c : cases) {
    const uint64_t h = packedHashRoundTrip(data, 4, 0x400000, GetParam(), c.modules);
    EXPECT_EQ(h, c.expected) << c.name << ": 0x" << std::hex << std::uppercase << h;
  }
}

}  // namespace
}  // namespace zup
