// The packing percentage through the real program: the run's share packed so far after every
// read, printed only when it changes, erased before " OK", the same on one thread or four
// (also for a file that outgrows a worker's buffer), and absent with -idp.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zup/tests/update/update_test_util.h"

namespace zup::test {
namespace {

// The figures printed as "\b\b\b\b%3d%%", in order.
std::vector<int> percentages(const std::string& out) {
  std::vector<int> figures;
  for (size_t at = out.find("\b\b\b\b"); at != std::string::npos; at = out.find("\b\b\b\b", at + 4)) {
    if (at + 8 > out.size() || out[at + 7] != '%' || out[at + 4] == '\b') continue;
    figures.push_back(std::stoi(out.substr(at + 4, 3)));
  }
  return figures;
}

TEST(PackingPercentage, SameFiguresOnEveryThreadCount) {
  TempDir dir;
  const fs::path& root = dir.path();
  fs::create_directories(root / "p");
  writeFile(root / "p" / "small", "tiny");
  writeFile(root / "p" / "text", makeData(900000, 1, true));
  writeFile(root / "p" / "noise", makeData(3000000, 2, false));  // outgrows a worker's 1 MB buffer
  writeFile(root / "p" / "more", makeData(400000, 3, true));

  std::string single;
  for (const char* threads : {"-mt1", "-mt4"}) {
    SCOPED_TRACE(threads);
    fs::remove(root / "arc.zup");
    const RunResult r = runZup(root, {"a", "-md64", threads, "arc", "p"});
    ASSERT_EQ(r.exitCode, 0) << r.all();
    const std::vector<int> figures = percentages(r.out);
    ASSERT_FALSE(figures.empty()) << r.out;
    EXPECT_EQ(figures.back(), 100);
    for (size_t i = 1; i < figures.size(); ++i) EXPECT_LE(figures[i - 1], figures[i]) << i;
    // Only changes are printed, except that each file shows its first figure.
    size_t repeats = 0;
    for (size_t i = 1; i < figures.size(); ++i) repeats += figures[i - 1] == figures[i];
    EXPECT_LE(repeats, 4u);
    EXPECT_NE(r.out.find("%\b\b\b\b\b  OK"), std::string::npos) << "the figure is not erased before OK";
    if (single.empty()) single = r.out;
    EXPECT_EQ(r.out, single) << "the messages depend on the thread count";
  }

  fs::remove(root / "arc.zup");
  const RunResult quiet = runZup(root, {"a", "-idp", "-mt4", "arc", "p"});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.all();
  EXPECT_TRUE(percentages(quiet.out).empty()) << quiet.out;
  EXPECT_EQ(quiet.out.find('%'), std::string::npos);
}

}  // namespace
}  // namespace zup::test
