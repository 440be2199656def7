// Recovery volumes through the program: how many and under which names rv and -rv make
// them, rc over lost and damaged data volumes, lost and damaged recovery volumes, and the
// rebuild that extraction does on its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "zup/integrity/crc32.h"
#include "zup/tests/recovery/recovery_test_util.h"

namespace zup::test {
namespace {

// A set of `volumes` volumes of 10000 bytes (about 9920 of them data; the last one about
// half full), named s.partNN.zup; their names in order.
std::vector<std::string> makeSet(const fs::path& dir, unsigned volumes, const std::vector<std::string>& extra = {}) {
  // Half a volume less than `volumes` full ones: ten volumes get 94240 bytes, so the tenth is
  // about half full. The seed is the volume count, which lets a test make the same content again.
  writeFile(dir / "f", makeData(9920 * volumes - 4960, volumes, false));
  // Storing without compression keeps the volume count predictable from the input size.
  std::vector<std::string> args = {"a", "-cfg-", "-idq", "-m0", "-v10000b"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("s.zup");
  args.push_back("f");
  const RunResult run = runZup(dir, args);
  EXPECT_EQ(run.exitCode, 0) << run.all();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("s.part", 0) == 0 && e.path().extension() == ".zup") names.push_back(name);
  }
  // Directory order is unspecified. Sorting by text also sorts by number, because the numbers
  // within a set are padded to one width.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names.size(), volumes);
  // Only the set itself stays in the directory, so nothing later can use the original file.
  fs::remove(dir / "f");
  return names;
}

std::vector<std::string> revFiles(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".rev") out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// `revs` is the exact, sorted list of recovery volumes expected, so a surplus one fails the test
// as much as a missing one.
struct CountCase {
  const char* name;
  unsigned volumes;
  std::string command;  // "rv..." on the set, or "-rv..." when adding
  std::vector<std::string> revs;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class RecoveryVolumeCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(RecoveryVolumeCount, MakesTheNamedVolumes) {
  const CountCase& c = GetParam();
  TempDir dir;
  // A command that begins with "-rv" is a switch of the adding run, so the set and its recovery
  // volumes are made together. Anything else is run as a command of its own on the finished set.
  if (c.command.rfind("-rv", 0) == 0) {
    (void)makeSet(dir.path(), c.volumes, {c.command});
  } else {
    const std::vector<std::string> names = makeSet(dir.path(), c.volumes);
    const RunResult run = runZup(dir.path(), {c.command, "-cfg-", names[0]});
    ASSERT_EQ(run.exitCode, 0) << run.all();
    EXPECT_NE(run.out.find("\nCreating " + c.revs[0]), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nDone"), std::string::npos);
  }
  const std::vector<std::string> revs = revFiles(dir.path());
  EXPECT_EQ(revs, c.revs);
  // Recovery volumes are as long as a full data volume, although the last data volume is shorter.
  for (const std::string& rev : revs) EXPECT_EQ(fs::file_size(dir.path() / rev), 10000u) << rev;
}

// Gives names such as s.part01.rev to s.part03.rev for a count of 3 and a width of 2. `width` must
// be at least the number of digits in `count`, since the padding length is unsigned.
std::vector<std::string> numbered(const std::string& base, unsigned count, int width) {
  std::vector<std::string> out;
  for (unsigned i = 1; i <= count; ++i) {
    std::string n = std::to_string(i);
    out.push_back(base + std::string(static_cast<size_t>(width) - n.size(), '0') + n + ".rev");
  }
  return out;
}

// Without a number, rv makes 1 volume for ten, and 25% of ten gives 3. A plain count stays below
// the number of data volumes, so 25 becomes 9 for ten. With 250 volumes only 5 are made, for a
// total of 255. The digits follow the data volumes' names: one for nine, two for ten, three for
// 250.
const CountCase kCounts[] = {
    {"TenPercentOfTen", 10, "rv", numbered("s.part", 1, 2)},
    {"QuarterOfTen", 10, "rv25%", numbered("s.part", 3, 2)},
    {"CountLimitedBelowTheVolumes", 10, "rv25", numbered("s.part", 9, 2)},
    {"NineVolumesOneDigit", 9, "rv2", numbered("s.part", 2, 1)},
    {"WhileAdding", 10, "-rv20%", numbered("s.part", 2, 2)},
    {"TwoHundredFiftyVolumesLeaveFive", 250, "rv20", numbered("s.part", 5, 3)},
};
INSTANTIATE_TEST_SUITE_P(Table, RecoveryVolumeCount, ::testing::ValuesIn(kCounts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecoveryVolumeCommand, OnlyFromTheFirstVolumeOfASet) {
  TempDir dir;
  const std::vector<std::string> names = makeSet(dir.path(), 3);
  // names[1] is a genuine volume of the set but the second one, so it is refused for its position
  // alone.
  RunResult run = runZup(dir.path(), {"rv", "-cfg-", names[1]});
  EXPECT_NE(run.out.find("\n" + names[1] + " is not the first volume"), std::string::npos) << run.out;
  EXPECT_NE(run.exitCode, 0);
  writeFile(dir.path() / "g", "single");
  ASSERT_EQ(runZup(dir.path(), {"a", "-cfg-", "one.zup", "g"}).exitCode, 0);
  run = runZup(dir.path(), {"rv", "-cfg-", "one.zup"});
  EXPECT_NE(run.out.find("\none.zup is not volume"), std::string::npos) << run.out;
  // Covers both refusals: neither run may leave a recovery volume behind.
  EXPECT_TRUE(revFiles(dir.path()).empty());
}

// The set of ten volumes with three recovery volumes, the damage, and what rc says.
struct LossCase {
  // `damage` gets the directory and the sorted names of the data volumes, so index 4 means
  // s.part05.zup. When `rebuilt` is false only the exit code and the messages are checked.
  const char* name;
  std::function<void(const fs::path&, const std::vector<std::string>&)> damage;
  std::string rcName;  // the name rc is given ("" the first volume)
  int exitCode;
  std::vector<std::string> texts;
  bool rebuilt;  // every data volume is whole afterwards
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

// One changed bit keeps the file's length, so the damage can only be noticed by its content. `at`
// must lie inside the file.
void flipByte(const fs::path& file, size_t at) {
  std::string bytes = readFile(file);
  bytes[at] = static_cast<char>(bytes[at] ^ 1);
  writeFile(file, bytes);
}

class Reconstruct : public ::testing::TestWithParam<LossCase> {};

TEST_P(Reconstruct, RebuildsOrSaysWhy) {
  const LossCase& c = GetParam();
  TempDir dir;
  const std::vector<std::string> names = makeSet(dir.path(), 10);
  ASSERT_EQ(runZup(dir.path(), {"rv3", "-cfg-", names[0]}).exitCode, 0);
  // The copies are taken after rv3 has run and before the damage, so they are the state that rc
  // has to bring back.
  std::vector<std::string> before;
  for (const std::string& n : names) before.push_back(readFile(dir.path() / n));
  c.damage(dir.path(), names);
  // A case that removes the first volume must name another file here, as an empty name stands for
  // names[0].
  const RunResult run = runZup(dir.path(), {"rc", "-cfg-", c.rcName.empty() ? names[0] : c.rcName});
  EXPECT_EQ(run.exitCode, c.exitCode) << run.all();
  for (const std::string& text : c.texts) EXPECT_NE(run.all().find(text), std::string::npos) << text << run.all();
  if (!c.rebuilt) return;
  // Compares the untouched volumes as well, so a rebuild that altered one of them would fail.
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_TRUE(readFile(dir.path() / names[i]) == before[i]) << names[i] << " is not as it was";
  EXPECT_EQ(runZup(dir.path(), {"t", "-cfg-", names[0]}).exitCode, 0);
}

// Three recovery volumes can replace up to three data volumes, whichever they are. A damaged data
// volume is renamed and then counts as missing, while a damaged or removed recovery volume lowers
// the number available.
const LossCase kLosses[] = {
    {"OneDataVolumeLost", [](const fs::path& d, const auto& n) { fs::remove(d / n[4]); }, "", 0,
     {"\n3 recovery volumes found", "\nCannot find volume s.part05.zup", "\n1 volumes missing",
      "\nReconstructing...", "\nDone"},
     true},
    {"AsManyLostAsRecoveryVolumesWithTheLast",
     [](const fs::path& d, const auto& n) {
       // Removes s.part01, s.part06 and s.part10, which uses up all three recovery volumes. The
       // tenth is shorter than the others, so its length must come back too. As the first volume
       // is gone, rc is started from a .rev file.
       for (int i : {0, 5, 9}) fs::remove(d / n[i]);
     },
     "s.part02.rev", 0, {"\n3 volumes missing"}, true},
    {"DamagedDataVolumeIsRenamed", [](const fs::path& d, const auto& n) { flipByte(d / n[2], 3000); }, "", 0,
     {"\nERROR: Bad archive s.part03.zup\n", "\nRenaming s.part03.zup to s.part03.zup.bad",
      "\nCannot find volume s.part03.zup"},
     true},
    {"LostRecoveryVolumesLeaveEnough",
     [](const fs::path& d, const auto& n) {
       // Only s.part02.rev is left, just enough for the one data volume removed below.
       fs::remove(d / "s.part01.rev");
       fs::remove(d / "s.part03.rev");
       fs::remove(d / n[7]);
     },
     "", 0, {"\n1 recovery volumes found"}, true},
    {"OneTooMany",
     [](const fs::path& d, const auto& n) {
       // Four missing against three recovery volumes, one beyond what can be solved.
       for (int i : {1, 2, 3, 4}) fs::remove(d / n[i]);
     },
     "", 2, {"\n4 volumes missing", "\nReconstruction impossible"}, false},
    {"RecoveryVolumeWithABadRecord",
     [](const fs::path& d, const auto& n) {
       // This byte lies just before the four CRC bytes that end the file, so it is covered by the
       // CRC and the volume is rejected. The other two still suffice for the one lost volume.
       flipByte(d / "s.part02.rev", 10000 - 6);
       fs::remove(d / n[6]);
     },
     "", 0, {"\ns.part02.rev", " - CRC failed", "\n2 recovery volumes found"}, true},
    {"NothingMissing", [](const fs::path&, const auto&) {}, "", 0, {"\nNothing to reconstruct"}, true},
    {"RecoveryVolumesOfTwoSets",
     [](const fs::path& d, const auto&) {
       // A recovery volume of a set of another size under this set's base name.
       std::string other = readFile(d / "s.part03.rev");
       // The stored value is one less than the count, so 4 claims a set of five where this one has
       // ten.
       other[other.size() - 7] = 4;  // k - 1
       // The CRC at the end covers everything before it and must be renewed, or the volume would
       // be dropped for a bad CRC and never compared with the others.
       const uint32_t crc = ~Crc32(0xFFFFFFFF, other.data(), other.size() - 4);
       for (int i = 0; i < 4; ++i) other[other.size() - 4 + i] = static_cast<char>(crc >> (8 * i));
       writeFile(d / "s.part03.rev", other);
     },
     "", 2, {"\nERROR: s.part01.rev and s.part03.rev belong to different sets"}, false},
};
INSTANTIATE_TEST_SUITE_P(Table, Reconstruct, ::testing::ValuesIn(kLosses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Reconstruct, ExtractionRebuildsAMissingVolumeOnItsOwn) {
  TempDir dir;
  const std::vector<std::string> names = makeSet(dir.path(), 5, {"-rv1"});
  // makeSet has deleted its input, so the content is made again with the same length, 44640 bytes,
  // and the same seed, 5.
  writeFile(dir.path() / "expected", makeData(9920 * 5 - 4960, 5, false));
  const std::string lost = readFile(dir.path() / names[2]);
  fs::remove(dir.path() / names[2]);
  fs::create_directories(dir.path() / "out");
  const RunResult run = runZup(dir.path(), {"x", "-cfg-", names[0], "out/"});
  EXPECT_EQ(run.exitCode, 0) << run.all();
  EXPECT_EQ(readFile(dir.path() / "out/f"), readFile(dir.path() / "expected"));
  // The missing volume must be back on disk as well, not just used for the extraction.
  EXPECT_TRUE(readFile(dir.path() / names[2]) == lost);
  EXPECT_EQ(run.out.find("\nDone"), std::string::npos) << "silent";
}

// Volumes whose end blocks do not reserve the identification record's bytes get recovery
// volumes of the older form, with the counts in their names.
TEST(Reconstruct, OlderFormWhenTheEndBlocksReserveNothing) {
  TempDir dir;
  const std::vector<std::string> names = makeSet(dir.path(), 4);
  for (const std::string& n : names) {
    std::string bytes = readFile(dir.path() / n);
    // The end block is the last block: find its start by its size field and type.
    for (size_t p = bytes.size() - 18; p > 0; --p) {
      // The size is a 16-bit little-endian field. Starting 18 bytes before the end keeps these
      // reads inside the string.
      const size_t size = static_cast<uint8_t>(bytes[p + 5]) | (static_cast<uint8_t>(bytes[p + 6]) << 8);
      // The type byte alone could match by chance in the stored data; requiring the block to end
      // exactly at the end of the file rules out nearly all such hits.
      if (static_cast<uint8_t>(bytes[p + 2]) != 0x7B || p + size != bytes.size()) continue;
      bytes[p + 3] = static_cast<char>(bytes[p + 3] & ~0x04);
      // The header's check covers everything after its own two bytes, so it must be recomputed
      // once the flag bit is cleared.
      const uint16_t check = HeaderCrc16(bytes.data() + p + 2, size - 2);
      bytes[p] = static_cast<char>(check);
      bytes[p + 1] = static_cast<char>(check >> 8);
      break;
    }
    writeFile(dir.path() / n, bytes);
  }
  ASSERT_EQ(runZup(dir.path(), {"rv2", "-cfg-", names[0]}).exitCode, 0);
  // The three numbers are the data volumes, the recovery volumes and the index of this one.
  EXPECT_EQ(revFiles(dir.path()), (std::vector<std::string>{"s.part4_2_1.rev", "s.part4_2_2.rev"}));
  // Read after the end blocks were edited, so these are the bytes that the recovery volumes were
  // made from.
  const std::string lost0 = readFile(dir.path() / names[0]);
  const std::string lost3 = readFile(dir.path() / names[3]);
  fs::remove(dir.path() / names[0]);
  fs::remove(dir.path() / names[3]);
  // Both recovery volumes are needed for the two losses. The first data volume is one of them, so
  // rc starts from a .rev file.
  const RunResult run = runZup(dir.path(), {"rc", "-cfg-", "s.part4_2_2.rev"});
  EXPECT_EQ(run.exitCode, 0) << run.all();
  EXPECT_TRUE(readFile(dir.path() / names[0]) == lost0);
  EXPECT_TRUE(readFile(dir.path() / names[3]) == lost3);
}

// Volumes large enough that each round's columns are coded on several threads.
TEST(Reconstruct, LargeRoundsOnSeveralThreads) {
  TempDir dir;
  // A million stored bytes in volumes of 400000 make three volumes, the last one about half full.
  writeFile(dir.path() / "f", makeData(1000000, 8, false));
  ASSERT_EQ(runZup(dir.path(), {"a", "-cfg-", "-idq", "-m0", "-v400000b", "-rv2", "s.zup", "f"}).exitCode, 0);
  const std::string lost1 = readFile(dir.path() / "s.part1.zup");
  const std::string lost3 = readFile(dir.path() / "s.part3.zup");
  // Only the second data volume survives, so the result depends on both recovery volumes and on
  // restoring the shorter length of the third.
  fs::remove(dir.path() / "s.part1.zup");
  fs::remove(dir.path() / "s.part3.zup");
  const RunResult run = runZup(dir.path(), {"rc", "-cfg-", "s.part1.rev"});
  EXPECT_EQ(run.exitCode, 0) << run.all();
  EXPECT_TRUE(readFile(dir.path() / "s.part1.zup") == lost1);
  EXPECT_TRUE(readFile(dir.path() / "s.part3.zup") == lost3);
}

TEST(Reconstruct, EncryptedHeadersGetTheOlderFormAndComeBackWhole) {
  TempDir dir;
  const std::vector<std::string> names = makeSet(dir.path(), 4, {"-hpsecret", "-rv2"});
  EXPECT_EQ(revFiles(dir.path()), (std::vector<std::string>{"s.part4_2_1.rev", "s.part4_2_2.rev"}));
  const std::string lost = readFile(dir.path() / names[1]);
  fs::remove(dir.path() / names[1]);
  // The headers are encrypted, so rc is given the password that the set was made with.
  const RunResult run = runZup(dir.path(), {"rc", "-cfg-", "-psecret", names[0]});
  EXPECT_EQ(run.exitCode, 0) << run.all();
  EXPECT_TRUE(readFile(dir.path() / names[1]) == lost);
}

}  // namespace
}  // namespace zup::test
