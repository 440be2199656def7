/*
 * Feeds switches, list files, whole argument lists, name formats and commands to the parser and
 * dispatcher and compares the resulting state with expected values. Larger tests are tables: a row
 * holds the input and a predicate or text, and a loop runs it on a fresh CommandLine so that rows
 * cannot affect one another. Switch text goes to parseSwitch without its leading dash, while
 * parseArgument receives arguments as typed and needs finishParsing after the last one. Tests that
 * touch files work inside a ScratchDir, because relative names are resolved against the current
 * directory. The dispatch tests also use the process-wide error state and reset it themselves.
 */
#include "zup/driver/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "zup/driver/cmd_dispatch.h"
#include "zup/driver/command_line_internal.h"
#include "zup/driver/error_state.h"
#include "zup/driver/platform.h"

namespace zup {
namespace {

namespace fs = std::filesystem;

// Applies the switches in the given order to one CommandLine, so a later switch can extend or undo
// an earlier one. The strings carry no leading dash.
CommandLine withSwitches(std::initializer_list<const char*> switches) {
  CommandLine cl;
  for (const char* sw : switches) parseSwitch(cl, sw);
  return cl;
}

std::vector<std::string> namesOf(const NameList& list) { return list.names(); }

// A scratch directory that is the current directory while the object lives.
class ScratchDir {
 public:
  // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable array
  // and not a pointer to a literal. The old directory is saved before the change, as the
  // destructor must return to it.
  ScratchDir() {
    char pattern[] = "/tmp/zup_cmdline_XXXXXX";
    path_ = mkdtemp(pattern);
    old_ = fs::current_path();
    fs::current_path(path_);
  }
  // Returns to the old directory first, so that the process does not stand in a directory that is
  // being removed and later tests find their relative paths unchanged.
  ~ScratchDir() {
    fs::current_path(old_);
    fs::remove_all(path_);
  }
  const fs::path& path() const { return path_; }
  void write(const std::string& name, const std::string& data) const {
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // data can be read as soon as write returns. Binary mode keeps line ends as given.
    std::ofstream(path_ / name, std::ios::binary) << data;
  }

