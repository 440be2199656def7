// Archives with entries of the older method generations, run through the real program: x, e,
// t, p and the listing over non-solid and solid streams mixed with current entries, the solid
// skip mode, and damaged or cut packed data.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zup/tests/codec_legacy/legacy15_encoder.h"
#include "zup/tests/codec_legacy/legacy20_encoder.h"
#include "zup/tests/codec_legacy/legacy_test_data.h"
#include "zup/tests/extract/packed_archive.h"
#include "zup/tests/update/update_test_util.h"

namespace zup {
namespace {

namespace fs = std::filesystem;
using testkit::PackedEntry;
using Bytes = std::vector<uint8_t>;

struct Source {
  std::string name;
  Bytes data;
  int version;       // 15, 20, 26, or 29 for the current encoder, 0 stored
  int channels = 0;  // second generation: audio channels
};

std::string asString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Packs the sources into archive entries: each older generation's consecutive entries form
// one stream when `solid`.
std::vector<PackedEntry> entries(const std::vector<Source>& sources, bool solid) {
  std::vector<PackedEntry> out;
  test::Legacy15Encoder v15;
  bool v15_started = false;
  for (size_t i = 0; i < sources.size();) {
    const Source& s = sources[i];
    PackedEntry e;
    e.name = s.name;
    e.data = asString(s.data);
    if (s.version == 15) {
      e.rawPacked = v15.packFile(s.data, solid && v15_started);
      e.unpVer = 15;
      if (solid && v15_started) e.options.flags = FF_SOLID;
      v15_started = true;
      out.push_back(e);
      ++i;
      continue;
    }
    if (s.version == 20 || s.version == 26) {
      // The run of second-generation sources.
      size_t j = i;
      std::vector<test::Legacy20File> files;
      while (j < sources.size() && (sources[j].version == 20 || sources[j].version == 26)) {
        files.push_back({sources[j].data, sources[j].channels});
        ++j;
      }
      const std::vector<Bytes> packed = test::packLegacy20(files, solid, {.block_symbols = 30000});
      for (size_t k = i; k < j; ++k) {
        PackedEntry p;
        p.name = sources[k].name;
        p.data = asString(sources[k].data);
        p.rawPacked = packed[k - i];
        p.unpVer = static_cast<uint8_t>(sources[k].version);
        if (solid && k > i) p.options.flags = FF_SOLID;
        out.push_back(p);
      }
      i = j;
      continue;
    }
    e.lz = s.version == 29;
    out.push_back(e);
    ++i;
  }
  return out;
}

class LegacyArchiveTest : public ::testing::Test {
 protected:
  test::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin() + 1, "-cfg-");
    return test::runZup(dir_.path(), args);
  }
  void write(const std::string& name, const Bytes& bytes) {
    test::writeFile(dir_.path() / name, asString(bytes));
  }
  std::string read(const std::string& name) { return test::readFile(dir_.path() / name); }

  test::TempDir dir_;
};

// Each generation's entries stay together, so that in a solid archive every stream's files
// follow one another as a real archive stores them.
std::vector<Source> mixedSources() {
  return {
      {"old15a.txt", test::legacyText(120000, 1), 15},
      {"old15b.bin", test::legacyBinary(90000, 2, 0xFFFF), 15},
      {"runs15.bin", Bytes(30000, 0x55), 15},
      {"new1.txt", test::legacyText(40000, 3), 29},
      {"new2.txt", test::legacyText(60000, 9), 29},
      {"stored.txt", test::legacyText(500, 8), 0},
      {"old20a.txt", test::legacyText(100000, 4), 20},
      {"wave20.raw", test::legacyAudio(30000, 2, 5), 20, 4},
      {"old26.bin", test::legacyBinary(150000, 6, 0xFFFFF), 26},
      {"mono26.raw", test::legacyAudio(40000, 1, 7), 26, 2},
      {"empty20.txt", Bytes(), 20},
  };
}

