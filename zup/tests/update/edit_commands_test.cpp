// d, rn, c, cf, cw and k through the real program, as a table: each row makes an archive of
// a small tree, runs a command (or two), and states the exit code, the texts and the
// archive's exact contents afterwards, decoded with every CRC checked.

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "zup/tests/update/update_test_util.h"

namespace zup::test {
namespace {

// Each test fills a temporary directory of its own, packs it with the program, runs commands there
// and judges them by exit code, printed text and the files left behind. For the table, smallTree
// writes the input, allBut derives the expected contents from kAll, and Runs compares these with
// what readArchive decodes. kLong, kAll and kCases are built at start-up from top to bottom and
// lean on one another, so their order in the file matters. Tests outside the table cover writing a
// comment to a file, a password given as input, a read-only archive and the string search.
const std::string kLong = makeData(200000, 7, true);

// d/a.txt, d/b.txt, d/sub/c.txt, d/ünï.txt; a.txt is long enough to span blocks of a solid stream.
void smallTree(const fs::path& dir) {
  fs::create_directories(dir / "d/sub");
  writeFile(dir / "d/a.txt", kLong);
  writeFile(dir / "d/b.txt", "beta text");
  writeFile(dir / "d/sub/c.txt", "gamma text");
  writeFile(dir / "d/ünï.txt", "unicode name");
}

// Mirrors smallTree entry by entry, so a file added there must be added here too. A directory has
// "/" as its data, which keeps it apart from an empty file; Runs maps entries of kind 'd' to the
// same mark.
const std::map<std::string, std::string> kAll = {{"d", "/"},
                                                  {"d/a.txt", kLong},
                                                  {"d/b.txt", "beta text"},
                                                  {"d/sub", "/"},
                                                  {"d/sub/c.txt", "gamma text"},
                                                  {"d/ünï.txt", "unicode name"}};

// Expected contents after an edit, as a changed copy of kAll. Names match whole and nothing is
// applied to what lies below a directory: deleting d/sub takes both "d/sub" and "d/sub/c.txt" in
// gone, and renaming it takes a pair for each.
std::map<std::string, std::string> allBut(std::vector<std::string> gone,
                                          std::map<std::string, std::string> renamed = {}) {
  std::map<std::string, std::string> out;
  for (const auto& [name, data] : kAll) {
    // Checked before the renames, so a name in both arguments is left out.
    if (std::find(gone.begin(), gone.end(), name) != gone.end()) continue;
    const auto to = renamed.find(name);
    out[to == renamed.end() ? name : to->second] = data;
  }
  return out;
}

struct Step {
  std::vector<std::string> args;
  std::string input;
};

// Rows are aggregates filled by position, so a new field belongs at the end with a default, or
// every row has to change.
struct EditCase {
  const char* name;
  // Runs looks for "-hpkey" at index 2 exactly, as in {"a", "-s", "-hpkey", "arc", "d"}. A row
  // with that switch elsewhere would be read back without the password.
  std::vector<std::string> make;  // the archive of smallTree
  // The steps run in order on the same archive. Exit codes and output of the earlier ones are not
  // checked, so a failed preparation shows only through its effect on the last step or on the
  // contents.
  std::vector<Step> steps;        // the last one is checked
  int exitCode;
  std::vector<std::string> texts;              // each must appear in the last step's output
  std::map<std::string, std::string> archive;  // exact contents; ignored with noArchive
  bool noArchive = false;
  std::vector<std::string> listed;  // each must appear in "zup v" of the result
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EditCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

// allBut reads kAll while this array is being built, so kAll must be defined above it. The archive
// is always called arc, since Runs opens arc.zup by name. Rows that expect kAll state that the
// files are untouched, whether the command was refused (exit code 4), found nothing to delete (1)
// or changed just a comment (0). In the file comment row, the first step gives d/a.txt its
// comment; the second names both files, but d/b.txt uses up the input, so both texts must be
// listed afterwards.
const EditCase kCases[] = {
    {"delete_one", {"a", "arc", "d"}, {{{"d", "arc", "d/b.txt"}}}, 0,
     {"Deleting from arc.zup", "Deleting d/b.txt", "Done"}, allBut({"d/b.txt"})},
    {"delete_from_a_solid_archive_repacks", {"a", "-s", "arc", "d"}, {{{"d", "arc", "d/b.txt"}}}, 0,
     {"Repacking archived files", "Deleting d/b.txt"}, allBut({"d/b.txt"})},
    {"delete_a_directory_with_what_is_below", {"a", "-s", "arc", "d"}, {{{"d", "arc", "d/sub"}}}, 0,
     {"Deleting d/sub/c.txt"}, allBut({"d/sub", "d/sub/c.txt"})},
    {"delete_of_everything_erases_the_archive", {"a", "arc", "d"}, {{{"d", "arc", "*"}}}, 0,
     {"Erasing empty archive arc.zup"}, {}, true},
    {"delete_of_nothing_warns", {"a", "arc", "d"}, {{{"d", "arc", "nothing"}}}, 1, {"No files to delete"}, kAll},
    {"rename_a_file", {"a", "arc", "d"}, {{{"rn", "arc", "d/b.txt", "d/B.txt"}}}, 0,
     {"Processing archive arc.zup", "Renaming d/b.txt to d/B.txt", "Done"}, allBut({}, {{"d/b.txt", "d/B.txt"}})},
    {"rename_a_directory_pair", {"a", "-s", "arc", "d"}, {{{"rn", "arc", "d/sub", "d/new"}}}, 0,
     {"Renaming d/sub/c.txt to d/new/c.txt"}, allBut({}, {{"d/sub", "d/new"}, {"d/sub/c.txt", "d/new/c.txt"}})},
    {"rename_by_masks_that_change_the_extension", {"a", "arc", "d"}, {{{"rn", "arc", "d/*.txt", "d/*.bak"}}}, 0,
     {"Renaming d/a.txt to d/a.bak"},
     allBut({}, {{"d/a.txt", "d/a.bak"}, {"d/b.txt", "d/b.bak"}, {"d/ünï.txt", "d/ünï.bak"}})},
    {"rename_to_a_unicode_name", {"a", "arc", "d"}, {{{"rn", "arc", "d/ünï.txt", "d/ωμέγα.txt"}}}, 0,
     {"Renaming d/ünï.txt to d/ωμέγα.txt"}, allBut({}, {{"d/ünï.txt", "d/ωμέγα.txt"}})},
    {"rename_without_a_pair_does_nothing", {"a", "arc", "d"}, {{{"rn", "arc", "d/a.txt"}}}, 0, {}, kAll},
    {"comment_from_standard_input", {"a", "arc", "d"}, {{{"c", "arc"}, "A comment\n"}}, 0,
     {"Reading comment from stdin", "Adding comment to arc.zup", "Done"}, kAll, false, {"A comment"}},
    {"comment_from_a_file", {"a", "arc", "d"}, {{{"c", "-zd/b.txt", "arc"}}}, 0,
     {"Reading comment from d/b.txt"}, kAll, false, {"beta text"}},
    {"comment_replaced_then_removed", {"a", "arc", "d"},
     {{{"c", "arc"}, "first"}, {{"c", "arc"}, "second"}, {{"c", "arc"}, ""}}, 0,
     {"Deleting comment from arc.zup"}, kAll},
    {"comment_of_8_bit_text_in_the_archive_code_page", {"a", "arc", "d"}, {{{"c", "arc"}, "caf\x82 \x9c"}}, 0, {},
     kAll, false, {"café £"}},
    {"comment_of_a_solid_encrypted_archive", {"a", "-s", "-hpkey", "arc", "d"}, {{{"c", "-pkey", "arc"}, "secret"}}, 0,
     {}, kAll},
    {"file_comments_from_one_input_keep_the_rest", {"a", "arc", "d"},
     // The packing order puts d/b.txt before d/a.txt: it takes the whole input.
     {{{"cf", "arc", "d/a.txt"}, "kept comment"}, {{"cf", "arc", "d/a.txt", "d/b.txt"}, "new comment"}}, 0,
     {"Reading comment for arc.zup : d/b.txt from stdin", "Adding comment to d/b.txt"}, kAll, false,
     {"new comment", "kept comment"}},
    {"lock_then_add_is_refused", {"a", "arc", "d"}, {{{"k", "arc"}}, {{"a", "arc", "d/b.txt"}}}, 4,
     {"ERROR: Locked archive"}, kAll},
    {"lock_prints_its_line", {"a", "arc", "d"}, {{{"k", "arc"}}}, 0, {"Locking archive", "Done"}, kAll},
    {"locked_archive_cannot_be_renamed_in", {"a", "-k", "arc", "d"}, {{{"rn", "arc", "d/b.txt", "d/x"}}}, 4,
     {"ERROR: Locked archive"}, kAll},
};

class EditCommands : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditCommands, Runs) {
  const EditCase& c = GetParam();
  TempDir dir;
  smallTree(dir.path());
  // The size test guards the index: the shortest rows have three arguments, {"a", "arc", "d"}, and
  // there index 2 is the tree.
  const std::string password = c.make.size() > 2 && c.make[2] == "-hpkey" ? "key" : "";
  ASSERT_EQ(runZup(dir.path(), c.make).exitCode, 0);
  RunResult last;
  // Each run overwrites the last result, so a row of three steps is judged by its third.
  for (const Step& step : c.steps) last = runZup(dir.path(), step.args, step.input);
  EXPECT_EQ(last.exitCode, c.exitCode) << last.all();
  for (const std::string& text : c.texts) EXPECT_NE(last.all().find(text), std::string::npos) << text << "\n" << last.all();
  // Stands before the early return so that a row that erases the whole archive is also checked for
  // leftover interim files.
  EXPECT_TRUE(interimFiles(dir.path()).empty());
  if (c.noArchive) {
    EXPECT_FALSE(fs::exists(dir.path() / "arc.zup"));
    return;
  }
  const ArchiveContents contents = readArchive(dir.path() / "arc.zup", password);
  EXPECT_TRUE(contents.ok);
  std::map<std::string, std::string> got;
  // Brings the decoded entries into the form of kAll. Comparing whole maps then catches an extra
  // entry as well as a missing or altered one.
  for (const auto& [name, entry] : contents.entries) got[name] = entry.kind == 'd' ? "/" : entry.data;
  EXPECT_EQ(got, c.archive);
  std::vector<std::string> test = {"t", "arc"};
  // The switch goes between the command and the archive name, giving {"t", "-pkey", "arc"}.
  if (!password.empty()) test.insert(test.begin() + 1, "-p" + password);
  const RunResult tested = runZup(dir.path(), test);
  EXPECT_EQ(tested.exitCode, 0) << tested.all();
  // No password is passed here, so a row with encrypted headers leaves its listed texts out.
  const RunResult listing = runZup(dir.path(), {"v", "arc"});
  for (const std::string& text : c.listed)
    EXPECT_NE(listing.all().find(text), std::string::npos) << text << "\n" << listing.all();
}

// The row's name becomes part of the test name, so it must be unique and hold just ASCII letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, EditCommands, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteComment, WritesTheTextOrSaysWhy) {
  TempDir dir;
  smallTree(dir.path());
  ASSERT_EQ(runZup(dir.path(), {"a", "arc", "d"}).exitCode, 0);
  // The archive has no comment yet, so this must run before the c command below.
  EXPECT_NE(runZup(dir.path(), {"cw", "arc", "out.txt"}).all().find("Comment is not present"), std::string::npos);
  ASSERT_EQ(runZup(dir.path(), {"c", "arc"}, "the comment").exitCode, 0);
  EXPECT_NE(runZup(dir.path(), {"cw", "arc"}).all().find("Destination file name required"), std::string::npos);
  const RunResult written = runZup(dir.path(), {"cw", "arc", "out.txt"});
  EXPECT_EQ(written.exitCode, 0);
  EXPECT_NE(written.all().find("Write comment to out.txt"), std::string::npos);
  EXPECT_EQ(readFile(dir.path() / "out.txt"), "the comment");
  // A directory takes the destination's name, so no file can be created there and the command must
  // end with 9.
  fs::create_directories(dir.path() / "blocked");
  EXPECT_EQ(runZup(dir.path(), {"cw", "-y", "arc", "blocked"}).exitCode, 9);
}

TEST(EditCommands, DeleteFromAnEncryptedSolidArchiveAsksThePassword) {
  TempDir dir;
  smallTree(dir.path());
  ASSERT_EQ(runZup(dir.path(), {"a", "-s", "-pkey", "arc", "d"}).exitCode, 0);
  RunOptions options;
  options.newSession = true;
  // The delete command carries no password switch; this line supplies it. Removing one file from a
  // solid stream means repacking the others, which needs their decrypted data.
  options.input = "key\n";
  const RunResult run = runZup(dir.path(), {"d", "arc", "d/b.txt"}, options);
  EXPECT_EQ(run.exitCode, 0) << run.all();
  const ArchiveContents contents = readArchive(dir.path() / "arc.zup", "key");
  EXPECT_TRUE(contents.ok);
  EXPECT_EQ(contents.entries.count("d/b.txt"), 0u);
  // The long file must survive the repacking byte for byte.
  EXPECT_EQ(contents.entries.at("d/a.txt").data, kLong);
  // With nothing to read as a password the command must fail and clean up. It names d/a.txt, which
  // is still in the archive after the first delete.
  options.input.clear();
  EXPECT_EQ(runZup(dir.path(), {"d", "arc", "d/a.txt"}, options).exitCode, 255);
  EXPECT_TRUE(interimFiles(dir.path()).empty());
}

TEST(EditCommands, ReadOnlyArchiveIsSkippedOrRefused) {
  TempDir dir;
  smallTree(dir.path());
  ASSERT_EQ(runZup(dir.path(), {"a", "arc", "d"}).exitCode, 0);
  const std::string before = readFile(dir.path() / "arc.zup");
  // Replaces all permission bits, leaving 0400.
  fs::permissions(dir.path() / "arc.zup", fs::perms::owner_read);
  const RunResult renamed = runZup(dir.path(), {"rn", "arc", "d/b.txt", "d/x"});
  EXPECT_NE(renamed.all().find("arc.zup is read-only"), std::string::npos);
  const RunResult deleted = runZup(dir.path(), {"d", "arc", "d/b.txt"});
  EXPECT_EQ(deleted.exitCode, 6);
  EXPECT_NE(deleted.all().find("Cannot open arc.zup"), std::string::npos);
  // One comparison covers both commands: neither may change a byte.
  EXPECT_EQ(readFile(dir.path() / "arc.zup"), before);
}

}  // namespace
}  // namespace zup::test

