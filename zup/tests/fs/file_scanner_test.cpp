/*
 * Runs FileScanner and FindOne against a real directory tree. The fixture builds the tree, makes
 * it the current directory so that results compare with short relative names, and sends console
 * errors to a file that errors() reads back. Most tests call scan(), which starts the shared
 * scanner and drains it; the error count is then read from that same scanner. The current
 * directory and the console descriptors belong to the whole process, so they are restored after
 * each test.
 */
#include "zup/fs/file_scanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zup/driver/console.h"

namespace zup {
namespace {

namespace fs = std::filesystem;

// A tree made for every test, scanned with the tree's root as the current directory:
//   a.txt b.txt c.dat __zup_abc123 empty/ sub/{a.txt d.txt e.dat deep/f.txt}
class ScannerTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zup-scan-XXXXXX";
    // mkdtemp replaces the X characters in place, so the template must be a writable array.
    root_ = mkdtemp(tmpl);
    for (const char* f : {"a.txt", "b.txt", "c.dat", "__zup_abc123", "sub/a.txt", "sub/d.txt", "sub/e.dat",
                          "sub/deep/f.txt"}) {
      fs::create_directories(fs::path(root_ + "/" + f).parent_path());
      // Each file holds its own relative path, so its size is the length of that path.
      // FoundFileRecord relies on this: "sub/deep/f.txt" is 14 bytes.
      std::ofstream(root_ + "/" + f) << f;
    }
    fs::create_directories(root_ + "/empty");
    char cwd[4096];
    saved_ = getcwd(cwd, sizeof cwd);
    EXPECT_EQ(chdir(root_.c_str()), 0);
    // The path leads back out of the tree, to root_ + ".err" beside it, so the error file never
    // shows up in a scan.
    errFd_ = ::open((root_ + "/../" + fs::path(root_).filename().string() + ".err").c_str(),
                    O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    setConsoleDescriptors(0, 1, errFd_);
  }
  void TearDown() override {
    // The console lets go of the descriptor before it is closed.
    setConsoleDescriptors(0, 1, 2);
    ::close(errFd_);
    // Step out of the tree before it is deleted.
    EXPECT_EQ(chdir(saved_.c_str()), 0);
    std::error_code ec;
    // UnreadableDirectoryIsCounted takes all rights from this directory, which would stop the
    // removal. In the other tests it does not exist and the error is ignored.
    fs::permissions(root_ + "/locked", fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
    fs::remove(root_ + ".err", ec);
  }
  // Runs one scan to its end and returns the names, directories marked with a trailing "/". The
  // file system gives no fixed order, so names are sorted by default; pass false where the order
  // of reporting is what is tested. Any non-zero result of Next ends the loop.
  std::vector<std::string> scan(std::vector<std::string> masks, Recurse r, ReportDirs d, bool sorted = true) {
    scanner.Init(std::move(masks), r, d);
    std::vector<std::string> names;
    FoundFile f;
    while (scanner.Next(f) == 0) names.push_back(f.name + (f.isDir ? "/" : ""));
    if (sorted) std::sort(names.begin(), names.end());
    return names;
  }
  // Returns everything reported since SetUp, across all scans of the test, because the file is
  // emptied only when it is opened.
  std::string errors() {
    std::ifstream in(root_ + ".err");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  using V = std::vector<std::string>;
  // A member rather than a local of scan(), so that tests can read ErrorCount() afterwards. Init
  // starts each new scan on the same object.
  FileScanner scanner;
  std::string root_, saved_;
  int errFd_ = -1;
};

TEST_F(ScannerTest, WildcardWithoutRecursionStaysInItsDirectory) {
  EXPECT_EQ(scan({"*.txt"}, Recurse::None, ReportDirs::Never), (V{"a.txt", "b.txt"}));
  // Directories are not listed here although ReportDirs::Found is given: without recursion "*"
  // yields only the files.
  EXPECT_EQ(scan({"*"}, Recurse::None, ReportDirs::Found), (V{"a.txt", "b.txt", "c.dat"}));
  // A trailing separator selects the files directly in the directory; sub/deep is not entered.
  EXPECT_EQ(scan({"sub/"}, Recurse::None, ReportDirs::Never), (V{"sub/a.txt", "sub/d.txt", "sub/e.dat"}));
}

TEST_F(ScannerTest, RecursionModes) {
  const V allTxt{"a.txt", "b.txt", "sub/a.txt", "sub/d.txt", "sub/deep/f.txt"};
  EXPECT_EQ(scan({"*.txt"}, Recurse::All, ReportDirs::Never), allTxt);
  EXPECT_EQ(scan({"*.txt"}, Recurse::WildcardsOnly, ReportDirs::Never), allTxt);
  // A plain name is looked for in every subdirectory with -r, only where given with -r0.
  EXPECT_EQ(scan({"a.txt"}, Recurse::All, ReportDirs::Never), (V{"a.txt", "sub/a.txt"}));
  EXPECT_EQ(scan({"a.txt"}, Recurse::WildcardsOnly, ReportDirs::Never), (V{"a.txt"}));
  EXPECT_EQ(scan({"a.txt"}, Recurse::None, ReportDirs::Never), (V{"a.txt"}));
}

TEST_F(ScannerTest, NamedDirectoryIsScannedWithEverythingBelow) {
  const V contents{"sub/a.txt", "sub/d.txt", "sub/deep/f.txt", "sub/e.dat"};
  // A directory given by plain name is entered to full depth even with Recurse::None.
  EXPECT_EQ(scan({"sub"}, Recurse::None, ReportDirs::Never), contents);
  EXPECT_EQ(scan({"sub"}, Recurse::None, ReportDirs::Found),
            (V{"sub/", "sub/a.txt", "sub/d.txt", "sub/deep/", "sub/deep/f.txt", "sub/e.dat"}));
}

TEST_F(ScannerTest, NamesOnlyModeFindsTheSameEntries) {
  const V full = scan({"*"}, Recurse::All, ReportDirs::Found);
  scanner.Init({"*"}, Recurse::All, ReportDirs::Found);
  // Set after Init and before the first Next, so it covers the whole scan. Only names and the
  // directory mark are compared, not the other fields.
  scanner.SetNamesOnly(true);
  V names;
  FoundFile f;
  while (scanner.Next(f) == 0) names.push_back(f.name + (f.isDir ? "/" : ""));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, full);
}

TEST_F(ScannerTest, DirectoriesReportedAgainWhenLeft) {
  const V order = scan({"sub"}, Recurse::None, ReportDirs::FoundAndLeft, false);
  // Four files once each, plus "sub/" and "sub/deep/" twice each, make 8.
  ASSERT_EQ(order.size(), 8u);
  EXPECT_EQ(order.front(), "sub/");
  EXPECT_EQ(order.back(), "sub/");
  // The search finds the first of the two reports, the one made on entry. The order among the
  // other entries of sub is left open, since it depends on the file system.
  const auto deepFirst = std::find(order.begin(), order.end(), "sub/deep/");
  const auto file = std::find(order.begin(), order.end(), "sub/deep/f.txt");
  ASSERT_NE(deepFirst, order.end());
  EXPECT_EQ(file, deepFirst + 1);
  EXPECT_EQ(*(file + 1), "sub/deep/");  // left after its contents
}

TEST_F(ScannerTest, TopLevelWildcardDirectoriesReturnedNotEntered) {
  // Both directories appear, but nothing from inside sub does.
  EXPECT_EQ(scan({"*"}, Recurse::None, ReportDirs::TopLevelWildcards),
            (V{"a.txt", "b.txt", "c.dat", "empty/", "sub/"}));
}

TEST_F(ScannerTest, InterimArchivesNeverMatchAMask) {
  const V all = scan({"*"}, Recurse::All, ReportDirs::Found);
  EXPECT_EQ(std::count(all.begin(), all.end(), "__zup_abc123"), 0);
  // Seven files, without the interim one, and three directories: empty, sub and sub/deep.
  EXPECT_EQ(all.size(), 10u);
  // Named on its own it is still found.
  EXPECT_EQ(scan({"__zup_abc123"}, Recurse::None, ReportDirs::Never), (V{"__zup_abc123"}));
}

TEST_F(ScannerTest, MissingNameReportedButNotCounted) {
  // The missing name does not end the scan; the next mask is still processed.
  EXPECT_EQ(scan({"missing.txt", "b.txt"}, Recurse::None, ReportDirs::Never), (V{"b.txt"}));
  EXPECT_EQ(scanner.ErrorCount(), 0u);
  EXPECT_NE(errors().find("\nCannot open missing.txt"), std::string::npos) << errors();
}

TEST_F(ScannerTest, FoundFileRecord) {
  FoundFile f;
  ASSERT_TRUE(FindOne("sub/deep/f.txt", f));
  EXPECT_EQ(f.size, 14u);
  EXPECT_FALSE(f.isDir);
  EXPECT_EQ(f.attributes & 0x20u, 0x20u);
  EXPECT_NE(f.dosTime, 0u);
  // The wide name stays empty for a plain ASCII name. The file made below has U+010D in its name,
  // the UTF-8 bytes C4 8D, and does get one.
  EXPECT_TRUE(f.wideName.empty());
  ASSERT_TRUE(FindOne("sub", f));
  EXPECT_TRUE(f.isDir);
  EXPECT_EQ(f.attributes & 0x10u, 0x10u);
  EXPECT_FALSE(FindOne("*.txt", f));  // no wildcards this way
  EXPECT_FALSE(FindOne("nothing", f));
  // A name that does not exist gives false without setting the error mark.
  EXPECT_FALSE(f.error);
  std::ofstream("\xC4\x8D.txt") << "x";
  ASSERT_TRUE(FindOne("\xC4\x8D.txt", f));
  EXPECT_EQ(f.wideName, u"\u010D.txt");
}

TEST_F(ScannerTest, UnreadableDirectoryIsCounted) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  fs::create_directories("locked/inner");
  fs::permissions("locked", fs::perms::none);
  // The names are not needed; the scan is run for its error count and message.
  scan({"*"}, Recurse::All, ReportDirs::Never);
  EXPECT_EQ(scanner.ErrorCount(), 1u);
  EXPECT_NE(errors().find("\nCannot read contents of locked/*"), std::string::npos) << errors();
}

TEST_F(ScannerTest, PathTooLongIsSkippedAndCounted) {
  std::string path = "long";
  // Five parts of 220 characters, each with a separator, after "long" give 4 + 5 * 221 = 1109
  // characters. Each part stays below the usual 255-byte limit for one name, so the system can
  // create the tree and only the total length is at issue.
  for (int i = 0; i < 5; ++i) path += "/" + std::string(220, static_cast<char>('a' + i));
  fs::create_directories(path);
  std::ofstream(path + "/x") << "x";
  const V found = scan({"long"}, Recurse::None, ReportDirs::Never);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(scanner.ErrorCount(), 1u);
  EXPECT_NE(errors().find("\nERROR: Path too long"), std::string::npos);
}

TEST_F(ScannerTest, SymlinkLoopDoesNotRunAway) {
  // The target is relative to sub, so the link leads to the tree's root, which contains sub again.
  // Following it without a stop would give sub/up/sub/up and so on.
  fs::create_directory_symlink("..", "sub/up");
  const V found = scan({"sub"}, Recurse::None, ReportDirs::Found);
  // The link itself is reported as a directory.
  EXPECT_EQ(std::count(found.begin(), found.end(), "sub/up/"), 1);
  EXPECT_EQ(scanner.ErrorCount(), 0u);
}

}  // namespace
}  // namespace zup
