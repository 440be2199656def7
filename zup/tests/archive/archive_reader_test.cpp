/*
 * Reads archives back through ArchiveReader and compares the names, comments, flags and exit codes
 * it reports. The usual path is from ArchiveBuilder's bytes to a temporary file, then through
 * openAndCheck() and a walk over the blocks; open() followed by isArchive(true) is used where a
 * damaged main header or a wrong password must not stop the test at the door. Results show up both
 * in the reader and in exitCode(), which is global state, so it is reset before each test and
 * before each row of a table. Damage is aimed by fixed offsets: without a self-extractor, the
 * 7-byte marker and the 13-byte main header put the next block at offset 20.
 */
#include "zup/archive/archive_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "zup/codec/codec_io.h"
#include "zup/codec/lz_encoder.h"
#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/integrity/crc32.h"
#include "zup/tests/archive/archive_builder.h"

namespace zup {
namespace {

using testkit::ArchiveBuilder;
using testkit::EntryOptions;

// Gives each test a clean error state, a silent console and a scratch directory, and undoes the
// last two afterwards. The console settings are global too, which is why TearDown puts the
// defaults back.
class ArchiveReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetErrorState();
    ConsoleSettings quiet;
    quiet.messageStream = 2;  // keep the test log readable
    configureConsole(quiet);
    // The process id keeps test processes that run at the same time out of each other's files,
    // which matters because TearDown deletes the whole directory.
    dir_ = std::filesystem::temp_directory_path() / ("zup_reader_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    configureConsole(ConsoleSettings{});
  }

