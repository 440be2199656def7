#include "zup/archive/unicode_name.h"

#include <gtest/gtest.h>

#include <string>

namespace zup {
namespace {

std::u16string roundTrip(std::string_view name, std::u16string_view wide) {
  const std::vector<uint8_t> encoded = encodeUnicodeName(name, wide);
  return decodeUnicodeName(name, encoded.data(), encoded.size());
}

TEST(UnicodeNameTest, EncoderAndDecoderAgree) {
  struct Case {
    std::string name;
    std::u16string wide;
  };
  const Case cases[] = {
      {"caf\x82.txt", u"caf\u00e9.txt"},                                              // Latin-1 only
      {"\x8f\xe0\xa8\xa2\xa5\xe2.doc", u"\u041f\u0440\u0438\u0432\u0435\u0442.doc"},  // Cyrillic
      {"dir\\????.txt", u"dir\\\u65e5\u672c\u8a9e\u0436.txt"},                        // mixed pages
      {"a", u"a\u4e00\u4e01\u4e02"},                                         // wide name longer than 8-bit
      {std::string(300, 'x') + "?", std::u16string(300, u'x') + u"\u20ac"},  // runs above 129
      {"", u"\u00e9\u0100\u0101"},
  };
  for (const Case& c : cases) EXPECT_EQ(roundTrip(c.name, c.wide), c.wide) << c.name;
}

TEST(UnicodeNameTest, HighByte) {
  EXPECT_EQ(encodeUnicodeName("caf\x82", u"caf\u00e9")[0], 1);
  EXPECT_EQ(encodeUnicodeName("\x8f\xe0", u"\u041f\u0440")[0], 0x04);
  // The first character above 255 decides, not the most frequent one.
  EXPECT_EQ(encodeUnicodeName("??", u"\u20ac\u0436")[0], 0x20);
}

TEST(UnicodeNameTest, WorkedEncodings) {
  // "abc" + U+00E9 over "abc\x82": a run of 3 equal characters (op 3, L = 1), then one
  // character below 256 (op 0). Flag byte 11 00 00 00.
  EXPECT_EQ(encodeUnicodeName("abc\x82", u"abc\u00e9"), (std::vector<uint8_t>{0x01, 0xC0, 0x01, 0xE9}));
  // Two Cyrillic letters whose low bytes differ from the OEM bytes by one correction:
  // U+041F/0x8F and U+0420/0x90 (low bytes 0x1F, 0x20; correction 0x90): op 3 with L = 0x80.
  EXPECT_EQ(encodeUnicodeName("\x8f\x90", u"\u041f\u0420"), (std::vector<uint8_t>{0x04, 0xC0, 0x80, 0x90}));
  // A single character of the high byte's page is op 1; one of another page op 2.
  EXPECT_EQ(encodeUnicodeName("?x", u"\u0436\u4e00"), (std::vector<uint8_t>{0x04, 0x60, 0x36, 0x00, 0x4E}));
  // Five operations need a second flag byte, placed before its own operand.
  EXPECT_EQ(encodeUnicodeName("", u"\u00e1\u00e2\u00e3\u00e4\u00e5"),
            (std::vector<uint8_t>{0x01, 0x00, 0xE1, 0xE2, 0xE3, 0xE4, 0x00, 0xE5}));
}

TEST(UnicodeNameTest, DecoderStopsAtTheEdges) {
  // Op 2 with one byte left, a run longer than the 8-bit name, a run with its correction
  // missing: each stops without reading past the buffer.
  const std::vector<std::vector<uint8_t>> cut = {{0x01, 0x80, 0x41}, {0x01, 0xC0, 0x7F}, {0x01, 0xC0, 0x80}};
  for (const auto& enc : cut) {
    const std::u16string out = decodeUnicodeName("ab", enc.data(), enc.size());
    EXPECT_LE(out.size(), 2u);
  }
  EXPECT_EQ(decodeUnicodeName("ab", nullptr, 0), u"");
  // A zero character ends the name.
  const std::vector<uint8_t> zero = {0x01, 0x00, 0x41, 0x00, 0x42};
  EXPECT_EQ(decodeUnicodeName("", zero.data(), zero.size()), u"A");
  // At most maxChars characters are made.
  const std::vector<uint8_t> run = {0x01, 0xC0, 0x7F};
  EXPECT_EQ(decodeUnicodeName(std::string(200, 'q'), run.data(), run.size(), 10).size(), 10u);
}

}  // namespace
}  // namespace zup