 private:
  fs::path path_;
  fs::path old_;
};

// One table row: switches applied in order to the same CommandLine, then a predicate on the
// settings they leave behind. A predicate lets a row check several fields, or that a neighbouring
// field stayed untouched.
struct SwitchCase {
  std::vector<const char*> switches;
  std::function<bool(const Settings&)> holds;
};

TEST(SwitchTable, EverySwitchSetsItsField) {
  // Two-switch rows mostly check that the form with a minus undoes the plain one. Size letters
  // depend on case: v3m is 3 * 1048576 = 3145728, v3M is 3 * 1000000, and a bare v100 counts
  // thousands. A size too large for 64 bits ends at INT64_MAX instead of wrapping. Attribute masks
  // follow C number prefixes, so e17 is 17, e0x1f is 31 and e020 is octal, 16. Recovery
  // percentages are stored negative, as rr3% gives -3, but rr200% gives plain 200.
  const std::vector<SwitchCase> cases = {
      {{"ac"}, [](const Settings& s) { return s.resetArchiveBit; }},
      {{"AD"}, [](const Settings& s) { return s.appendArcName; }},
      {{"ao"}, [](const Settings& s) { return s.onlyArchiveBit; }},
      {{"as"}, [](const Settings& s) { return s.synchronize; }},
      {{"ag"}, [](const Settings& s) { return s.generateName && s.generateFormat.empty(); }},
      {{"agYYMMDD-HHMM"},
       [](const Settings& s) { return s.generateName && s.generateFormat == "YYMMDD-HHMM"; }},
      {{"ag", "ag-"}, [](const Settings& s) { return !s.generateName; }},
      {{"ap/dir in/arc"}, [](const Settings& s) { return s.archivePath == "/dir in/arc"; }},
      {{"c-"}, [](const Settings& s) { return s.noComments; }},
      {{"cl"}, [](const Settings& s) { return s.nameCase == 2; }},
      {{"CU"}, [](const Settings& s) { return s.nameCase == 1; }},
      {{"df"}, [](const Settings& s) { return s.deleteAfter; }},
      {{"dh"}, [](const Settings& s) { return s.openShared; }},
      {{"ds"}, [](const Settings& s) { return s.noSolidSort; }},
      {{"ed"}, [](const Settings& s) { return s.noEmptyDirs; }},
      {{"ee"}, [](const Settings& s) { return !s.processEA; }},
      {{"en"}, [](const Settings& s) { return s.noEndBlock; }},
      {{"ep"}, [](const Settings& s) { return s.pathMode == 2; }},
      {{"ep1"}, [](const Settings& s) { return s.pathMode == 1; }},
      {{"ep2"}, [](const Settings& s) { return s.pathMode == 3; }},
      {{"ep1", "ep3"}, [](const Settings& s) { return s.pathMode == 1; }},
      {{"eH"}, [](const Settings& s) { return s.excludeAttributes == 0x02; }},
      {{"ersq"}, [](const Settings& s) { return s.excludeAttributes == (0x01 | 0x04); }},
      {{"eA"}, [](const Settings& s) { return s.excludeAttributes == 0x20; }},
      {{"e17"}, [](const Settings& s) { return s.excludeAttributes == 17; }},
      {{"e0x1f"}, [](const Settings& s) { return s.excludeAttributes == 0x1f; }},
      {{"e020"}, [](const Settings& s) { return s.excludeAttributes == 16; }},
      {{"f"}, [](const Settings& s) { return s.freshen; }},
      {{"hpse cret"}, [](const Settings& s) { return s.encryptHeaders && s.password == "se cret"; }},
      {{"pEarlier", "hp"}, [](const Settings& s) { return s.encryptHeaders && s.password == "Earlier"; }},
      {{"ilog"}, [](const Settings& s) { return s.logFile == "zup.log"; }},
      {{"ilog/var/tmp/my.log"}, [](const Settings& s) { return s.logFile == "/var/tmp/my.log"; }},
      {{"isnd"}, [](const Settings& s) { return s.sound; }},
      {{"ierr"}, [](const Settings& s) { return s.messageStream == 1; }},
      {{"inul"}, [](const Settings& s) { return s.messageStream == 2; }},
      {{"idp"}, [](const Settings& s) { return s.noPercentage; }},
      {{"ioff"}, [](const Settings& s) { return s.shutdown; }},
      {{"ieml"}, [](const Settings& s) { return s.emailAddress == "@"; }},
      {{"iemla@b.c;d@e.f"}, [](const Settings& s) { return s.emailAddress == "a@b.c;d@e.f"; }},
      {{"k"}, [](const Settings& s) { return s.lockArchive; }},
      {{"kb"}, [](const Settings& s) { return s.keepBroken && !s.lockArchive; }},
      {{"mc-"},
       [](const Settings& s) {
         // A bare minus puts every entry of the array into state 3, the same state that a minus
         // after a single letter gives that letter's entry.
         for (const auto& p : s.compressionParams) {
           if (p.state != 3) return false;
         }
         return true;
       }},
      {{"mc10:2T+E-l"},
       [](const Settings& s) {
         // Numbers belong to the letter that follows them: 10:2 goes to T as param1 and param2.
         // The sign after a letter picks the state, 2 for plus, 3 for minus and 1 for none. E
         // shows that the numbers are not carried over, since its param1 is 0.
         const auto& p = s.compressionParams;
         return p[MC_TEXT].state == 2 && p[MC_TEXT].param1 == 10 && p[MC_TEXT].param2 == 2 &&
                p[MC_E8].state == 3 && p[MC_E8].param1 == 0 && p[MC_LONG].state == 1 && p[0].state == 0;
       }},
      {{"mc:7A3dcIq"},
       [](const Settings& s) {
         // A number after a colon with none before it fills param2, so :7A sets 7 there, while 3d
         // sets param1. Upper and lower case letters are both accepted. Entry 0 ends in state 1
         // here, but stays 0 in the row above.
         const auto& p = s.compressionParams;
         return p[MC_AUDIO].param2 == 7 && p[MC_AUDIO].state == 1 && p[MC_DELTA].param1 == 3 &&
                p[MC_COLOR].state == 1 && p[MC_ITANIUM].state == 1 && p[0].state == 1;
       }},
      {{"md64"}, [](const Settings& s) { return s.dictionarySize == 65536; }},
      {{"md1024"}, [](const Settings& s) { return s.dictionarySize == 1048576; }},
      {{"mdC"}, [](const Settings& s) { return s.dictionarySize == 262144; }},
      {{"mdg"}, [](const Settings& s) { return s.dictionarySize == 4194304; }},
      {{"mm123"}, [](const Settings& s) { return s.method == 3; }},
      {{"m0"}, [](const Settings& s) { return s.method == 0; }},
      {{"m5"}, [](const Settings& s) { return s.method == 5; }},
      {{"o+"}, [](const Settings& s) { return s.overwriteMode == 1; }},
      {{"o-"}, [](const Settings& s) { return s.overwriteMode == 2; }},
      {{"os"}, [](const Settings& s) { return s.saveStreams; }},
      {{"ow"}, [](const Settings& s) { return s.saveOwner; }},
      {{"pSecret"}, [](const Settings& s) { return s.password == "Secret" && !s.encryptHeaders; }},
      {{"p-"}, [](const Settings& s) { return s.password == "-"; }},
      {{"r"}, [](const Settings& s) { return s.recurse == 1; }},
      {{"r", "r-"}, [](const Settings& s) { return s.recurse == 0; }},
      {{"r0"}, [](const Settings& s) { return s.recurse == 2; }},
      {{"rr"}, [](const Settings& s) { return s.recoveryRecord == -1; }},
      {{"rr3%"}, [](const Settings& s) { return s.recoveryRecord == -3; }},
      {{"rr3"}, [](const Settings& s) { return s.recoveryRecord == 3; }},
      {{"rr3p"}, [](const Settings& s) { return s.recoveryRecord == -3; }},
      {{"rr200%"}, [](const Settings& s) { return s.recoveryRecord == 200; }},
      {{"rr", "rr-"}, [](const Settings& s) { return s.recoveryRecord == 0; }},
      {{"rv"}, [](const Settings& s) { return s.recoveryVolumes == -10; }},
      {{"rv4"}, [](const Settings& s) { return s.recoveryVolumes == 4; }},
      {{"ri0:250"}, [](const Settings& s) { return s.priority == 0 && s.sleepTime == 250; }},
      {{"rx"}, [](const Settings& s) { return s.recurse == 0; }},
      {{"s"}, [](const Settings& s) { return s.solidFlags == SOLID_NORMAL; }},
      {{"s", "s-"}, [](const Settings& s) { return s.solidFlags == 0; }},
      {{"s10"}, [](const Settings& s) { return s.solidFlags == SOLID_COUNT && s.solidCount == 10; }},
      {{"se"}, [](const Settings& s) { return s.solidFlags == SOLID_FILEEXT; }},
      {{"sd"}, [](const Settings& s) { return s.solidFlags == SOLID_VOLUME_DEPENDENT; }},
      {{"sv"}, [](const Settings& s) { return s.solidFlags == SOLID_VOLUME_INDEPENDENT; }},
      {{"s", "sv-"},
       [](const Settings& s) { return s.solidFlags == (SOLID_NORMAL | SOLID_VOLUME_DEPENDENT); }},
      {{"si"}, [](const Settings& s) { return s.stdinName == "stdin"; }},
      {{"sidata.bin"}, [](const Settings& s) { return s.stdinName == "data.bin"; }},
      {{"sfx/opt/mod.sfx"},
       [](const Settings& s) { return s.sfxModule == "/opt/mod.sfx" && s.solidFlags == 0; }},
      {{"sfx"}, [](const Settings& s) { return s.sfxModule == programDirectory() + "default.sfx"; }},
      {{"t"}, [](const Settings& s) { return s.testAfter; }},
      {{"t", "t-"}, [](const Settings& s) { return !s.testAfter; }},
      {{"tk"}, [](const Settings& s) { return s.archiveTimeMode == 1; }},
      {{"tl"}, [](const Settings& s) { return s.archiveTimeMode == 2; }},
      {{"ts"}, [](const Settings& s) { return s.mtimeMode == 4 && s.ctimeMode == 4 && s.atimeMode == 4; }},
      {{"ts-"}, [](const Settings& s) { return s.mtimeMode == 0 && s.ctimeMode == 0 && s.atimeMode == 0; }},
      {{"ts2"}, [](const Settings& s) { return s.mtimeMode == 2 && s.ctimeMode == 2 && s.atimeMode == 2; }},
      {{"ts+"}, [](const Settings& s) { return s.mtimeMode == 4 && s.atimeMode == 4; }},
      {{"tsc1"}, [](const Settings& s) { return s.ctimeMode == 1 && s.mtimeMode == 4 && s.atimeMode == 0; }},
      {{"tsm-"}, [](const Settings& s) { return s.mtimeMode == 0 && s.ctimeMode == 0; }},
      {{"tsA"}, [](const Settings& s) { return s.atimeMode == 4; }},
      {{"tsr3"}, [](const Settings& s) { return s.arctimeMode == 3 && s.mtimeMode == 4; }},
      {{"tsq1"},
       [](const Settings& s) { return s.mtimeMode == 4 && s.ctimeMode == 0 && s.arctimeMode == 0; }},
      {{"tb"}, [](const Settings& s) { return !s.timeBefore.has_value(); }},
      {{"u"}, [](const Settings& s) { return s.update; }},
      {{"v"}, [](const Settings& s) { return s.volumeSize == kVolumeSizeDetect; }},
      {{"v1440f"}, [](const Settings& s) { return s.volumeSize == 1457664; }},
      {{"v360F"}, [](const Settings& s) { return s.volumeSize == 362496; }},
      {{"v720f"}, [](const Settings& s) { return s.volumeSize == 730112; }},
      {{"v1200f"}, [](const Settings& s) { return s.volumeSize == 1213952; }},
      {{"v2880f"}, [](const Settings& s) { return s.volumeSize == 2915328; }},
      {{"v1000f"}, [](const Settings& s) { return s.volumeSize == 1000; }},
      {{"v100K"}, [](const Settings& s) { return s.volumeSize == 100000; }},
      {{"v100"}, [](const Settings& s) { return s.volumeSize == 100000; }},
      {{"v2g"}, [](const Settings& s) { return s.volumeSize == 2147483648LL; }},
      {{"v2G"}, [](const Settings& s) { return s.volumeSize == 2000000000LL; }},
      {{"v3m"}, [](const Settings& s) { return s.volumeSize == 3145728; }},
      {{"v3M"}, [](const Settings& s) { return s.volumeSize == 3000000; }},
      {{"v512b"}, [](const Settings& s) { return s.volumeSize == 512; }},
      {{"v10k", "v20k", "v"},
       [](const Settings& s) {
         // The first size becomes volumeSize, 10 * 1024 = 10240, and later ones queue up in
         // nextVolumeSizes in the order given. A bare v is queued as the detection marker and does
         // not replace the sizes before it.
         return s.volumeSize == 10240 &&
                s.nextVolumeSizes == std::vector<std::int64_t>{20480, kVolumeSizeDetect};
       }},
      {{"v99999999999999999999k"}, [](const Settings& s) { return s.volumeSize == INT64_MAX; }},
      {{"v10k", "v-"}, [](const Settings& s) { return s.volumeSize == 0; }},
      {{"vd"}, [](const Settings& s) { return s.eraseDisk && s.volumeSize == 0; }},
      {{"vn"}, [](const Settings& s) { return s.oldVolumeNames; }},
      {{"vp"}, [](const Settings& s) { return s.pauseVolumes; }},
      {{"ver"}, [](const Settings& s) { return s.versionControl == 1; }},
      {{"ver3"}, [](const Settings& s) { return s.versionControl == 4; }},
      {{"vex"}, [](const Settings& s) { return s.versionControl == 0 && s.volumeSize == 0; }},
      {{"w/tmp/work dir"}, [](const Settings& s) { return s.workDir == "/tmp/work dir/"; }},
      {{"w/tmp/"}, [](const Settings& s) { return s.workDir == "/tmp/"; }},
      {{"y"}, [](const Settings& s) { return s.assumeYes; }},
      {{"z"}, [](const Settings& s) { return s.commentFile == "stdin"; }},
      {{"zNote.txt"}, [](const Settings& s) { return s.commentFile == "Note.txt"; }},
      // Ignored switches leave everything at its default.
      {{"ax", "cfg-", "cux", "dfx", "ixyz", "kx", "sq", "x"},
       [](const Settings& s) {
         // Several of these are known switches with an extra letter, such as dfx and kx. They must
         // not be taken for df or kb, so the fields nearest to them are checked for their
         // defaults.
         return !s.resetArchiveBit && s.nameCase == 0 && !s.deleteAfter && !s.keepBroken && s.solidFlags == 0;
       }},
  };
  // A new CommandLine per row keeps settings from leaking into the next one. The label collects
  // the switches with their dashes, so that a failing row can be told from the others, and the
  // loop goes on after a failure.
  for (const SwitchCase& c : cases) {
    CommandLine cl;
    std::string label;
    for (const char* sw : c.switches) {
      parseSwitch(cl, sw);
      label += std::string(" -") + sw;
    }
    EXPECT_TRUE(c.holds(cl.settings)) << label;
  }
}

TEST(SwitchTable, DefaultsAreAsDocumented) {
  const Settings s;
  EXPECT_EQ(s.dictionarySize, 4194304u);
  EXPECT_EQ(s.method, 3);
  EXPECT_TRUE(s.processEA);
  EXPECT_EQ(s.mtimeMode, 4);
  // The modes used in these tests run from 0 to 4, so a sum of 0 means that all three are off. By
  // default just the modification time is kept, at mode 4.
  EXPECT_EQ(s.ctimeMode + s.atimeMode + s.arctimeMode, 0);
  EXPECT_FALSE(s.timeAfter.has_value());
  EXPECT_EQ(s.volumeSize, 0);
}

// Overlong text is cut silently and not rejected. The limit for workDir includes the slash that is
// appended: 1022 letters and the slash make 1023, so the cut must leave room for it.
TEST(SwitchTable, TextValuesAreCutToTheirFields) {
  const std::string longText(2000, 'a');
  // The c_str pointers refer to temporary strings, which live until the end of this full
  // expression and so outlast the call. Storing the pointers first and parsing in a later
  // statement would leave them dangling.
  CommandLine cl = withSwitches({("p" + longText).c_str(), ("ag" + longText).c_str(),
                                 ("w" + longText).c_str(), ("ieml" + longText).c_str()});
  EXPECT_EQ(cl.settings.password.size(), 127u);
  EXPECT_EQ(cl.settings.generateFormat.size(), 79u);
  EXPECT_EQ(cl.settings.workDir.size(), 1023u);
  EXPECT_EQ(cl.settings.workDir.back(), '/');
  EXPECT_EQ(cl.settings.emailAddress.size(), 1023u);
}

TEST(SwitchTable, StoreMasks) {
  // An extension such as .txt becomes the mask *.txt, and the empty item between two semicolons is
  // dropped. Masks with wildcards stay as they are, and .tar.gz only loses its leading dot.
  CommandLine cl = withSwitches({"ms.txt;*.doc;;a?c;.tar.gz"});
  EXPECT_EQ(namesOf(cl.storeArgs), (std::vector<std::string>{"*.txt", "*.doc", "a?c", "tar.gz"}));
  // With no list after it, ms falls back to a built-in set. The comparison is of whole vectors, so
  // the order of the masks counts as well as their content.
  CommandLine defaults = withSwitches({"ms"});
  const std::vector<std::string> expected = {"*.ace",  "*.arj", "*.bz2", "*.cab", "*.gz",
                                             "*.jpeg", "*.jpg", "*.lha", "*.lzh", "*.mp3",
                                             "*.zup",  "*.zip", "*.taz", "*.tgz", "*.z"};
  EXPECT_EQ(namesOf(defaults.storeArgs), expected);
}

TEST(SwitchTable, TimeLimits) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 1;  // February
  tm.tm_mday = 3;
  tm.tm_hour = 4;
  tm.tm_min = 5;
  tm.tm_sec = 6;
  // A negative value lets mktime work out whether daylight saving applies on that date. The limits
  // are thus local time, and the test holds in whatever time zone it runs.
  tm.tm_isdst = -1;
  // Times are counted in units of 100 nanoseconds, 10000000 to the second, so the seconds from
  // mktime are scaled up.
  const std::int64_t expected = static_cast<std::int64_t>(std::mktime(&tm)) * 10000000;
  // The same moment is written with and without separators. Both spellings must give the same
  // value, which shows that the punctuation carries no meaning.
  CommandLine cl = withSwitches({"ta2024-02-03 04:05:06", "tb20240203040506"});
  ASSERT_TRUE(cl.settings.timeAfter.has_value());
  EXPECT_EQ(*cl.settings.timeAfter, expected);
  EXPECT_EQ(*cl.settings.timeBefore, expected);

