// Recovery records through the program: their sizes for counts and percentages, their bytes
// checked against the area they protect, and the commands and switches that add them.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "zup/integrity/recovery_record.h"
#include "zup/tests/recovery/recovery_test_util.h"

namespace zup::test {
namespace {

struct SizeCase {
  const char* name;
  uint64_t area;
  std::string amount;
  uint32_t sectors;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// in place of the raw bytes of the struct.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class RecordSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RecordSize, MatchesTheAreaAndIsRight) {
  const SizeCase& c = GetParam();
  TempDir dir;
  // The archive is built so that the part before the record is exactly c.area bytes long. The
  // sector count depends on that length, so the table can state exact numbers.
  const RunResult run = makeArchiveWithArea(dir.path(), "a.zup", c.area, {c.amount});
  ASSERT_EQ(run.exitCode, 0) << run.all();
  EXPECT_NE(run.out.find("\nAdding data recovery record"), std::string::npos) << run.out;
  const std::string bytes = readFile(dir.path() / "a.zup");
  const RecordCheck record = checkRecord(bytes);
  ASSERT_TRUE(record.found);
  // The record starts right where the protected area ends, so its position is also the length of
  // the area.
  EXPECT_EQ(record.headerPos, c.area);
  EXPECT_EQ(record.recoverySectors, c.sectors);
  EXPECT_EQ(record.problem, "");
  // The main header says so, and the archive still tests clean.
  EXPECT_TRUE(static_cast<uint8_t>(bytes[10]) & 0x40);
  EXPECT_EQ(runZup(dir.path(), {"t", "-cfg-", "a.zup"}).exitCode, 0);
}

// A bare -rr acts as one percent: 1000000 * 6 / 512000 + 2 = 13. A plain number asks for sectors
// and is cut to what the area can use: 5000 over 1000 bytes becomes 1000 / 512 + 1 = 2.
const SizeCase kSizes[] = {
    {"OnePercentOfAMillion", 1000000, "-rr", 13},
    {"OnePercentStaysEvenAtFour", 200000, "-rr", 4},
    {"SixIsMadeOdd", 400000, "-rr1%", 7},
    {"CountBeyondTheArea", 1000, "-rr5000", 2},
    {"PercentWithLetterP", 100000, "-rr10p", 21},  // 100000 * 96 / 512000 + 2 = 20, made odd
    {"CountMadeOdd", 300000, "-rr10", 11},
    {"PartialLastSector", 1000001, "-rr3", 3},
};
// The case name becomes part of the test name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, RecordSize, ::testing::ValuesIn(kSizes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordCommand, ReplacesTheRecordAndKeepsTheFiles) {
  TempDir dir;
  writeFile(dir.path() / "f", makeData(300000, 3, true));
  ASSERT_EQ(runZup(dir.path(), {"a", "-cfg-", "-rr2", "a.zup", "f"}).exitCode, 0);
  // The number is part of the command word here, and no file names follow: the command works on
  // the archive that is already there.
  const RunResult run = runZup(dir.path(), {"rr5", "-cfg-", "a.zup"});
  ASSERT_EQ(run.exitCode, 0) << run.all();
  EXPECT_NE(run.out.find("\n\nProcessing archive a.zup"), std::string::npos);
  EXPECT_NE(run.out.find("\nDone"), std::string::npos);
  const std::string bytes = readFile(dir.path() / "a.zup");
  const RecordCheck record = checkRecord(bytes);
  EXPECT_EQ(record.recoverySectors, 5u);
  EXPECT_EQ(record.problem, "");
  // The first and the last occurrence are at the same place, so the mark appears once. A second
  // one would mean that the old record was copied along with the files.
  EXPECT_EQ(bytes.find("Protect+"), bytes.rfind("Protect+")) << "the old record is dropped";
  const ArchiveContents contents = readArchive(dir.path() / "a.zup");
  EXPECT_TRUE(contents.ok);
  // makeData returns the same bytes for the same arguments, so the expected content can be made
  // again here.
  EXPECT_EQ(contents.entries.at("f").data, makeData(300000, 3, true));
  // The archive is rewritten through an interim file, and none may stay behind after success.
  EXPECT_TRUE(interimFiles(dir.path()).empty());
}

TEST(RecordCommand, LockedArchiveIsRefused) {
  TempDir dir;
  writeFile(dir.path() / "f", "some data");
  ASSERT_EQ(runZup(dir.path(), {"a", "-cfg-", "-k", "locked.zup", "f"}).exitCode, 0);
  const RunResult locked = runZup(dir.path(), {"rr", "-cfg-", "locked.zup"});
  // The refusal has an exit code of its own, so scripts can tell it from other failures.
  EXPECT_EQ(locked.exitCode, 4);
  EXPECT_NE(locked.all().find("\n\nERROR: Locked archive"), std::string::npos);
}

TEST(RecordSwitch, CoversTheModuleAndEveryUpdate) {
  TempDir dir;
  writeFile(dir.path() / "mod.sfx", makeData(5000, 9, false));
  writeFile(dir.path() / "f", makeData(50000, 4, true));
  ASSERT_EQ(runZup(dir.path(), {"a", "-cfg-", "-rr", "-sfx./mod.sfx", "a.exe", "f"}).exitCode, 0);
  std::string bytes = readFile(dir.path() / "a.exe");
  // The module has to stay unchanged at the very front of the file, ahead of the archive data.
  EXPECT_EQ(bytes.compare(0, 5000, makeData(5000, 9, false)), 0);
  EXPECT_EQ(checkRecord(bytes).problem, "");
  writeFile(dir.path() / "g", "another");
  ASSERT_EQ(runZup(dir.path(), {"u", "-cfg-", "-rr4", "a.exe", "g"}).exitCode, 0);
  bytes = readFile(dir.path() / "a.exe");
  // The new amount replaces the old one: 4 sectors are asked for, and a count of 4 is not made
  // odd.
  EXPECT_EQ(checkRecord(bytes).recoverySectors, 4u);
  EXPECT_EQ(checkRecord(bytes).problem, "");
  // An update without -rr drops the record and the flag.
  ASSERT_EQ(runZup(dir.path(), {"a", "-cfg-", "a.exe", "f"}).exitCode, 0);
  EXPECT_FALSE(checkRecord(readFile(dir.path() / "a.exe")).found);
}

}  // namespace
}  // namespace zup::test

