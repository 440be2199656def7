// The listing commands, run as the real program: exact output, messages and exit codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zup/tests/archive/archive_builder.h"
#include "zup/tests/update/update_test_util.h"

namespace zup {
namespace {

using testkit::ArchiveBuilder;
using testkit::EntryOptions;

using test::RunResult;

// Defined before the titles, which use it: globals in one source file are initialised in the order
// they are written.
const std::string kDashes(79, '-');
// Listing lines begin with a line break instead of ending with one, so the expected strings are
// built the same way and the last break comes from the totals.
const std::string kTitle =
    "\n Name             Size   Packed Ratio  Date   Time     Attr      CRC   Meth Ver\n" + kDashes;
const std::string kVerboseTitle =
    "\nPathname/Comment\n                  Size   Packed Ratio  Date   Time     Attr      CRC   Meth Ver\n" +
    kDashes;

// Runs the built program as a separate process in a directory of its own and captures its output.
// Nothing is shared with the test process, so archives, arguments, standard input and the config
// file are the whole input of a run.
class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp also skips the test body, so a missing program gives one clear
    // message instead of many wrong outputs.
    const char* bin = std::getenv("ZUP_BIN");
    ASSERT_NE(bin, nullptr) << "ZUP_BIN is not set";
    zup_ = std::string(bin) + "/zup";
    ASSERT_TRUE(std::filesystem::exists(zup_)) << zup_;
    // The process id and the test name together keep tests apart when they run in parallel.
    dir_ = std::filesystem::temp_directory_path() /
           ("zup_list_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // From here on, runs a copy of the program with this "zup.ini" beside it.
  void useConfig(const std::string& iniText) {
    const auto bin = dir_ / "bin";
    std::filesystem::create_directories(bin);
    // Copied on the first call. After that zup_ already points at the copy, and a further call
    // just replaces the text of the config file.
    if (!useConfig_) std::filesystem::copy_file(zup_, bin / "zup");
    std::ofstream(bin / "zup.ini") << iniText;
    zup_ = (bin / "zup").string();
    useConfig_ = true;
  }

  void write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Runs zup in the test directory with `input` on standard input.
  RunResult run(std::vector<std::string> args, const std::string& input = {}) {
    // Without useConfig the program is told to ignore config files, so settings on the machine
    // cannot change the output. The switch goes right after the command, so args must hold at
    // least the command.
    if (!useConfig_) args.insert(args.begin() + 1, "-cfg-");
    test::RunOptions options;
    options.input = input;
    options.program = zup_;
    RunResult r = test::runZup(dir_, args, options);
    // The title line "\nZUP x.yy  date" comes first; the listing follows it.
    if (r.out.rfind("\nZUP ", 0) == 0) r.out.erase(0, r.out.find('\n', 1));
    return r;
  }

  // The program to run: the built one, or the copy in the test directory once useConfig was
  // called.
  std::string zup_;
  std::filesystem::path dir_;
  bool useConfig_ = false;
};

// abc.txt (Windows), a directory, a file below it and a Unix script.
ArchiveBuilder plainArchive(uint16_t flags = 0, size_t sfx = 0) {
  ArchiveBuilder b(flags, sfx);
  b.addFile("abc.txt", "abc");
  EntryOptions dir;
  dir.directory = true;
  dir.attributes = 0x10;
  b.addFile("dir", "", dir);
  EntryOptions hidden;
  // 0x20, 0x02 and 0x01 together: archive, hidden and read-only, shown as "..RH.A".
  hidden.attributes = 0x23;
  b.addFile("dir\\hello.txt", "hello", hidden);
  EntryOptions unix;
  unix.hostOS = HOST_UNIX;
  // Octal Unix mode: a regular file (0100000) with the set-user-id bit (04000) and 755, shown as
  // "-rwsr-xr-x".
  unix.attributes = 0104755;
  b.addFile("dir\\run.sh", "abc", unix);
  b.addEnd();
  return b;
}

// abc.txt and run.sh hold the same three bytes, hence the same CRC. The directory has no data, so
// its ratio is 0% and not a division by zero.
const std::string kPlainLines =
    "\n abc.txt             3        3 100% 04-03-21 05:06   .....A   352441C2 m0a 2.9"
    "\n dir                 0        0   0% 04-03-21 05:06   .D....   00000000 m0  2.9"
    "\n hello.txt           5        5 100% 04-03-21 05:06   ..RH.A   3610A686 m0a 2.9"
    "\n run.sh              3        3 100% 04-03-21 05:06 -rwsr-xr-x 352441C2 m0a 2.9";
// The directory counts as an entry: four lines, and 3 + 0 + 5 + 3 = 11 bytes.
const std::string kPlainTotal = "\n" + kDashes + "\n    4               11       11 100%\n";

TEST_F(ListingTest, PlainArchive) {
  write("plain.zup", plainArchive().bytes());
  const RunResult r = run({"l", "plain.zup"});
  EXPECT_EQ(r.out, "\nArchive plain.zup\n" + kTitle + kPlainLines + kPlainTotal + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);

  // The mask picks what lies below "dir" but not the directory entry itself. The totals cover the
  // matching entries alone: 5 + 3 = 8. This command prints the whole path on a line of its own.
  const RunResult v = run({"v", "plain.zup", "dir\\*"});
  EXPECT_EQ(v.out, "\nArchive plain.zup\n" + kVerboseTitle +
                       "\n dir/hello.txt"
                       "\n                     5        5 100% 04-03-21 05:06   ..RH.A   3610A686 m0a 2.9"
                       "\n dir/run.sh"
                       "\n                     3        3 100% 04-03-21 05:06 -rwsr-xr-x 352441C2 m0a 2.9" +
                       "\n" + kDashes + "\n    2                8        8 100%\n\n");
  EXPECT_EQ(v.exitCode, 0);
}

TEST_F(ListingTest, TechnicalListingAndHeadings) {
  // 5000 bytes before the marker and three archive flags, each of which must show in the heading.
  write("sfx.zup", plainArchive(ARCF_SOLID | ARCF_LOCK | ARCF_RECOVERY, 5000).bytes());
  const RunResult r = run({"lt", "sfx.zup", "abc.txt"});
  EXPECT_EQ(
      r.out,
      "\nSolid SFX archive sfx.zup\n"
      "\nRecovery record is present\n"
      "\nLock is present\n" +
          std::string("\n Name             Size   Packed Ratio  Date   Time     Attr      CRC   Meth Ver\n"
                      "               Host OS    Solid   Old\n") +
          kDashes +
          "\n abc.txt             3        3 100% 04-03-21 05:06   .....A   352441C2 m0a 2.9"
          "\n              Win95/NT       No   No"
          "\n" +
          kDashes + "\n    1                3        3 100%\n\n");
  EXPECT_EQ(r.exitCode, 0);

  // A symbolic link shows its target; an older sub-block its description.
  ArchiveBuilder links;
  EntryOptions link;
  link.hostOS = HOST_UNIX;
  // Octal mode of a symbolic link with full permissions. The target is stored as the entry's data,
  // so the size column shows the 11 characters of "target/file".
  link.attributes = 0120777;
  links.addFile("ln", "target/file", link);
  OldSubHeaderRec owner;
  // The sub-block gets a line of its own, but the total still says one file.
  owner.SubType = UO_HEAD;
  owner.OwnerName = "root";
  owner.GroupName = "wheel";
  std::vector<uint8_t> header;
  ASSERT_TRUE(encodeOldSubHeader(owner, header));
  links.addHeader(header);
  write("links.zup", links.bytes());
  EXPECT_EQ(
      run({"lt", "links.zup"}).out,
      "\nArchive links.zup\n" +
          std::string("\n Name             Size   Packed Ratio  Date   Time     Attr      CRC   Meth Ver\n"
                      "               Host OS    Solid   Old\n") +
          kDashes +
          "\n ln                 11       11 100% 04-03-21 05:06 lrwxrwxrwx B855C06E m0a 2.9"
          "\n                  Unix       No   No"
          "\n                   --> target/file"
          "\n   Unix Owner/Group data:    root           wheel         "
          "\n" +
          kDashes + "\n    1               11       11 100%\n\n");

  write("vol.zup", plainArchive(ARCF_VOLUME | ARCF_FIRSTVOL).bytes());
  // A mask without a match leaves out the column titles and gives "0 files" in place of the
  // totals.
  EXPECT_EQ(run({"l", "vol.zup", "nothing"}).out, "\nVolume vol.zup\n  0 files\n\n");
}

TEST_F(ListingTest, Comments) {
  // The text is cut at the 0x1A character when shown, so "hidden" must not appear. The escape ends
  // before 'h', which is not a hexadecimal digit.
  ArchiveBuilder b(0, 0, "Old style\x1Ahidden");
  b.addFile("a.txt", "abc");
  // Attached to the file before it, so it is printed below that file's line.
  b.addComment("note on a", true);
  b.addEnd();
  write("c.zup", b.bytes());
  RunResult r = run({"l", "c.zup"});
  EXPECT_EQ(r.out, "\nOld style\n\nArchive c.zup\n" + kTitle +
                       "\n a.txt               3        3 100% 04-03-21 05:06   .....A   352441C2 m0a 2.9"
                       "\nComment: note on a\n"
                       "\n" +
                       kDashes + "\n    1                3        3 100%\n\n");
  EXPECT_EQ(r.exitCode, 0);
  // -c- leaves both comments out.
  r = run({"l", "-c-", "c.zup"});
  EXPECT_EQ(r.out, "\nArchive c.zup\n" + kTitle +
                       "\n a.txt               3        3 100% 04-03-21 05:06   .....A   352441C2 m0a 2.9"
                       "\n" +
                       kDashes + "\n    1                3        3 100%\n\n");

  // An archive comment stored as a sub-block is shown, then listed a second time.
  ArchiveBuilder s;
  // The comment block comes before the first file, so its "Comment:" line is printed ahead of the
  // column titles.
  s.addComment("wide comment", false, true);
  s.addFile("a.txt", "abc");
  write("s.zup", s.bytes());
  r = run({"l", "s.zup"});
  EXPECT_EQ(r.out, "\nwide comment\n\nArchive s.zup\n\nComment: wide comment\n" + kTitle +
                       "\n a.txt               3        3 100% 04-03-21 05:06   .....A   352441C2 m0a 2.9"
                       "\n" +
                       kDashes + "\n    1                3        3 100%\n\n");
}

TEST_F(ListingTest, OldestFormat) {
  write("old.zup", testkit::buildOldFormatArchive({{"A.TXT", "abc"}, {"SUB\\B.TXT", ""}}, "note"));
  // The version is kept as 13 and shown as 1.3. Lines are otherwise laid out as for newer
  // archives, with the comment above the heading.
  const RunResult r = run({"v", "old.zup"});
  EXPECT_EQ(r.out, "\nnote\n\nArchive old.zup\n" + kVerboseTitle +
                       "\n A.TXT"
                       "\n                     3        3 100% 04-03-21 05:06   .....A   00000556 m0a 1.3"
                       "\n SUB/B.TXT"
                       "\n                     0        0   0% 04-03-21 05:06   .....A   00000000 m0a 1.3" +
                       "\n" + kDashes + "\n    2                3        3 100%\n\n");
  EXPECT_EQ(r.exitCode, 0);
}

TEST_F(ListingTest, UnicodeNames) {
  ArchiveBuilder b;
  EntryOptions ru;
  // The 8-bit name passed along holds the same letters in code page 866. Read with the default
  // page it would come out as other characters, so the output proves that the wide name is used.
  ru.wideName = u"\u043f\u0440\u0438\u0432\u0435\u0442\\\u0436.txt";
  b.addFile("\xaf\xe0\xa8\xa2\xa5\xe2\\\xa6.txt", "abc", ru);
  b.addFile("caf\x82.txt", "abc");  // 8-bit only: taken from the OEM code page (CP437)
  write("u.zup", b.bytes());
  const RunResult r = run({"v", "u.zup"});
  EXPECT_EQ(r.out, "\nArchive u.zup\n" + kVerboseTitle +
                       "\n \u043f\u0440\u0438\u0432\u0435\u0442/\u0436.txt"
                       "\n                     3        3 100% 04-03-21 05:06   .....A   352441C2 m0a 2.9"
                       "\n caf\u00e9.txt"
                       "\n                     3        3 100% 04-03-21 05:06   .....A   352441C2 m0a 2.9" +
                       "\n" + kDashes + "\n    2                6        6 100%\n\n");
  // The mask is matched against the decoded name, and this command prints it without its
  // directory.
  EXPECT_EQ(run({"lb", "u.zup", "*\u0436*"}).out, "\u0436.txt\n");
}

TEST_F(ListingTest, OemCodePageOfEightBitNamesIsASetting) {
  ArchiveBuilder b;
  b.addFile("caf\x82.txt", "abc");
  write("u.zup", b.bytes());
  useConfig("oemcp=CP1252\n");
  EXPECT_EQ(run({"lb", "u.zup"}).out, "caf\u201a.txt\n");
  // An unknown page must not stop the listing: a message is given and the default page is used.
  useConfig("oemcp=NO-SUCH-PAGE\n");
  const RunResult r = run({"lb", "u.zup"});
  EXPECT_EQ(r.out, "caf\u00e9.txt\n");
  EXPECT_NE(r.err.find("Unknown code page NO-SUCH-PAGE in zup.ini"), std::string::npos) << r.err;
}

TEST_F(ListingTest, EncryptedHeaders) {
  ArchiveBuilder b;
  b.encryptHeaders("secret");
  b.addFile("abc.txt", "abc");
  b.addEnd();
  write("e.zup", b.bytes());
  const std::string expected =
      "\nArchive e.zup\n" + kTitle +
      "\n abc.txt             3        3 100% 04-03-21 05:06   .....A   352441C2 m0a 2.9"
      "\n" +
      kDashes + "\n    1                3        3 100%\n\n";
  RunResult r = run({"l", "-psecret", "e.zup"});
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.exitCode, 0);

