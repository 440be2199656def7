// Repair through the program: sector recovery from the record (damage per group, runs of
// sectors, inserted and lost bytes, each way of finding the record) and structure
// reconstruction with its questions.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "zup/integrity/crc32.h"
#include "zup/tests/recovery/recovery_test_util.h"

namespace zup::test {
namespace {

constexpr size_t kSector = 512;

// The mask is not zero, so each byte reached does change, and flipping the same range twice
// restores it. A range that runs past the end of the string just touches fewer bytes.
void flip(std::string& bytes, size_t from, size_t count) {
  for (size_t i = from; i < from + count && i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
}

// Three files packed with a record of `amount`.
std::string packWithRecord(const fs::path& dir, const std::string& amount, const std::vector<std::string>& extra = {}) {
  fs::create_directories(dir / "src");
  writeFile(dir / "src/text", makeData(120000, 1, true));
  writeFile(dir / "src/noise", makeData(90000, 2, false));
  writeFile(dir / "src/small", "small file");
  // `amount` comes before the extra switches, and the archive name after both. Tests that want an
  // archive without a record pass "-rr-" here.
  std::vector<std::string> args = {"a", "-cfg-", "-idq", amount};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("a.zup");
  args.push_back("src");
  // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void and this
  // one returns the archive's bytes. After a failed pack the caller still goes on.
  EXPECT_EQ(runZup(dir, args).exitCode, 0);
  return readFile(dir / "a.zup");
}

// `damage` edits a copy of the archive in memory and is told the number of recovery sectors, so
// that a case can damage just as many sectors as there are groups. Each of `texts` must occur in
// the program's output.
struct DamageCase {
  const char* name;
  std::function<void(std::string&, uint32_t sectors)> damage;
  std::vector<std::string> texts;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DamageCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class SectorRepair : public ::testing::TestWithParam<DamageCase> {};

// The fixed file is compared with the whole original, so a repair must undo a change of length as
// well as changed bytes. The input is compared too, since the repair has to write to a new file.
TEST_P(SectorRepair, RestoresTheArchiveByteForByte) {
  TempDir dir;
  const std::string good = packWithRecord(dir.path(), "-rr5");
  const RecordCheck record = checkRecord(good);
  ASSERT_EQ(record.recoverySectors, 5u);
  std::string bad = good;
  GetParam().damage(bad, record.recoverySectors);
  writeFile(dir.path() / "a.zup", bad);
  const RunResult run = runZup(dir.path(), {"r", "-cfg-", "a.zup"});
  EXPECT_EQ(run.exitCode, 0) << run.all();
  for (const std::string& text : GetParam().texts) EXPECT_NE(run.out.find(text), std::string::npos) << text << run.out;
  EXPECT_EQ(run.out.find("cannot recover"), std::string::npos) << run.out;
  EXPECT_TRUE(readFile(dir.path() / "fixed.a.zup") == good);
  EXPECT_TRUE(readFile(dir.path() / "a.zup") == bad) << "the damaged archive is left as it was";
  // Once the sectors are recovered the run must not go on to rebuild the structure, which would
  // leave this file behind.
  EXPECT_FALSE(fs::exists(dir.path() / "rebuilt.a.zup"));
}

// Data sector i belongs to group i modulo the number of recovery sectors, and one lost sector per
// group can be recovered. With five groups, the adjacent sectors 100 to 104 fall into groups 0 to
// 4, one each. The ten inserted bytes land in sector 117 (60000 / 512), and the 33 lost ones all
// lie in sector 136; the sectors behind them are whole but shifted, so they must be found at their
// new offsets. The last case damages bytes just before the record's header, where the protected
// area ends.
const DamageCase kDamage[] = {
    {"OneSectorPerGroup",
     [](std::string& b, uint32_t r) {
       // A step of 9 moves the group by 4 modulo 5, so sectors 40, 49, 58, 67 and 76 fall into
       // groups 0, 4, 3, 2 and 1. A step of 5 or 10 would put them all into one group.
       for (uint32_t k = 0; k < r; ++k) flip(b, (40 + 9 * k) * kSector + 17, 3);
     },
     {"\nBuilding fixed.a.zup", "\nScanning...", "\nData recovery record found",
      "\nSector 40 (offsets 5000...5200) damaged - data recovered"}},
    {"AdjacentSectorsAsManyAsGroups", [](std::string& b, uint32_t r) { flip(b, 100 * kSector, r * kSector); },
     {"\nSector 104 (offsets D000...D200) damaged - data recovered"}},
    {"MainHeaderDestroyed", [](std::string& b, uint32_t) { flip(b, 7, 13); },
     {"\nSector 0 (offsets 0...200) damaged - data recovered"}},
    {"TenBytesInserted", [](std::string& b, uint32_t) { b.insert(60000, "0123456789"); },
     {"\nSector 117 (offsets EA00...EC00) damaged - data recovered"}},
    {"BytesLost", [](std::string& b, uint32_t) { b.erase(70001, 33); }, {" - data recovered"}},
    {"InsertedAndDamagedFarApart",
     [](std::string& b, uint32_t) {
       // 700 bytes are more than one sector, so whatever follows is displaced by over 512 bytes.
       b.insert(20000, std::string(700, 'x'));
       // This runs after the insertion, so offset 180000 of the longer string is 179300 of the
       // original. The two damages must stay in sectors of different groups: 20000 lies in sector
       // 39, group 4, and 179300 in sector 350, group 0.
       flip(b, 180000, 40);
     },
     {" - data recovered"}},
    {"LastPartialSector", [](std::string& b, uint32_t) { flip(b, checkRecord(b).headerPos - 3, 2); },
     {" - data recovered"}},
};
// The name becomes part of the test's name, so each must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Table, SectorRepair, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

// The record found by searching every byte, wherever its header lies (the main header is
// destroyed, so the headers cannot be walked).
TEST(SectorRepair, RecordFoundByTheByteSearchAtAnyOffset) {
  // The record's header begins where the protected area ends, so the area sets the offset that the
  // search has to hit. None of these lengths is a multiple of 512, so the last data sector is
  // partial in each.
  for (const uint64_t area : {uint64_t{16281}, uint64_t{16279}, uint64_t{1048522}, uint64_t{1048523}}) {
    TempDir dir;
    ASSERT_EQ(makeArchiveWithArea(dir.path(), "a.zup", area, {"-rr3"}).exitCode, 0);
    const std::string good = readFile(dir.path() / "a.zup");
    // Makes sure the helper really put the header at the wanted offset; otherwise the repair below
    // would pass without testing that position.
    ASSERT_EQ(checkRecord(good).headerPos, area);
    std::string bad = good;
    // The main header starts at offset 7, so this changes its type, its two flag bytes and the low
    // byte of its size.
    flip(bad, 9, 4);
    writeFile(dir.path() / "a.zup", bad);
    const RunResult run = runZup(dir.path(), {"r", "-cfg-", "a.zup"});
    EXPECT_EQ(run.exitCode, 0) << area << run.all();
    EXPECT_TRUE(readFile(dir.path() / "fixed.a.zup") == good) << area;
  }
}

// The older record form: a block of its own type right after the main header, protecting
// what lies before it.
TEST(SectorRepair, OlderRecordAfterTheMainHeader) {
  TempDir dir;
  writeFile(dir.path() / "f", "payload of the entry");
  ASSERT_EQ(runZup(dir.path(), {"a", "-cfg-", "-m0", "a.zup", "f"}).exitCode, 0);
  const std::string plain = readFile(dir.path() / "a.zup");
  std::string area = plain.substr(0, 20);  // marker and main header
  area[10] = static_cast<char>(area[10] | 0x40);
  // The check covers the header after its own two bytes, 11 of 13, and is stored low byte first.
  // It has to be computed after the flag bit is set.
  const uint16_t mainCheck = HeaderCrc16(area.data() + 9, 11);
  area[7] = static_cast<char>(mainCheck);
  area[8] = static_cast<char>(mainCheck >> 8);
  std::string sector = area;
  sector.resize(512, '\0');
  // The table keeps the low 16 bits of the CRC register, without the final inversion, taken over
  // the sector padded with zeros to 512 bytes.
  const uint16_t entry = static_cast<uint16_t>(Crc32(0xFFFFFFFF, sector.data(), sector.size()));
  std::string record(26, '\0');
  record[2] = 0x78;
  record[4] = static_cast<char>(0x80);  // a data area follows
  record[5] = 26;
  // The data area is a table with one two-byte entry, then one parity sector: 514 bytes, stored as
  // 02 02 00 00.
  const uint32_t dataSize = 2 + 512;
  for (int i = 0; i < 4; ++i) record[7 + i] = static_cast<char>(dataSize >> (8 * i));
  record[12] = 1;  // one recovery sector over one data sector
  record[14] = 1;
  record.replace(18, 8, "Protect!");
  const uint16_t check = HeaderCrc16(record.data() + 2, 24);
  record[0] = static_cast<char>(check);
  record[1] = static_cast<char>(check >> 8);
  record += static_cast<char>(entry);
  record += static_cast<char>(entry >> 8);
  record += sector;  // the parity of a single sector is the sector
  // The record is put between the main header and the file's entry, so only the first 20 bytes are
  // protected and the entry behind it is not.
  const std::string good = area + record + plain.substr(20);
  std::string bad = good;
  // Changes the low byte of the main header's size field, inside the protected 20 bytes.
  bad[12] = static_cast<char>(bad[12] ^ 0x21);
  writeFile(dir.path() / "old.zup", bad);
  const RunResult run = runZup(dir.path(), {"r", "-cfg-", "old.zup"});
  EXPECT_EQ(run.exitCode, 0) << run.all();
  // The message gives the range of a full sector although the area is only 20 bytes long.
  EXPECT_NE(run.out.find("\nSector 0 (offsets 0...200) damaged - data recovered"), std::string::npos) << run.out;
  EXPECT_TRUE(readFile(dir.path() / "fixed.old.zup") == good);
}

TEST(SectorRepair, EncryptedHeadersAreWalkedWithThePassword) {
  TempDir dir;
  const std::string good = packWithRecord(dir.path(), "-rr3", {"-hpsecret"});
  std::string bad = good;
  // All 100 bytes lie in sector 117, so a single group is affected.
  flip(bad, 60000, 100);
  writeFile(dir.path() / "a.zup", bad);
  const RunResult run = runZup(dir.path(), {"r", "-cfg-", "-psecret", "a.zup"});
  EXPECT_EQ(run.exitCode, 0) << run.all();
  EXPECT_TRUE(readFile(dir.path() / "fixed.a.zup") == good);
}

TEST(SectorRepair, TwoSectorsOfOneGroupAreBeyondTheRecord) {
  TempDir dir;
  const std::string good = packWithRecord(dir.path(), "-rr3");
  std::string bad = good;
  // With three recovery sectors, 30 and 33 are both in group 0. One changed byte in each is enough
  // to make the whole sector count as lost.
  flip(bad, 30 * kSector + 5, 1);
  flip(bad, 33 * kSector + 5, 1);
  writeFile(dir.path() / "a.zup", bad);
  // Without -y the question comes; the end of input answers No.
  RunResult run = runZup(dir.path(), {"r", "-cfg-", "a.zup"});
  EXPECT_EQ(run.exitCode, 3) << run.all();
  EXPECT_NE(run.out.find("\nSector 30 (offsets 3C00...3E00) damaged - cannot recover data"), std::string::npos);
  EXPECT_NE(run.out.find("\nReconstruct archive structure ?"), std::string::npos);
  // The fixed file is left in place even though some of its sectors could not be recovered.
  EXPECT_TRUE(fs::exists(dir.path() / "fixed.a.zup"));
  EXPECT_FALSE(fs::exists(dir.path() / "rebuilt.a.zup"));
  // With -y the structure is rebuilt without asking, and the run still fails.
  run = runZup(dir.path(), {"r", "-cfg-", "-y", "a.zup"});
  // Rebuilding the structure does not bring the lost data back, so the exit code stays 3.
  EXPECT_EQ(run.exitCode, 3) << run.all();
  EXPECT_EQ(run.out.find("Reconstruct archive structure ?"), std::string::npos);
  EXPECT_NE(run.out.find("\nReconstructing a.zup"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir.path() / "rebuilt.a.zup"));
}

TEST(StructureRebuild, WithoutARecordTheFilesAreRebuilt) {
  TempDir dir;
  packWithRecord(dir.path(), "-rr-");
  const std::string good = readFile(dir.path() / "a.zup");
  const RunResult run = runZup(dir.path(), {"r", "-cfg-", "a.zup"});
  EXPECT_EQ(run.exitCode, 0) << run.all();
  EXPECT_NE(run.out.find("\nData recovery record not found"), std::string::npos);
  EXPECT_NE(run.out.find("\nReconstructing a.zup\nBuilding rebuilt.a.zup"), std::string::npos);
  EXPECT_NE(run.out.find("\nFound  src/noise"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / "fixed.a.zup"));
  const ArchiveContents rebuilt = readArchive(dir.path() / "rebuilt.a.zup");
  EXPECT_TRUE(rebuilt.ok);
  // The same length, seed and kind give the same bytes again, so the expected content need not be
  // kept.
  EXPECT_EQ(rebuilt.entries.at("src/text").data, makeData(120000, 1, true));
  EXPECT_EQ(rebuilt.entries.at("src/small").data, "small file");
  EXPECT_EQ(runZup(dir.path(), {"t", "-cfg-", "rebuilt.a.zup"}).exitCode, 0);
}

TEST(StructureRebuild, DestroyedMainHeaderAsksWhetherSolid) {
  TempDir dir;
  packWithRecord(dir.path(), "-rr-", {"-s"});
  std::string bad = readFile(dir.path() / "a.zup");
  // Covers the whole main header, bytes 7 to 19, and with it the solid flag, which is why the
  // program has to ask.
  flip(bad, 7, 13);
  writeFile(dir.path() / "a.zup", bad);
  RunResult run = runZup(dir.path(), {"r", "-cfg-", "a.zup"}, std::string("y\n"));
  EXPECT_NE(run.all().find("\nThe archive header is corrupt. Mark archive as solid ?"), std::string::npos);
  ArchiveContents rebuilt = readArchive(dir.path() / "rebuilt.a.zup");
  EXPECT_TRUE(rebuilt.solid);
  EXPECT_TRUE(rebuilt.ok);
  EXPECT_EQ(rebuilt.entries.at("src/noise").data, makeData(90000, 2, false));
  // -y asks nothing (and so does not mark it).
  run = runZup(dir.path(), {"r", "-cfg-", "-y", "a.zup"});
  EXPECT_EQ(run.all().find("Mark archive as solid"), std::string::npos);
  // This reads the file written by the second run, which has replaced the solid one from the
  // first.
  EXPECT_FALSE(readArchive(dir.path() / "rebuilt.a.zup").solid);
}

TEST(StructureRebuild, SuspiciousEntriesAreAskedAbout) {
  TempDir dir;
  packWithRecord(dir.path(), "-rr-");
  std::string bad = readFile(dir.path() / "a.zup");
  // Damage one header's time field: its check no longer matches, its fields stay plausible.
  const size_t at = bad.find("src\\noise") - 32 + 20;
  // Also catches a name that was not found: npos - 32 + 20 is still a huge number, so the test
  // stops here.
  ASSERT_LT(at, bad.size());
  flip(bad, at, 1);
  writeFile(dir.path() / "a.zup", bad);
  RunResult run = runZup(dir.path(), {"r", "-cfg-", "a.zup"}, std::string("n\n"));
  EXPECT_NE(run.out.find("\n\nSuspicious entry src/noise\nSize 90000  Packed "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nAdd it to archive ?"), std::string::npos);
  EXPECT_FALSE(readArchive(dir.path() / "rebuilt.a.zup").entries.contains("src/noise"));
  run = runZup(dir.path(), {"r", "-cfg-", "-y", "a.zup"});
  EXPECT_EQ(run.out.find("Suspicious"), std::string::npos);
  EXPECT_TRUE(readArchive(dir.path() / "rebuilt.a.zup").entries.contains("src/noise"));
}

TEST(RepairTargets, NamesInTheCurrentDirectoryAndADeclinedOverwriteStops) {
  TempDir dir;
  fs::create_directories(dir.path() / "in" / "deep");
  packWithRecord(dir.path() / "in", "-rr-");
  fs::rename(dir.path() / "in" / "a.zup", dir.path() / "in" / "deep" / "a.exe");
  fs::create_directories(dir.path() / "work");
  RunResult run = runZup(dir.path() / "work", {"r", "-cfg-", "../in/deep/a.exe"});
  EXPECT_EQ(run.exitCode, 0) << run.all();
  // The result goes to the current directory and not beside the source, and its extension is .zup
  // although the source is an .exe.
  EXPECT_TRUE(fs::exists(dir.path() / "work" / "rebuilt.a.zup"));
  EXPECT_EQ(fs::directory_iterator(dir.path() / "in" / "deep")->path().filename(), "a.exe");
  // The target exists and -o- keeps it: the command ends quietly, nothing is overwritten.
  writeFile(dir.path() / "work" / "fixed.a.exe", "keep me");
  run = runZup(dir.path() / "work", {"r", "-cfg-", "-o-", "../in/deep/a.exe"});
  EXPECT_EQ(readFile(dir.path() / "work" / "fixed.a.exe"), "keep me");
  // Declining the first output file ends the whole command, so reconstruction must not start
  // either.
  EXPECT_EQ(run.out.find("Reconstructing"), std::string::npos);
}

}  // namespace
}  // namespace zup::test
