#include "zup/driver/platform.h"

#include <gtest/gtest.h>

#include <string>

namespace zup {
namespace {

TEST(Platform, ProgramDirectoryHoldsTheTestBinary) {
  const std::string& dir = programDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(inProgramDirectory("zup.ini"), dir + "zup.ini");
  EXPECT_EQ(inProgramDirectory("./zup.ini"), "./zup.ini");
}

TEST(Platform, Utf8Utf16RoundTrip) {
  const std::string text = "a\xC3\xA1\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a á € 😀 z
  const std::u16string wide = utf8ToUtf16(text);
  EXPECT_EQ(wide, (std::u16string{u'a', u'\u00E1', u'\u20AC', 0xD83D, 0xDE00, u'z'}));
  EXPECT_EQ(utf16ToUtf8(wide), text);
  // Bytes that are not UTF-8 (names on Linux are bytes) become U+DC00 + byte and come back
  // exactly; other lone surrogates become U+FFFD.
  EXPECT_EQ(utf8ToUtf16("a\xC3"), (std::u16string{u'a', 0xDCC3}));
  EXPECT_EQ(utf8ToUtf16("\xE2\x82"), (std::u16string{0xDCE2, 0xDC82}));
  EXPECT_EQ(utf16ToUtf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");
  EXPECT_EQ(utf16ToUtf8(std::u16string{kNameBackslash, 0xDC41}), "\\\xEF\xBF\xBD");
  std::string every;
  for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
  every += "\xED\xB2\x80\xC0\x80\xF4\x90\x80\x80";  // an encoded surrogate, overlong, beyond U+10FFFF
  EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(every)), every);
  EXPECT_EQ(utf32ToUtf8(utf8ToUtf32(every)), every);
  EXPECT_FALSE(isValidUtf8(every));
  EXPECT_TRUE(isValidUtf8(text));
  EXPECT_EQ(escapedForTerminal("caf\xE9-\xC3\xA1"), "caf\\xE9-\xC3\xA1");
  EXPECT_EQ(escapedForTerminal("a\nb\x1B[2Jc\x7F"), "a\\x0Ab\\x1B[2Jc\\x7F");
}

TEST(Platform, OemConversions) {
  EXPECT_EQ(oemCodePage(), "CP437");
  EXPECT_EQ(oemToUtf8("caf\x82"), "caf\xC3\xA9");  // é in code page 437
  EXPECT_EQ(utf8ToOem("caf\xC3\xA9"), "caf\x82");
  EXPECT_FALSE(setOemCodePage("NO-SUCH-CHARSET"));
  ASSERT_TRUE(setOemCodePage("CP852"));
  EXPECT_EQ(oemToUtf8("\xD8"), "\xC4\x9B");  // ě in code page 852
  ASSERT_TRUE(setOemCodePage("CP437"));
}

TEST(Platform, CaseInsensitiveComparison) {
  initLocale();
  EXPECT_TRUE(equalNoCase("Readme.TXT", "README.txt"));
  EXPECT_TRUE(equalNoCase("\xC3\xA1" "b", "\xC3\x81" "B"));  // áb / ÁB
  EXPECT_FALSE(equalNoCase("abc", "abcd"));
  EXPECT_TRUE(equalNoCase(u"\u010D\u0161", u"\u010C\u0160"));
  EXPECT_EQ(compareNoCase("abc", "ABD"), -1);
  EXPECT_EQ(compareNoCase("B", "a"), 1);
  EXPECT_EQ(compareNoCase("x", "X"), 0);
}

TEST(Platform, RunProgramWithoutShell) {
  EXPECT_EQ(runProgram({"true"}), 0);
  EXPECT_EQ(runProgram({"false"}), 1);
  // Arguments reach the program as they are: no shell expands or splits them.
  EXPECT_EQ(runProgram({"test", "a b;$(x)", "=", "a b;$(x)"}), 0);
  EXPECT_EQ(runProgram({"no-such-program-zup"}), -1);
}

}  // namespace
}  // namespace zup