  // The prompt goes to the error stream, so the listing itself is identical to the one with the
  // password on the command line.
  r = run({"l", "e.zup"}, "secret\n");
  EXPECT_EQ(r.out, expected);
  EXPECT_NE(r.err.find("Enter password"), std::string::npos) << r.err;
  EXPECT_EQ(r.exitCode, 0);

  r = run({"l", "-pwrong", "e.zup"});
  // The heading still appears because the main header is readable without a password; the failure
  // comes at the first block after it.
  EXPECT_EQ(r.out, "\nArchive e.zup\n  0 files\n\n");
  EXPECT_NE(r.err.find("Encrypted file:  CRC failed in e.zup (password incorrect ?)"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.exitCode, 3);

  // No answer to the password question ends the run as a user break.
  EXPECT_EQ(run({"l", "e.zup"}).exitCode, 255);
}

// When a wildcard selects several archives, they are listed one after another and a last line adds
// them up: 2 files, 3 + 3 = 6 bytes.
TEST_F(ListingTest, SeveralArchivesGiveAGrandTotal) {
  write("one.zup", plainArchive().bytes());
  write("two.zup", plainArchive().bytes());
  // Matches the wildcard too, but is passed over without a message and without changing the exit
  // code.
  write("three.zup", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'});
  const RunResult r = run({"l", "*.zup", "abc.txt"});
  const std::string one =
      "\n abc.txt             3        3 100% 04-03-21 05:06   .....A   352441C2 m0a 2.9"
      "\n" +
      kDashes + "\n    1                3        3 100%\n";
  // The scan order of the directory decides which archive comes first.
  const std::string a = "\nArchive one.zup\n" + kTitle + one, b = "\nArchive two.zup\n" + kTitle + one;
  const std::string grand = "\n    2                6        6 100%\n\n";
  EXPECT_TRUE(r.out == a + b + grand || r.out == b + a + grand) << r.out;
  EXPECT_EQ(r.out.find("not ZUP archive"), std::string::npos);  // not reported among several
  EXPECT_EQ(r.exitCode, 0);
}

TEST_F(ListingTest, BareListings) {
  write("plain.zup", plainArchive().bytes());
  // This command prints the last part of a name and "vb" the whole path; directories appear as
  // entries in both.
  RunResult r = run({"lb", "plain.zup"});
  EXPECT_EQ(r.out, "abc.txt\ndir\nhello.txt\nrun.sh\n");
  EXPECT_EQ(r.exitCode, 0);
  r = run({"vb", "plain.zup"});
  EXPECT_EQ(r.out, "abc.txt\ndir\ndir/hello.txt\ndir/run.sh\n");
  // A bare listing has no title either.
  EXPECT_EQ(r.out.find("ZUP"), std::string::npos);
}

TEST_F(ListingTest, InterimNamesInsideArchivesAreListed) {
  ArchiveBuilder b;
  b.addFile("__zup_abc123", "abc");
  b.addFile("dir\\__zup_x.txt", "abc");
  write("i.zup", b.bytes());
  EXPECT_EQ(run({"vb", "i.zup"}).out, "__zup_abc123\ndir/__zup_x.txt\n");
  // A mask without a directory part also finds the entry below "dir", because it is compared with
  // the last part of the name.
  EXPECT_EQ(run({"lb", "i.zup", "__zup_*"}).out, "__zup_abc123\n__zup_x.txt\n");
}

TEST_F(ListingTest, DamagedArchives) {
  // A broken main header is listed, but the run must not report success.
  std::vector<uint8_t> bytes = plainArchive().bytes();
  // Byte 8 of the main header, behind its type, flags and size: the check fails while the layout
  // stays readable, so the full listing is still expected.
  bytes[7 + 8] ^= 0x40;
  write("main.zup", bytes);
  RunResult r = run({"l", "main.zup"});
  EXPECT_EQ(r.out, "\nArchive main.zup\n" + kTitle + kPlainLines + kPlainTotal + "\n");
  EXPECT_NE(r.err.find("The archive header is corrupt"), std::string::npos) << r.err;
  EXPECT_NE(r.exitCode, 0);

  // A file header whose check fails is listed after the warning; exit code 1.
  bytes = plainArchive().bytes();
  // Flips a bit in the second byte of the size, turning 3 into 259. A bare listing shows no sizes,
  // so the names are unchanged and the warning is the sole difference.
  bytes[20 + 12] ^= 0x01;  // UnpSize of abc.txt
  write("file.zup", bytes);
  r = run({"lb", "file.zup"});
  EXPECT_EQ(r.out, "abc.txt\ndir\nhello.txt\nrun.sh\n");
  EXPECT_NE(r.err.find("abc.txt - the file header is corrupt"), std::string::npos) << r.err;
  EXPECT_EQ(r.exitCode, 1);

  // Cut in the middle of the last file's data.
  bytes = plainArchive().bytes();
  // Removes the 7 bytes of the end block and one byte of the last file's data. The header of
  // run.sh is whole, so its name is printed before the early end is found.
  bytes.resize(bytes.size() - 8);
  write("cut.zup", bytes);
  r = run({"lb", "cut.zup"});
  EXPECT_EQ(r.out, "abc.txt\ndir\nhello.txt\nrun.sh\n");
  EXPECT_NE(r.err.find("Unexpected end of archive"), std::string::npos) << r.err;
  EXPECT_EQ(r.exitCode, 1);

  // A name that cannot be opened is skipped with a message and a failing exit code.
  r = run({"l", "missing.zup"});
  EXPECT_NE(r.err.find("Cannot open missing.zup"), std::string::npos) << r.err;
  EXPECT_NE(r.exitCode, 0);

  write("junk.zup", std::vector<uint8_t>(100, 'j'));
  r = run({"l", "junk.zup"});
  // Named on its own, such a file is reported, unlike in a wildcard run over several archives.
  EXPECT_EQ(r.out, "\njunk.zup is not ZUP archive\n");
}

}  // namespace
}  // namespace zup
