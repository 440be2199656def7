/*
 * Checks NameList as an ordered store of narrow names with optional UTF-16 forms. Sequential
 * reading goes through one cursor that can be rewound, or saved and restored as a stack; indexed
 * reading and searching address names by their zero-based place in the order of adding.
 */
#include "zup/driver/name_list.h"

#include <gtest/gtest.h>

#include <string>

#include "zup/driver/platform.h"

namespace zup {
namespace {

TEST(NameList, CursorReadsInOrderAndRewinds) {
  NameList list;
  list.add("a.txt");
  list.add("b\xc3\xa9.txt", u"b\u00e9.txt");
  list.add("");
  ASSERT_EQ(list.count(), 3u);

  std::string name;
  std::u16string wide;
  ASSERT_TRUE(list.next(name, wide));
  EXPECT_EQ(name, "a.txt");
  EXPECT_TRUE(wide.empty());
  ASSERT_TRUE(list.next(name, wide));
  EXPECT_EQ(name, "b\xc3\xa9.txt");
  EXPECT_EQ(wide, u"b\u00e9.txt");
  // An empty name is an ordinary entry, so only the return value tells the end of the list.
  ASSERT_TRUE(list.next(name, wide));
  EXPECT_EQ(name, "");
  EXPECT_FALSE(list.next(name, wide));
  EXPECT_EQ(name, "") << "the outputs are untouched at the end";

  list.rewind();
  ASSERT_TRUE(list.next(name));
  EXPECT_EQ(name, "a.txt");
}

TEST(NameList, SavedPositionsNestUpToSixteen) {
  NameList list;
  for (int i = 0; i < 20; ++i) list.add("n" + std::to_string(i));
  std::string name;
  // Round i saves position i and then reads name i, so the stack ends up holding 0 to 15 and the
  // cursor stands at 16. Restoring takes the newest first: one restore leads to "n15", fifteen
  // more to "n0".
  for (int i = 0; i < NameList::kMaxSavedPositions; ++i) {
    ASSERT_TRUE(list.savePosition()) << i;
    ASSERT_TRUE(list.next(name));
  }
  EXPECT_FALSE(list.savePosition()) << "a 17th position does not fit";
  ASSERT_TRUE(list.restorePosition());
  ASSERT_TRUE(list.next(name));
  EXPECT_EQ(name, "n15");
  for (int i = 0; i < NameList::kMaxSavedPositions - 1; ++i) ASSERT_TRUE(list.restorePosition());
  ASSERT_TRUE(list.next(name));
  EXPECT_EQ(name, "n0");
  EXPECT_FALSE(list.restorePosition());
}

TEST(NameList, IndexedAccessSearchAndGrowth) {
  initLocale();  // as the program does at start: case folding follows the locale
  NameList list;
  // Enough names to make the buffers grow several times.
  for (int i = 0; i < 5000; ++i) list.add("Dir/File" + std::to_string(i) + ".TXT");
  list.add("\xc3\x84rger.txt", u"\u00c4rger.txt");

  std::string name;
  std::u16string wide;
  ASSERT_TRUE(list.get(4321, name, &wide));
  EXPECT_EQ(name, "Dir/File4321.TXT");
  EXPECT_TRUE(wide.empty());
  // The loop filled indexes 0 to 4999, so the name added after it is 5000 and 5001 is past the
  // end.
  ASSERT_TRUE(list.get(5000, name, &wide));
  EXPECT_EQ(wide, u"\u00c4rger.txt");
  EXPECT_FALSE(list.get(5001, name));

  EXPECT_EQ(list.find("Dir/File17.TXT", true), 17);
  EXPECT_EQ(list.find("dir/file17.txt", true), -1);
  EXPECT_EQ(list.find("dir/file17.txt", false), 17);
  EXPECT_EQ(list.find("\xc3\xa4rger.TXT", false), 5000) << "non-ASCII letters fold too";
  EXPECT_FALSE(list.contains("missing", false));

  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(list.next(name));
}

}  // namespace
}  // namespace zup
