// The commands x, e, t and p, run as the real program on archives of stored and LZ data:
// files on disk, messages, exit codes, and that nothing lands outside the destination.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "zup/tests/extract/packed_archive.h"
#include "zup/tests/update/update_test_util.h"

namespace zup {
namespace {

namespace fs = std::filesystem;
using testkit::ArchiveBuilder;
using testkit::buildPackedArchive;
using testkit::EntryOptions;
using testkit::PackedEntry;

using test::readFile;
using test::RunResult;

// Text with some repetition, so the encoder finds matches.
std::string text(size_t size, int seed) {
  std::string out;
  static const char* const kWords[] = {"archive", "volume", "packed ", "solid\n", "data ", "zup ", "window "};
  // The sequence depends on the seed alone, so a test can call text() again with the same
  // arguments to get the expected contents. The unsigned arithmetic wraps, which is well defined,
  // and the + 1 gives seed 0 a start other than zero.
  unsigned x = static_cast<unsigned>(seed) * 2654435761u + 1;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    // The word comes from the higher bits because the low bits of such a generator repeat after a
    // few steps.
    out += kWords[(x >> 16) % 7];
    // About one word in five is followed by a number from 0 to 999, which breaks up the
    // repetition.
    if ((x >> 8) % 5 == 0) out += std::to_string(x % 1000);
  }
  // The last word or number may overshoot the size, so the text is cut to exactly that length;
  // size 0 gives an empty string.
  out.resize(size);
  return out;
}

// The base of the two builders below, which call it and then change the options. Names use
// backslashes between directories, as the archive holds them, while the tests look for slashes on
// disk. Without lz the data is stored.
PackedEntry entry(const std::string& name, const std::string& data, bool lz = false) {
  PackedEntry e;
  e.name = name;
  e.data = data;
  e.lz = lz;
  return e;
}

// The mode is a complete Unix one, file type included: 0100754 is a regular file and 0120777 a
// symbolic link, whose data is then the link's target. The host system is set with it because it
// decides how the attributes are read.
PackedEntry unixEntry(const std::string& name, const std::string& data, uint32_t mode) {
  PackedEntry e = entry(name, data);
  e.options.hostOS = HOST_UNIX;
  e.options.attributes = mode;
  return e;
}

// A directory has no data. Both the flag and the attributes have to be set here, since entry()
// sets neither.
PackedEntry directory(const std::string& name) {
  PackedEntry e = entry(name, "");
  e.options.directory = true;
  e.options.attributes = 0x10;
  return e;
}

// Each test gets its own root_ with the work directory dir_ inside. Archives are written to dir_,
// the program runs there, and tree() and read() look at the outcome. What must stay untouched by
// an extraction can be put beside dir_, still below root_, so that it is cleaned up as well.
class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable names the directory that holds the program, not the program itself. Without it
    // the test fails here and does not run some other zup found on the path.
    const char* bin = std::getenv("ZUP_BIN");
    ASSERT_NE(bin, nullptr) << "ZUP_BIN is not set";
    zup_ = std::string(bin) + "/zup";
    ASSERT_TRUE(fs::exists(zup_)) << zup_;
    // The process number and the test's name keep tests apart that run at the same time in several
    // processes.
    root_ = fs::temp_directory_path() / ("zup_extract_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process numbers are reused, so a directory left by an earlier run that was cut short may
    // have this very name.
    fs::remove_all(root_);
    dir_ = root_ / "work";
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Read-only directories made by a test must not stop the clean-up.
    std::error_code ec;
    // The iterator takes ec because TearDown also runs after a failed SetUp, when root_ may not
    // exist; it is then the end iterator and the loop does nothing. A directory gets its
    // permissions before ++it tries to enter it. Links are passed over, since fs::permissions
    // follows them and would change the target.
    for (auto it = fs::recursive_directory_iterator(root_, ec); it != fs::recursive_directory_iterator(); ++it)
      if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  // Writes the bytes below the work directory, replacing a file of that name; the directory part
  // of the name must already exist.
  void write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A missing file reads as an empty string, so a comparison with text that is not empty also
  // proves that the file exists.
  std::string read(const std::string& name) { return readFile(dir_ / name); }

  // The first argument must be the command, because the switch is inserted right behind it; an
  // empty list would make begin() + 1 invalid. That switch keeps a configuration file of the user
  // from changing the results. The input text answers the program's questions, and when it runs
  // out the program meets the end of input.
  RunResult run(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin() + 1, "-cfg-");
    test::RunOptions options;
    options.input = input;
    options.program = zup_;
    options.newSession = true;
    return test::runZup(dir_, args, options);
  }

