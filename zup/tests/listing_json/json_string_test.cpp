/*
 * Checks that jsonString returns a quoted literal for both byte and UTF-16 input, keeping
 * malformed input recoverable as escapes.
 */
#include <gtest/gtest.h>

#include <string>

#include "zup/archive/listing_json.h"

namespace zup {
namespace {

TEST(JsonString, EscapesWhatJsonForbidsAndKeepsValidUtf8) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\t\n\r\x01\x7f", "\"\\t\\n\\r\\u0001\\u007f\""},
      {"\xc3\xbc\xe6\x97\xa5\xf0\x9f\x98\x80", "\"\xc3\xbc\xe6\x97\xa5\xf0\x9f\x98\x80\""},
      // Bytes outside valid UTF-8 (a lone byte, an overlong form, a surrogate, a cut sequence).
      {"a\xff" "b", "\"a\\udcffb\""},
      {"\xc0\xaf", "\"\\udcc0\\udcaf\""},
      {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},
      {"\xe6\x97", "\"\\udce6\\udc97\""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.out) << c.in;
}

TEST(JsonString, Utf16PairsBecomeUtf8AndLoneSurrogatesStayEscaped) {
  EXPECT_EQ(jsonString(std::u16string(u"a\u00fc")), "\"a\xc3\xbc\"");
  EXPECT_EQ(jsonString(std::u16string(u"\U0001F600")), "\"\xf0\x9f\x98\x80\"");
  // The low surrogate precedes the high one, so they form no pair. The final 0 ends the string for
  // the pointer constructor.
  const char16_t lone[] = {u'x', 0xDCFF, 0xD800, u'y', 0};
  EXPECT_EQ(jsonString(std::u16string(lone)), "\"x\\udcff\\ud800y\"");
}

}  // namespace
}  // namespace zup