namespace zup::test {
namespace {

TEST(RecordSwitch, EveryVolumeOfASetHasItsOwnRecord) {
  TempDir dir;
  writeFile(dir.path() / "f", makeData(2500000, 6, false));
  // 2500000 bytes at no more than 1000000 per volume need three volumes, and the list of names
  // below relies on that.
  const RunResult run = runZup(dir.path(), {"a", "-cfg-", "-m0", "-v1000000b", "-rr", "s.zup", "f"});
  ASSERT_EQ(run.exitCode, 0) << run.all();
  const std::vector<std::string> names = {"s.part1.zup", "s.part2.zup", "s.part3.zup"};
  for (const std::string& name : names) {
    const std::string bytes = readFile(dir.path() / name);
    const RecordCheck record = checkRecord(bytes);
    ASSERT_TRUE(record.found) << name;
    EXPECT_EQ(record.problem, "") << name;
    // 1% of the first volume's size for the full volumes, of its own length for the last.
    const uint32_t expected = name == "s.part3.zup" ? RecoverySectors(-1, record.headerPos) : 13;
    EXPECT_EQ(record.recoverySectors, expected) << name;
    if (name != "s.part3.zup") {
      // The record has to fit inside the volume size and not be added on top of it, so a full
      // volume is still exactly 1000000 bytes long.
      EXPECT_EQ(bytes.size(), 1000000u) << name;
    }
  }
  EXPECT_EQ(runZup(dir.path(), {"t", "-cfg-", "s.part1.zup"}).exitCode, 0);
  // A middle volume gets a new record and still says that another follows.
  ASSERT_EQ(runZup(dir.path(), {"rr3", "-cfg-", "s.part2.zup"}).exitCode, 0);
  const std::string middle = readFile(dir.path() / "s.part2.zup");
  EXPECT_EQ(checkRecord(middle).recoverySectors, 3u);
  EXPECT_EQ(checkRecord(middle).problem, "");
  // Looks at the fourth of the last 18 bytes of the volume. Its three low bits must all still be
  // set after the volume was rewritten with a new record.
  EXPECT_EQ(static_cast<uint8_t>(middle[middle.size() - 18 + 3]) & 0x07, 0x07);
  // Testing from the first volume reads through the rewritten middle one into the last, so it
  // would fail if the new record had broken the chain.
  const RunResult test = runZup(dir.path(), {"t", "-cfg-", "s.part1.zup"});
  EXPECT_EQ(test.exitCode, 0) << test.all();
}

}  // namespace
}  // namespace zup::test
