// The packing order, the archive names of items and the time comparison of update and
// freshen, in-process.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zup/driver/command_line.h"
#include "zup/update/update_list.h"
#include "zup/update/update_time.h"

namespace zup {
namespace {

// The fields not set here keep UpdateItem's defaults. order stands for the place at which the scan
// met the item.
UpdateItem item(const std::string& name, ItemState state, uint32_t order, bool dir = false, uint64_t size = 0) {
  UpdateItem i;
  i.name = name;
  i.state = state;
  i.order = order;
  i.isDir = dir;
  i.size = size;
  return i;
}

std::vector<std::string> names(const std::vector<UpdateItem>& items) {
  std::vector<std::string> out;
  for (const UpdateItem& i : items) out.push_back(i.name);
  return out;
}

TEST(PackingOrder, KeptEntriesByPositionThenNewFilesContentsBeforeTheirDirectory) {
  std::vector<UpdateItem> items = {item("skip", ItemState::Skip, 0), item("d", ItemState::AddNew, 1, true),
                                   item("d/b", ItemState::AddNew, 2), item("kept2", ItemState::KeepArchived, 3),
                                   item("d/a", ItemState::AddNew, 4), item("kept1", ItemState::Replace, 5)};
  // The positions run against the order values: kept1 has order 5 but lies at 100, kept2 has order
  // 3 and lies at 200, so kept1 comes first only if the position decides.
  items[3].archivePosition = 200;
  items[5].archivePosition = 100;
  sortUpdateList(items, false, false);
  EXPECT_EQ(names(items), (std::vector<std::string>{"kept1", "kept2", "d/b", "d/a", "d", "skip"}));
  // For deletion the directory rule does not apply: scan order.
  sortUpdateList(items, false, true);
  // The list arrives already sorted by the first call, so d (order 1) moves back ahead of d/b (2)
  // and d/a (4) only through its order value. The skipped item stays last although its order is 0.
  EXPECT_EQ(names(items), (std::vector<std::string>{"kept1", "kept2", "d", "d/b", "d/a", "skip"}));
}

TEST(PackingOrder, SolidOrderByPriorityThenExtensionThenNameThenSize) {
  std::vector<UpdateItem> items = {item("x/b.txt", ItemState::AddNew, 0, false, 5),
                                   item("y/a.TXT", ItemState::AddNew, 1, false, 9),
                                   item("tool.exe", ItemState::AddNew, 2, false, 1),
                                   item("README", ItemState::AddNew, 3, false, 1),
                                   item("z/b.txt", ItemState::AddNew, 4, false, 2),
                                   item("first.c", ItemState::AddNew, 5, false, 1)};
  // A text mask on line 0, "$default" on line 1, an executable mask on line 2.
  for (UpdateItem& i : items) i.solidPriority = 1;
  items[0].solidPriority = items[1].solidPriority = items[4].solidPriority = 0;
  items[2].solidPriority = 2;
  sortUpdateList(items, true, false);
  // The two b.txt files tie on priority, extension and bare name, so the size decides: z/b.txt (2)
  // goes before x/b.txt (5) although x sorts before z. README has no extension and precedes
  // first.c within priority 1.
  EXPECT_EQ(names(items),
            (std::vector<std::string>{"y/a.TXT", "z/b.txt", "x/b.txt", "README", "first.c", "tool.exe"}));
}

TEST(ArchiveNames, PathModesArchivePathSeparatorsAndUnicodeForm) {
  struct Case {
    int pathMode;
    std::string archivePath;
    std::string name;
    // Count of leading characters that path mode 1 drops: 4 cuts "dir/" and leaves sub\file.txt,
    // while mode 0 keeps the whole path despite it.
    uint16_t base;
    std::string oem;
    bool wide;
  };
  const Case cases[] = {
      {0, "", "dir/sub/file.txt", 4, "dir\\sub\\file.txt", false},
      {1, "", "dir/sub/file.txt", 4, "sub\\file.txt", false},
      {2, "", "dir/sub/file.txt", 4, "file.txt", false},
      {0, "", "../../up/x", 0, "up\\x", false},
      {0, "", "/abs/x", 0, "abs\\x", false},
      {0, "in/side", "x", 0, "in\\side\\x", false},
      {0, "", "d/na\xc3\xafve", 0, "d\\na\x8bve", true},
  };
  for (const Case& c : cases) {
    CommandLine cl;
    cl.settings.pathMode = c.pathMode;
    cl.settings.archivePath = c.archivePath;
    UpdateItem i = item(c.name, ItemState::AddNew, 0);
    i.baseLength = c.base;
    std::string oem;
    std::u16string wide;
    archiveNameOf(cl, i, oem, wide);
    EXPECT_EQ(oem, c.oem) << c.name;
    // The wide form is expected only for the name with a non-ASCII letter. Its presence is checked
    // here, not its text.
    EXPECT_EQ(!wide.empty(), c.wide) << c.name;
  }
}

TEST(UpdateTimes, ComparedAtTheArchivedPrecision) {
  const auto at = [](int64_t seconds, long nanos) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = nanos;
    return t;
  };
  constexpr int64_t T = 1600000000;  // an even second
  FileHeaderRec dos;
  {
    ArchiveTime t;
    t.FromTimespec(at(T, 0));
    // DOS times count in steps of two seconds, so the even T is stored exactly; T + 1.999999999
    // still lies in its step and T + 2 begins the next.
    dos.FileTime = t.ToDos();
  }
  EXPECT_TRUE(archivedNotOlder(dos, at(T, 0)));
  EXPECT_TRUE(archivedNotOlder(dos, at(T + 1, 999999999)));  // same two-second step
  EXPECT_FALSE(archivedNotOlder(dos, at(T + 2, 0)));

  FileHeaderRec fine;
  fine.Flags = FF_EXTTIME;
  // 123456700 ns is 1234567 steps of 100 ns. A disk time of 123456789 ns cuts to the same 1234567,
  // while 123456800 ns gives 1234568 and counts as newer.
  fine.mtime.FromTimespec(at(T, 123456700));
  EXPECT_TRUE(archivedNotOlder(fine, at(T, 123456789)));  // nanoseconds below the 100-ns step
  EXPECT_FALSE(archivedNotOlder(fine, at(T, 123456800)));
  EXPECT_TRUE(archivedNotOlder(fine, at(T - 1, 0)));

  FileHeaderRec seconds;
  seconds.Flags = FF_EXTTIME;
  // A stored time without a fraction is compared in whole seconds, so 0.9 s more on disk is not
  // newer.
  seconds.mtime.FromTimespec(at(T + 1, 0));
  EXPECT_TRUE(archivedNotOlder(seconds, at(T + 1, 900000000)));
  EXPECT_FALSE(archivedNotOlder(seconds, at(T + 2, 0)));
}

}  // namespace
}  // namespace zup
