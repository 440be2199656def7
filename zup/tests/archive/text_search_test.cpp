// The find command's search on its own: the string forms its parameters make, hexadecimal
// strings, the context line, and matches that cross the pieces the decoder hands over.

#include "zup/archive/text_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zup {
namespace {

bool findsIn(const std::string& command, const std::vector<std::string>& pieces) {
  TextSearch search(command);
  search.beginFile("arc.zup", "file");
  for (const std::string& piece : pieces)
    search.feed(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
  return search.found();
}

TEST(TextSearch, CaseRulesAndForms) {
  struct Case {
    const char* command;
    std::string data;
    bool found;
  } cases[] = {
      {"I=word", "a WoRd here", true},        // case-insensitive by default
      {"Ii=word", "a WORD here", true},
      {"Ic=word", "a WORD here", false},
      {"IC=WORD", "a WORD here", true},       // parameter letters in either case
      {"I=ünï", "ÜNÏ", true},                 // letters beyond ASCII too
      {"Ih=776f7264", "a word here", true},   // hex bytes
      {"Ih=776f7264", "a WORD here", false},  // hex is case-sensitive
      {"I=word", std::string("w\0o\0r\0d\0", 8), false},
      {"It=word", std::string("w\0o\0r\0d\0", 8), true},    // UTF-16 at an even offset
      {"It=word", std::string("xw\0o\0r\0d\0", 9), true},   // and at an odd one
      {"It=caf\xC3\xA9", "caf\x82", true},                   // the archive code page (CP437)
      {"I=word", "wor", false},
  };
  for (const Case& c : cases) EXPECT_EQ(findsIn(c.command, {c.data}), c.found) << c.command << " in " << c.data;
}

TEST(TextSearch, HexStrings) {
  EXPECT_EQ(TextSearch::hexBytes("41 42 43"), "ABC");
  EXPECT_EQ(TextSearch::hexBytes("4x"), std::string(1, '\x40'));  // an invalid digit counts 0
  EXPECT_EQ(TextSearch::hexBytes("414"), "A@");                    // an odd last digit is a high half
  EXPECT_EQ(TextSearch::hexBytes(""), "");
}

TEST(TextSearch, ContextLine) {
  const std::string text = "line one\r\n\t  the match is here and the line goes on for a good while longer\r\nnext";
  EXPECT_EQ(TextSearch::contextLine(text, text.find("match")),
            "the match is here and the line goes on for a good while longer");
  const std::string longLine(200, 'a');
  const std::string line = TextSearch::contextLine(longLine + "match" + longLine, 200);
  EXPECT_EQ(line.size(), 69u);  // 50 bytes before the match, 69 in all
  EXPECT_EQ(line.substr(50, 5), "match");
}

TEST(TextSearch, MatchesAcrossPiecesAndOncePerFile) {
  const std::string needle = "needle";
  for (size_t split = 1; split < needle.size(); ++split) {
    const std::string first = std::string(65536 - split, 'x') + needle.substr(0, split);
    EXPECT_TRUE(findsIn("I=needle", {first, needle.substr(split) + "yyy"})) << split;
  }
  // Beyond the kept end of the previous piece nothing is joined.
  EXPECT_FALSE(findsIn("I=needle", {"ne", std::string(TextSearch::kCarry, 'x'), "edle"}));

  TextSearch search("I=needle");
  search.beginFile("arc.zup", "file");
  const std::string piece = "needle needle";
  search.feed(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
  EXPECT_TRUE(search.found());
  EXPECT_EQ(search.context(), "needle needle");
  search.beginFile("arc.zup", "other");
  EXPECT_FALSE(search.found());
}

TEST(TextSearch, AnEmptyStringFindsEveryFile) {
  TextSearch search("I=");
  search.beginFile("arc.zup", "file");
  EXPECT_TRUE(search.found());
  EXPECT_EQ(search.context(), "");
}

}  // namespace
}  // namespace zup