TEST_F(LegacyArchiveTest, ExtractTestPrintAndListNonSolidAndSolid) {
  const std::vector<Source> sources = mixedSources();
  for (const bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "solid" : "non-solid");
    const std::string arc = solid ? "solid.zup" : "plain.zup";
    write(arc, testkit::buildPackedArchive(entries(sources, solid), solid ? ARCF_SOLID : 0));

    test::RunResult r = run({"t", arc});
    EXPECT_EQ(r.exitCode, 0) << r.all();
    EXPECT_NE(r.out.find("All OK"), std::string::npos) << r.all();

    const std::string out = solid ? "s/" : "p/";
    r = run({"x", arc, out});
    EXPECT_EQ(r.exitCode, 0) << r.all();
    for (const Source& s : sources) EXPECT_TRUE(read(out + s.name) == asString(s.data)) << s.name;

    // One late file of each stream alone: the files before it are decoded and skipped.
    const std::string one = out + "one/";
    r = run({"e", arc, one, "runs15.bin", "mono26.raw"});
    EXPECT_EQ(r.exitCode, 0) << r.all();
    EXPECT_TRUE(read(one + "runs15.bin") == asString(sources[2].data));
    EXPECT_TRUE(read(one + "mono26.raw") == asString(sources[9].data));
    EXPECT_FALSE(fs::exists(dir_.path() / one / "old15a.txt"));

    r = run({"p", "-inul", arc, "wave20.raw"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out == asString(sources[7].data));

    r = run({"lt", arc});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* version : {" 1.5", " 2.0", " 2.6", " 2.9"})
      EXPECT_NE(r.out.find(version), std::string::npos) << version;
  }
}

// Damaged or cut packed data of an older entry ends that file with a CRC error; the others
// are still extracted.
TEST_F(LegacyArchiveTest, DamagedAndCutStreamsGiveCrcErrors) {
  const Bytes text = test::legacyText(80000, 10);
  for (const int version : {15, 20}) {
    for (const bool cut : {false, true}) {
      SCOPED_TRACE(std::to_string(version) + (cut ? " cut" : " damaged"));
      std::vector<PackedEntry> list = entries({{"bad.txt", text, version}, {"good.txt", text, 29}}, false);
      Bytes& packed = list[0].rawPacked;
      if (cut) {
        packed.resize(packed.size() / 3);
      } else {
        for (size_t i = packed.size() / 4; i < packed.size(); i += 501) packed[i] ^= 0x81;
      }
      write("bad.zup", testkit::buildPackedArchive(list));
      test::RunResult r = run({"t", "bad.zup"});
      EXPECT_EQ(r.exitCode, 3) << r.all();
      EXPECT_NE(r.all().find("bad.txt"), std::string::npos) << r.all();
      r = run({"x", "-o+", "bad.zup"});
      EXPECT_EQ(r.exitCode, 3) << r.all();
      EXPECT_TRUE(read("good.txt") == asString(text));
    }
  }
}

// Adding to a solid archive packs the whole stream again: the older entries are decoded and
// come back in the current format with the same bytes.
TEST_F(LegacyArchiveTest, AddingToASolidArchiveRepacksOlderEntries) {
  std::vector<Source> sources = mixedSources();
  write("solid.zup", testkit::buildPackedArchive(entries(sources, true), ARCF_SOLID));
  test::writeFile(dir_.path() / "added.txt", "added");
  test::RunResult r = run({"a", "solid.zup", "added.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.all();
  r = run({"lt", "solid.zup"});
  for (const char* packed : {"m3g 1.5", "m3g 2.0", "m3g 2.6"})
    EXPECT_EQ(r.out.find(packed), std::string::npos) << r.out;
  r = run({"x", "solid.zup", "out/"});
  EXPECT_EQ(r.exitCode, 0) << r.all();
  for (const Source& s : sources) EXPECT_TRUE(read("out/" + s.name) == asString(s.data)) << s.name;
  EXPECT_EQ(read("out/added.txt"), "added");
}

}  // namespace
}  // namespace zup
