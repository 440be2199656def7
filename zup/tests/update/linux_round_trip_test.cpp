// What Linux trees hold beyond contents, modes and times: names that are bytes (not valid
// UTF-8, or holding a backslash), owners and groups, sparse files. zup a, then zup l and
// zup x, as the real program.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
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

// A pipe is skipped with a warning that names it on one line, whatever its name holds.
TEST(LinuxRoundTrip, SkippedPipeIsNamedOnOneLine) {
  TempDir dir;
  fs::create_directories(dir.path() / "src");
  ASSERT_EQ(mkfifo((dir.path() / "src" / "pi\npe\x1b[2J").c_str(), 0644), 0);
  writeFile(dir.path() / "src" / "file", "data");
  const RunResult added = runZup(dir.path(), {"a", "-r", "arc.zup", "src"});
  EXPECT_EQ(added.exitCode, 1) << added.all();
  EXPECT_NE(added.err.find("WARNING: src/pi\\x0Ape\\x1B[2J is not a file, a directory or a symbolic link: skipped"),
            std::string::npos)
      << added.err;
  EXPECT_EQ(added.all().find('\x1b'), std::string::npos);
}

// A name that the archive's readers would cut is refused, not stored cut; so is one that only the
// archive path switch makes too long. Names up to the limit come back whole.
TEST(LinuxRoundTrip, NamesLongerThanAHeaderKeepsAreRefused) {
  TempDir dir;
  const std::string part(250, 'd');
  const std::string deep = "src/" + part + "/" + part + "/" + part + "/" + part.substr(0, 200);
  const std::string fits = deep + "/" + std::string(1023 - deep.size() - 1, 'f');
  const std::string cut = deep + "/" + std::string(1023 - deep.size(), 'g');
  fs::create_directories(dir.path() / deep);
  writeFile(dir.path() / fits, "fits");
  writeFile(dir.path() / cut, "one byte too many");
  struct Case {
    std::vector<std::string> add;
    std::vector<std::string> refused;
  };
  const std::vector<Case> cases = {
      {{"a", "-r", "arc.zup", "src"}, {"g"}},
      {{"a", "-r", "-apxy", "arc.zup", "src"}, {"g", "f"}},
  };
  for (const Case& c : cases) {
    fs::remove(dir.path() / "arc.zup");
    fs::remove_all(dir.path() / "out");
    const RunResult added = runZup(dir.path(), c.add);
    EXPECT_EQ(added.exitCode, 1) << added.all();
    size_t refusals = 0;
    for (size_t at = added.err.find("Path too long"); at != std::string::npos;
         at = added.err.find("Path too long", at + 1))
      ++refusals;
    EXPECT_EQ(refusals, c.refused.size()) << added.err;
    const RunResult extracted = runZup(dir.path(), {"x", "arc.zup", "out/"});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.all();
    const std::string prefix = c.add[2] == "-apxy" ? "out/xy/" : "out/";
    const bool fitsKept = c.refused.size() == 1;
    EXPECT_EQ(fs::exists(dir.path() / (prefix + fits)), fitsKept);
    if (fitsKept) {
      EXPECT_EQ(readFile(dir.path() / (prefix + fits)), "fits");
    }
    for (const auto& e : fs::recursive_directory_iterator(dir.path() / "out"))
      EXPECT_FALSE(e.is_regular_file() && readFile(e.path()) == "one byte too many") << e.path();
  }
}

struct Owner {
  uid_t uid;
  gid_t gid;
  bool operator==(const Owner&) const = default;
};

std::map<std::string, Owner> ownersBelow(const fs::path& root) {
  std::map<std::string, Owner> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    if (lstat(entry.path().c_str(), &st) == 0)
      out[fs::relative(entry.path(), root).string()] = Owner{st.st_uid, st.st_gid};
  }
  return out;
}

TEST(LinuxRoundTrip, OwnersAndGroupsWithOw) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  TempDir dir;
  const fs::path src = dir.path() / "src";
  fs::create_directories(src / "sub");
  writeFile(src / "named", "owned by a user with a name");
  writeFile(src / "sub" / "numeric", "owned by ids without names");
  writeFile(src / "empty", "");
  fs::create_symlink("named", src / "link");
  // Ids without a name on this system are stored as numbers and come back by id.
  ASSERT_EQ(lchown((src / "sub" / "numeric").c_str(), 4242, 4343), 0);
  ASSERT_EQ(lchown((src / "link").c_str(), 4244, 4345), 0);
  ASSERT_EQ(lchown((src / "named").c_str(), 65534, 65534), 0);
  ASSERT_EQ(lchown((src / "sub").c_str(), 1, 1), 0);
  const std::map<std::string, Owner> original = ownersBelow(src);

  for (const std::vector<std::string>& switches :
       {std::vector<std::string>{"-m0"}, {"-m3"}, {"-m3", "-s"}, {"-m3", "-mt4"}, {"-m3", "-hpsecret"}}) {
    SCOPED_TRACE(switches.back());
    fs::remove(dir.path() / "arc.zup");
    std::vector<std::string> add = {"a", "-ow", "-r", "-psecret"};
    add.insert(add.end(), switches.begin(), switches.end());
    add.insert(add.end(), {"arc.zup", "src/*"});
    ASSERT_EQ(runZup(dir.path(), add).exitCode, 0);

    const RunResult listed = runZup(dir.path(), {"vt", "-psecret", "arc.zup"});
    EXPECT_NE(listed.out.find("Unix Owner/Group data:    4242           4343"), std::string::npos) << listed.out;

    fs::remove_all(dir.path() / "out");
    const RunResult extracted = runZup(dir.path(), {"x", "-ow", "-psecret", "arc.zup", "out/"});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.all();
    EXPECT_EQ(ownersBelow(dir.path() / "out" / "src"), original);

    // Without -ow the owners are those of the one who extracts.
    fs::remove_all(dir.path() / "plain");
    ASSERT_EQ(runZup(dir.path(), {"x", "-psecret", "arc.zup", "plain/"}).exitCode, 0);
    for (const auto& [name, owner] : ownersBelow(dir.path() / "plain" / "src"))
      EXPECT_EQ(owner, (Owner{0, 0})) << name;
  }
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
