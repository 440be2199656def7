// a, u, f, m and mf against an existing archive, as a table: each row prepares a directory,
// makes the first archive, changes the disk, runs the command, and states the exit code,
// the texts, the archive's exact contents afterwards and what is left on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "zup/tests/update/update_test_util.h"

namespace zup::test {
namespace {

// The time the first files get. Changes on disk move 100 seconds to either side of it, so newer
// and older never depend on the clock.
constexpr int64_t T0 = 1600000000;

using DiskStep = std::function<void(const fs::path&)>;

// Writes first and sets the time last, because the write itself would move the time to now. Parent
// directories are created on demand and keep the time they get from that.
void put(const fs::path& dir, const std::string& name, const std::string& data, int64_t seconds, long nanos = 0) {
  fs::create_directories((dir / name).parent_path());
  writeFile(dir / name, data);
  setMtime(dir / name, seconds, nanos);
}

// d/old, d/same and d/gone, all at T0.
void threeFiles(const fs::path& dir) {
  put(dir, "d/old", "old content", T0);
  put(dir, "d/same", "same content", T0);
  put(dir, "d/gone", "gone content", T0);
}

// d/old becomes newer, d/same is replaced on disk by an older file, d/new appears, d/gone goes.
void olderNewerMissing(const fs::path& dir) {
  put(dir, "d/old", "new content", T0 + 100);
  // Older than the archived copy: u and f keep the archived "same content", while a takes "older
  // on disk".
  put(dir, "d/same", "older on disk", T0 - 100);
  put(dir, "d/new", "brand new", T0 + 100);
  fs::remove(dir / "d/gone");
}

// One row of the table. The rows are positional initialisers, so the order of the fields is part
// of the table: a new field belongs at the end with a default, or each row has to change. Fields
// left out at the end of a row keep their defaults.
struct Scenario {
  const char* name;
  DiskStep before;
  std::vector<std::string> first;  // makes the archive; empty for none
  // Runs after the first archive is made and before the command; nullptr leaves the disk as it
  // was.
  DiskStep between;
  // Has to hold an argument containing "arc" that does not start with a dash, since the test
  // derives the archive's path from it.
  std::vector<std::string> command;
  int exitCode;
  std::vector<std::string> texts;              // each must appear in the output
  // An empty map switches the comparison off; it does not mean an empty archive.
  std::map<std::string, std::string> archive;  // name -> data ("/" a directory); exact set
  std::vector<std::string> gone;               // must no longer exist on disk
  std::vector<std::string> kept;               // must still exist on disk
  // Compared with the bytes read just before the command, so this also works for a file that is no
  // archive.
  bool untouched = false;                      // the archive's bytes are unchanged
  bool noArchive = false;                      // no archive file exists afterwards
  // Only for reading the archive back; the command line carries its own copy in -hp.
  std::string password;
};

// GoogleTest finds this through the argument's namespace and uses it to print the parameter. A
// failure then shows the row's name instead of a dump of the struct's bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// What u leaves after olderNewerMissing: d/old is replaced and d/new added, d/same stays because
// the disk copy is older, and d/gone stays because a missing file is not removed without -as. It
// must stay above kScenarios, which copies it while being initialised.
const std::map<std::string, std::string> kUpdated = {
    {"d", "/"}, {"d/old", "new content"}, {"d/same", "same content"}, {"d/gone", "gone content"}, {"d/new", "brand new"}};

// The exit codes in the rows are 0 for success, 1 for a warning (including nothing to do), 2 for a
// bad archive and 4 for a locked one. The three rows that run u, f and a on the same tree differ
// only in the command, so their expected maps show how the commands differ: f leaves out d/new,
// and a also replaces d/same.
const Scenario kScenarios[] = {
    {"update_older_newer_missing", threeFiles, {"a", "arc", "d"}, olderNewerMissing, {"u", "arc", "d"}, 0,
     {"Updating archive arc.zup", "Updating  d/old", "Adding    d/new"}, kUpdated, {}, {"d/same"}},
    {"freshen_adds_nothing_new", threeFiles, {"a", "arc", "d"}, olderNewerMissing, {"f", "arc", "d"}, 0,
     {"Updating  d/old"},
     {{"d", "/"}, {"d/old", "new content"}, {"d/same", "same content"}, {"d/gone", "gone content"}}},
    {"add_replaces_whatever_the_times", threeFiles, {"a", "arc", "d"}, olderNewerMissing, {"a", "arc", "d"}, 0,
     {"Updating  d/same"},
     {{"d", "/"}, {"d/old", "new content"}, {"d/same", "older on disk"}, {"d/gone", "gone content"},
      {"d/new", "brand new"}}},
    {"synchronize_leaves_out_missing_files", threeFiles, {"a", "arc", "d"}, olderNewerMissing,
     {"u", "-as", "arc", "d"}, 0, {"Deleting d/gone"},
     {{"d", "/"}, {"d/old", "new content"}, {"d/same", "same content"}, {"d/new", "brand new"}}},
    {"nothing_to_do_leaves_the_archive_alone", threeFiles, {"a", "arc", "d"}, nullptr, {"u", "arc", "d"}, 1,
     {"WARNING: No files"}, {{"d", "/"}, {"d/old", "old content"}, {"d/same", "same content"}, {"d/gone", "gone content"}},
     {}, {}, true},
    {"nanoseconds_on_disk_are_not_a_change",
     [](const fs::path& dir) {
       put(dir, "d/a", "a", T0, 123456789);
       // One nanosecond short of T0 + 2: a time rounded up to a whole second on one side only
       // would look like a change.
       put(dir, "d/b", "b", T0 + 1, 999999999);
     },
     {"a", "arc", "d"}, nullptr, {"u", "arc", "d"}, 1, {"WARNING: No files"},
     {{"d", "/"}, {"d/a", "a"}, {"d/b", "b"}}, {}, {}, true},
    {"seconds_precision_archive_is_not_repacked",
     [](const fs::path& dir) { put(dir, "d/a", "a", T0 + 1, 500000000); }, {"a", "-tsm1", "arc", "d"}, nullptr,
     {"u", "-tsm1", "arc", "d"}, 1, {"WARNING: No files"}, {{"d", "/"}, {"d/a", "a"}}, {}, {}, true},
    {"delete_files_after_adding", threeFiles, {}, nullptr, {"a", "-df", "arc", "d"}, 0, {"Deleting d/old", "deleted"},
     {{"d", "/"}, {"d/old", "old content"}, {"d/same", "same content"}, {"d/gone", "gone content"}},
     {"d/old", "d/same", "d/gone", "d"}},
    {"move_removes_files_and_directories", threeFiles, {}, nullptr, {"m", "arc", "d"}, 0, {"deleted", "Done"},
     {{"d", "/"}, {"d/old", "old content"}, {"d/same", "same content"}, {"d/gone", "gone content"}},
     {"d/old", "d/same", "d/gone", "d"}},
    {"move_files_keeps_directories", threeFiles, {}, nullptr, {"mf", "arc", "d"}, 0, {"deleted"},
     {{"d", "/"}, {"d/old", "old content"}, {"d/same", "same content"}, {"d/gone", "gone content"}},
     {"d/old", "d/same", "d/gone"}, {"d"}},
    {"move_with_test_deletes_after_all_ok", threeFiles, {}, nullptr, {"m", "-t", "arc", "d/old"}, 0,
     {"All OK", "deleted"}, {{"d/old", "old content"}}, {"d/old"}, {"d/same"}},
    {"second_add_onto_a_solid_archive", threeFiles, {"a", "-s", "arc", "d"},
     [](const fs::path& dir) { put(dir, "e/more", "more data more data", T0); }, {"a", "-s", "arc", "e"}, 0,
     {"Updating solid archive arc.zup", "Adding    e/more"},
     {{"d", "/"}, {"d/old", "old content"}, {"d/same", "same content"}, {"d/gone", "gone content"}, {"e", "/"},
      {"e/more", "more data more data"}}},
    {"update_of_an_encrypted_solid_archive", threeFiles, {"a", "-s", "-hpkey", "arc", "d"}, olderNewerMissing,
     {"u", "-hpkey", "arc", "d"}, 0, {"Updating  d/old"}, kUpdated, {}, {}, false, false, "key"},
    {"version_control_keeps_the_old_copy", threeFiles, {"a", "arc", "d"},
     [](const fs::path& dir) { put(dir, "d/old", "new content", T0 + 100); }, {"u", "-ver", "arc", "d/old"}, 0,
     {"Adding    d/old"},
     {{"d", "/"}, {"d/old;1", "old content"}, {"d/old", "new content"}, {"d/same", "same content"},
      {"d/gone", "gone content"}}},
    {"names_differing_in_case_are_two_files",
     [](const fs::path& dir) {
       // The two contents differ, so a mix-up of the names would show. This needs a file system
       // that tells case apart; on another the second put would overwrite the first.
       put(dir, "d/Name", "upper", T0);
       put(dir, "d/name", "lower", T0);
     },
     {}, nullptr, {"a", "arc", "d/Name", "d/name", "d/name"}, 0, {}, {{"d/Name", "upper"}, {"d/name", "lower"}}},
    {"the_archive_is_not_added_to_itself", threeFiles, {"a", "d/arc", "d"}, nullptr, {"a", "d/arc", "d"}, 0, {},
     {}},
    {"exclude_base_directory_and_archive_path", threeFiles, {}, nullptr,
     {"a", "-ep1", "-apin/side", "arc", "d/old"}, 0, {}, {{"in/side/old", "old content"}}},
    {"fifo_is_skipped_with_a_warning",
     [](const fs::path& dir) {
       put(dir, "d/file", "data", T0);
       // Opening a FIFO for reading blocks until a writer comes, so a command that tried to pack
       // it would hang here. The plain file beside it shows that the rest of the tree is still
       // packed.
       mkfifo((dir / "d/pipe").c_str(), 0644);
     },
     {}, nullptr, {"a", "arc", "d"}, 1, {"d/pipe is not a file"}, {{"d", "/"}, {"d/file", "data"}}},
    {"locked_archive_is_refused", threeFiles, {"a", "-k", "arc", "d"}, olderNewerMissing, {"u", "arc", "d"}, 4,
     {"ERROR: Locked archive"}, {{"d", "/"}, {"d/old", "old content"}, {"d/same", "same content"}, {"d/gone", "gone content"}},
     {}, {}, true},
    {"not_an_archive_is_refused",
     [](const fs::path& dir) {
       // Gives the command real files to add, so that the refusal comes from arc.zup alone.
       threeFiles(dir);
       writeFile(dir / "arc.zup", "this is not an archive at all");
     },
     {}, nullptr, {"a", "arc", "d"}, 2, {"ERROR: Bad archive arc.zup"}, {}, {}, {}, true},
    };

class UpdateScenario : public ::testing::TestWithParam<Scenario> {};

// Runs one row in a fresh directory: before, the first archive, between, then the command. The
// archive is read back in this process by readArchive, so the check does not rest on the program's
// own listing.
TEST_P(UpdateScenario, EndsAsStated) {
  const Scenario& s = GetParam();
  TempDir dir;
  const fs::path& root = dir.path();
  if (s.before) s.before(root);
  // The archive is the first argument after the command that names "arc".
  fs::path archive;
  // For {"a", "d/arc", "d"} this gives d/arc.zup under root. The test for a dash keeps a switch
  // from being taken for the archive.
  for (const std::string& arg : s.command)
    if (arg.find("arc") != std::string::npos && arg[0] != '-') {
      archive = root / (arg + ".zup");
      break;
    }
  if (!s.first.empty()) {
    const RunResult first = runZup(root, s.first);
    ASSERT_EQ(first.exitCode, 0) << first.all();
  }
  if (s.between) s.between(root);
  // Read after between and before the command, so it is the state the command finds; empty when
  // there is no archive yet.
  const std::string before = fs::exists(archive) ? readFile(archive) : std::string();

  const RunResult result = runZup(root, s.command);
  EXPECT_EQ(result.exitCode, s.exitCode) << result.all();
  for (const std::string& text : s.texts) EXPECT_NE(result.all().find(text), std::string::npos) << text << "\n" << result.all();
  EXPECT_TRUE(interimFiles(root).empty());
  // interimFiles looks at one directory only, so an archive in a subdirectory, such as d/arc,
  // needs a second look there.
  if (archive.parent_path() != root) {
    EXPECT_TRUE(interimFiles(archive.parent_path()).empty());
  }

  if (s.noArchive) {
    EXPECT_FALSE(fs::exists(archive));
    return;
  }
  if (s.untouched) {
    EXPECT_TRUE(readFile(archive) == before) << "the archive changed";
  }
  if (!s.archive.empty()) {
    const ArchiveContents contents = readArchive(archive, s.password);
    ASSERT_TRUE(contents.ok);
    std::map<std::string, std::string> actual;
    // Directories become "/" so that they can't be confused with empty files. Comparing whole maps
    // makes an extra entry fail just as a missing one does.
    for (const auto& [name, e] : contents.entries) actual[name] = e.kind == 'd' ? "/" : e.data;
    EXPECT_EQ(actual, s.archive);
  }
  // This row leaves its map empty and is checked here. The first command has put arc.zup into d,
  // so the second finds it in the very tree it packs; d/old shows that the rest of d was still
  // taken.
  if (std::string(s.name) == "the_archive_is_not_added_to_itself") {
    const ArchiveContents contents = readArchive(archive);
    ASSERT_TRUE(contents.ok);
    EXPECT_EQ(contents.entries.count("d/arc.zup"), 0u);
    EXPECT_EQ(contents.entries.count("d/old"), 1u);
  }
  // symlink_status does not follow links, so a dangling link left behind still counts as existing.
  for (const std::string& name : s.gone) EXPECT_FALSE(fs::exists(fs::symlink_status(root / name))) << name;
  for (const std::string& name : s.kept) EXPECT_TRUE(fs::exists(root / name)) << name;
}

// The last argument names each test after its row, so the names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, UpdateScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// A file whose size on disk says 0 but which yields data (as files under /proc do) grows while
// it is packed: a warning, and an entry whose CRC matches what was read.
TEST(UpdateSources, FileThatGrowsWhilePackedGivesAWarningAndAGoodEntry) {
  TempDir dir;
  const std::string expected = readFile("/proc/version");
  ASSERT_FALSE(expected.empty());
  const RunResult result = runZup(dir.path(), {"a", "arc", "/proc/version"});
  EXPECT_EQ(result.exitCode, 1) << result.all();
  EXPECT_NE(result.err.find("changed while it was being packed"), std::string::npos) << result.all();
  const ArchiveContents contents = readArchive(dir.path() / "arc.zup");
  ASSERT_TRUE(contents.ok);
  // The entry name has lost the leading slash of the path. The ASSERT comes first because at()
  // throws on a missing name.
  ASSERT_EQ(contents.entries.count("proc/version"), 1u);
  EXPECT_EQ(contents.entries.at("proc/version").data, expected);
}

TEST(UpdateSources, StandardInputAndCommentFromStandardInput) {
  TempDir dir;
  // The text after -si becomes the entry's name, and the third argument of runZup is what the
  // program reads as standard input.
  const RunResult added = runZup(dir.path(), {"a", "-sipiped.txt", "arc"}, "data from a pipe\n");
  ASSERT_EQ(added.exitCode, 0) << added.all();
  const ArchiveContents contents = readArchive(dir.path() / "arc.zup");
  ASSERT_TRUE(contents.ok);
  EXPECT_EQ(contents.entries.at("piped.txt").data, "data from a pipe\n");

  writeFile(dir.path() / "f", "f");
  // Here standard input supplies the comment while f comes from disk. The non-ASCII letters check
  // that the text comes back from l with the same bytes.
  const RunResult commented = runZup(dir.path(), {"a", "-zstdin", "arc", "f"}, "Kommentář\n");
  ASSERT_EQ(commented.exitCode, 0) << commented.all();
  EXPECT_NE(commented.out.find("Adding comment to arc.zup"), std::string::npos);
  const RunResult listed = runZup(dir.path(), {"l", "arc"});
  EXPECT_NE(listed.out.find("Kommentář"), std::string::npos) << listed.all();
  // piped.txt from the first run and f from the second; the comment does not count as an entry.
  EXPECT_EQ(readArchive(dir.path() / "arc.zup").entries.size(), 2u);
}

}  // namespace
}  // namespace zup::test
