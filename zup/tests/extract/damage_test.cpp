// Damaged archives never test as good: every byte of small archives made by the real program
// is flipped in turn, and the archives are cut at every block boundary; each variant is
// tested in-process with the extraction pipeline. A variant either reports an error (an exit
// code other than 0 and no "All OK") or holds exactly the files of the original.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "zup/archive/archive_reader.h"
#include "zup/archive/block_format.h"
#include "zup/archive/extract.h"
#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/tests/update/update_test_util.h"

namespace zup {
namespace {

namespace fs = std::filesystem;
using test::ArchiveContents;
using test::readArchive;
using test::readFile;
using test::runZup;
using test::TempDir;
using test::writeFile;

constexpr size_t kFlipSpan = 4096;
const char kPassword[] = "damage";

struct Verdict {
  int exitCode = 0;
  bool allOk = false;
};

// Runs `zup t` on `path` in this process, its messages into a memory file.
Verdict testInProcess(const fs::path& path, bool withPassword) {
  static const int devNull = open("/dev/null", O_RDWR);
  const int out = memfd_create("zup_damage_out", 0);
  ConsoleSettings quiet;
  quiet.noPercentage = true;
  configureConsole(quiet);
  setConsoleDescriptors(devNull, out, out);
  resetErrorState();
  // A refused header password ends the run, not the test.
  setBreakEnabled(false);

  CommandLine cl;
  cl.command = "T";
  cl.archiveName = path.string();
  cl.archiveNames.add(cl.archiveName);
  cl.fileArgs.add("*");
  cl.settings.noPercentage = true;
  if (withPassword) cl.settings.password = kPassword;
  runExtraction(cl);

  Verdict verdict;
  verdict.exitCode = exitCode();
  std::string text(static_cast<size_t>(lseek(out, 0, SEEK_END)), '\0');
  (void)pread(out, text.data(), text.size(), 0);
  close(out);
  verdict.allOk = text.find("All OK") != std::string::npos;
  return verdict;
}

// The offsets at which the blocks of an archive start, and its length.
std::vector<uint64_t> blockStarts(const fs::path& path, bool withPassword) {
  CommandLine cl;
  if (withPassword) cl.settings.password = kPassword;
  ArchiveReader reader(&cl);
  std::vector<uint64_t> starts;
  if (!reader.open(path.string()) || !reader.isArchive(false)) return starts;
  starts.push_back(reader.sfxSize + kMarkerSize);
  while (reader.readHeader() != 0) {
    starts.push_back(reader.curBlockPos());
    reader.seekToNext();
  }
  return starts;
}

struct Variant {
  const char* label;
  std::vector<std::string> switches;
};

void PrintTo(const Variant& variant, std::ostream* os) { *os << variant.label; }

class DamageTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    const fs::path src = dir_.path() / "src";
    fs::create_directories(src / "docs");
    writeFile(src / "docs" / "readme.txt", test::makeData(700, 1, true));
    writeFile(src / "notes.txt", test::makeData(400, 2, true));
    writeFile(src / "raw.bin", test::makeData(90, 3, false));
    writeFile(src / "empty", "");
    archive_ = dir_.path() / "arc.zup";
    std::vector<std::string> args = {"a", "-r", "-cfg-"};
    args.insert(args.end(), GetParam().switches.begin(), GetParam().switches.end());
    args.push_back(archive_.string());
    args.push_back("*");
    const auto made = runZup(src, args);
    ASSERT_EQ(made.exitCode, 0) << made.all();
    original_ = readFile(archive_);
    ASSERT_LE(original_.size(), kFlipSpan) << "the archive should be small enough to flip every byte";
    withPassword_ = !GetParam().switches.empty() && GetParam().switches[0].rfind("-hp", 0) == 0;
    expected_ = readArchive(archive_, withPassword_ ? kPassword : "");
    ASSERT_TRUE(expected_.ok);
    ASSERT_EQ(expected_.entries.size(), 5u);
    const Verdict good = testInProcess(archive_, withPassword_);
    ASSERT_EQ(good.exitCode, 0);
    ASSERT_TRUE(good.allOk);
  }

  TempDir dir_;
  fs::path archive_;
  std::string original_;
  bool withPassword_ = false;
  ArchiveContents expected_;
};

TEST_P(DamageTest, EveryFlippedByteIsReportedOrHarmless) {
  const fs::path damaged = dir_.path() / "damaged.zup";
  writeFile(damaged, original_);
  // One byte changed in place and put back: rewriting the whole file each time is slow on
  // some file systems.
  const int fd = open(damaged.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  for (size_t i = 0; i < std::min(original_.size(), kFlipSpan); ++i) {
    const char flipped = static_cast<char>(original_[i] ^ 0xFF);
    ASSERT_EQ(pwrite(fd, &flipped, 1, static_cast<off_t>(i)), 1);
    const Verdict v = testInProcess(damaged, withPassword_);
    EXPECT_EQ(v.exitCode == 0, v.allOk) << "byte " << i;
    if (v.exitCode == 0 || v.allOk) {
      const ArchiveContents got = readArchive(damaged, withPassword_ ? kPassword : "");
      EXPECT_TRUE(got.ok && got.entries == expected_.entries) << "byte " << i << " changed the files unnoticed";
    }
    ASSERT_EQ(pwrite(fd, &original_[i], 1, static_cast<off_t>(i)), 1);
  }
  close(fd);
}

TEST_P(DamageTest, EveryCutAtABlockBoundaryIsReported) {
  const std::vector<uint64_t> starts = blockStarts(archive_, withPassword_);
  // The main header, five entries and the end block.
  ASSERT_GE(starts.size(), 7u);
  const fs::path cut = dir_.path() / "cut.zup";
  for (const uint64_t at : starts) {
    writeFile(cut, original_.substr(0, at));
    const Verdict v = testInProcess(cut, withPassword_);
    EXPECT_NE(v.exitCode, 0) << "cut at " << at;
    EXPECT_FALSE(v.allOk) << "cut at " << at;
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, DamageTest,
                         ::testing::Values(Variant{"stored", {"-m0"}}, Variant{"lz", {"-m3"}},
                                           Variant{"solid", {"-m3", "-s"}},
                                           Variant{"encrypted_headers", {"-hpdamage", "-m3"}}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zup