  // Missing or zero month and day count as 1, missing time as 0.
  std::tm jan{};
  // The month is left at 0, which is January in a tm, while the day has to be set because it
  // counts from 1.
  jan.tm_year = 2024 - 1900;
  jan.tm_mday = 1;
  jan.tm_isdst = -1;
  const std::int64_t newYear = static_cast<std::int64_t>(std::mktime(&jan)) * 10000000;
  EXPECT_EQ(parseAbsoluteTime("2024"), newYear);
  EXPECT_EQ(parseAbsoluteTime("20240000"), newYear);
  // Text without digits gives no value at all, not the start of some default year. This agrees
  // with the bare tb row of the switch table, which leaves timeBefore unset.
  EXPECT_FALSE(parseAbsoluteTime("none").has_value());

  // A fixed clock value is passed in, so the relative results below are exact and need no
  // tolerance.
  const std::int64_t now = 1000000 * 10000000LL;
  const std::int64_t s = 10000000;
  EXPECT_EQ(parseRelativeTime("1d2h", now), now - (26 * 3600) * s);
  EXPECT_EQ(parseRelativeTime("90M30s", now), now - (90 * 60 + 30) * s);
  // Only 3h counts here. The 5 is lost with its unknown letter, and the 7 at the end has no unit
  // and adds nothing.
  EXPECT_EQ(parseRelativeTime("5x3h7", now), now - 3 * 3600 * s)
      << "a number before another letter is dropped";

