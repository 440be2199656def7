// Self-extracting archives: the conversions s, s<module> and s- through the real program, and
// the module default.sfx end to end: made by zup a -sfx, run in a clean directory and with a
// target directory, compared with the source tree; damaged, it fails with a CRC error.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "zup/archive/archive_reader.h"
#include "zup/archive/block_format.h"
#include "zup/tests/archive/archive_builder.h"
#include "zup/tests/update/update_test_util.h"

namespace zup::test {
namespace {

fs::path modulePath() { return zupProgram().parent_path() / "default.sfx"; }

bool executable(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

// Runs a self-extracting archive as a program in `cwd`.
RunResult runSfx(const fs::path& cwd, const fs::path& program, const std::vector<std::string>& args,
                 const std::string& input = {}) {
  RunOptions options;
  options.input = input;
  options.program = program.string();
  options.newSession = true;
  return runZup(cwd, args, options);
}

// A tree with modes, a link, a Unicode name and a file that goes in encrypted.
void sourceTree(const fs::path& root) {
  fs::create_directories(root / "src/sub");
  writeFile(root / "src/a.txt", makeData(150000, 3, true));
  writeFile(root / "src/sub/ünï ωμέγα.txt", "unicode name");
  writeFile(root / "src/run.sh", "#!/bin/sh\necho hi\n");
  fs::permissions(root / "src/run.sh", fs::perms(0755));
  writeFile(root / "src/secret", "only for the password");
  fs::permissions(root / "src/secret", fs::perms(0600));
  fs::permissions(root / "src/sub", fs::perms(0750));
  fs::create_symlink("a.txt", root / "src/link");
}

Tree withoutTimes(Tree tree) {
  for (auto& [name, entry] : tree) entry.mtime100ns = 0;
  return tree;
}

class SfxModule : public ::testing::Test {
 protected:
  void SetUp() override {
    sourceTree(dir.path());
    ASSERT_EQ(runZup(dir.path(), {"a", "-sfx", "arc", "src/a.txt", "src/sub", "src/run.sh", "src/link"}).exitCode, 0);
    ASSERT_EQ(runZup(dir.path(), {"a", "-psecret", "arc.exe", "src/secret"}).exitCode, 0);
    ASSERT_EQ(runZup(dir.path(), {"c", "arc.exe"}, "Unpacks itself").exitCode, 0);
    source = withoutTimes(readTree(dir.path() / "src"));
  }
  TempDir dir;
  Tree source;
};

TEST_F(SfxModule, IsSmallEnoughForTheMarkerSearch) {
  // An archive is found behind a module only within the first 262135 bytes.
  EXPECT_LT(fs::file_size(modulePath()), 262135u);
  EXPECT_TRUE(executable(dir.path() / "arc.exe"));
}

TEST_F(SfxModule, ExtractsIntoTheCurrentDirectoryAndIntoATarget) {
  const fs::path clean = dir.path() / "clean";
  fs::create_directories(clean);
  const RunResult here = runSfx(clean, dir.path() / "arc.exe", {}, "secret\n");
  EXPECT_EQ(here.exitCode, 0) << here.all();
  EXPECT_NE(here.all().find("Unpacks itself"), std::string::npos) << here.all();
  EXPECT_NE(here.all().find("Extracting from arc.exe"), std::string::npos) << here.all();
  EXPECT_EQ(withoutTimes(readTree(clean / "src")), source);

  const RunResult there = runSfx(dir.path(), dir.path() / "arc.exe", {"-psecret", "target"});
  EXPECT_EQ(there.exitCode, 0) << there.all();
  EXPECT_EQ(withoutTimes(readTree(dir.path() / "target/src")), source);

  // A second run asks before overwriting; the end of input keeps the files.
  const RunResult again = runSfx(clean, dir.path() / "arc.exe", {"-psecret"});
  EXPECT_EQ(again.exitCode, 1) << again.all();
  EXPECT_NE(again.all().find("already exists. Overwrite it ?"), std::string::npos);
}

TEST_F(SfxModule, ListsTestsAndHelps) {
  const RunResult list = runSfx(dir.path(), dir.path() / "arc.exe", {"-l"});
  EXPECT_EQ(list.exitCode, 0) << list.all();
  EXPECT_NE(list.all().find("SFX Archive arc.exe"), std::string::npos) << list.all();
  EXPECT_NE(list.all().find("ωμέγα"), std::string::npos);
  const RunResult test = runSfx(dir.path(), dir.path() / "arc.exe", {"-t", "-psecret"});
  EXPECT_EQ(test.exitCode, 0) << test.all();
  EXPECT_NE(test.all().find("All OK"), std::string::npos);
  const RunResult help = runSfx(dir.path(), dir.path() / "arc.exe", {"-h"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.all().find("-l         list the archive"), std::string::npos);
}

TEST_F(SfxModule, DamagedDataFailsWithACrcError) {
  std::string bytes = readFile(dir.path() / "arc.exe");
  const size_t module = fs::file_size(modulePath());
  bytes[module + (bytes.size() - module) / 2] ^= 0x55;
  writeFile(dir.path() / "bad.exe", bytes);
  fs::permissions(dir.path() / "bad.exe", fs::perms(0755));
  fs::create_directories(dir.path() / "out");
  const RunResult run = runSfx(dir.path() / "out", dir.path() / "bad.exe", {"-psecret"});
  EXPECT_EQ(run.exitCode, 3) << run.all();
  EXPECT_NE(run.all().find("CRC failed"), std::string::npos) << run.all();
}

TEST_F(SfxModule, RemovingTheModuleGivesAPlainArchive) {
  const RunResult removed = runZup(dir.path(), {"s-", "arc.exe"});
  EXPECT_EQ(removed.exitCode, 0) << removed.all();
  EXPECT_NE(removed.all().find("Removing SFX module"), std::string::npos);
  EXPECT_NE(removed.all().find("Converting arc.exe OK"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir.path() / "arc.exe"));
  const std::string plain = readFile(dir.path() / "arc.zup");
  ASSERT_GE(plain.size(), kMarkerSize);
  EXPECT_EQ(plain.compare(0, kMarkerSize, reinterpret_cast<const char*>(kMarker), kMarkerSize), 0);
  EXPECT_FALSE(executable(dir.path() / "arc.zup"));
  EXPECT_EQ(runZup(dir.path(), {"t", "-psecret", "arc.zup"}).exitCode, 0);
}

// s, s<module> and s- on archives with and without a module.
TEST(ConvertSfx, ConvertsReplacesAndRemoves) {
  TempDir dir;
  writeFile(dir.path() / "f.txt", "some text");
  // A module whose bytes hold the marker, as a real program's do: the archive behind it is
  // still found.
  std::string module(5000, 'M');
  module.replace(100, kMarkerSize, reinterpret_cast<const char*>(kMarker), kMarkerSize);
  writeFile(dir.path() / "mod.sfx", module);
  writeFile(dir.path() / "other.sfx", std::string(3000, 'O'));
  ASSERT_EQ(runZup(dir.path(), {"a", "arc", "f.txt"}).exitCode, 0);
  const std::string plain = readFile(dir.path() / "arc.zup");

  const RunResult notSfx = runZup(dir.path(), {"s-", "arc.zup"});
  EXPECT_NE(notSfx.all().find("arc.zup is not SFX archive"), std::string::npos);
  EXPECT_EQ(readFile(dir.path() / "arc.zup"), plain);

  const RunResult made = runZup(dir.path(), {"s./mod.sfx", "arc.zup"});
  EXPECT_EQ(made.exitCode, 0) << made.all();
  EXPECT_NE(made.all().find("Convert archives to SFX"), std::string::npos);
  EXPECT_EQ(readFile(dir.path() / "arc.zup"), plain);  // the source stays
  EXPECT_EQ(readFile(dir.path() / "arc.exe").substr(0, module.size()), module);
  EXPECT_TRUE(executable(dir.path() / "arc.exe"));
  EXPECT_EQ(runZup(dir.path(), {"t", "arc.exe"}).exitCode, 0);

  // An archive that has a module gets the new one in place, under its own name.
  const RunResult replaced = runZup(dir.path(), {"s./other.sfx", "arc.exe"});
  EXPECT_EQ(replaced.exitCode, 0) << replaced.all();
  const std::string now = readFile(dir.path() / "arc.exe");
  EXPECT_EQ(now.substr(0, 3000), std::string(3000, 'O'));
  EXPECT_EQ(now.substr(3000, kMarkerSize), std::string(reinterpret_cast<const char*>(kMarker), kMarkerSize));
  EXPECT_TRUE(executable(dir.path() / "arc.exe"));
  EXPECT_TRUE(interimFiles(dir.path()).empty());
}

TEST(ConvertSfx, AnEntryTheModuleCannotUnpackStopsWithNoOutput) {
  TempDir dir;
  testkit::ArchiveBuilder builder;
  builder.addFile("plain.txt", "stored data");
  FileHeaderRec head = testkit::storedFileHeader("old.txt", "older method");
  head.UnpVer = 20;  // packed by an older generation than the module reads
  head.Method = 0x33;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(encodeFileHeader(head, TimeModes{}, bytes));
  builder.addHeader(bytes, "older method");
  builder.addEnd();
  ASSERT_TRUE(builder.writeTo((dir.path() / "old.zup").string()));
  const RunResult run = runZup(dir.path(), {"s", "old.zup"});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.all().find("ERROR: default SFX module does not support ZUP 2.0 archives"), std::string::npos)
      << run.all();
  EXPECT_FALSE(fs::exists(dir.path() / "old.exe"));
  EXPECT_TRUE(interimFiles(dir.path()).empty());
}

// The end block of the archive at `path`: its flags, or -1 when there is none.
int endFlags(const fs::path& path) {
  ArchiveReader reader;
  if (!reader.open(path.string()) || !reader.isArchive(false)) return -1;
  while (reader.readHeader() != 0) {
    if (reader.curHeaderType() == EndHead) return reader.endHead().Flags;
    reader.seekToNext();
  }
  return -1;
}

// The first volume of a set: every command that rewrites it keeps the end block's flag that
// sends readers on to the next volume, or the set would end there.
TEST(EditedVolume, KeepsTheNextVolumeFlag) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
      {{"c", "vol.zup"}, "comment"}, {{"rn", "vol.zup", "a.txt", "b.txt"}, ""}, {{"s./mod.sfx", "vol.zup"}, ""}};
  for (const auto& [args, input] : commands) {
    TempDir dir;
    writeFile(dir.path() / "mod.sfx", std::string(2000, 'M'));
    testkit::ArchiveBuilder builder(ARCF_VOLUME | ARCF_FIRSTVOL | ARCF_NEWNAMES);
    builder.addFile("a.txt", "first part");
    builder.addEnd(EF_NEXT_VOLUME);
    ASSERT_TRUE(builder.writeTo((dir.path() / "vol.zup").string()));
    const RunResult run = runZup(dir.path(), args, input);
    EXPECT_EQ(run.exitCode, 0) << args[0] << run.all();
    const fs::path result = dir.path() / (args[0][0] == 's' ? "vol.exe" : "vol.zup");
    EXPECT_EQ(endFlags(result) & EF_NEXT_VOLUME, EF_NEXT_VOLUME) << args[0];
  }
}

}  // namespace
}  // namespace zup::test