  // Every file, directory and link below `sub` of the work directory, relative, sorted; the
  // archives themselves are left out.
  std::set<std::string> tree(const std::string& sub = ".") {
    std::set<std::string> names;
    const fs::path base = dir_ / sub;
    // The iterator does not enter directories through symbolic links, so what lies behind a link
    // is not listed. The directory must exist, since this form throws on an error.
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = fs::relative(it->path(), base).string();
      // The length is tested first, so that the subtraction cannot wrap for a short name. Just
      // this extension is left out: sfx.exe shows up in the result.
      if (rel.size() > 4 && rel.substr(rel.size() - 4) == ".zup") continue;
      // A link is tested for first because is_directory() follows it, and a link to a directory
      // would otherwise be listed as a directory. So ln becomes ln@, docs becomes docs/ and a file
      // keeps its name.
      names.insert(it->is_symlink() ? rel + "@" : it->is_directory() ? rel + "/" : rel);
    }
    return names;
  }

  std::string zup_;
  fs::path root_, dir_;
};

// docs/readme.txt (stored), docs/a/b.txt (LZ), other/x.txt, top.txt
std::vector<PackedEntry> pathEntries() {
  // Of the directories just docs has an entry of its own. docs/a and other have to be made from
  // the paths of their files, which is why excluding *.txt leaves docs/ alone.
  return {directory("docs"), entry("docs\\readme.txt", "read me"), entry("docs\\a\\b.txt", text(3000, 1), true),
          entry("other\\x.txt", "x"), entry("top.txt", text(500, 2), true)};
}

TEST_F(ExtractTest, DestinationPaths) {
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> files;
  };
  // For docs\a\b.txt, -ep drops the whole path and gives b.txt, while -ep1 with the mask docs\*
  // drops the mask's directory and gives a/b.txt. -apdocs removes that prefix where it matches, so
  // other/x.txt keeps its path. -ad adds a directory named after the archive, out/arc/. The mask
  // *b.txt has no path and still finds the file two levels down.
  const std::vector<Case> cases = {
      {{"x", "arc.zup"},
       {"docs/", "docs/readme.txt", "docs/a/", "docs/a/b.txt", "other/", "other/x.txt", "top.txt"}},
      {{"e", "arc.zup"}, {"readme.txt", "b.txt", "x.txt", "top.txt"}},
      {{"x", "arc.zup", "out/"},
       {"out/", "out/docs/", "out/docs/readme.txt", "out/docs/a/", "out/docs/a/b.txt", "out/other/",
        "out/other/x.txt", "out/top.txt"}},
      {{"x", "-ep", "arc.zup", "docs\\*"}, {"readme.txt", "b.txt"}},
      {{"x", "-ep1", "arc.zup", "docs\\*"}, {"readme.txt", "a/", "a/b.txt"}},
      {{"x", "-apdocs", "arc.zup"}, {"readme.txt", "a/", "a/b.txt", "other/", "other/x.txt", "top.txt"}},
      {{"x", "-ad", "arc.zup", "out/", "*.txt"},
       {"out/", "out/arc/", "out/arc/docs/", "out/arc/docs/readme.txt", "out/arc/docs/a/", "out/arc/docs/a/b.txt",
        "out/arc/other/", "out/arc/other/x.txt", "out/arc/top.txt"}},
      {{"x", "arc.zup", "other\\x.txt", "top.txt"}, {"other/", "other/x.txt", "top.txt"}},
      {{"x", "-x*.txt", "arc.zup"}, {"docs/"}},
      {{"x", "arc.zup", "*b.txt"}, {"docs/", "docs/a/", "docs/a/b.txt"}},
      {{"x", "arc.zup", "docs\\a\\b.txt"}, {"docs/", "docs/a/", "docs/a/b.txt"}},
  };
  const std::vector<uint8_t> archive = buildPackedArchive(pathEntries());
  for (const Case& c : cases) {
    // The cases write overlapping names and the whole tree is compared, so a file left by the
    // previous case would fail the next one or raise an overwrite question.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write("arc.zup", archive);
    const RunResult r = run(c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(tree(), c.files) << shown << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << shown << r.out << r.err;
  }
  // The directory still holds the result of the last case, which extracted this one file.
  EXPECT_EQ(read("docs/a/b.txt"), text(3000, 1));
}

