/*
 * Checks path helpers with literal inputs that mix both separators, drive prefixes and dots in
 * directory names. Most cases are pure string work, while the FullPath case also reads the
 * process's current directory. Prefix stripping is table-driven, so each row runs through both the
 * narrow and the UTF-16 overload.
 */
#include "zup/fs/path_util.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace zup {
namespace {

TEST(PathParts, NamePathAndExtension) {
  EXPECT_EQ(NamePart("a/b\\c.txt"), "c.txt");
  EXPECT_EQ(NamePart("C:file"), "file");
  EXPECT_EQ(NamePart("dir/"), "");
  EXPECT_EQ(PathPart("a/b\\c.txt"), "a/b\\");
  EXPECT_EQ(PathPart("C:file"), "C:");
  // Only a dot after the last separator counts: the dot in "a.b/" is ignored, and of two dots in
  // the name the later one wins.
  EXPECT_EQ(Extension("a.b/c.tar.gz"), "gz");
  EXPECT_EQ(Extension("a.b/c"), "");
  EXPECT_FALSE(HasExtension("a.b/c"));
  EXPECT_EQ(SetExtension("dir.x/data", "zup"), "dir.x/data.zup");
  EXPECT_EQ(SetExtension("data.tar", "zup"), "data.zup");
  EXPECT_EQ(SetExtension("data.tar", ""), "data");
  EXPECT_EQ(AddSeparator("dir"), "dir/");
  EXPECT_EQ(AddSeparator("dir\\"), "dir\\");
  EXPECT_EQ(AddSeparator(""), "");
}

struct StripCase {
  const char* in;
  const char* out;
};
class Strip : public ::testing::TestWithParam<StripCase> {};

// Widening char by char is a correct conversion only for ASCII, so table rows must stay ASCII.
TEST_P(Strip, RemovesEverythingThatLeavesTheTarget) {
  EXPECT_EQ(StripPrefix(std::string(GetParam().in)), GetParam().out);
  std::u16string wide;
  for (const char* p = GetParam().in; *p; ++p) wide += static_cast<char16_t>(*p);
  std::u16string expected;
  for (const char* p = GetParam().out; *p; ++p) expected += static_cast<char16_t>(*p);
  EXPECT_EQ(StripPrefix(wide), expected);
}

// Everything through the last ".." component goes, even names before it: "a/b/../../../c/d" leaves
// "c/d". Dots inside a longer name, as in "a..b", are no such component.
INSTANTIATE_TEST_SUITE_P(Table, Strip,
                         ::testing::Values(StripCase{"c:\\dir\\file", "dir\\file"}, StripCase{"C:file", "file"},
                                           StripCase{"\\\\server\\share\\dir\\f", "dir\\f"},
                                           StripCase{"//server/share/f", "f"}, StripCase{"../../etc/passwd", "etc/passwd"},
                                           StripCase{"a/b/../../../c/d", "c/d"}, StripCase{"/abs/path", "abs/path"},
                                           StripCase{"./.../x", "x"}, StripCase{"c:/../x", "x"},
                                           StripCase{"plain/name", "plain/name"}, StripCase{"a..b/c", "a..b/c"}));

TEST(PathChecks, FullPathsWildcardsAndDrives) {
  EXPECT_TRUE(IsFullPath("/etc"));
  EXPECT_TRUE(IsFullPath("\\\\srv\\share"));
  EXPECT_TRUE(IsFullPath("c:\\x"));
  // A wildcard in the directory part makes a path count as full; one in the name part alone does
  // not.
  EXPECT_TRUE(IsFullPath("d*r/x"));
  EXPECT_FALSE(IsFullPath("dir/x*"));
  EXPECT_FALSE(IsFullPath("c:x"));
  EXPECT_TRUE(HasWildcards("a?"));
  EXPECT_FALSE(HasWildcards("abc"));
  EXPECT_TRUE(IsDriveLetter("z:"));
  EXPECT_FALSE(IsDriveLetter("1:"));
  EXPECT_EQ(SlashesToBackslashes("a/b\\c"), "a\\b\\c");
  EXPECT_EQ(BackslashesToSlashes("a/b\\c"), "a/b/c");
}

TEST(PathChecks, FullPathResolvesAgainstCurrentDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(FullPath("a/./b/../c"), std::string(cwd) + "/a/c");
  EXPECT_EQ(FullPath("/x/y/../z/"), "/x/z/");
  EXPECT_EQ(FullPath("/.."), "/");
}

// The result indexes the last digit of the chosen group: in "arc.part07.zup" the digits sit at 8
// and 9, giving 9. Digits in directory names never count.
TEST(PathChecks, VolumeNumberPosition) {
  EXPECT_EQ(volumeNumberPos("arc.part07.zup"), 9u);
  EXPECT_EQ(volumeNumberPos("dir9/arc.part1.zup"), 13u);
  EXPECT_EQ(volumeNumberPos("v1/a.part2_3.zup"), 9u);  // the earlier group, after the first dot
  EXPECT_EQ(volumeNumberPos("a2_3.zup"), 3u);          // no dot before the earlier digit
  EXPECT_EQ(volumeNumberPos("dir9/arc.zup"), std::string_view::npos);
}

// A colon survives only at index 1, as in a drive prefix. The flag extends replacement to the
// angle brackets, bar, quote and control byte.
TEST(PathChecks, MakeValidName) {
  EXPECT_EQ(MakeValidName("a?b*c:d", false), "a_b_c_d");
  EXPECT_EQ(MakeValidName("c:<x>|\"\x01", false), "c:<x>|\"\x01");
  EXPECT_EQ(MakeValidName("c:<x>|\"\x01", true), "c:_x____");
}

}  // namespace
}  // namespace zup
