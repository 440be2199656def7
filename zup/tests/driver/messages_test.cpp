/*
 * Checks the built-in message table and the translation file that can replace its texts. Such a
 * file holds a marker line and then lines of the form key="text", where the key is computed from
 * the English message. Loading swaps the texts that have an entry, and unloading brings the
 * English back. The loaded translation is shared by the whole process, so the tests that load one
 * unload it before they end.
 */
#include "zup/driver/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"
#include "zup/integrity/crc32.h"

namespace zup {
namespace {

TEST(MessageCatalogue, TextsByIdAndUnknownIdsEmpty) {
  unloadTranslationFile();
  EXPECT_STREQ(messageText(msg::CannotOpen), "\nCannot open %s");
  EXPECT_STREQ(messageText(msg::MenuOverwrite), "_Yes_No_All_nEver_Rename_Quit");
  // Month ids are two apart, so December lies 11 steps of 2 behind January.
  EXPECT_STREQ(messageText(msg::MonthJan + 2 * 11), "Dec");
  EXPECT_STREQ(messageText(3054), "  a             Add files to archive");
  EXPECT_STREQ(messageText(3200), "  s[<N>,v[-],e] Create solid archive");
  // An id without a text gives an empty string, not a null pointer, so callers can print the
  // result unchecked.
  EXPECT_STREQ(messageText(3003), "");
  EXPECT_STREQ(messageText(9999), "");
}

TEST(MessageCatalogue, TranslationKeyIsCrcOfSAndText) {
  const std::string text = "\nCannot open %s";
  // The letter "s" goes in front of the text before the checksum is taken. The key is always eight
  // lowercase hex digits with leading zeros, hence 9 bytes with the terminator.
  const std::string keyed = "s" + text;
  const uint32_t crc = Crc32(0xFFFFFFFFu, keyed.data(), keyed.size()) ^ 0xFFFFFFFFu;
  char expected[9];
  std::snprintf(expected, sizeof expected, "%08x", crc);
  EXPECT_EQ(translationKey(text), expected);
}

// Builds a translation file with `padding` bytes before the marker.
std::string translationFile(size_t padding, const std::string& entries) {
  return std::string(padding, 'x') + "***messages***\r\n" + entries;
}

TEST(TranslationFile, ReplacesTextsAndUnescapes) {
  test::TempDir dir;
  const std::string path = dir.file("zup.lng");
  // One entry ends in CRLF and the other in LF, and both must load. The second also has escaped
  // quotes, which must not end the text, and " junk" behind the real closing quote, which must be
  // dropped.
  const std::string entries = translationKey("\nCannot open %s") + "=\"\\nNelze otev\xC5\x99\xC3\xADt %s\"\r\n" +
                              translationKey("Program aborted") + "=\"Quoted \\\"x\\\" back\\\\slash\\ttab\" junk\n";
  test::writeFile(path, translationFile(0, entries));
  ASSERT_TRUE(loadTranslationFile(path));
  EXPECT_STREQ(messageText(msg::CannotOpen), "\nNelze otev\xC5\x99\xC3\xADt %s");
  EXPECT_STREQ(messageText(msg::ProgramAborted), "Quoted \"x\" back\\slash\ttab");
  EXPECT_STREQ(messageText(msg::AllOk), "\nAll OK");  // no entry: English
  unloadTranslationFile();
  EXPECT_STREQ(messageText(msg::CannotOpen), "\nCannot open %s");
}

struct MarkerCase {
  size_t padding;
  bool found;
};
class TranslationMarker : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(TranslationMarker, SearchedInTheFirstBlocks) {
  test::TempDir dir;
  const std::string path = dir.file("zup.lng");
  test::writeFile(path, translationFile(GetParam().padding, translationKey("\nAll OK") + "=\"\\nVse OK\"\n"));
  EXPECT_EQ(loadTranslationFile(path), GetParam().found);
  // The text must agree with the return value: a load that fails leaves the English message in
  // place.
  EXPECT_STREQ(messageText(msg::AllOk), GetParam().found ? "\nVse OK" : "\nAll OK");
  unloadTranslationFile();
}

// 8190: the marker crosses the first block border. 130832 bytes are searched in all.
INSTANTIATE_TEST_SUITE_P(Table, TranslationMarker,
                         ::testing::Values(MarkerCase{0, true}, MarkerCase{8190, true}, MarkerCase{8185, true},
                                           MarkerCase{100000, true}, MarkerCase{130832 - 13, true},
                                           MarkerCase{130832, false}));

TEST(TranslationFile, MissingOrWithoutMarkerKeepsEnglish) {
  test::TempDir dir;
  EXPECT_FALSE(loadTranslationFile(dir.file("none.lng")));
  // The entry line itself is well formed; it is ignored because entries count only behind a
  // marker.
  test::writeFile(dir.file("plain.lng"), "no marker here\n" + translationKey("\nAll OK") + "=\"x\"\n");
  EXPECT_FALSE(loadTranslationFile(dir.file("plain.lng")));
  EXPECT_STREQ(messageText(msg::AllOk), "\nAll OK");
}

TEST(TranslationFile, LongTranslationIsCut) {
  test::TempDir dir;
  const std::string path = dir.file("zup.lng");
  test::writeFile(path, translationFile(0, translationKey("\nAll OK") + "=\"" + std::string(400, 'y') + "\"\n"));
  ASSERT_TRUE(loadTranslationFile(path));
  // At most 255 characters follow `="`; without a closing quote in them nothing is cut further.
  EXPECT_EQ(std::string(messageText(msg::AllOk)), std::string(255, 'y'));
  unloadTranslationFile();
}

}  // namespace
}  // namespace zup
