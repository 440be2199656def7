// What Linux trees hold beyond contents, modes and times: names that are bytes (not valid
// UTF-8, or holding a backslash), owners and groups, sparse files. zup a, then zup l and
// zup x, as the real program.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "zup/tests/update/update_test_util.h"

namespace zup::test {
namespace {

TEST(LinuxRoundTrip, NamesThatAreBytesComeBackExactly) {
  TempDir dir;
  const fs::path src = dir.path() / "src";
  // Invalid UTF-8 in a directory and a file name, a lone continuation byte, an encoded
  // surrogate, a name that is valid UTF-8 beside them, and backslashes inside names.
  const std::vector<std::string> names = {
      "caf\xE9.txt", "dir\xFF/inner\x80.bin", "\xED\xB2\x80surrogate", "na\xC3\xAFve.txt",
      "back\\slash.txt", "two\\\\back\\", "dir\xFF/mixed\xE9\\x.txt"};
  for (const std::string& name : names) {
    fs::create_directories((src / name).parent_path());
    writeFile(src / name, "data of " + name);
  }
  const Tree original = readTree(src);

  const RunResult added = runZup(dir.path(), {"a", "-r", "arc.zup", "src/*"});
  // Each name with a backslash is stored with a warning that says how.
  EXPECT_EQ(added.exitCode, 1) << added.all();
  size_t warnings = 0;
  for (size_t at = added.err.find("stored as U+DC5C"); at != std::string::npos;
       at = added.err.find("stored as U+DC5C", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 3u) << added.err;
  EXPECT_EQ(added.all().find("Cannot open"), std::string::npos) << added.all();

  // The listing shows the bytes that are not UTF-8 escaped and backslashes as they are.
  const RunResult listed = runZup(dir.path(), {"vb", "arc.zup"});
  EXPECT_EQ(listed.exitCode, 0) << listed.all();
  for (const char* shown : {"src/caf\\xE9.txt", "src/dir\\xFF/inner\\x80.bin", "src/\\xED\\xB2\\x80surrogate",
                            "src/na\xC3\xAFve.txt", "src/back\\slash.txt", "src/two\\\\back\\"})
    EXPECT_NE(listed.out.find(std::string(shown) + "\n"), std::string::npos) << shown << "\n" << listed.out;

  const RunResult extracted = runZup(dir.path(), {"x", "arc.zup", "out/"});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.all();
  EXPECT_EQ(readTree(dir.path() / "out" / "src"), original);

  // Updating finds the entries again under the same names: nothing is added twice.
  const RunResult updated = runZup(dir.path(), {"u", "-r", "arc.zup", "src/*"});
  EXPECT_EQ(updated.out.find("Adding"), std::string::npos) << updated.all();
}

// True when both files hold the same bytes, read in pieces (they may be large).
bool sameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
  }
  return fa.eof() && fb.eof();
}

TEST(LinuxRoundTrip, SparseFilesStaySparse) {
  TempDir dir;
  const fs::path src = dir.path() / "src";
  fs::create_directories(src);
  constexpr uint64_t kSize = uint64_t{2} << 30;
  // A hole, a data region in the middle (not on a block boundary), a hole up to the end.
  const fs::path big = src / "sparse.img";
  {
    std::ofstream out(big, std::ios::binary);
    out.seekp(1000000007);
    out << makeData(300000, 7, false);
  }
  fs::resize_file(big, kSize);
  // And a small file whose zeros end it: its size must be set after the last hole.
  writeFile(src / "tail-zeros", "head" + std::string(200000, '\0'));

  // Stored keeps the packing quick; the extraction path is the same for every method.
  const RunResult added = runZup(dir.path(), {"a", "-m0", "-r", "arc.zup", "src/*"});
  ASSERT_EQ(added.exitCode, 0) << added.all();
  const RunResult extracted = runZup(dir.path(), {"x", "-inul", "arc.zup", "out/"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.all();
  fs::remove(dir.path() / "arc.zup");

  const fs::path back = dir.path() / "out" / "src" / "sparse.img";
  struct stat st {};
  ASSERT_EQ(stat(back.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), kSize);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, kSize / 100) << "blocks on disk";
  EXPECT_TRUE(sameBytes(big, back));
  EXPECT_EQ(readFile(dir.path() / "out" / "src" / "tail-zeros"), readFile(src / "tail-zeros"));
}

}  // namespace
}  // namespace zup::test