TEST_F(ExtractTest, MessagesAndTest) {
  write("arc.zup", buildPackedArchive(pathEntries()));
  RunResult r = run({"t", "-idp", "arc.zup"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("\n\nTesting archive arc.zup\n"), std::string::npos) << r.out;
  // The name is padded to 56 columns: docs/a/b.txt has 12 characters, so 44 spaces follow before
  // the result.
  EXPECT_NE(r.out.find("\nTesting     docs/a/b.txt" + std::string(56 - 12, ' ') + "  OK "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nAll OK"), std::string::npos);
  // Testing writes no files, and tree() leaves out the archive itself.
  EXPECT_EQ(tree(), std::set<std::string>{});

  r = run({"x", "arc.zup", "docs\\readme.txt"});
  EXPECT_NE(r.out.find("\n\nExtracting from arc.zup\n"), std::string::npos) << r.out;
  // Here docs/readme.txt has 15 characters, so 41 spaces pad it. This run has no -idp, and the
  // room for the percentage follows: five spaces, then four backspaces that step back over it.
  EXPECT_NE(r.out.find("\nExtracting  docs/readme.txt" + std::string(56 - 15, ' ') + "     \b\b\b\b"),
            std::string::npos)
      << r.out;

  r = run({"x", "arc.zup", "nothing.txt"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("\nNo files to extract"), std::string::npos);

  // A file that is no archive ends with code 1, but one that cannot be opened with 6, so a script
  // can tell them apart.
  write("plain.zup", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'});
  r = run({"t", "plain.zup"});
  EXPECT_NE(r.err.find("\nplain.zup is not ZUP archive"), std::string::npos) << r.err;
  EXPECT_EQ(r.exitCode, 1);
  r = run({"t", "missing.zup"});
  EXPECT_EQ(r.exitCode, 6);

  // The archive comment follows the archive's line on a line of its own, as in a listing;
  // -c- leaves it out.
  ArchiveBuilder commented;
  // The text ends at the 0x1A byte: the output expected below goes from remember straight to the
  // tested file.
  commented.addComment("remember\x1A and no more");
  commented.addFile("c.txt", "c");
  commented.addEnd();
  write("commented.zup", commented.bytes());
  r = run({"t", "-idp", "commented.zup"});
  EXPECT_NE(r.out.find("\n\nTesting archive commented.zup\n\nremember\n\nTesting     c.txt"), std::string::npos)
      << r.out;
  r = run({"t", "-c-", "commented.zup"});
  EXPECT_EQ(r.out.find("remember"), std::string::npos) << r.out;

  // Behind a self-extracting module, and in the oldest format with its 16-bit checksum.
  ArchiveBuilder sfx(0, 3000);
  sfx.addFile("inside.txt", "behind the module");
  // An NTFS stream of that file: Linux has no place for it, and it is passed over.
  FileHeaderRec stream;
  stream.HeadType = SubHead;
  stream.FileName = "STM";
  // The stream's name is :s in two-byte characters, low byte first.
  stream.SubData = {':', 0, 's', 0};
  stream.HostOS = HOST_WIN32;
  stream.UnpVer = 29;
  stream.Method = kMethodStored;
  // The six bytes of the word stream added below are stored, so the packed and unpacked sizes are
  // equal. They must match the data, because the reader uses the packed size to find the next
  // block.
  stream.FullPackSize = stream.FullUnpSize = 6;
  std::vector<uint8_t> header;
  ASSERT_TRUE(encodeFileHeader(stream, TimeModes{}, header));
  sfx.addHeader(header, "stream");
  sfx.addEnd();
  write("sfx.exe", sfx.bytes());
  write("old.zup", testkit::buildOldFormatArchive({{"OLD.TXT", "oldest format"}}));
  r = run({"x", "sfx.exe"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(read("inside.txt"), "behind the module");
  // No file may appear for the stream. The docs directory is left from the extraction of
  // docs/readme.txt above.
  EXPECT_EQ(tree(), (std::set<std::string>{"docs/", "docs/readme.txt", "inside.txt", "sfx.exe"}));
  r = run({"x", "old.zup"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(read("OLD.TXT"), "oldest format");
}

TEST_F(ExtractTest, EarlyStopAfterExactNames) {
  // The damage after the named file is never read when every exact name was found.
  std::vector<uint8_t> bytes = buildPackedArchive({entry("first.txt", "1"), entry("second.txt", "2")});
  // The end block is 7 bytes long; with it gone, the 20 bytes added next stand where the reader
  // expects a block after second.txt.
  const size_t cut = bytes.size() - 7;  // the end block
  bytes.resize(cut);
  for (int i = 0; i < 20; ++i) bytes.push_back(0xEE);
  write("arc.zup", bytes);
  RunResult r = run({"x", "arc.zup", "first.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(read("first.txt"), "1");
  // A mask could match later entries too, so the program has to read on and runs into the damage.
  // -o+ is needed because the first run already made first.txt.
  r = run({"x", "-o+", "arc.zup", "first*"});
  EXPECT_NE(r.exitCode, 0) << r.out << r.err;
}

TEST_F(ExtractTest, DirectoryNameSelectsWhatFollowsItsEntry) {
  // The directory's own entry comes first: its exact match must not end the run early.
  PackedEntry unicodeDir = directory("d?j?");
  // The 8-bit name has a question mark for each accented letter, so the argument can select the
  // right entries just through the wide name. The file below carries the directory in its wide
  // name as well.
  unicodeDir.options.wideName = u"d\u00e9j\u00e0";
  PackedEntry unicodeFile = entry("d?j?\\c.txt", "c");
  unicodeFile.options.wideName = u"d\u00e9j\u00e0\\c.txt";
  write("arc.zup", buildPackedArchive({directory("docs"), entry("docs\\a.txt", "a"),
                                       entry("docs\\sub\\b.txt", text(2000, 5), true), unicodeDir, unicodeFile,
                                       entry("other.txt", "o")}));
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> tree;  // below out/ after the run
  };
  // With e the paths are dropped, so docs itself is not made, yet the files below it are still
  // selected, docs\sub\b.txt included.
  const std::vector<Case> cases = {
      {{"x", "arc.zup", "docs", "out/"}, {"docs/", "docs/a.txt", "docs/sub/", "docs/sub/b.txt"}},
      {{"e", "arc.zup", "docs", "out/"}, {"a.txt", "b.txt"}},
      {{"x", "arc.zup", "d\xc3\xa9j\xc3\xa0", "out/"}, {"d\xc3\xa9j\xc3\xa0/", "d\xc3\xa9j\xc3\xa0/c.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    // Emptied first, so that files of the previous case neither count in the tree nor raise a
    // question.
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(tree("out"), c.tree);
  }
  const RunResult t = run({"t", "arc.zup", "docs"});
  EXPECT_EQ(t.exitCode, 0) << t.out;
  EXPECT_NE(t.out.find("docs/sub/b.txt"), std::string::npos) << t.out;
}

TEST_F(ExtractTest, SolidArchives) {
  // The last file ends with the same text as the first, so its packed data can refer back to it.
  // Extracting three.txt alone thus needs the two files before it decoded, though not written.
  std::vector<PackedEntry> entries = {entry("one.txt", text(20000, 3), true), entry("two.txt", text(30000, 4), true),
                                      entry("three.txt", text(10000, 5) + text(20000, 3), true)};
  write("solid.zup", buildPackedArchive(entries, ARCF_SOLID));
  RunResult r = run({"x", "solid.zup", "three.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The files decoded just for their data are reported as skipped, and the tree checked below
  // shows that they leave nothing on disk.
  EXPECT_NE(r.out.find("\nSkipping    one.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nSkipping    two.txt"), std::string::npos) << r.out;
  EXPECT_EQ(read("three.txt"), entries[2].data);
  EXPECT_EQ(tree(), std::set<std::string>{"three.txt"});

  r = run({"t", "solid.zup"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // three.txt exists from the first run, and -o+ replaces it without a question.
  r = run({"x", "-o+", "solid.zup"});
  EXPECT_EQ(r.exitCode, 0);
  for (const PackedEntry& e : entries) EXPECT_EQ(read(e.name), e.data) << e.name;
}

TEST_F(ExtractTest, OverwriteAnswers) {
  struct Case {
    std::vector<std::string> switches;
    std::string input;
    std::string a, b;  // contents afterwards
    int exit;
  };
  // The answers are used up in the order of the files: y then n replaces a.txt and keeps b.txt.
  // After a or e no further question comes, so one line covers both files. The code is 1 when
  // nothing was extracted, and 0 as soon as one file was.
  const std::vector<Case> cases = {
      {{}, "y\nn\n", "new a", "old b", 0},
      {{}, "a\n", "new a", "new b", 0},
      {{}, "e\n", "old a", "old b", 1},  // nothing extracted
      {{}, "n\ny\n", "old a", "new b", 0},
      {{"-o+"}, "", "new a", "new b", 0},
      {{"-y"}, "", "new a", "new b", 0},
      {{"-o-"}, "", "old a", "old b", 1},
      {{}, "", "old a", "old b", 1},  // the input ends: nothing overwritten, no loop
      {{}, "x\ny\ny\n", "new a", "new b", 0},  // an unknown key asks again
  };
  write("arc.zup", buildPackedArchive({entry("a.txt", "new a"), entry("b.txt", "new b", true)}));
  for (const Case& c : cases) {
    // Both files are written anew for each case, since an earlier case may have replaced them.
    std::ofstream(dir_ / "a.txt") << "old a";
    std::ofstream(dir_ / "b.txt") << "old b";
    std::vector<std::string> args = {"x"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.push_back("arc.zup");
    const RunResult r = run(args, c.input);
    EXPECT_EQ(read("a.txt"), c.a) << c.input;
    EXPECT_EQ(read("b.txt"), c.b) << c.input;
    EXPECT_EQ(r.exitCode, c.exit) << c.input << r.out << r.err;
  }
  // The last case left the new contents here. The old text is put back and has to survive the
  // refusal, the renaming and the quitting below.
  std::ofstream(dir_ / "a.txt") << "old a";
  RunResult r = run({"x", "arc.zup", "a.txt"}, "");
  EXPECT_NE(r.err.find("a.txt already exists. Overwrite it ?"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("a.txt is not overwritten"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("All OK"), std::string::npos);

  // Rename, then Quit.
  r = run({"x", "arc.zup", "a.txt"}, "r\nrenamed.txt\n");
  EXPECT_EQ(read("renamed.txt"), "new a");
  EXPECT_EQ(read("a.txt"), "old a");
  // Quit ends the whole run with the code of a user break, before either file is touched.
  r = run({"x", "arc.zup"}, "q\n");
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(read("a.txt"), "old a");
}

TEST_F(ExtractTest, FreshenAndUpdate) {
  write("arc.zup", buildPackedArchive({entry("old.txt", "archived"), entry("new.txt", "archived"),
                                       entry("missing.txt", "archived")}));
  // One file older than its archived copy, one newer and one missing. old.txt is set back ten
  // years and new.txt has the current time, so the entries' own time has to lie between the two.
  const auto prepare = [&]() {
    std::ofstream(dir_ / "old.txt") << "disk";
    std::ofstream(dir_ / "new.txt") << "disk";
    fs::remove(dir_ / "missing.txt");
    fs::last_write_time(dir_ / "old.txt", fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 10));
  };
  prepare();
  // Freshening replaces files that exist and are older, so missing.txt stays missing; -u below
  // does the same and also adds it. -o+ answers the question about old.txt.
  RunResult r = run({"x", "-f", "-o+", "arc.zup"});
  EXPECT_EQ(read("old.txt"), "archived");
  EXPECT_EQ(read("new.txt"), "disk");
  EXPECT_FALSE(fs::exists(dir_ / "missing.txt"));
  // The first run replaced old.txt, and without a new start the second would have nothing to
  // update.
  prepare();
  r = run({"x", "-u", "-o+", "arc.zup"});
  EXPECT_EQ(read("old.txt"), "archived");
  EXPECT_EQ(read("new.txt"), "disk");
  EXPECT_EQ(read("missing.txt"), "archived");
}

TEST_F(ExtractTest, CrcFailures) {
  // One file is LZ packed and one stored, so the checksum is tested on both ways through the
  // decoder. The data itself is intact and just the recorded checksum is wrong, which lets the -kb
  // run compare the kept files with it.
  PackedEntry bad = entry("bad.txt", text(5000, 6), true);
  bad.badCrc = true;
  PackedEntry badStored = entry("stored.txt", "stored data");
  badStored.badCrc = true;
  write("arc.zup", buildPackedArchive({bad, badStored, entry("good.txt", "good")}));
  RunResult r = run({"x", "arc.zup"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("\nbad.txt              - CRC failed"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("\nTotal errors: 2"), std::string::npos) << r.out;
  // The two failed files are removed again, and the good one after them is still extracted.
  EXPECT_EQ(tree(), std::set<std::string>{"good.txt"});

  // -kb keeps the files that failed, but the code stays 3: keeping them does not make the run a
  // success.
  r = run({"x", "-kb", "-o+", "arc.zup"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(read("bad.txt"), bad.data);
  EXPECT_EQ(read("stored.txt"), "stored data");

  r = run({"t", "arc.zup"});
  EXPECT_EQ(r.exitCode, 3);
}

TEST_F(ExtractTest, Passwords) {
  PackedEntry secret = entry("secret.txt", text(4000, 7), true);
  secret.password = "pass word";
  PackedEntry stored = entry("stored.txt", "tiny");
  stored.password = "pass word";
  write("enc.zup", buildPackedArchive({secret, stored, entry("plain.txt", "plain")}));
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int exit;
    std::set<std::string> files;
  };
  // The first line of input is the password for secret.txt; the next answers whether stored.txt
  // uses it too. After n a new password is asked for, the input has ended, and the run stops
  // before plain.txt, which is why secret.txt stands alone. A wrong password given as a switch
  // fails both encrypted files but does not stop the run.
  const std::vector<Case> cases = {
      {{"x", "-ppass word", "enc.zup"}, "", 0, {"secret.txt", "stored.txt", "plain.txt"}},
      {{"x", "enc.zup"}, "pass word\ny\n", 0, {"secret.txt", "stored.txt", "plain.txt"}},
      {{"x", "enc.zup"}, "pass word\na\n", 0, {"secret.txt", "stored.txt", "plain.txt"}},
      // A password piped in: the question about it meets the end of input and keeps it.
      {{"x", "enc.zup"}, "pass word\n", 0, {"secret.txt", "stored.txt", "plain.txt"}},
      // No asks for another one, which the end of input refuses.
      {{"x", "enc.zup"}, "pass word\nn\n", 1, {"secret.txt"}},
      // A wrong password: the CRC message for encrypted files, nothing broken left behind.
      {{"x", "-pwrong", "enc.zup"}, "", 3, {"plain.txt"}},
      // The question refused (end of input): the run must not end as a success.
      {{"x", "enc.zup"}, "", 1, {}},
      {{"x", "enc.zup", "secret.txt"}, "", 1, {}},
  };
  for (const Case& c : cases) {
    // The archive lies in the same directory, so just the extracted files are removed. One left
    // over would raise an overwrite question that takes a line of the input.
    for (const char* n : {"secret.txt", "stored.txt", "plain.txt"}) fs::remove(dir_ / n);
    const RunResult r = run(c.args, c.input);
    EXPECT_EQ(r.exitCode, c.exit) << c.input << r.out << r.err;
    EXPECT_EQ(tree(), c.files) << c.input << r.out << r.err;
    // This binds the failing cases: with a code other than 0 the output must not say All OK.
    EXPECT_EQ(r.out.find("All OK"), c.exit == 0 ? r.out.find("All OK") : std::string::npos) << r.out;
    if (c.exit == 3) {
      EXPECT_NE(r.err.find("\nEncrypted file:  CRC failed in secret.txt (password incorrect ?)"),
                std::string::npos)
          << r.err;
    }
  }
  EXPECT_EQ(read("secret.txt"), std::string());  // the last case extracted nothing
  // The question names the second encrypted file, because the password was typed for the first
  // one.
  const RunResult r = run({"x", "enc.zup"}, "pass word\ny\n");
  EXPECT_NE(r.err.find("\nstored.txt - use current password ?"), std::string::npos) << r.err;
  EXPECT_EQ(read("secret.txt"), secret.data);
}

TEST_F(ExtractTest, EncryptedHeaders) {
  // The last argument encrypts the headers as well, so the password is needed before a single name
  // can be read. The same password given with -p opens them.
  write("hp.zup", buildPackedArchive({entry("a.txt", text(2000, 8), true), entry("b.txt", "bee")}, 0, "hdr"));
  RunResult r = run({"x", "-phdr", "hp.zup"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(read("a.txt"), text(2000, 8));
  EXPECT_EQ(read("b.txt"), "bee");
  r = run({"t", "hp.zup"}, "hdr\n");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // With the wrong password the headers cannot be read, so the test asks just for some failure and
  // no All OK.
  r = run({"t", "-pbad", "hp.zup"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(r.out.find("All OK"), std::string::npos);
}

TEST_F(ExtractTest, TimesAndModes) {
  ArchiveTime t;
  t.Year = 2019;
  t.Month = 7;
  t.Day = 14;
  t.Hour = 10;
  t.Minute = 20;
  t.Second = 30;
  PackedEntry timed = entry("timed.txt", "t");
  timed.options.mtime = t;
  PackedEntry readonly = entry("readonly.txt", "r");
  readonly.options.attributes = 0x21;
  PackedEntry dirEntry = directory("dir");
  dirEntry.options.mtime = t;
  // The directory's entry comes before the file inside it. Making dir/in.txt changes the
  // directory's time, so the archived one has to be set again or set late.
  write("arc.zup", buildPackedArchive({timed, readonly, unixEntry("script.sh", "echo", 0100754),
                                       unixEntry("setuid", "s", 0106755), dirEntry, entry("dir\\in.txt", "in")}));
  RunResult r = run({"x", "arc.zup"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "timed.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, t.ToTimespec().tv_sec);
  ASSERT_EQ(stat((dir_ / "dir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, t.ToTimespec().tv_sec);  // set after its files were made
  ASSERT_EQ(stat((dir_ / "readonly.txt").c_str(), &st), 0);
  // No write bit may be left for the owner, the group or others.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_EQ(stat((dir_ / "script.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0754u);
  ASSERT_EQ(stat((dir_ / "setuid").c_str(), &st), 0);
  // The archived mode is 06755: the set-user and set-group bits are dropped and the 0755 remains.
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // -tsm0: the modification time is not restored.
  fs::remove_all(dir_ / "dir");
  r = run({"x", "-o+", "-tsm0", "arc.zup", "timed.txt"});
  ASSERT_EQ(stat((dir_ / "timed.txt").c_str(), &st), 0);
  // The file has just been written again, so without restoring it has the time of this run and not
  // the one of 2019.
  EXPECT_NE(st.st_mtim.tv_sec, t.ToTimespec().tv_sec);
}

TEST_F(ExtractTest, SymbolicLinks) {
  // The link comes before its target, so it points to nothing when it is made; it must be created
  // all the same.
  write("links.zup", buildPackedArchive({unixEntry("ln", "target.txt", 0120777), entry("target.txt", "t")}));
  RunResult r = run({"x", "links.zup"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_TRUE(fs::is_symlink(dir_ / "ln"));
  EXPECT_EQ(fs::read_symlink(dir_ / "ln"), "target.txt");
  EXPECT_EQ(read("ln"), "t");

  // An entry that plants a link to a directory outside, then writes through it.
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  // The link's target is an absolute path beside the work directory. If the second entry followed
  // the link, pwned.txt would appear there.
  write("evil.zup", buildPackedArchive({unixEntry("esc", outside.string(), 0120777), entry("esc\\pwned.txt", "x"),
                                        entry("ok.txt", "ok")}));
  r = run({"x", "evil.zup", "dest/"});
  EXPECT_FALSE(fs::exists(outside / "pwned.txt"));
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("pwned.txt"), std::string::npos) << r.err;
  // The refusal concerns one entry: the file after it is still extracted, although the run ends
  // with an error code.
  EXPECT_EQ(read("dest/ok.txt"), "ok");

  // A link already in the destination where a file lands is replaced, never written through.
  std::ofstream(outside / "victim.txt") << "keep";
  fs::create_directories(dir_ / "d2");
  fs::create_symlink(outside / "victim.txt", dir_ / "d2" / "ok.txt");
  // Just ok.txt is selected, so the archive's own link plays no part. -o+ agrees to overwrite,
  // which has to mean replacing the link and not the file it points to.
  r = run({"x", "-o+", "evil.zup", "d2/", "ok.txt"});
  EXPECT_EQ(readFile(outside / "victim.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir_ / "d2" / "ok.txt"));
  EXPECT_EQ(read("d2/ok.txt"), "ok");
  // A directory of the path that is a link (made by an earlier run) is not followed either.
  fs::create_directories(dir_ / "d3");
  fs::create_symlink(outside, dir_ / "d3" / "esc");
  // The entry that makes the link is not selected, so the link that was there before is the one to
  // be noticed.
  r = run({"x", "evil.zup", "d3/", "esc\\pwned.txt"});
  EXPECT_FALSE(fs::exists(outside / "pwned.txt"));
  EXPECT_NE(r.exitCode, 0);
}

TEST_F(ExtractTest, UnsafeNames) {
  struct Case {
    std::string name;
    std::string written;  // relative to dest/, "" when the entry is skipped
    bool warned = true;
    std::string message = {};  // the warning's text, where the case checks it
  };
  // Parts that lead upwards, a leading slash, a drive and a server with its share are cut off, and
  // the rest is used below dest/: /etc/abs.txt becomes etc/abs.txt. Control characters become
  // underscores. Of .. nothing is left, so that entry is skipped.
  const std::vector<Case> cases = {
      {"..\\..\\evil.txt", "evil.txt"},
      {"a\\..\\..\\b.txt", "b.txt"},
      {"/etc/abs.txt", "etc/abs.txt"},
      {"\\\\server\\share\\unc.txt", "unc.txt"},
      {"C:\\drive.txt", "drive.txt"},
      // The warning shows which characters were replaced, and drives no terminal.
      {"ctl\x01\x1b[2J.txt", "ctl__[2J.txt", true, "name ctl\\x01\\x1B[2J.txt is extracted as ctl__[2J.txt"},
      {"..", ""},
      // The 8-bit name ends at a NUL (what follows is the Unicode form): nothing to clean.
      {std::string("nul\0x.txt", 9), "nul", false},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "dest");
    write("arc.zup", buildPackedArchive({entry(c.name, "data"), entry("fine.txt", "fine")}));
    const RunResult r = run({"x", "arc.zup", "dest/"});
    // The second entry is expected in each case, since an unsafe name must not stop the files
    // after it.
    std::set<std::string> expected = {"dest/", "dest/fine.txt"};
    if (!c.written.empty()) {
      expected.insert("dest/" + c.written);
      // Adds the directories on the way to the file: for etc/abs.txt the slash at position 3 adds
      // dest/etc/.
      for (size_t p = c.written.find('/'); p != std::string::npos; p = c.written.find('/', p + 1))
        expected.insert("dest/" + c.written.substr(0, p + 1));
    }
    EXPECT_EQ(tree(), expected) << c.name << r.err;
    // A changed name counts as a warning, so the code is 1 even though the file was extracted.
    EXPECT_EQ(r.exitCode, c.warned ? 1 : 0) << c.name << r.out << r.err;
    EXPECT_EQ(r.err.find("unsafe name") != std::string::npos, c.warned) << c.name << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    if (!c.message.empty()) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Listings show such a name on one line.
    const RunResult listed = run({"lb", "arc.zup"});
    // The escape character must not reach the terminal from a listing either, which takes names
    // straight from the archive.
    EXPECT_EQ(listed.out.find('\x1b'), std::string::npos) << listed.out;
  }
}

TEST_F(ExtractTest, PrintToStandardOutput) {
  const std::string big = text(200000, 9);
  write("arc.zup", buildPackedArchive({entry("big.txt", big, true), entry("small.txt", "small")}));
  // Messages are switched off, so standard output has to equal the file byte for byte.
  RunResult r = run({"p", "-inul", "arc.zup", "big.txt"});
  EXPECT_EQ(r.out, big);
  EXPECT_EQ(r.exitCode, 0);
  r = run({"p", "-ierr", "arc.zup"});
  // With messages on standard error the files follow each other with nothing between them.
  EXPECT_EQ(r.out, big + "small");
  EXPECT_NE(r.err.find("All OK"), std::string::npos);
  // Messages on standard output too: the header line, then exactly the bytes.
  r = run({"p", "arc.zup", "big.txt"});
  EXPECT_NE(r.out.find("\n------ Printing big.txt\n\n" + big + "\nAll OK"), std::string::npos);
  // Backspaces would mean that the percentage was printed into the data.
  EXPECT_EQ(r.out.find('\b'), std::string::npos);
}

TEST_F(ExtractTest, DamagedAndUnsupported) {
  std::vector<uint8_t> good = buildPackedArchive({entry("a.txt", text(3000, 10), true), entry("b.txt", "b")});
  // Truncated in the middle of the first file's data.
  write("cut.zup", std::vector<uint8_t>(good.begin(), good.begin() + 60));
  RunResult r = run({"x", "cut.zup"});
  EXPECT_NE(r.exitCode, 0);
  // The part that could be decoded before the cut is not left behind as a file.
  EXPECT_EQ(tree(), std::set<std::string>{});
  // Garbage in the packed data.
  std::vector<uint8_t> garbled = good;
  // XOR with a value other than zero changes each byte in the range, and the archive keeps its
  // length.
  for (size_t i = 60; i < 200 && i < garbled.size(); ++i) garbled[i] ^= 0x5A;
  write("garbled.zup", garbled);
  r = run({"t", "garbled.zup"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(r.out.find("All OK"), std::string::npos);

  // A PPM block, a method version this build does not decode and an unknown one: each fails
  // alone.
  PackedEntry ppm = entry("ppm.txt", std::string(64, 'p'));
  // These bytes go into the archive as they are, in place of data packed from the entry's text.
  ppm.rawPacked = {0x80, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PackedEntry old = entry("old.txt", text(1000, 11), true);
  old.unpVer = 13;
  PackedEntry future = entry("future.txt", "f");
  // The version holds ten times the number shown: 36 is reported as ZUP 3.6 below.
  future.unpVer = 36;
  write("mixed.zup", buildPackedArchive({ppm, old, future, entry("fine.txt", "fine")}));
  r = run({"x", "mixed.zup"});
  // The good entry comes last, so it proves that none of the three failures before it ended the
  // run.
  EXPECT_EQ(tree(), std::set<std::string>{"fine.txt"}) << r.out << r.err;
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("ppm.txt"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nUnknown method in future.txt"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nYou need ZUP 3.6 to unpack it"), std::string::npos) << r.err;

  // A pipe where the file should go is no file to write: the write error ends the run, and
  // no reason of the system follows, since no call of the system failed.
  fs::remove(dir_ / "fine.txt");
  // Nothing reads from this pipe, so an ordinary open for writing would wait for a reader and hang
  // the test; the program has to refuse the name before that.
  ASSERT_EQ(mkfifo((dir_ / "fine.txt").c_str(), 0600), 0);
  r = run({"x", "-o+", "mixed.zup", "fine.txt"});
  EXPECT_EQ(r.exitCode, 5);
  // The whole error output is compared, not searched, so an added line with a system reason would
  // fail the test.
  EXPECT_EQ(r.err, "\nERROR: Invalid file name fine.txt\nWrite error in the file fine.txt") << r.err;
  EXPECT_NE(r.out.find("\nProgram aborted\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace zup
