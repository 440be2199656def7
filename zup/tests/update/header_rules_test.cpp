// What the writer puts in headers: the archive comment's text form, the version directories
// get, where a directory's entry stands against its contents, and how an empty file is kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "zup/tests/update/update_test_util.h"

namespace zup::test {
namespace {

// The SubFlags of the archive's "CMT" sub-block: the four bytes before its name.
uint32_t commentSubFlags(const std::string& archive) {
  // Takes the first match in the raw bytes, so the test's file names and data must not contain
  // these letters ahead of the sub-block.
  const size_t at = archive.find("CMT");
  // The result for a missing block equals neither expected value, 0 or 1, so the test fails. The
  // check on 4 keeps the subtraction below from wrapping.
  if (at == std::string::npos || at < 4) return 0xFFFFFFFF;
  uint32_t flags = 0;
  // Reads little-endian from the highest byte down: 01 00 00 00 gives 1. The cast stops a negative
  // char from setting the upper bits.
  for (int i = 3; i >= 0; --i) flags = flags << 8 | static_cast<uint8_t>(archive[at - 4 + static_cast<size_t>(i)]);
  return flags;
}

TEST(HeaderRules, CommentIsUtf16OnlyWithBytesAbove127) {
  struct Case {
    const char* text;
    uint32_t subFlags;
  };
  for (const Case& c : {Case{"line one\r\nline two\n\ttabbed\n", 0}, Case{"Koment\xc3\xa1\xc5\x99\r\n", 1}}) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    writeFile(dir.path() / "f", "data");
    writeFile(dir.path() / "comment.txt", c.text);
    ASSERT_EQ(runZup(dir.path(), {"a", "-zcomment.txt", "arc", "f"}).exitCode, 0);
    EXPECT_EQ(commentSubFlags(readFile(dir.path() / "arc.zup")), c.subFlags);
    const RunResult listed = runZup(dir.path(), {"v", "arc"});
    // Eight bytes stay within the first line and end on a whole character: "line one", or "Koment"
    // plus a two-byte letter.
    EXPECT_NE(listed.out.find(std::string(c.text).substr(0, 8)), std::string::npos) << listed.out;
  }
}

TEST(HeaderRules, DirectoriesAndEmptyFiles) {
  struct Case {
    std::vector<std::string> switches;
    uint8_t directoryVersion;
    bool emptyIsPacked;
  };
  const std::vector<Case> cases = {
      {{}, 20, false},
      {{"-s"}, 20, true},
      {{"-psecret"}, 29, true},
      {{"-s", "-psecret"}, 29, true},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& sw : c.switches) label += sw + " ";
    SCOPED_TRACE(label);
    TempDir dir;
    const fs::path& root = dir.path();
    fs::create_directories(root / "docs" / "sub");
    writeFile(root / "docs" / "a.txt", "a");
    writeFile(root / "docs" / "sub" / "b.txt", "b");
    writeFile(root / "docs" / "sub" / "empty", "");
    std::vector<std::string> args = {"a"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.insert(args.end(), {"arc", "docs"});
    ASSERT_EQ(runZup(root, args).exitCode, 0);
    // The password is passed for every row, including those packed without one.
    const ArchiveContents arc = readArchive(root / "arc.zup", "secret");
    ASSERT_TRUE(arc.ok);
    EXPECT_EQ(arc.unpVer.at("docs"), c.directoryVersion);
    EXPECT_EQ(arc.unpVer.at("docs/sub"), c.directoryVersion);
    // Method 0x30 means stored. Either -s or a password alone is enough for the empty file to get
    // another method.
    EXPECT_EQ(arc.method.at("docs/sub/empty") != 0x30, c.emptyIsPacked);
    // Every directory after everything below it.
    const auto at = [&](const std::string& name) {
      // A name that is missing yields the position past the end, so a missing child fails the
      // comparisons below. A missing directory has already thrown in unpVer.at.
      return std::find(arc.order.begin(), arc.order.end(), name) - arc.order.begin();
    };
    for (const char* below : {"docs/a.txt", "docs/sub", "docs/sub/b.txt", "docs/sub/empty"})
      EXPECT_LT(at(below), at("docs")) << below;
    for (const char* below : {"docs/sub/b.txt", "docs/sub/empty"}) EXPECT_LT(at(below), at("docs/sub")) << below;
  }
}

}  // namespace
}  // namespace zup::test