  // Stores the bytes under the scratch directory and returns the path. The temporary stream is
  // destroyed at the end of its statement, so the file is flushed and closed before a reader opens
  // it. A repeated name overwrites the earlier file; tests that may still have that one open pass
  // another name.
  std::string write(const std::vector<uint8_t>& bytes, const std::string& name = "a.zup") {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Names of the file headers read until readHeader gives 0.
  static std::vector<std::string> fileNames(ArchiveReader& reader) {
    std::vector<std::string> names;
    while (reader.readHeader() != 0) {
      if (reader.curHeaderType() == FileHead) names.push_back(ArchiveReader::displayName(reader.fileHead()));
      // Needed for blocks of other types too, since readHeader() only gets to the next block after
      // this step. The reader keeps its last header when the loop ends, and some tests look at
      // curHeaderType() or fileHead() after the walk.
      reader.seekToNext();
    }
    return names;
  }

  std::filesystem::path dir_;
};

TEST_F(ArchiveReaderTest, ReadsPlainArchiveAndEndsCleanly) {
  ArchiveBuilder b(ARCF_SOLID | ARCF_LOCK);
  b.addFile("one.txt", "abc");
  EntryOptions wide;
  // The Unicode name differs from the plain one ("twö" against "two"), so the expected list can
  // only match if the reader prefers the Unicode form.
  wide.wideName = u"dir/tw\u00f6.txt";
  b.addFile("dir\\two.txt", "defg", wide);
  b.addEnd();
  ArchiveReader reader;
  ASSERT_TRUE(reader.openAndCheck(write(b.bytes())));
  EXPECT_EQ(reader.sfxSize, 0u);
  EXPECT_TRUE(reader.solid);
  EXPECT_TRUE(reader.locked);
  EXPECT_FALSE(reader.hasComment);
  EXPECT_EQ(fileNames(reader), (std::vector<std::string>{"one.txt", "dir/tw\u00f6.txt"}));
  EXPECT_EQ(reader.fileHead().FileNameW, u"dir\\tw\u00f6.txt");  // separators become '\'
  EXPECT_EQ(reader.curHeaderType(), EndHead);
  EXPECT_EQ(exitCode(), 0);
}

// Brackets the reach of the marker search: a module of 70000 bytes is skipped and its size
// reported in sfxSize, while a marker behind 300000 bytes is no longer found.
TEST_F(ArchiveReaderTest, FindsMarkerBehindSelfExtractor) {
  ArchiveBuilder near(0, 70000);
  near.addFile("x", "1");
  ArchiveReader reader;
  ASSERT_TRUE(reader.openAndCheck(write(near.bytes())));
  EXPECT_EQ(reader.sfxSize, 70000u);
  EXPECT_EQ(fileNames(reader), std::vector<std::string>{"x"});

  ArchiveBuilder far(0, 300000);
  far.addFile("x", "1");
  ArchiveReader farReader;
  EXPECT_FALSE(farReader.openAndCheck(write(far.bytes(), "far.zup")));
  // Not an archive at all, and a file too short to hold a marker.
  EXPECT_FALSE(farReader.openAndCheck(write(std::vector<uint8_t>(1000, 'x'), "junk.zup")));
  EXPECT_FALSE(farReader.openAndCheck(write({'Z', 'u'}, "tiny.zup")));
}

// The oldest layout goes through the same calls as the newer one. Fetching the comment first must
// not disturb the walk, and the empty second file must still give a header before readHeader()
// returns 0 without an error.
TEST_F(ArchiveReaderTest, OldestFormat) {
  ArchiveReader reader;
  ASSERT_TRUE(reader.openAndCheck(
      write(testkit::buildOldFormatArchive({{"A.TXT", "hello"}, {"B\\C.TXT", ""}}, "old note"))));
  EXPECT_TRUE(reader.oldFormat);
  EXPECT_TRUE(reader.hasComment);
  std::string comment;
  ASSERT_TRUE(reader.getComment(comment));
  EXPECT_EQ(comment, "old note");
  ASSERT_GT(reader.readHeader(), 0u);
  EXPECT_EQ(reader.fileHead().UnpVer, 13);
  EXPECT_EQ(reader.fileHead().FullUnpSize, 5u);
  reader.seekToNext();
  ASSERT_GT(reader.readHeader(), 0u);
  EXPECT_EQ(ArchiveReader::displayName(reader.fileHead()), "B/C.TXT");
  reader.seekToNext();
  EXPECT_EQ(reader.readHeader(), 0u);
  EXPECT_EQ(exitCode(), 0);
}

TEST_F(ArchiveReaderTest, CommentsInEveryLayout) {
  ArchiveBuilder subBlock;
  subBlock.addComment("sub-block comment");
  subBlock.addFile("f", "x");
  ArchiveReader reader;
  ASSERT_TRUE(reader.openAndCheck(write(subBlock.bytes())));
  EXPECT_TRUE(reader.hasComment);
  std::string comment;
  ASSERT_TRUE(reader.getComment(comment));
  EXPECT_EQ(comment, "sub-block comment");
  // The position is kept: reading starts at the block after the main header.
  ASSERT_GT(reader.readHeader(), 0u);
  EXPECT_EQ(reader.curHeaderType(), SubHead);

  // The same reader object is opened again on one file after another, so this also checks that a
  // new open replaces what the previous archive left behind.
  ArchiveBuilder utf16;
  utf16.addComment("wide text", false, true);
  ASSERT_TRUE(reader.openAndCheck(write(utf16.bytes(), "w.zup")));
  ASSERT_TRUE(reader.getComment(comment));
  EXPECT_EQ(comment, "wide text");

  ArchiveBuilder embedded(0, 0, "embedded comment");
  embedded.addFile("f", "x");
  ASSERT_TRUE(reader.openAndCheck(write(embedded.bytes(), "e.zup")));
  EXPECT_TRUE(reader.hasComment);
  ASSERT_TRUE(reader.getComment(comment));
  EXPECT_EQ(comment, "embedded comment");
  EXPECT_EQ(fileNames(reader), std::vector<std::string>{"f"});

  // A damaged comment text is refused, the archive still reads.
  std::vector<uint8_t> bad = embedded.bytes();
  // Offset 33 is the first byte of the comment text: 7 for the marker, 13 for the main header and
  // 13 for the comment's own header. The headers stay intact, so only getComment() fails.
  bad[7 + 13 + 13] ^= 0xFF;
  ASSERT_TRUE(reader.openAndCheck(write(bad, "bad.zup")));
  EXPECT_FALSE(reader.getComment(comment));
  EXPECT_EQ(fileNames(reader), std::vector<std::string>{"f"});
}

// Only the blocks after the main header are encrypted. The right password must therefore give
// comment and names, and a wrong one can only be noticed once the first of those blocks is read.
TEST_F(ArchiveReaderTest, EncryptedHeaders) {
  ArchiveBuilder b(0, 100);
  b.encryptHeaders("pw");
  b.addComment("secret comment");
  b.addFile("hidden.txt", "abc");
  b.addEnd();
  const std::string path = write(b.bytes());
  // The first encrypted block starts after the SFX part, the marker and the main header,
  // with its salt.
  EXPECT_EQ(std::memcmp(b.bytes().data() + 100 + 20, "\x5A\x11\x7E\x42", 4), 0);

  CommandLine cl;
  cl.settings.password = "pw";
  ArchiveReader reader(&cl);
  ASSERT_TRUE(reader.openAndCheck(path));
  EXPECT_TRUE(reader.encryptedHeaders);
  EXPECT_TRUE(reader.hasComment);
  std::string comment;
  ASSERT_TRUE(reader.getComment(comment));
  EXPECT_EQ(comment, "secret comment");
  EXPECT_EQ(fileNames(reader), std::vector<std::string>{"hidden.txt"});
  EXPECT_EQ(reader.curHeaderType(), EndHead);
  EXPECT_EQ(exitCode(), 0);

  CommandLine wrong;
  wrong.settings.password = "nope";
  ArchiveReader wrongReader(&wrong);
  ASSERT_TRUE(wrongReader.open(path));
  // Succeeds even with the wrong password, because the marker and main header are stored in the
  // clear. The next readHeader() is what fails, closes the file and sets exit code 3.
  EXPECT_TRUE(wrongReader.isArchive(true));
  EXPECT_EQ(wrongReader.readHeader(), 0u);
  EXPECT_TRUE(wrongReader.brokenHeader);
  EXPECT_FALSE(wrongReader.archiveFile().isOpen());
  EXPECT_EQ(exitCode(), 3);
}

TEST_F(ArchiveReaderTest, BrokenMainHeaderIsAllowedOnlyOnRequest) {
  ArchiveBuilder b;
  b.addFile("f", "x");
  std::vector<uint8_t> bytes = b.bytes();
  bytes[7 + 9] ^= 0x01;  // Reserved2: the check no longer matches
  const std::string path = write(bytes);
  ArchiveReader reader;
  EXPECT_FALSE(reader.openAndCheck(path));
  // A refusal by openAndCheck() alone records no error. The exit code changes only when
  // isArchive(true) accepts the archive in spite of its damage.
  EXPECT_EQ(exitCode(), 0);
  ASSERT_TRUE(reader.open(path));
  ASSERT_TRUE(reader.isArchive(true));
  EXPECT_TRUE(reader.brokenHeader);
  EXPECT_NE(exitCode(), 0);  // never a clean verdict for a damaged archive
  EXPECT_EQ(fileNames(reader), std::vector<std::string>{"f"});
}

// Each row damages a copy of one good archive and states which names are still listed and the exit
// code. A file counts as listed once its header is read, so "first" stays in the list even when
// its data is cut short.
TEST_F(ArchiveReaderTest, DamagedHeadersAndTruncation) {
  ArchiveBuilder b;
  const size_t first = b.addFile("first", "0123456789");
  const size_t second = b.addFile("second", "abc");
  b.addEnd();
  const std::vector<uint8_t> good = b.bytes();

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::vector<std::string> listed;
    int exit;
  };
  // Stores the low byte first, as the header fields are laid out: 60000 is 0xEA60 and becomes
  // 0x60, 0xEA. The rows use it on the header size at offset 5 and the name size at offset 26.
  const auto put16 = [](std::vector<uint8_t>& v, size_t at, unsigned value) {
    v[at] = static_cast<uint8_t>(value);
    v[at + 1] = static_cast<uint8_t>(value >> 8);
  };
  const std::vector<Case> cases = {
      {"header check fails", [&](auto& v) { v[first + 16] ^= 1; }, {"first", "second"}, 1},
      {"HeadSize below 7", [&](auto& v) { put16(v, second + 5, 3); }, {"first"}, 3},
      {"HeadSize beyond the file", [&](auto& v) { put16(v, second + 5, 60000); }, {"first"}, 1},
      {"name size beyond the header", [&](auto& v) { put16(v, second + 26, 200); }, {"first"}, 3},
      {"packed size before its start",
       [&](auto& v) {
         // 64-bit sizes that wrap around to a position before the header.
         v.resize(second);
         FileHeaderRec h;
         h.FileName = "wrap";
         // This is 2^64 - 101, so adding it to a position in 64 bits moves back by 101 bytes
         // instead of forward. A reader that trusted the sum could walk the same blocks forever.
         h.FullPackSize = ~uint64_t{0} - 100;
         h.FullUnpSize = 1;
         std::vector<uint8_t> header;
         (void)encodeFileHeader(h, TimeModes{}, header);
         v.insert(v.end(), header.begin(), header.end());
       },
       {"first"},
       3},
      {"cut in the middle of data", [&](auto& v) { v.resize(second - 4); }, {"first"}, 1},
      {"cut in the middle of a header", [&](auto& v) { v.resize(second + 10); }, {"first"}, 1},
  };
  for (const Case& c : cases) {
    // Without this, the exit code of one row would carry over into the next and hide its result.
    resetErrorState();
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    ArchiveReader reader;
    ASSERT_TRUE(reader.openAndCheck(write(bytes))) << c.what;
    EXPECT_EQ(fileNames(reader), c.listed) << c.what;
    EXPECT_EQ(exitCode(), c.exit) << c.what;
  }
}

TEST_F(ArchiveReaderTest, SubDataIsChecked) {
  ArchiveBuilder b;
  b.addFile("f", "x");
  b.addComment("file note", true);
  std::vector<uint8_t> bytes = b.bytes();
  ArchiveReader reader;
  ASSERT_TRUE(reader.openAndCheck(write(bytes)));
  ASSERT_GT(reader.searchSubBlock("CMT"), 0u);
  std::vector<uint8_t> data;
  ASSERT_TRUE(reader.readSubData(data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "file note");

  // No end block was added, so the last byte of the archive is the last letter of the note: 'e'
  // (0x65) becomes 'E' (0x45). The header stays valid, and the failed read must leave the buffer
  // empty.
  bytes.back() ^= 0x20;  // the comment's data no longer matches its CRC
  ASSERT_TRUE(reader.openAndCheck(write(bytes, "b.zup")));
  ASSERT_GT(reader.searchSubBlock("CMT"), 0u);
  EXPECT_FALSE(reader.readSubData(data));
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(exitCode(), 3);
}

// Covers the changes the reader makes to a decoded header: an old entry becomes a directory
// through its attribute, attributes of host 9 are replaced by 0x20, and nameCase 2 lowers the
// name.
TEST_F(ArchiveReaderTest, NameRules) {
  ArchiveBuilder b;
  EntryOptions old;
  old.attributes = 0x10;
  b.addFile("olddir", "", old);
  EntryOptions ce;
  ce.hostOS = 9;
  ce.attributes = 0x1234;
  b.addFile("Mixed/Case.TXT", "", ce);
  const std::string path = write(b.bytes());
  // Version below 20 with the directory attribute: patch UnpVer of the first entry.
  std::vector<uint8_t> bytes = b.bytes();
  // The first file header starts at 20 and its version byte is at 24 within it. Changing it breaks
  // the header check, so the CRC is computed again over HeadSize bytes and stored low byte first;
  // otherwise the entry would count as damaged.
  bytes[20 + 24] = 15;
  FileHeaderRec h;
  (void)decodeFileHeader(bytes.data() + 20, bytes.size() - 20, h);
  const uint16_t crc = headerCrc(bytes.data() + 20, h.HeadSize);
  bytes[20] = static_cast<uint8_t>(crc);
  bytes[21] = static_cast<uint8_t>(crc >> 8);

  CommandLine cl;
  cl.settings.nameCase = 2;
  ArchiveReader reader(&cl);
  ASSERT_TRUE(reader.openAndCheck(write(bytes, "n.zup")));
  ASSERT_GT(reader.readHeader(), 0u);
  EXPECT_TRUE(reader.fileHead().isDirectory());
  reader.seekToNext();
  ASSERT_GT(reader.readHeader(), 0u);
  EXPECT_EQ(reader.fileHead().FileName, "mixed\\case.txt");
  EXPECT_EQ(reader.fileHead().FileAttr, 0x20u);
  EXPECT_EQ(exitCode(), 0);
}

// Comments written by the program are packed; the reader unpacks them with the LZ decoder.
TEST_F(ArchiveReaderTest, PackedCommentSubBlock) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "a packed comment line, repeated to give the coder work\n";
  // The span only points into text, so text must stay alive and unchanged while the encoder reads
  // from it.
  MemoryCodecIO io(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  LzEncoder encoder(LzEncoder::kMinDictionary, io);
  ASSERT_TRUE(encoder.allocate());
  ASSERT_TRUE(encoder.pack_file(2, false));
  encoder.finish();
  const std::vector<uint8_t>& packed = io.output();
  // Proves that the coder really shrank the text, so the test cannot pass on data that was merely
  // copied.
  ASSERT_LT(packed.size(), text.size());

  FileHeaderRec h;
  h.HeadType = SubHead;
  h.FileName = "CMT";
  h.FullPackSize = packed.size();
  h.FullUnpSize = text.size();
  // The CRC covers the unpacked text, not the packed bytes, so it checks the decoder's result. It
  // starts from all ones and is inverted at the end.
  h.FileCRC = ~Crc32(0xFFFFFFFF, text.data(), text.size());
  h.UnpVer = 29;
  h.Method = 0x33;
  std::vector<uint8_t> header;
  ASSERT_TRUE(encodeFileHeader(h, TimeModes{}, header));
  ArchiveBuilder b;
  // The block goes in ahead of the file, directly after the main header, which is what makes it
  // the archive's comment rather than a file's.
  b.addHeader(header, std::string(packed.begin(), packed.end()));
  b.addFile("f", "x");
  ArchiveReader reader;
  ASSERT_TRUE(reader.openAndCheck(write(b.bytes())));
  std::string comment;
  ASSERT_TRUE(reader.getComment(comment));
  EXPECT_EQ(comment, text);
  EXPECT_EQ(exitCode(), 0);
}

// The committed fixtures keep the reader honest about bytes written by earlier builds.
TEST_F(ArchiveReaderTest, CommittedFixtures) {
  struct Case {
    const char* file;
    std::vector<std::string> names;
    const char* comment;  // nullptr: none can be read
    int exit;
  };
  const Case cases[] = {
      {"good-sample.zup",
       {"docs", "docs/readme.txt", "docs/numbers.txt", "bin/hello.sh"},
       "ZUP sample archive: stored entries for the demo.",
       0},
      {"good-encrypted-headers.zup", {"e.txt"}, "c", 0},
      {"good-oldest-format.zup", {"A.TXT"}, "note", 0},
      {"bad-header-crc.zup",
       {"docs", "docs/readme.txt", "docs/numbers.txt", "bin/hello.sh"},
       "ZUP sample archive: stored entries for the demo.",
       1},
      {"bad-truncated.zup",
       {"docs", "docs/readme.txt", "docs/numbers.txt"},
       "ZUP sample archive: stored entries for the demo.",
       1},
      {"unsupported-packed-old-comment.zup", {"A.TXT"}, nullptr, 0},
  };
  for (const Case& c : cases) {
    resetErrorState();
    CommandLine cl;
    // Set for all fixtures, though only the one with encrypted headers depends on it; the others
    // must read the same with a password present.
    cl.settings.password = "fuzz";
    ArchiveReader reader(&cl);
    ASSERT_TRUE(reader.openAndCheck(std::string(ZUP_ARCHIVE_DATA "/") + c.file)) << c.file;
    std::string comment;
    EXPECT_EQ(reader.getComment(comment), c.comment != nullptr) << c.file;
    // The guard is required: comparing a std::string with a null pointer is undefined, and the row
    // without a readable comment has one.
    if (c.comment) {
      EXPECT_EQ(comment, c.comment) << c.file;
    }
    EXPECT_EQ(fileNames(reader), c.names) << c.file;
    EXPECT_EQ(exitCode(), c.exit) << c.file;
  }
}

}  // namespace
}  // namespace zup
