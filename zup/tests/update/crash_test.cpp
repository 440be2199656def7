// Bounded loops that kill zup with SIGKILL at moments spread over a whole run: afterwards the
// archive's name holds, byte for byte, the old archive (or none, for a new one) or the new
// one, it lists, and no interim file is left beside the archive or in the current directory.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "zup/tests/update/update_test_util.h"

namespace zup::test {
namespace {

constexpr int kRounds = 12;

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

long timedRun(const fs::path& cwd, const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(runZup(cwd, args).exitCode, 0);
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

// d/text (3 MB of text), d/noise (1 MB) and d/small under `root`.
void makeTree(const fs::path& root, uint32_t seed) {
  fs::create_directories(root / "d");
  writeFile(root / "d" / "text", makeData(3 * 1024 * 1024, seed, true));
  writeFile(root / "d" / "noise", makeData(1024 * 1024, seed + 1, false));
  writeFile(root / "d" / "small", "small");
  for (const char* name : {"d/text", "d/noise", "d/small", "d"}) setMtime(root / name, 1600000000 + seed, 0);
}

TEST(UpdateCrash, ArchiveIsAlwaysTheOldOrTheNewOne) {
  TempDir dir;
  const fs::path& root = dir.path();
  fs::create_directories(root / "work");
  const fs::path work = root / "work";
  makeTree(root, 11);
  ASSERT_EQ(runZup(root, {"a", "-m5", "arc", "d"}).exitCode, 0);
  const std::string oldBytes = readFile(root / "arc.zup");

  makeTree(root, 13);
  writeFile(root / "ref.zup", oldBytes);
  const long micros = timedRun(root, {"u", "-m5", "ref", "d"});
  const std::string newBytes = readFile(root / "ref.zup");
  ASSERT_NE(oldBytes, newBytes);
  fs::remove(root / "ref.zup");
  const std::set<std::string> before = namesIn(root);

  int sawOld = 0, sawNew = 0;
  for (int i = 0; i < kRounds; ++i) {
    writeFile(root / "arc.zup", oldBytes);
    // From the start of the run to a little past its usual end; every other run with -w.
    const long delay = micros * i / (kRounds - 2);
    std::vector<std::string> args = {"u", "-m5", "arc", "d"};
    if (i % 2 == 1) args.insert(args.begin() + 1, "-w" + work.string());
    (void)runZup(root, args, {}, delay);
    const std::string now = readFile(root / "arc.zup");
    const bool isOld = now == oldBytes, isNew = now == newBytes;
    EXPECT_TRUE(isOld || isNew) << "killed after " << delay << " us: " << now.size() << " bytes";
    sawOld += isOld;
    sawNew += isNew;
    EXPECT_EQ(namesIn(root), before) << "killed after " << delay << " us";
    EXPECT_TRUE(fs::is_empty(work)) << "killed after " << delay << " us";
    const RunResult listed = runZup(root, {"l", "arc"});
    EXPECT_EQ(listed.exitCode, 0) << listed.all();
  }
  // On a busy machine the kills may all land early; the same run left alone ends new.
  EXPECT_GT(sawOld, 0);
  writeFile(root / "arc.zup", oldBytes);
  ASSERT_EQ(runZup(root, {"u", "-m5", "arc", "d"}).exitCode, 0);
  EXPECT_TRUE(readFile(root / "arc.zup") == newBytes);
  RecordProperty("killed_runs_that_ended_new", sawNew);
}

// A new archive made by a or m: killed, the archive's name holds nothing or the whole
// archive, and m has deleted no source before the archive was complete.
TEST(UpdateCrash, NewArchiveIsNeverPartial) {
  TempDir dir;
  const fs::path& root = dir.path();
  makeTree(root, 21);
  const long micros = timedRun(root, {"a", "-m5", "ref", "d"});
  const std::string complete = readFile(root / "ref.zup");
  fs::remove(root / "ref.zup");
  const std::set<std::string> before = namesIn(root);

  for (const char* command : {"a", "m"}) {
    for (int i = 0; i < kRounds; ++i) {
      fs::remove(root / "arc.zup");
      makeTree(root, 21);
      const long delay = micros * i / (kRounds - 2);
      (void)runZup(root, {command, "-m5", "arc", "d"}, {}, delay);
      std::set<std::string> now = namesIn(root);
      const bool made = now.erase("arc.zup") == 1;
      if (made) {
        EXPECT_EQ(readFile(root / "arc.zup"), complete) << command << " killed after " << delay << " us";
      } else {
        EXPECT_TRUE(fs::exists(root / "d" / "text")) << command << " deleted a source without an archive";
      }
      now.insert("d");
      EXPECT_EQ(now, before) << command << " killed after " << delay << " us";
    }
  }
}

}  // namespace
}  // namespace zup::test
