// A bounded loop that kills `zup u` with SIGKILL at moments spread over the whole update of a
// few-MB archive: afterwards the archive's name holds, byte for byte, either the old archive or
// the new one, and it lists.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "zup/tests/update/update_test_util.h"

namespace zup::test {
namespace {

TEST(UpdateCrash, ArchiveIsAlwaysTheOldOrTheNewOne) {
  TempDir dir;
  const fs::path& root = dir.path();
  fs::create_directories(root / "d");
  writeFile(root / "d" / "text", makeData(3 * 1024 * 1024, 11, true));
  writeFile(root / "d" / "noise", makeData(1024 * 1024, 12, false));
  writeFile(root / "d" / "small", "small");
  setMtime(root / "d" / "text", 1600000000, 0);
  ASSERT_EQ(runZup(root, {"a", "-m5", "arc", "d"}).exitCode, 0);
  const std::string oldBytes = readFile(root / "arc.zup");

  writeFile(root / "d" / "text", makeData(3 * 1024 * 1024, 13, true));
  setMtime(root / "d" / "text", 1600000100, 0);
  writeFile(root / "ref.zup", oldBytes);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(runZup(root, {"u", "-m5", "ref", "d"}).exitCode, 0);
  const long micros = static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  const std::string newBytes = readFile(root / "ref.zup");
  ASSERT_NE(oldBytes, newBytes);

  constexpr int kRounds = 12;
  int sawOld = 0, sawNew = 0;
  for (int i = 0; i < kRounds; ++i) {
    writeFile(root / "arc.zup", oldBytes);
    for (const std::string& stray : interimFiles(root)) fs::remove(root / stray);
    // From the start of the run to a little past its usual end.
    const long delay = micros * i / (kRounds - 2);
    (void)runZup(root, {"u", "-m5", "arc", "d"}, {}, delay);
    const std::string now = readFile(root / "arc.zup");
    const bool isOld = now == oldBytes, isNew = now == newBytes;
    EXPECT_TRUE(isOld || isNew) << "killed after " << delay << " us: " << now.size() << " bytes";
    sawOld += isOld;
    sawNew += isNew;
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

}  // namespace
}  // namespace zup::test
