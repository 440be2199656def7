// zup a at every method, solid and not, with and without passwords, over a generated tree:
// the archive read back in-process and, where the program has them, zup t and zup x give the
// same tree byte for byte, with the same modes and modification times.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "zup/tests/update/update_test_util.h"

namespace zup::test {
namespace {

constexpr int64_t kBaseTime = 1700000000;

// Names with spaces and non-ASCII characters, empty files and directories, files of 0, 1,
// 65536 bytes and a few MB, modes (0775 must not look like a directory), times to the
// second and below, symbolic links (not followed), names differing only in case.
void makeTree(const fs::path& root) {
  fs::create_directories(root / "with space" / "ünïcødé");
  fs::create_directories(root / "emptydir");
  fs::create_directories(root / "sub" / "deeper");
  writeFile(root / "empty", "");
  writeFile(root / "one", "x");
  writeFile(root / "sixty-four-k.bin", makeData(65536, 1, false));
  writeFile(root / "big.txt", makeData(3 * 1024 * 1024 + 17, 2, true));
  writeFile(root / "random.bin", makeData(1024 * 1024, 3, false));
  writeFile(root / "with space" / "ünïcødé" / "naïve file.txt", makeData(5000, 4, true));
  writeFile(root / "sub" / "deeper" / "code.c", makeData(20000, 5, true));
  writeFile(root / "Case", "upper");
  writeFile(root / "case", "lower");
  writeFile(root / "group-rwx", makeData(300, 6, true));
  writeFile(root / "readonly.txt", "read only");
  writeFile(root / "script.sh", "#!/bin/sh\necho hi\n");
  fs::create_symlink("big.txt", root / "link-to-big");
  fs::create_symlink("sub", root / "link-to-dir");
  chmod((root / "group-rwx").c_str(), 0775);
  chmod((root / "readonly.txt").c_str(), 0444);
  chmod((root / "script.sh").c_str(), 0755);
  chmod((root / "emptydir").c_str(), 0750);
  int n = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    // Every other file gets a fraction of a second; the others lie on whole seconds.
    setMtime(entry.path(), kBaseTime + 2 * n + (n % 3), n % 2 ? 123456789L : 0L);
    ++n;
  }
}

// Files and links must agree in data, mode and time (100-ns precision); directories in mode.
void expectSameTree(const Tree& expected, const Tree& actual, const std::string& label) {
  for (const auto& [name, e] : actual) EXPECT_TRUE(expected.count(name)) << label << ": unexpected " << name;
  ASSERT_EQ(expected.size(), actual.size()) << label;
  for (const auto& [name, e] : expected) {
    const auto it = actual.find(name);
    ASSERT_NE(it, actual.end()) << label << ": " << name << " missing";
    const TreeEntry& a = it->second;
    EXPECT_EQ(e.kind, a.kind) << label << ": " << name;
    EXPECT_TRUE(e.data == a.data) << label << ": data of " << name;
    if (e.kind != 'l') {
      EXPECT_EQ(e.mode, a.mode) << label << ": mode of " << name;
    }
    if (e.kind == 'f') {
      EXPECT_EQ(e.mtime100ns, a.mtime100ns) << label << ": time of " << name;
    }
  }
}

Tree prefixed(const Tree& tree, const std::string& prefix) {
  Tree out;
  for (const auto& [name, e] : tree) out[prefix + name] = e;
  out[prefix.substr(0, prefix.size() - 1)] = TreeEntry{'d', {}, 0, 0};
  return out;
}

struct Config {
  const char* name;
  std::vector<std::string> switches;
  std::string password;
};

void PrintTo(const Config& config, std::ostream* os) { *os << config.name; }

class RoundTrip : public ::testing::TestWithParam<Config> {
 protected:
  // Makes the tree and adds it with `zup a -r -t`; the tree as it is on disk is returned.
  Tree addTree() {
    const Config& config = GetParam();
    makeTree(dir_.path() / "tree");
    std::vector<std::string> args = {"a", "-r", "-t"};
    args.insert(args.end(), config.switches.begin(), config.switches.end());
    args.insert(args.end(), {"arc.zup", "tree"});
    const RunResult added = runZup(dir_.path(), args);
    EXPECT_EQ(added.exitCode, 0) << added.all();
    EXPECT_NE(added.out.find("All OK"), std::string::npos) << added.all();
    EXPECT_TRUE(interimFiles(dir_.path()).empty());
    return readTree(dir_.path() / "tree");
  }
  std::vector<std::string> passwordSwitch() const {
    const std::string& password = GetParam().password;
    return password.empty() ? std::vector<std::string>{} : std::vector<std::string>{"-p" + password};
  }