namespace zup::test {
namespace {

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Moves on by one character, so overlapping matches count: "aa" is in "aaa" twice.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// i[par]=<str> over a solid archive and a stored one, whose 64 KB pieces the needle crosses.
TEST(Find, ReportsEachFileOnceWithItsContext) {
  TempDir dir;
  fs::create_directories(dir.path() / "d");
  writeFile(dir.path() / "d/a.txt", "first line\nthe Needle is here, and a needle again\nthird\n");
  writeFile(dir.path() / "d/b.txt", "nothing to see\n");
  writeFile(dir.path() / "d/c.txt", "NEEDLE\r\n");
  // The explicit length is needed because the text holds zero bytes: six letters of two bytes each
  // make 12.
  writeFile(dir.path() / "d/w.bin", std::string("n\0e\0e\0d\0l\0e\0", 12));
  // The needle starts at offset 65533, so "nee" ends the first 65536 bytes and "dle" begins the
  // next piece.
  writeFile(dir.path() / "d/big.bin", std::string(65533, 'x') + "needle" + std::string(100, 'y'));
  ASSERT_EQ(runZup(dir.path(), {"a", "-s", "arc", "d"}).exitCode, 0);
  ASSERT_EQ(runZup(dir.path(), {"a", "-m0", "stored", "d/big.bin"}).exitCode, 0);

  struct Case {
    // The search command, then the archive's name without its extension; the loop reads both by
    // index.
    std::vector<std::string> args;
    std::vector<std::string> found;  // files reported, each exactly once
    std::vector<std::string> notFound;
    std::string context;             // a context line that must appear
  } cases[] = {
      {{"i=needle", "arc"}, {"d/a.txt", "d/c.txt", "d/big.bin"}, {"d/b.txt", "d/w.bin"},
       "\n  the Needle is here, and a needle again"},
      {{"ic=Needle", "arc"}, {"d/a.txt"}, {"d/c.txt", "d/big.bin"}, ""},
      {{"ih=6e6565646c65", "arc"}, {"d/a.txt", "d/big.bin"}, {"d/c.txt"}, ""},
      {{"it=needle", "arc"}, {"d/w.bin", "d/a.txt"}, {"d/b.txt"}, ""},
      {{"i=", "arc"}, {"d/a.txt", "d/b.txt", "d/w.bin"}, {}, ""},
      {{"i=needle", "stored"}, {"d/big.bin"}, {}, "yyyyy"},
  };
  for (const Case& c : cases) {
    const RunResult run = runZup(dir.path(), c.args);
    EXPECT_EQ(run.exitCode, 0) << c.args[0] << run.all();
    EXPECT_NE(run.out.find("\nDone"), std::string::npos) << run.all();
    EXPECT_EQ(run.out.find("Testing"), std::string::npos) << run.all();
    const std::string archive = c.args[1] + ".zup";
    for (const std::string& file : c.found)
      EXPECT_EQ(count(run.out, "Found  " + archive + " / " + file + "\n"), 1u) << c.args[0] << " " << file << run.out;
    for (const std::string& file : c.notFound)
      EXPECT_EQ(run.out.find(" / " + file + "\n"), std::string::npos) << c.args[0] << " " << file << run.out;
    EXPECT_NE(run.out.find(c.context), std::string::npos) << c.args[0] << run.out;
  }
}

}  // namespace
}  // namespace zup::test