  // An age turns into a limit by its letter: tn sets timeAfter to one hour ago and to sets
  // timeBefore to 48 hours ago. The first is therefore the later of the two, by 47 hours, and the
  // tolerance below is one second.
  CommandLine relative = withSwitches({"tn1h", "to2d"});
  ASSERT_TRUE(relative.settings.timeAfter && relative.settings.timeBefore);
  // Both limits are taken from the clock a moment apart.
  EXPECT_NEAR(static_cast<double>(*relative.settings.timeAfter - *relative.settings.timeBefore),
              static_cast<double>((48 - 1) * 3600 * s), static_cast<double>(s));
}

TEST(SwitchLine, SplitsAtBlankDash) {
  // A switch starts at a dash that follows a blank or opens the line, and its value runs up to the
  // next such dash. The blank in My Temp therefore stays in the value without any quotes.
  EXPECT_EQ(splitSwitchLine("-y -wC:\\My Temp"), (std::vector<std::string>{"y", "wC:\\My Temp"}));
  // Text before the first dash is skipped and blanks after a switch are trimmed, while a dash
  // alone at the end still yields an empty switch.
  EXPECT_EQ(splitSwitchLine("  junk -y  -x a b -"), (std::vector<std::string>{"y", "x a b", ""}));
  // The dash in a-b has no blank before it, so it belongs to the path.
  EXPECT_EQ(splitSwitchLine("-w/tmp/a-b -ilog"), (std::vector<std::string>{"w/tmp/a-b", "ilog"}));
  EXPECT_TRUE(splitSwitchLine("no switches here").empty());

  CommandLine cl;
  // The whole line goes through the same split and then through the switch parser, so the leading
  // word is ignored, the path gains its slash and md512 becomes 512 * 1024 = 524288.
  parseSwitchLine(cl, "switches: -y -w/tmp/My Temp -md512");
  EXPECT_TRUE(cl.settings.assumeYes);
  EXPECT_EQ(cl.settings.workDir, "/tmp/My Temp/");
  EXPECT_EQ(cl.settings.dictionarySize, 524288u);
}

TEST(SwitchLine, NoConfigSwitchIsFoundAnywhere) {
  // Case does not matter, and the search goes on past the double dash, which would stop ordinary
  // switch parsing in parseArgument.
  EXPECT_TRUE(detectNoConfig({"x", "--", "arc", "-CFG-"}));
  EXPECT_TRUE(detectNoConfig({"-cfg-", "x"}));
  // The argument has to match as a whole: a missing leading dash, a missing final dash and an
  // extra one are each refused.
  EXPECT_FALSE(detectNoConfig({"x", "cfg-", "-cfg", "-cfg--"}));
}

TEST(ListFiles, EightBitLines) {
  NameList list;
  // With the three flags on, empty lines and lines holding just a comment give no entry, and
  // enclosing quotes are removed. Blanks before a comment are cut, but leading blanks are kept as
  // part of the name. The last line counts even without a line end.
  parseListData("a.txt\r\n\r\n  b.txt \t// comment\n\"quoted name.txt\"\n// only a comment\nlast", list, true,
                true, true);
  EXPECT_EQ(namesOf(list), (std::vector<std::string>{"a.txt", "  b.txt", "quoted name.txt", "last"}));

  NameList raw;
  // With the flags off, quotes and the // text stay in the name. Trailing blanks are still cut,
  // and a carriage return alone ends a line.
  parseListData("\"x\" // y  \r\"z\"", raw, false, false, false);
  EXPECT_EQ(namesOf(raw), (std::vector<std::string>{"\"x\" // y", "\"z\""}));
}

TEST(ListFiles, Utf16LinesCarryBothForms) {
  // The length of 16 is passed because the text holds zero bytes, at which the plain constructor
  // would stop. The literal is also split before the b, since a hex escape takes in every hex
  // digit after it and \x00b would be read as one character.
  const std::string data(
      "\xFF\xFE"
      "\xE9\x00.\x00t\x00\r\x00\n\x00"
      "b\x00\r\x00",
      16);
  NameList list;
  parseListData(data, list, true, true, true);
  ASSERT_EQ(list.count(), 2u);
  std::string name;
  std::u16string wide;
  ASSERT_TRUE(list.get(0, name, &wide));
  // U+00E9 comes out as the two UTF-8 bytes C3 A9, and the wide form is stored beside it. The
  // second name is plain ASCII, so its wide form stays empty: the 8-bit name already says
  // everything.
  EXPECT_EQ(name, "\xc3\xa9.t");
  EXPECT_EQ(wide, u"\u00e9.t");
  ASSERT_TRUE(list.get(1, name, &wide));
  EXPECT_EQ(name, "b");
  EXPECT_TRUE(wide.empty());

  // A byte-order mark alone with no control byte after it is 8-bit text.
  NameList eightBit;
  parseListData("\xFF\xFEzz", eightBit, false, false, false);
  EXPECT_EQ(eightBit.count(), 1u);
}

TEST(ListFiles, NonUtf8LinesAreTakenFromTheOemCodePage) {
  NameList list;
  // The byte 81 cannot stand alone in UTF-8, so the first line is converted from the OEM code
  // page, where it is U+00FC. The second line is already valid UTF-8 and is left as it is. Both
  // end up equal, and the list keeps both entries.
  parseListData("gr\x81n.txt\ngr\xc3\xbcn.txt\n", list, false, false, true);
  EXPECT_EQ(namesOf(list), (std::vector<std::string>{"gr\xc3\xbcn.txt", "gr\xc3\xbcn.txt"}));
  std::u16string wide;
  std::string name;
  ASSERT_TRUE(list.get(0, name, &wide));
  EXPECT_EQ(wide, u"gr\u00fcn.txt");
}

TEST(ListFiles, ExclusionListSwitch) {
  ScratchDir dir;
  dir.write("excl.lst", "*.bak\n*.tmp // temporary\n");
  // A plain name after the @ is opened as a list, with its comment stripped, and its lines are
  // added in place. With a wildcard after the @ the text is itself a mask, so it is kept with its
  // @ and nothing is read.
  CommandLine cl = withSwitches({"x@excl.lst", "x*.o", "x@*.lst"});
  EXPECT_EQ(namesOf(cl.exclArgs), (std::vector<std::string>{"*.bak", "*.tmp", "*.o", "@*.lst"}));
}

TEST(Arguments, ClassificationTable) {
  ScratchDir dir;
  // The table depends on these entries: out is accepted as a destination without a slash because
  // it exists as a directory, and @real is a name and not a list because a file is called that.
  fs::create_directory(dir.path() / "out");
  dir.write("files.lst", "one.txt\n\"two words.txt\"\n");
  dir.write("@real", "");
  struct Case {
    std::vector<const char*> args;
    std::function<bool(const CommandLine&)> holds;
  };
  const std::vector<Case> cases = {
      {{"x", "arc", "out"},
       [](const CommandLine& cl) {
         // With a destination and no file names, an extract command ends up with the mask * so
         // that it covers the whole archive. The directory gains a slash.
         return cl.destPath == "out/" && namesOf(cl.fileArgs) == std::vector<std::string>{"*"};
       }},
      {{"x", "arc", "a.txt", "out", "b.txt"},
       [](const CommandLine& cl) {
         // The directory is recognised between file names too, and the names around it keep their
         // order.
         return cl.destPath == "out/" && namesOf(cl.fileArgs) == std::vector<std::string>{"a.txt", "b.txt"};
       }},
      {{"t", "arc", "out"},
       [](const CommandLine& cl) {
         // A test command writes nothing, so the same existing directory is just a name to look
         // for in the archive.
         return cl.destPath.empty() && namesOf(cl.fileArgs) == std::vector<std::string>{"out"};
       }},
      {{"l", "arc", "out"},
       [](const CommandLine& cl) { return cl.destPath.empty() && cl.fileArgs.contains("out", true); }},
      {{"x", "arc", "dest/"}, [](const CommandLine& cl) { return cl.destPath == "dest/"; }},
      {{"e", "arc", "c:"}, [](const CommandLine& cl) { return cl.destPath == "c:"; }},
      {{"a", "arc", "dest/"},
       [](const CommandLine& cl) { return cl.destPath.empty() && cl.fileArgs.contains("dest/", true); }},
      {{"a", "--", "arc", "-file"},
       [](const CommandLine& cl) {
         // After the double dash the next arguments still fill the archive name and then the file
         // list, but a leading dash no longer makes a switch.
         return cl.switchesStopped && cl.archiveName == "arc" &&
                namesOf(cl.fileArgs) == std::vector<std::string>{"-file"};
       }},
      {{"x", "arc", "@files.lst"},
       [](const CommandLine& cl) {
         return cl.listFileRead &&
                namesOf(cl.fileArgs) == std::vector<std::string>{"one.txt", "two words.txt"};
       }},
      {{"a", "arc", "@files.lst"},
       [](const CommandLine& cl) { return cl.listFileRead && cl.fileArgs.count() == 2; }},
      {{"x", "arc", "@*.lst"},
       [](const CommandLine& cl) { return !cl.listFileRead && cl.fileArgs.contains("@*.lst", true); }},
      {{"x", "arc", "@real"},
       [](const CommandLine& cl) { return !cl.listFileRead && cl.fileArgs.contains("@real", true); }},
      {{"lt", "arc"}, [](const CommandLine& cl) { return cl.command == "LT" && !cl.bareList; }},
      {{"lb", "arc"}, [](const CommandLine& cl) { return cl.command == "LB" && cl.bareList; }},
      {{"vB", "arc"}, [](const CommandLine& cl) { return cl.command == "VB" && cl.bareList; }},
      {{"iCase=Text", "arc"}, [](const CommandLine& cl) { return cl.command == "ICase=Text"; }},
      {{"sMy.sfx", "arc"},
       [](const CommandLine& cl) {
         // The first letter of the command is made upper case, while the module name after it
         // keeps its case, since it is a file name. A bare name is looked up in the program's own
         // directory.
         return cl.command == "SMy.sfx" && cl.settings.sfxModule == programDirectory() + "My.sfx";
       }},
      {{"s", "arc"},
       [](const CommandLine& cl) { return cl.settings.sfxModule == programDirectory() + "default.sfx"; }},
      {{"s@real", "arc"}, [](const CommandLine& cl) { return cl.settings.sfxModule == "@real"; }},
      {{"x", "-t", "arc"},
       [](const CommandLine& cl) { return !cl.settings.testAfter && cl.archiveName == "arc"; }},
      {{"a", "-t", "arc"}, [](const CommandLine& cl) { return cl.settings.testAfter; }},
      {{"x", "arc", "--", "-o+"},
       [](const CommandLine& cl) {
         // The argument that looks like a switch lands in the file list, and overwriteMode staying
         // at 0 proves that it was not applied as well.
         return cl.settings.overwriteMode == 0 && cl.fileArgs.contains("-o+", true);
       }},
      {{"x", "arc", "--x", "-o+"},
       [](const CommandLine& cl) { return cl.switchesStopped && cl.fileArgs.contains("-o+", true); }},
  };
  for (const Case& c : cases) {
    CommandLine cl;
    std::string label;
    for (const char* arg : c.args) {
      parseArgument(cl, arg);
      label += std::string(" ") + arg;
    }
    // Has to come after the last argument, so that the predicates see the finished state and not
    // one in the middle of parsing.
    finishParsing(cl);
    EXPECT_TRUE(c.holds(cl)) << label;
  }
}

TEST(Arguments, PasswordsAreHiddenFromTheProcessList) {
  std::vector<std::string> store = {"zup", "x", "-psecret", "-HPtop", "-p", "-y", "arc", "--", "-pname"};
  std::vector<char*> argv;
  // The pointers lead into the strings' own buffers, which lets the function overwrite the text in
  // place. The vector must not grow or change its strings' sizes after this, or the pointers would
  // dangle.
  for (auto& a : store) argv.push_back(a.data());
  hideSecretArguments(static_cast<int>(argv.size()), argv.data());
  // Letters are replaced one for one, so secret turns into six x and the length stays the same. A
  // bare -p has nothing to hide, and -pname after the double dash is a file name and is left
  // alone.
  EXPECT_EQ(store,
            (std::vector<std::string>{"zup", "x", "-pxxxxxx", "-HPxxx", "-p", "-y", "arc", "--", "-pname"}));
}

TEST(Arguments, WideFormsAreKept) {
  CommandLine cl;
  parseArgument(cl, "x");
  parseArgument(cl, "\xc3\xa4rchiv", u"\u00e4rchiv");
  // The wide form travels with its argument to wherever that is stored, here the file list, and
  // the archive name has a field of its own for it. The command before them is given without one.
  parseArgument(cl, "gr\xc3\xbcn.txt", u"gr\u00fcn.txt");
  EXPECT_EQ(cl.archiveNameWide, u"\u00e4rchiv");
  std::string name;
  std::u16string wide;
  ASSERT_TRUE(cl.fileArgs.get(0, name, &wide));
  EXPECT_EQ(wide, u"gr\u00fcn.txt");
}

TEST(GeneratedNames, FormatTable) {
  // Tuesday 15 December 2026, 14:05:09 (day 348 of the year, 0-based).
  const GeneratedNameTime t{2026, 12, 15, 14, 5, 9, 2, 348};
  struct Case {
    const char* archive;
    const char* format;
    const char* expected;
  };
  // A leading plus puts the text before the name; otherwise it goes between name and extension. MM
  // means minutes right after the hours and the month elsewhere: _hhmmss_mm gives 140509 and then
  // 12. Short runs keep the last digits, so E gives 9 out of 349, and a fifth Y is copied as a
  // plain letter. An empty format stands for full date and time. A path that ends in a slash gets
  // the extension .zup, but data without one gets none.
  const Case cases[] = {
      {"c:\\bak\\data.zup", "+YYYY-MM-DD", "c:\\bak\\2026-12-15data.zup"},
      {"/bak/data.zup", "YYYY-MM-DD", "/bak/data2026-12-15.zup"},
      {"arc.zup", "YYMMDD-HHMM", "arc261215-1405.zup"},
      {"arc.zup", "", "arc20261215140509.zup"},
      {"arc.zup", "_hhmmss_mm", "arc_140509_12.zup"},
      {"arc.zup", "-MMM-", "arc-Dec-.zup"},
      {"arc.zup", "WW-A-EEE", "arc51-2-349.zup"},
      {"arc.zup", "E", "arc9.zup"},
      {"arc.zup", "YYYYY", "arcY2026.zup"},
      {"data", "YYYY", "data2026"},
      {"bak/", "YYYY", "bak/2026.zup"},
      {"arc.zup", "[yyyy]", "arc[2026].zup"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(generateArchiveNameAt(c.archive, c.format, t), c.expected) << c.archive << " " << c.format;
  }
  // Weeks around the turn of the year: 1 January 2027 is a Friday, so it lies in the last week of 2026.
  EXPECT_EQ(generateArchiveNameAt("a", "WW", {2027, 1, 1, 0, 0, 0, 5, 0}), "a53");
  // 1 January 2026 is a Thursday: week 1.
  EXPECT_EQ(generateArchiveNameAt("a", "WW", {2026, 1, 1, 0, 0, 0, 4, 0}), "a01");
}

TEST(GeneratedNames, CounterSkipsExistingNames) {
  // The counter looks for existing files, so an empty directory is needed for the first result to
  // be 1.
  ScratchDir dir;
  const GeneratedNameTime t{2026, 12, 15, 14, 5, 9, 2, 348};
  EXPECT_EQ(generateArchiveNameAt("arc.zup", "-N", t), "arc-1.zup");
  // Takes the names arc-1 to arc-9, so that the next free number has two digits. A single N sets a
  // least width and not a limit, and the result is arc-10.
  for (int i = 1; i <= 9; ++i) dir.write("arc-" + std::to_string(i) + ".zup", "");
  EXPECT_EQ(generateArchiveNameAt("arc.zup", "-N", t), "arc-10.zup");
  EXPECT_EQ(generateArchiveNameAt("arc.zup", "-UUU", t), "arc-000.zup")
      << "without N the counter starts at 0";
}

TEST(Dispatch, CommandTableLookup) {
  auto handler = [](CommandLine&) {};
  // A zero second letter matches just the one-letter command, while kAnySecondLetter matches with
  // or without one. Rows without a handler are still found, so the lookup can tell a known command
  // from an unknown one. The results are compared by address, which shows which row was chosen.
  const CommandEntry table[] = {
      {'C', '\0', nullptr}, {'C', 'F', handler}, {'L', kAnySecondLetter, handler}, {'R', 'R', nullptr}};
  EXPECT_EQ(findCommand("C", table), &table[0]);
  EXPECT_EQ(findCommand("CF", table), &table[1]);
  EXPECT_EQ(findCommand("CX", table), nullptr);
  EXPECT_EQ(findCommand("LT", table), &table[2]);
  EXPECT_EQ(findCommand("L", table), &table[2]);
  // Just the first two letters are compared, so a number after them, as in RR5, does not hinder
  // the match. A lone R misses the row because its second letter is required.
  EXPECT_EQ(findCommand("RR5", table), &table[3]);
  EXPECT_EQ(findCommand("R", table), nullptr);
  EXPECT_EQ(findCommand("", table), nullptr);
}

TEST(Dispatch, PrepareCommand) {
  struct Case {
    const char* command;
    const char* archive;
    std::function<bool(const CommandLine&)> holds;
  };
  // The extension is added when the last path component has no dot: dir.d/data gains it despite
  // the dot in the directory, and data. keeps its bare dot. The rows with RR and RV use the sign
  // rule of the switches, where a percentage is negative, so RR5% gives -5 and RR7 gives 7.
  const std::vector<Case> cases = {
      {"X", "data", [](const CommandLine& cl) { return cl.archiveName == "data.zup"; }},
      {"X", "data.", [](const CommandLine& cl) { return cl.archiveName == "data."; }},
      {"X", "dir.d/data", [](const CommandLine& cl) { return cl.archiveName == "dir.d/data.zup"; }},
      {"X", "d.tar.gz", [](const CommandLine& cl) { return cl.archiveName == "d.tar.gz"; }},
      {"F", "a", [](const CommandLine& cl) { return cl.settings.freshen && !cl.settings.update; }},
      {"U", "a", [](const CommandLine& cl) { return cl.settings.update; }},
      {"K", "a", [](const CommandLine& cl) { return cl.settings.lockArchive; }},
      {"C", "a", [](const CommandLine& cl) { return cl.settings.commentFile == "stdin"; }},
      {"CF", "a", [](const CommandLine& cl) { return cl.settings.commentFile.empty(); }},
      {"RR", "a", [](const CommandLine& cl) { return cl.settings.recoveryRecord == -1; }},
      {"RR5%", "a", [](const CommandLine& cl) { return cl.settings.recoveryRecord == -5; }},
      {"RR7", "a", [](const CommandLine& cl) { return cl.settings.recoveryRecord == 7; }},
      {"RV", "a", [](const CommandLine& cl) { return cl.settings.recoveryVolumes == -10; }},
      {"RV3", "a", [](const CommandLine& cl) { return cl.settings.recoveryVolumes == 3; }},
  };
  for (const Case& c : cases) {
    CommandLine cl;
    // The command is set directly and in upper case, the form in which parseArgument leaves it, so
    // this test does not depend on argument parsing.
    cl.command = c.command;
    cl.archiveName = c.archive;
    prepareCommand(cl);
    EXPECT_TRUE(c.holds(cl)) << c.command << " " << c.archive;
  }
  CommandLine add;
  add.command = "A";
  EXPECT_TRUE(commandNamesOneArchive(add));
  add.command = "X";
  EXPECT_FALSE(commandNamesOneArchive(add));
}

TEST(Dispatch, CommandWithoutHandlerFails) {
  // The exit code is shared by the whole process, so an error left by an earlier test would
  // otherwise show up here. The second reset below gives the successful run a clean start, without
  // which its check for 0 would see the failure just provoked.
  resetErrorState();
  CommandLine cl;
  cl.command = "RC";
  const CommandEntry entry{'R', 'C', nullptr};
  runCommand(cl, entry);
  EXPECT_EQ(exitCode(), 2);
  resetErrorState();

  // Being static, the flag can be set by a lambda that captures nothing. It keeps its value
  // between runs of the test in one process.
  static bool called = false;
  const CommandEntry built{'R', 'C', [](CommandLine&) { called = true; }};
  runCommand(cl, built);
  EXPECT_TRUE(called);
  EXPECT_EQ(exitCode(), 0);
}

}  // namespace
}  // namespace zup