  TempDir dir_;
};

TEST_P(RoundTrip, ArchiveReadsBackToTheSameTree) {
  const Tree source = addTree();
  Tree expected = prefixed(source, "tree/");
  const ArchiveContents contents = readArchive(dir_.path() / "arc.zup", GetParam().password);
  ASSERT_TRUE(contents.ok);
  // Directory modes come from the archive here; the test below compares them after extraction.
  for (auto& [name, e] : expected)
    if (e.kind == 'd' && contents.entries.count(name)) e.mode = contents.entries.at(name).mode;
  expectSameTree(expected, contents.entries, "archive");
  for (const auto& [name, host] : contents.hostOS) EXPECT_EQ(host, 3) << name;
  EXPECT_EQ(contents.entries.at("tree/emptydir").mode, 0750u);
  EXPECT_EQ(contents.entries.at("tree/group-rwx").kind, 'f');
  EXPECT_EQ(contents.solid, std::find(GetParam().switches.begin(), GetParam().switches.end(), "-s") !=
                                GetParam().switches.end());
}

TEST_P(RoundTrip, TestAndExtractGiveTheSameTree) {
  const Tree source = addTree();
  std::vector<std::string> testArgs = {"t"};
  const std::vector<std::string> pass = passwordSwitch();
  testArgs.insert(testArgs.end(), pass.begin(), pass.end());
  testArgs.push_back("arc.zup");
  const RunResult tested = runZup(dir_.path(), testArgs);
  std::vector<std::string> extractArgs = {"x", "-y"};
  extractArgs.insert(extractArgs.end(), pass.begin(), pass.end());
  extractArgs.push_back("../arc.zup");
  fs::create_directories(dir_.path() / "out");
  const RunResult extracted = runZup(dir_.path() / "out", extractArgs);
  EXPECT_EQ(tested.exitCode, 0) << tested.all();
  EXPECT_NE(tested.out.find("All OK"), std::string::npos) << tested.all();
  ASSERT_EQ(extracted.exitCode, 0) << extracted.all();
  expectSameTree(source, readTree(dir_.path() / "out" / "tree"), "extracted");
}

INSTANTIATE_TEST_SUITE_P(
    Methods, RoundTrip,
    ::testing::Values(Config{"m0", {"-m0"}, ""}, Config{"m1", {"-m1"}, ""}, Config{"m2", {"-m2"}, ""},
                      Config{"m3", {"-m3"}, ""}, Config{"m4", {"-m4"}, ""}, Config{"m5", {"-m5"}, ""},
                      Config{"solid_m1", {"-s", "-m1"}, ""}, Config{"solid_m3", {"-s"}, ""},
                      Config{"solid_m5_small_dictionary", {"-s", "-m5", "-md64"}, ""},
                      Config{"password", {"-psecret"}, "secret"},
                      Config{"stored_password", {"-m0", "-psecret"}, "secret"},
                      Config{"solid_encrypted_headers", {"-s", "-hpsecret"}, "secret"},
                      Config{"encrypted_headers_m5", {"-m5", "-hpsecret"}, "secret"}),
    [](const ::testing::TestParamInfo<Config>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zup::test
