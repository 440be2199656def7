/*
 * Compares the exact bytes that the console functions send to redirected descriptors with the
 * expected text, and feeds their questions from a file. The fixture installs default settings
 * before each test, and a test calls use() again when it needs other settings or typed input.
 * Settings and descriptors live outside the fixture, so they are put back after each test.
 */
#include "zup/driver/console.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "test_util.h"
#include "zup/driver/messages.h"

namespace zup {
namespace {

// Console streams redirected to files of a temporary directory.
class ConsoleTest : public ::testing::Test {
protected:
  void SetUp() override { use(ConsoleSettings{}); }
  void TearDown() override {
    // Without this the console would go on using the descriptors of this fixture's files in the
    // next test.
    configureConsole(ConsoleSettings{});
    setConsoleDescriptors(0, 1, 2);
  }
  // The old input is closed and the file opened anew, so reading starts at its first byte. The
  // output captures are not cleared here: text printed before a second call still counts in the
  // expectations.
  void use(const ConsoleSettings& settings, const std::string& input = "") {
    configureConsole(settings);
    if (inFd >= 0) ::close(inFd);
    test::writeFile(dir.file("in"), input);
    inFd = ::open(dir.file("in").c_str(), O_RDONLY | O_CLOEXEC);
    setConsoleDescriptors(inFd, out.fd(), err.fd());
  }
  // Must stay ahead of the captures, which are built from it; members are destroyed in reverse
  // order, so the directory goes last.
  test::TempDir dir;
  test::CaptureFile out{dir, "out"}, err{dir, "err"};
  // -1 means no input is open yet, so the first use() has nothing to close.
  int inFd = -1;
};

// Text expected on each channel for one messageStream value: 0 splits messages from errors, 1
// sends both to the error channel, 2 silences both.
struct ChannelCase {
  int messageStream;
  const char* expectOut;
  const char* expectErr;
};
class Channels : public ConsoleTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(Channels, RouteMessagesAndErrors) {
  ConsoleSettings s;
  s.messageStream = GetParam().messageStream;
  use(s, "y\n");
  printMessage("m%d", 1);
  printError("e%d", 2);
  // The answer is read even when the menu is not shown: with messageStream 2 both captures stay
  // empty, yet "y" still gives 1.
  EXPECT_EQ(askMenu(msg::MenuYesNo), 1);
  EXPECT_EQ(out.text(), GetParam().expectOut);
  EXPECT_EQ(err.text(), GetParam().expectErr);
}

// Default, -ierr, -inul: menus are on the error channel and vanish with it.
INSTANTIATE_TEST_SUITE_P(Table, Channels,
                         ::testing::Values(ChannelCase{0, "m1", "e2 [Y]es, [N]o "},
                                           ChannelCase{1, "", "m1e2 [Y]es, [N]o "}, ChannelCase{2, "", ""}));

// choice is the position of the matching item counted from 1, or 0 when no item matches.
struct MenuCase {
  int menu;
  const char* answer;
  int choice;
  const char* shown;
};
class Menus : public ConsoleTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(Menus, HotKeysAndLayout) {
  use(ConsoleSettings{}, GetParam().answer);
  EXPECT_EQ(askMenu(GetParam().menu), GetParam().choice);
  EXPECT_EQ(err.text(), GetParam().shown);
}

// The bracketed letter is the hot key, not the first letter of the word: "e" picks n[E]ver, item
// 4, since N belongs to No. Only the start of the answer decides, so "rename" gives 5 although it
// also contains n, a and e.
constexpr const char* kOverwrite = "\n[Y]es, [N]o, [A]ll, n[E]ver, [R]ename, [Q]uit ";
INSTANTIATE_TEST_SUITE_P(
    Table, Menus,
    ::testing::Values(MenuCase{msg::MenuOverwrite, "e\n", 4, kOverwrite}, MenuCase{msg::MenuOverwrite, "E\n", 4, kOverwrite},
                      MenuCase{msg::MenuOverwrite, "rename\n", 5, kOverwrite},
                      MenuCase{msg::MenuOverwrite, "q\n", 6, kOverwrite},
                      MenuCase{msg::MenuOverwrite, "x\n", 0, kOverwrite}, MenuCase{msg::MenuOverwrite, "\n", 0, kOverwrite},
                      MenuCase{msg::MenuYesNoAll, "a\n", 3, " [Y]es, [N]o, [A]ll "},
                      MenuCase{msg::MenuContinueQuit, "q\n", 2, " [C]ontinue, [Q]uit "},
                      MenuCase{msg::MenuRetryAbort, "r\n", 1, " [R]etry, [A]bort "}));

TEST_F(ConsoleTest, MenuAtEndOfInputAnswersNothing) {
  use(ConsoleSettings{}, "n\n");
  EXPECT_EQ(askMenu(msg::MenuYesNo), 2);
  // Taking the last line does not yet count as the end; only a further read finds it.
  EXPECT_FALSE(inputAtEnd());
  // A caller that repeats the question on 0 sees the end of input and stops.
  int asked = 0;
  while (askMenu(msg::MenuYesNo) == 0 && !inputAtEnd()) ++asked;
  // The first question already meets the end, so the loop body never runs. An end reported one
  // call late would give 1 here.
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(inputAtEnd());
}

TEST_F(ConsoleTest, MenuLineLongerThan80BytesReadsAsOneAnswer) {
  // 201 characters stand before the first line break. Were their tail left in the input, the
  // second question would read "z" and give 0 instead of 2.
  use(ConsoleSettings{}, "y" + std::string(200, 'z') + "\nn\n");
  EXPECT_EQ(askMenu(msg::MenuYesNo), 1);
  EXPECT_EQ(askMenu(msg::MenuYesNo), 2);  // the rest of the long line was dropped
}

// With true as first argument one entry is enough and no second prompt appears. Both characters of
// the "\r\n" ending are stripped, and the prompt names only the last part of the path.
TEST_F(ConsoleTest, PasswordForFileAcceptsOneEntry) {
  use(ConsoleSettings{}, "secret\r\n");
  char pw[128];
  ASSERT_TRUE(askPassword(true, pw, "dir/data.txt", sizeof pw));
  EXPECT_STREQ(pw, "secret");
  EXPECT_EQ(err.text(), "\nEnter password (will not be echoed) for data.txt: ");
}

// "one" and "two" differ, which prints the error and starts over with the first prompt; "abc"
// twice ends the loop. An empty name leaves out the "for" part of the prompt.
TEST_F(ConsoleTest, PasswordAskedAgainUntilBothAgree) {
  use(ConsoleSettings{}, "one\ntwo\nabc\nabc\n");
  char pw[128];
  ASSERT_TRUE(askPassword(false, pw, "", sizeof pw));
  EXPECT_STREQ(pw, "abc");
  EXPECT_EQ(err.text(),
            "\nEnter password (will not be echoed): \nReenter password: \nERROR: Passwords do not match\n"
            "\nEnter password (will not be echoed): \nReenter password: ");
}

struct PasswordFailCase {
  const char* input;
};
class PasswordFails : public ConsoleTest, public ::testing::WithParamInterface<PasswordFailCase> {};

TEST_P(PasswordFails, EmptyOrEndOfInput) {
  use(ConsoleSettings{}, GetParam().input);
  char pw[128];
  EXPECT_FALSE(askPassword(false, pw, "", sizeof pw));
  // pw is not initialised by the test, so an empty string here means the failed call itself
  // cleared it.
  EXPECT_STREQ(pw, "");
}

// In order: an empty first entry, no input at all, a mismatch whose new prompt meets the end of
// input, and an end of input at the second entry.
INSTANTIATE_TEST_SUITE_P(Table, PasswordFails,
                         ::testing::Values(PasswordFailCase{"\n"}, PasswordFailCase{""}, PasswordFailCase{"a\nb\n"},
                                           PasswordFailCase{"a\n"}));

// The size includes the terminating zero, so 5 bytes hold "abcd".
TEST_F(ConsoleTest, PasswordIsCutToBuffer) {
  use(ConsoleSettings{}, "abcdefghij\n");
  char pw[5];
  ASSERT_TRUE(readPassword(pw, sizeof pw));
  EXPECT_STREQ(pw, "abcd");
}

// Each figure is four characters wide, preceded by four backspaces. A total of 0 shows 0%, the
// repeated 33% prints nothing, and 5 of 3 is capped at 100%. The huge pair gives 49%, rounded
// down, where multiplying by 100 in 64 bits would overflow. Erasing overwrites the figure with
// blanks.
TEST_F(ConsoleTest, PercentPrintedWhenChanged) {
  showPercent(0, 0);
  showPercent(1, 3);
  showPercent(1, 3);
  showPercent(5, 3);
  showPercent(UINT64_MAX / 2, UINT64_MAX);
  erasePercent();
  EXPECT_EQ(out.text(), "\b\b\b\b  0%\b\b\b\b 33%\b\b\b\b100%\b\b\b\b 49%\b\b\b\b    ");
  resetPercent();
}

// Erasing must be silent too, or stray backspaces would reach the output.
TEST_F(ConsoleTest, NoPercentageSilencesTheFigure) {
  ConsoleSettings s;
  s.noPercentage = true;
  use(s);
  showPercent(1, 2);
  erasePercent();
  EXPECT_EQ(out.text(), "");
  resetPercent();
}

TEST_F(ConsoleTest, CommentsWithKeyRedefinitionAreNotShown) {
  const std::string plain = "Backup of\nproject files";
  showComment(plain.data(), plain.size());
  // An escape byte together with ';' and '"' drops the whole comment, the harmless "hello "
  // included.
  const std::string remap = "hello \x1B[0;68;\"dir\";13p";
  showComment(remap.data(), remap.size());
  const std::string colour = "\x1B[1mbold";  // no ';' and '"': shown
  showComment(colour.data(), colour.size());
  EXPECT_EQ(out.text(), plain + "\n" + colour + "\n");
}

TEST_F(ConsoleTest, LongCommentShownWhole) {
  // The exact comparison rules out both lost text and a line break between pieces.
  const std::string text(3000, 'c');
  showComment(text.data(), text.size());
  EXPECT_EQ(out.text(), text + "\n");
}

TEST_F(ConsoleTest, TitlePrintedOnce) {
  printTitle();
  printTitle();
  EXPECT_EQ(out.text(), "\nZUP 3.30    22 Jan 2004");
}

// The capture spans both calls, so a single "\a" shows that the first bell, under default
// settings, was silent.
TEST_F(ConsoleTest, BellOnlyWithSound) {
  bell();
  ConsoleSettings s;
  s.sound = true;
  use(s);
  bell();
  EXPECT_EQ(out.text(), "\a");
}

TEST_F(ConsoleTest, LogFileHeadingOncePerArchive) {
  ConsoleSettings s;
  s.logFile = dir.file("zup.log");
  use(s);
  logError("a.zup", "\n\nfirst %d  \n", 1);
  logError("a.zup", "second");
  logError("b.zup", "third");
  // The error channel gets the text as formatted, line breaks and blanks included; only the log
  // entry is trimmed.
  EXPECT_EQ(err.text(), "\n\nfirst 1  \nsecondthird");
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char heading[128];
  // Month message ids lie two apart and tm_mon counts from 0, so March (2) is MonthJan + 4.
  std::snprintf(heading, sizeof heading, "\n\n--------  %2d %s %d, archive ", local.tm_mday,
                messageText(msg::MonthJan + 2 * local.tm_mon), local.tm_year + 1900);
  const std::string log = test::readFile(dir.file("zup.log"));
  ASSERT_EQ(log.find(std::string(heading) + "a.zup\n"), 0u) << log;
  EXPECT_NE(log.find(std::string(heading) + "b.zup\n"), std::string::npos);
  // Entries: "\nHH:MM:SS  text", leading line breaks and trailing blanks removed.
  EXPECT_NE(log.find("  first 1\n"), std::string::npos) << log;
  // The next heading follows "second" directly, so the second entry for a.zup got no heading of
  // its own.
  EXPECT_NE(log.find("  second\n\n--------"), std::string::npos) << log;
  size_t count = 0;
  // Stepping by one still counts each heading once, because its run is exactly eight dashes.
  for (size_t p = log.find("--------"); p != std::string::npos; p = log.find("--------", p + 1)) ++count;
  EXPECT_EQ(count, 2u);
}

TEST_F(ConsoleTest, UnwritableLogReportsAndGoesOn) {
  ConsoleSettings s;
  s.logFile = dir.file("no/such/dir/zup.log");
  use(s);
  logError("a.zup", "oops");
  // The message comes first, then the failure to open the log, and the call returns normally.
  EXPECT_EQ(err.text(), "oops\nCannot open " + dir.file("no/such/dir/zup.log"));
}

}  // namespace
}  // namespace zup
