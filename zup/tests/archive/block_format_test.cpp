/*
 * Encodes header records to bytes, decodes them again and compares the results, for every block
 * kind the format knows. The encoders complete the record they are given with size, check and
 * derived flags, so the tests compare the decoded record with the completed one. Expected sizes
 * are written as sums of the fixed fields and the variable parts, which pins the byte layout as
 * well as the round trip. Further tests hand the decoders truncated and inconsistent headers, and
 * check the padding and salt of an encrypted one.
 */
#include "zup/archive/block_format.h"

#include <gtest/gtest.h>

#include "zup/tests/common/archive_time_fixture.h"

#include <cstring>

#include "zup/integrity/crypt_context.h"

namespace zup {
namespace {

using testkit::makeTime;

// Base record that tests change in one respect. Its time has an even second and no fraction, so it
// fits the 2-second steps of a DOS time and needs no extended time field.
FileHeaderRec sampleFile() {
  FileHeaderRec h;
  h.HeadType = FileHead;
  h.FullPackSize = 1000;
  h.FullUnpSize = 2000;
  h.HostOS = HOST_WIN32;
  h.FileCRC = 0xDEADBEEF;
  h.mtime = makeTime(2015, 8, 9, 10, 11, 12);
  h.UnpVer = 29;
  h.Method = 0x33;
  h.FileAttr = 0x20;
  h.Flags = 0x40;  // dictionary 256 KB
  h.FileName = "dir\\file.txt";
  return h;
}

// Takes the record by reference because encoding fills in HeadSize, HeadCRC and flags, which
// callers then compare. The decoder does not judge the check itself: it reports how many bytes are
// covered, and the CRC over these must match the stored value.
FileHeaderRec roundTripFile(FileHeaderRec& h, const TimeModes& modes = {}) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(encodeFileHeader(h, modes, bytes));
  EXPECT_EQ(bytes.size(), h.HeadSize);
  FileHeaderRec back;
  size_t checked = 0;
  EXPECT_TRUE(decodeFileHeader(bytes.data(), bytes.size(), back, &checked));
  EXPECT_EQ(headerCrc(bytes.data(), checked), back.HeadCRC);
  EXPECT_EQ(back.HeadCRC, h.HeadCRC);
  return back;
}

// Leaves out HeadCRC, which roundTripFile has already compared. Times are compared with Equal as
// well as through the packed FileTime, as the latter cannot show odd seconds or fractions.
void expectSameFile(const FileHeaderRec& a, const FileHeaderRec& b) {
  EXPECT_EQ(a.HeadType, b.HeadType);
  EXPECT_EQ(a.Flags, b.Flags);
  EXPECT_EQ(a.HeadSize, b.HeadSize);
  EXPECT_EQ(a.FullPackSize, b.FullPackSize);
  EXPECT_EQ(a.FullUnpSize, b.FullUnpSize);
  EXPECT_EQ(a.HostOS, b.HostOS);
  EXPECT_EQ(a.FileCRC, b.FileCRC);
  EXPECT_EQ(a.FileTime, b.FileTime);
  EXPECT_EQ(a.UnpVer, b.UnpVer);
  EXPECT_EQ(a.Method, b.Method);
  EXPECT_EQ(a.FileAttr, b.FileAttr);
  EXPECT_EQ(a.FileName, b.FileName);
  EXPECT_EQ(a.FileNameW, b.FileNameW);
  EXPECT_EQ(a.SubData, b.SubData);
  EXPECT_EQ(a.Salt, b.Salt);
  EXPECT_TRUE(a.mtime.Equal(b.mtime));
  EXPECT_TRUE(a.ctime.Equal(b.ctime));
}

TEST(BlockFormatTest, FileHeaderVariantsRoundTrip) {
  FileHeaderRec plain = sampleFile();
  expectSameFile(roundTripFile(plain), plain);
  // 32 fixed bytes and a 12-character name give 44; the optional fields must not appear when
  // nothing needs them.
  EXPECT_EQ(plain.HeadSize, 32 + plain.FileName.size());
  EXPECT_EQ(plain.Flags & (FF_LARGE | FF_UNICODE | FF_EXTTIME), 0);
  EXPECT_EQ(plain.Flags & BF_HAS_DATA, BF_HAS_DATA);

  FileHeaderRec unicode = sampleFile();
  // The same name in two forms: the 8-bit bytes are the Cyrillic letters in code page 866, and the
  // wide name carries them as Unicode. Both must survive.
  unicode.FileName = "dir\\\x8f\xe0.txt";
  unicode.FileNameW = u"dir\\\u041f\u0440.txt";
  FileHeaderRec back = roundTripFile(unicode);
  expectSameFile(back, unicode);
  EXPECT_TRUE(back.Flags & FF_UNICODE);

  FileHeaderRec salted = sampleFile();
  salted.Flags |= FF_SALT | FF_ENCRYPTED;
  salted.Salt = {1, 2, 3, 4, 5, 6, 7, 8};
  // An odd second and a fraction do not fit a DOS time, so the encoder has to add the extended
  // time field and set FF_EXTTIME.
  salted.mtime = makeTime(2015, 8, 9, 10, 11, 13, 4567);
  salted.ctime = makeTime(2014, 1, 1, 1, 1, 1, 0x10000);
  TimeModes modes;
  // Asks for the creation time to be stored too; expectSameFile then requires its fraction of
  // 0x10000 back.
  modes.mode[kTimeCreation] = 4;
  back = roundTripFile(salted, modes);
  expectSameFile(back, salted);
  EXPECT_TRUE(back.Flags & FF_EXTTIME);
  EXPECT_EQ(back.mtime.Second, 13u);
  EXPECT_EQ(back.mtime.Fraction, 4567u);

  FileHeaderRec dir = sampleFile();
  // Assigned, not added, so the dictionary bits from sampleFile do not remain.
  dir.Flags = FF_DIRECTORY;
  dir.FullPackSize = dir.FullUnpSize = 0;
  back = roundTripFile(dir);
  EXPECT_TRUE(back.isDirectory());
}

TEST(BlockFormatTest, LargeSizes) {
  FileHeaderRec big = sampleFile();
  // 5 * 2^30 is 2^32 + 2^30, so the high word is 1. The two high words take 4 bytes each, which
  // raises the fixed part from 32 to 40.
  big.FullUnpSize = 5ULL << 30;
  big.FullPackSize = (5ULL << 30) + 7;
  FileHeaderRec back = roundTripFile(big);
  EXPECT_TRUE(back.Flags & FF_LARGE);
  EXPECT_EQ(back.HeadSize, 40 + big.FileName.size());
  EXPECT_EQ(back.FullUnpSize, 5ULL << 30);
  EXPECT_EQ(back.FullPackSize, (5ULL << 30) + 7);
  EXPECT_EQ(back.HighUnpSize, 1u);

  FileHeaderRec edge = sampleFile();
  // The largest value that fits in 32 bits must still use the short form; one more would need the
  // high words.
  edge.FullUnpSize = edge.FullPackSize = 0xFFFFFFFFULL;
  back = roundTripFile(edge);
  EXPECT_FALSE(back.Flags & FF_LARGE);
  EXPECT_EQ(back.HeadSize, 32 + edge.FileName.size());
}

// Sub-data has no length field of its own: 32 + 2 + 20 + 8 leaves no room for one. Its length is
// what remains of the header after the name and the salt, here 62 - 34 - 8 = 20, so the order and
// the FF_SALT flag both matter.
TEST(BlockFormatTest, NamedSubBlockKeepsSubDataBeforeSalt) {
  FileHeaderRec sub;
  sub.HeadType = SubHead;
  sub.FileName = "RR";
  sub.Flags = BF_SKIP_UNKNOWN | FF_SALT;
  sub.SubData = {'P', 'r', 'o', 't', 'e', 'c', 't', '+', 5, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};
  sub.Salt = {9, 8, 7, 6, 5, 4, 3, 2};
  sub.FileAttr = SUBF_INHERITED;
  sub.UnpVer = 29;
  sub.Method = 0x30;
  FileHeaderRec back = roundTripFile(sub);
  expectSameFile(back, sub);
  EXPECT_EQ(back.HeadSize, 32 + 2 + 20 + 8);
  EXPECT_TRUE(back.isSubBlock("RR"));
}

TEST(BlockFormatTest, OtherBlocksRoundTrip) {
  std::vector<uint8_t> bytes;

  CommentHeaderRec comment;
  const std::string text = "hello";
  comment.UnpSize = 5;
  comment.UnpVer = 29;
  comment.Method = 0x30;
  comment.CommCRC = 0x1234;
  ASSERT_TRUE(
      encodeCommentHeader(comment, reinterpret_cast<const uint8_t*>(text.data()), text.size(), bytes));
  // Copied because bytes is reused as the output of the next encoder, while this block is still
  // needed inside the main header.
  const std::vector<uint8_t> commentBlock = bytes;
  CommentHeaderRec commentBack;
  ASSERT_TRUE(decodeCommentHeader(bytes.data(), bytes.size(), commentBack));
  // 13 header bytes and 5 of text.
  EXPECT_EQ(commentBack.HeadSize, 18);
  EXPECT_EQ(commentBack.CommCRC, 0x1234);
  EXPECT_EQ(headerCrc(bytes.data(), 13), commentBack.HeadCRC);  // the text is not covered

  MainHeaderRec main;
  main.Flags = ARCF_SOLID | ARCF_LOCK;
  ASSERT_TRUE(encodeMainHeader(main, commentBlock, bytes));
  MainHeaderRec mainBack;
  ASSERT_TRUE(decodeMainHeader(bytes.data(), bytes.size(), mainBack));
  EXPECT_EQ(mainBack.HeadSize, 13 + 18);
  // ARCF_COMMENT was not set by the caller; the encoder adds it when a comment block is passed.
  EXPECT_EQ(mainBack.Flags, ARCF_SOLID | ARCF_LOCK | ARCF_COMMENT);
  // The check covers the 13 fixed bytes and leaves out the embedded comment, which has checks of
  // its own.
  EXPECT_EQ(headerCrc(bytes.data(), 13), mainBack.HeadCRC);

  ProtectHeaderRec protect;
  protect.DataSize = 512;
  protect.Version = 1;
  protect.RecSectors = 3;
  protect.TotalBlocks = 77;
  std::memcpy(protect.Mark.data(), "Protect!", 8);
  ASSERT_TRUE(encodeProtectHeader(protect, bytes));
  ProtectHeaderRec protectBack;
  ASSERT_TRUE(decodeProtectHeader(bytes.data(), bytes.size(), protectBack));
  EXPECT_EQ(protectBack.HeadSize, 26);
  EXPECT_EQ(protectBack.RecSectors, 3);
  EXPECT_EQ(protectBack.TotalBlocks, 77u);
  EXPECT_EQ(protectBack.DataSize, 512u);
  // Unlike the main header, this block is covered by its check from end to end.
  EXPECT_EQ(headerCrc(bytes.data(), bytes.size()), protectBack.HeadCRC);

  EndHeaderRec end;
  end.Flags = EF_NEXT_VOLUME | EF_DATA_CRC | EF_REV_SPACE;
  end.ArcDataCRC = 0xCAFEF00D;
  ASSERT_TRUE(encodeEndHeader(end, 7, bytes));
  EndHeaderRec endBack;
  ASSERT_TRUE(decodeEndHeader(bytes.data(), bytes.size(), endBack));
  // 7 common bytes, 4 for the data CRC and the 7 reserved bytes asked for in the call. The flags
  // come back with one bit more than the three set above, added by the encoder.
  EXPECT_EQ(endBack.HeadSize, 18);
  EXPECT_EQ(endBack.Flags, 0x4007);
  EXPECT_EQ(endBack.ArcDataCRC, 0xCAFEF00Du);
}

// One record with all fields filled is encoded as each type in turn, and the type decides which
// fields are written. 0x1FF is a type without a layout of its own: its common fields must still
// decode.
TEST(BlockFormatTest, OldSubBlocksRoundTrip) {
  for (uint16_t type :
       {OS2_EA_HEAD, UO_HEAD, MAC_HEAD, BEEA_HEAD, NTACL_HEAD, STREAM_HEAD, uint16_t{0x1FF}}) {
    OldSubHeaderRec h;
    h.SubType = type;
    h.Level = 0;
    h.DataSize = 10;
    h.UnpSize = 20;
    h.UnpVer = 20;
    h.Method = 0x33;
    h.DataCRC = 0x11223344;
    h.OwnerName = "root";
    h.GroupName = "wheel";
    h.FileType = 0x54455854;
    h.FileCreator = 0x74747874;
    h.StreamName = ":Zone.Identifier";
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(encodeOldSubHeader(h, bytes));
    OldSubHeaderRec back;
    ASSERT_TRUE(decodeOldSubHeader(bytes.data(), bytes.size(), back)) << type;
    EXPECT_EQ(back.SubType, type);
    EXPECT_EQ(back.DataSize, 10u);
    EXPECT_EQ(headerCrc(bytes.data(), bytes.size()), back.HeadCRC);
    if (type == UO_HEAD) {
      EXPECT_EQ(back.OwnerName, "root");
      EXPECT_EQ(back.GroupName, "wheel");
    } else if (type == MAC_HEAD) {
      EXPECT_EQ(back.FileType, 0x54455854u);
      EXPECT_EQ(back.FileCreator, 0x74747874u);
    } else if (type == STREAM_HEAD) {
      EXPECT_EQ(back.StreamName, ":Zone.Identifier");
      EXPECT_EQ(back.DataCRC, 0x11223344u);
    } else if (type != 0x1FF) {
      // The remaining types share the fields for packed data.
      EXPECT_EQ(back.UnpSize, 20u);
      EXPECT_EQ(back.Method, 0x33);
    }
    // Every cut of a header is refused or decoded within its bounds.
    for (size_t n = 0; n < bytes.size(); ++n) {
      OldSubHeaderRec cut;
      (void)decodeOldSubHeader(bytes.data(), n, cut);
    }
  }
}

TEST(BlockFormatTest, OldestFormatFileHeader) {
  FileHeaderRec h;
  h.PackSize = 10;
  h.UnpSize = 10;
  h.FileCRC = 0xBEEF;
  // The upper half, 0x2821, is a DOS date: its top seven bits are 20, counted from 1980, which
  // gives the year 2000 expected below.
  h.FileTime = 0x28210000;
  h.FileAttr = 0x20;
  h.UnpVer = 13;
  h.Method = 0x30;
  h.FileName = "OLD.TXT";
  const std::vector<uint8_t> bytes = encodeOldFormatFileHeader(h);
  // 21 fixed bytes and the 7 characters of the name.
  ASSERT_EQ(bytes.size(), 21u + 7);
  FileHeaderRec back;
  ASSERT_TRUE(decodeOldFormatFileHeader(bytes.data(), bytes.size(), back));
  EXPECT_EQ(back.HeadSize, 28);
  EXPECT_EQ(back.NameSize, 7);
  EXPECT_EQ(back.UnpVer, 13);
  EXPECT_EQ(back.Method, 0x30);
  EXPECT_EQ(back.FileCRC, 0xBEEFu);
  // The record passed in did not set this flag, yet callers rely on it to step over the data as
  // with newer headers.
  EXPECT_EQ(back.Flags & BF_HAS_DATA, BF_HAS_DATA);
  EXPECT_EQ(back.mtime.Year, 2000u);
}

TEST(BlockFormatTest, CorruptFileHeadersAreRefused) {
  FileHeaderRec h = sampleFile();
  h.FileNameW = u"dir\\\u00e9.txt";
  h.Flags |= FF_SALT;
  // An odd second forces the extended time field, so the header ends in it and the last case below
  // can damage it.
  h.mtime.Second = 13;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(encodeFileHeader(h, {}, bytes));
  // Every truncation fails cleanly.
  for (size_t n = 0; n < bytes.size(); ++n) {
    FileHeaderRec back;
    EXPECT_FALSE(decodeFileHeader(bytes.data(), n, back)) << n;
  }
  // A name size beyond the header.
  std::vector<uint8_t> bad = bytes;
  // A name of 255 bytes would reach far past the end of this header.
  bad[26] = 0xFF;
  bad[27] = 0x00;
  FileHeaderRec back;
  EXPECT_FALSE(decodeFileHeader(bad.data(), bad.size(), back));
  // A HeadSize below the fixed fields.
  bad = bytes;
  // 20 is less than the 32 bytes of fixed fields, so the decoder must refuse before reading fields
  // outside the claimed size.
  bad[5] = 20;
  bad[6] = 0;
  EXPECT_FALSE(decodeFileHeader(bad.data(), bad.size(), back));
  // An extended-time field that claims more than the header holds.
  bad = bytes;
  // The last byte belongs to the time flags, and no bytes follow it to supply the fraction it
  // announces.
  bad[bad.size() - 1] = 0xF0;  // modification group with three fraction bytes
  EXPECT_FALSE(decodeFileHeader(bad.data(), bad.size(), back));
}

// An end header without extras has 7 bytes, which are padded with 9 zeros to one 16-byte AES
// block. The salt goes in front unencrypted, because it is needed to derive the key: 8 + 16 = 24
// bytes.
TEST(BlockFormatTest, EncryptedHeaderIsSaltedPaddedAndDecryptable) {
  std::vector<uint8_t> plain;
  EndHeaderRec end;
  ASSERT_TRUE(encodeEndHeader(end, 0, plain));
  const uint8_t salt[8] = {1, 1, 2, 3, 5, 8, 13, 21};
  std::vector<uint8_t> sealed;
  ASSERT_TRUE(encryptHeader(plain, "secret", salt, sealed));
  ASSERT_EQ(sealed.size(), encryptedHeaderSpace(plain.size()));
  EXPECT_EQ(sealed.size(), 8u + 16);
  EXPECT_EQ(std::memcmp(sealed.data(), salt, 8), 0);
  CryptContext context;
  DeriveKey(context, "secret", salt, false, CryptDirection::Decrypt);
  // Skips the salt and decrypts in place.
  std::vector<uint8_t> body(sealed.begin() + 8, sealed.end());
  ASSERT_EQ(AesCbcDecrypt(context, body.data(), static_cast<int64_t>(body.size())), 16);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), body.begin()));
  EXPECT_TRUE(std::all_of(body.begin() + static_cast<long>(plain.size()), body.end(),
                          [](uint8_t b) { return b == 0; }));
  EXPECT_FALSE(encryptHeader(plain, "", salt, sealed));
}

}  // namespace
}  // namespace zup
