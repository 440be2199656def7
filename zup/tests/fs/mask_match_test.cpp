#include "zup/fs/mask_match.h"

#include <gtest/gtest.h>

#include <string>

#include "zup/driver/command_line.h"
#include "zup/driver/platform.h"
#include "zup/fs/file_times.h"

namespace zup {
namespace {

struct WildCase {
  const char* mask;
  const char* name;
  bool match;
};
class Wild : public ::testing::TestWithParam<WildCase> {};

TEST_P(Wild, Matches) {
  EXPECT_EQ(WildMatch(GetParam().mask, GetParam().name), GetParam().match) << GetParam().mask << " / " << GetParam().name;
  EXPECT_EQ(WildMatch(utf8ToUtf16(GetParam().mask), utf8ToUtf16(GetParam().name)), GetParam().match);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Wild,
    ::testing::Values(
        WildCase{"*", "anything.txt", true}, WildCase{"*", "", true}, WildCase{"a?c", "abc", true},
        WildCase{"a?c", "ac", false}, WildCase{"abc?", "abc", false}, WildCase{"ABC", "abc", true},
        // star dot star: every name, with or without dots
        WildCase{"*.*", "noext", true}, WildCase{"*.*", "a.b.c", true},
        // star dot: names without an extension, or ending in a dot
        WildCase{"*.", "noext", true}, WildCase{"*.", "endsdot.", true}, WildCase{"*.", "file.txt", false},
        // a trailing mask dot may meet the end of the name
        WildCase{"name.", "name", true}, WildCase{"name.", "names", false},
        // extensions in any case, after names holding dots, with '?'
        WildCase{"*.txt", "README.TXT", true}, WildCase{"*.TXT", "a.b.txt", true}, WildCase{"*.txt", "a.txt.bak", false},
        WildCase{"*.tx?", "a.txt", true}, WildCase{"*.tx?", "a.tx", false}, WildCase{"*.tx?", "v1.2.txz", true},
        WildCase{"*.txt", "txt", false}, WildCase{"*.txt", ".txt", true},
        WildCase{"a*b*c", "axxbyyc", true}, WildCase{"a*b*c", "axxbyy", false}, WildCase{"*x", "", false},
        WildCase{"\xC3\xA1*", "\xC3\x81rvore", true},  // á* matches Árvore
        WildCase{"d?ta", "d\xC3\xA1ta", true}));        // '?' is one character, not one byte

struct MaskCase {
  const char* mask;
  const char* name;
  int mode;
  bool match;
};
class Mask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(Mask, Matches) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(MaskMatch(c.mask, c.name, c.mode), c.match) << c.mask << " / " << c.name << " mode " << c.mode;
  EXPECT_EQ(MaskMatch(utf8ToUtf16(c.mask), utf8ToUtf16(c.name), c.mode), c.match);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Mask,
    ::testing::Values(
        // mode 0: name parts only
        MaskCase{"dir/*.c", "other/x.c", kMatchNames, true}, MaskCase{"*.c", "x.h", kMatchNames, false},
        // a mask without a path in mode 4: any directory with wildcards, only the top without
        MaskCase{"*.c", "src/deep/x.c", kMatchSubPath, true}, MaskCase{"x.c", "src/x.c", kMatchSubPath, false},
        MaskCase{"x.c", "x.c", kMatchSubPath, true},
        // a mask path with wildcards: the whole mask against the whole name
        MaskCase{"s*/x.c", "src/x.c", kMatchSubPath, true}, MaskCase{"s*/x.c", "lib/x.c", kMatchSubPath, false},
        // a path prefix for wildcard masks in mode 4; equal paths in modes 1 and 2
        MaskCase{"src/*.c", "src/a/b/x.c", kMatchSubPath, true}, MaskCase{"src/*.c", "lib/src/x.c", kMatchSubPath, false},
        MaskCase{"src/*.c", "src/a/x.c", kMatchPath, false}, MaskCase{"src/*.c", "SRC/x.C", kMatchPath, true},
        MaskCase{"src/*.c", "src/x.c", kMatchExactPath, true},
        // a directory name selects everything below it, in modes 1 and 4 but not 2
        MaskCase{"src", "src/a/b/x.c", kMatchSubPath, true}, MaskCase{"src", "src/a/b/x.c", kMatchPath, true},
        MaskCase{"src", "src/a/b/x.c", kMatchExactPath, false}, MaskCase{"src", "srcx/a.c", kMatchPath, false},
        MaskCase{"src\\a", "src/a/x.c", kMatchSubPath, true},  // either separator
        MaskCase{"src/", "src/x.c", kMatchExactPath, true}));  // the mask equals the path part

TEST(InterimNames, RecognisedInAnyCase) {
  EXPECT_TRUE(IsInterimArchiveName("__zup_a1b2c3"));
  EXPECT_TRUE(IsInterimArchiveName("__ZUP_x"));
  EXPECT_FALSE(IsInterimArchiveName("__zup"));
  EXPECT_FALSE(IsInterimArchiveName("a__zup_"));
}

class MatchArgs : public ::testing::Test {
protected:
  CommandLine cl;
};

TEST_F(MatchArgs, FirstMatchingArgumentAndExactness) {
  cl.fileArgs.add("docs/*.txt");
  cl.fileArgs.add("*.c");
  cl.fileArgs.add("main.c");
  bool exact = true;
  EXPECT_EQ(MatchArguments(cl, "docs/a/readme.txt", u"", nullptr, kMatchSubPath, &exact), 1);
  EXPECT_FALSE(exact);
  EXPECT_EQ(MatchArguments(cl, "src/x.c", u"", nullptr, kMatchSubPath, &exact), 2);
  EXPECT_EQ(MatchArguments(cl, "other.h", u"", nullptr, kMatchSubPath, &exact), 0);
  CommandLine exactCl;
  exactCl.fileArgs.add("Main.C");
  EXPECT_EQ(MatchArguments(exactCl, "main.c", u"", nullptr, kMatchSubPath, &exact), 1);
  EXPECT_TRUE(exact);
}

TEST_F(MatchArgs, InterimPrefixInsideAnArchiveStillMatches) {
  // Entries whose names begin "__zup_" can be listed and extracted: the interim-archive rule
  // is for disk scans only.
  cl.fileArgs.add("*");
  EXPECT_EQ(MatchArguments(cl, "__zup_abc123", u"", nullptr, kMatchSubPath), 1);
  EXPECT_EQ(MatchArguments(cl, "dir/__ZUP_x.txt", u"", nullptr, kMatchSubPath), 1);
}

TEST_F(MatchArgs, WideFormsComparedFirst) {
  cl.fileArgs.add("?", u"\u010D*");  // č*
  EXPECT_EQ(MatchArguments(cl, "?ap", u"\u010Cap", nullptr, kMatchSubPath), 1);
  EXPECT_EQ(MatchArguments(cl, "cap", u"", nullptr, kMatchSubPath), 0);
  CommandLine narrowArg;
  narrowArg.fileArgs.add("\xC4\x8D*");  // č* without a wide form
  EXPECT_EQ(MatchArguments(narrowArg, "?ap", u"\u010Cap", nullptr, kMatchSubPath), 1);
}

TEST_F(MatchArgs, LongNamesExclusionsAndTimesNeverMatch) {
  cl.fileArgs.add("*");
  cl.exclArgs.add("*.bak");
  cl.exclArgs.add("c:\\tmp\\..\\..\\secret\\*");
  EXPECT_EQ(MatchArguments(cl, std::string(1024, 'a'), u"", nullptr, kMatchSubPath), 0);
  EXPECT_EQ(MatchArguments(cl, std::string(1023, 'a'), u"", nullptr, kMatchSubPath), 1);
  EXPECT_EQ(MatchArguments(cl, "x/old.BAK", u"", nullptr, kMatchSubPath), 0);
  EXPECT_EQ(MatchArguments(cl, "secret/key", u"", nullptr, kMatchSubPath), 0);

  ArchiveTime t;
  t.FromTimespec(timespec{1000000000, 0});
  const int64_t at = static_cast<int64_t>(1000000000) * 10000000;
  cl.settings.timeBefore = at;  // strictly older only
  EXPECT_EQ(MatchArguments(cl, "f", u"", &t, kMatchSubPath), 0);
  cl.settings.timeBefore = at + 10000000;
  EXPECT_EQ(MatchArguments(cl, "f", u"", &t, kMatchSubPath), 1);
  cl.settings.timeAfter = at;  // strictly newer only
  EXPECT_EQ(MatchArguments(cl, "f", u"", &t, kMatchSubPath), 0);
}

TEST_F(MatchArgs, StoreMasksCompareNamesOnly) {
  cl.storeArgs.add("*.zip");
  cl.storeArgs.add("*.jp?g");
  EXPECT_TRUE(MatchesStoreMask(cl, "a/b/photo.JPEG"));
  EXPECT_TRUE(MatchesStoreMask(cl, "x.zip"));
  EXPECT_FALSE(MatchesStoreMask(cl, "zip.txt"));
}

TEST_F(MatchArgs, FullPathExclusions) {
  cl.exclArgs.add("/tmp/zz/*.o");
  EXPECT_TRUE(MatchesExclusion(cl, "/tmp/zz/a.o", true));
  EXPECT_FALSE(MatchesExclusion(cl, "/tmp/yy/a.o", true));
  // Without full-path comparison both sides are stripped first.
  EXPECT_TRUE(MatchesExclusion(cl, "tmp/zz/a.o", false));
}

}  // namespace
}  // namespace zup
