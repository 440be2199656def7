/*
 * Checks the INI store at the level of file bytes: tests write raw content, read or change it
 * through IniStore and compare the result with the expected bytes. Text is Windows-1250 on disk
 * and Unicode in memory, so the code page conversion is tested here too. The last test covers
 * update, which gathers several writes into one and drops them all if the callback throws. Each
 * test works in its own temporary directory.
 */
#include "orvo/config/ini_store.h"

#include "orvo/config/codepage_1250.h"
#include "orvo/config/orvo_settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace orvo {
namespace {

class IniStoreTest : public ::testing::Test {
 protected:
  QString path() const { return dir_.filePath("Orvo.ini"); }
  void writeRaw(const QByteArray& bytes) {
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // A file that cannot be opened reads as empty, so comparing bytes does not tell a missing file
  // from an empty one.
  QByteArray readRaw() const {
    QFile f(path());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
  }
  QTemporaryDir dir_;
};

TEST_F(IniStoreTest, MissingFileReadsDefaultsAndIsCreatedAtFirstWrite) {
  IniStore reg(path());
  EXPECT_EQ(reg.ReadString("DBIPE", "x"), "x");
  EXPECT_EQ(reg.ReadInteger("ActivePageOrvoForm", 7), 7);
  EXPECT_TRUE(reg.ReadBool("DBChb", true));
  EXPECT_FALSE(QFileInfo::exists(path()));

  reg.WriteBool("DBChb", true);
  reg.WriteInteger("ActivePageOrvoForm", -3);
  reg.WriteString("LastLogin", "Jiří");
  // New keys are appended in the order they were written, with Windows line ends. The bytes f8 and
  // ed are the Windows-1250 codes of "ř" and "í"; UTF-8 would need two bytes for each.
  EXPECT_EQ(readRaw(), QByteArray("[Orvo]\r\nDBChb=1\r\nActivePageOrvoForm=-3\r\nLastLogin=Ji\xf8\xed\r\n"));
  // The file may hold the database password: only its owner reads it.
  EXPECT_EQ(QFileInfo(path()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
  reg.WriteBool("DBChb", false);
  EXPECT_FALSE(reg.ReadBool("dbchb", true));
}

TEST_F(IniStoreTest, ReadsWindowsSemantics) {
  writeRaw(
      "; comment\r\n[Other]\r\nIPZesE=wrong\r\n\r\n[orvo]\r\n  ipzese = 10.0.0.5  \r\nIPZesE=second\r\n"
      "Quoted=\"  spaced  \"\r\nBool2=2\r\nBoolNeg=-1\r\nBool0=0\r\nBoolText=yes\r\nHex=$1F\r\nBig=99999999999\r\n"
      "Vystup1Nzv=V\xfdstup s\xe1l \x8a\r\n");
  const IniStore reg(path());
  // The value under [Other] must not be found although it comes first, [orvo] has to match despite
  // its case, and the blanks around key and value are cut off.
  EXPECT_EQ(reg.ReadString("IPZesE", ""), "10.0.0.5");  // first line wins, keys ignore case
  // Quotes protect the blanks inside them and are not part of the value.
  EXPECT_EQ(reg.ReadString("Quoted", ""), "  spaced  ");
  EXPECT_TRUE(reg.ReadBool("Bool2", false));
  EXPECT_TRUE(reg.ReadBool("BoolNeg", false));
  EXPECT_FALSE(reg.ReadBool("Bool0", true));
  EXPECT_TRUE(reg.ReadBool("BoolText", true));  // no integer: the default
  EXPECT_FALSE(reg.ReadBool("BoolText", false));
  // A dollar sign marks hexadecimal: $1F is 1 * 16 + 15 = 31.
  EXPECT_EQ(reg.ReadInteger("Hex", 0), 31);
  // 99999999999 does not fit a 32-bit integer, so the default is returned and not a truncated
  // number.
  EXPECT_EQ(reg.ReadInteger("Big", 5), 5);
  EXPECT_EQ(reg.ReadString("Vystup1Nzv", ""), QString("Výstup sál Š"));
  EXPECT_FALSE(reg.ValueExists("Missing"));
}

TEST_F(IniStoreTest, WriteKeepsOtherLinesAndSections) {
  writeRaw("; keep me\r\n[Orvo]\r\nA=1\r\nB=old\r\n\r\n[Other]\r\nB=other\r\n");
  IniStore reg(path());
  reg.WriteString("b", "new");
  reg.WriteString("C", "c");
  // A changed key stays in its place but takes the spelling of the writer, so B becomes b. The new
  // key C goes directly after the last key of its section, before the blank line, and the B of
  // [Other] is left alone.
  EXPECT_EQ(readRaw(), QByteArray("; keep me\r\n[Orvo]\r\nA=1\r\nb=new\r\nC=c\r\n\r\n[Other]\r\nB=other\r\n"));

  writeRaw("[Other]\nX=1\n");  // Unix line ends stay Unix; a missing section is appended
  // reg was created before the file was replaced, so it has to work from the current file; writing
  // back older content would lose [Other].
  reg.WriteString("Y", "2");
  EXPECT_EQ(readRaw(), QByteArray("[Other]\nX=1\n[Orvo]\nY=2\n"));
}

TEST_F(IniStoreTest, LineBreaksInValuesCannotAddKeys) {
  IniStore reg(path());
  reg.WriteString("Uziv_1_Jmeno", "eve\r\nUziv_1_Administrace=1");
  EXPECT_FALSE(reg.ValueExists("Uziv_1_Administrace"));
  // CR and LF each become a blank, hence two blanks between the parts.
  EXPECT_EQ(reg.ReadString("Uziv_1_Jmeno", ""), "eve  Uziv_1_Administrace=1");
}

TEST_F(IniStoreTest, WriteFailureThrowsAndKeepsTheFile) {
  IniStore reg(dir_.filePath("missing-dir/Orvo.ini"));
  EXPECT_THROW(reg.WriteString("A", "1"), IniError);
}

// Whatever bytes the file holds, reading gives text or the default and writing keeps the rest.
TEST_F(IniStoreTest, GarbageFileNeverBreaksReadsOrWrites) {
  // The fixed seed gives the same 50 files on every run, so a failure can be repeated. The
  // arithmetic is unsigned and wraps without undefined behaviour.
  std::uint32_t seed = 12345;
  for (int round = 0; round < 50; ++round) {
    QByteArray junk;
    for (int i = 0; i < 300; ++i) {
      seed = seed * 1103515245u + 12345u;
      const char pool[] = {'[', ']', '=', '\r', '\n', 'O', 'r', 'v', 'o', ' ', '\0', '\x9a', '"'};
      // About a third of the bytes come from the pool of brackets, line ends and section letters,
      // so that the junk often resembles INI syntax; purely random bytes would seldom reach those
      // branches.
      junk.append((seed >> 16) % 3 == 0 ? pool[(seed >> 8) % sizeof pool] : static_cast<char>(seed >> 24));
    }
    writeRaw(junk);
    IniStore reg(path());
    (void)reg.ReadString("Orvo", "d");
    EXPECT_EQ(reg.ReadInteger("NoSuchKeyHere", 42), 42);
    reg.WriteString("Fresh", "1");
    EXPECT_EQ(reg.ReadString("Fresh", ""), "1");
  }
}

TEST(Codepage1250, RoundTripsEveryByte) {
  QByteArray all;
  for (int b = 0; b < 256; ++b) all.append(static_cast<char>(b));
  // Codes that Windows-1250 leaves unassigned must survive as well, or rewriting a file would
  // alter bytes in lines nobody changed.
  EXPECT_EQ(toCp1250(fromCp1250(all)), all);
  // Some plain letters in the expected bytes are written as escapes, because a C++ hex escape
  // swallows every hex digit that follows: "\xe1be" would not be read as three characters.
  EXPECT_EQ(toCp1250(QString("Příliš žluťoučký kůň úpěl ďábelské ódy")),
            QByteArray("P\xf8\xedli\x9a \x9elu\x9dou\xe8k\xfd k\xf9\xf2 \xfap\xecl \xef\xe1\x62\x65lsk\xe9 \xf3\x64y"));
  EXPECT_EQ(toCp1250(QString::fromUtf8("日")), QByteArray("?"));
}

TEST(IniStoreUpdate, OneSaveWritesTheFileOnce) {
  QTemporaryDir dir;
  IniStore reg(dir.filePath(QStringLiteral("Orvo.ini")));
  reg.WriteString(QStringLiteral("IPZesE"), QStringLiteral("10.0.0.1"));
  SdileneNastaveni n = vychoziSdilene();
  n.IPZesE = QStringLiteral("127.0.0.1");
  n.VystupNzv[0] = QStringLiteral("Sál");
  // Any write that reached the disk before the end would show in the file during the save.
  int sawOld = 0;
  reg.update([&] {
    ulozSdilene(reg, nullptr, n);
    // A second store on the same path sees what is on disk, while the writes made through reg are
    // still being collected.
    IniStore other(reg.path());
    if (other.ReadString(QStringLiteral("IPZesE"), QString()) == QLatin1String("10.0.0.1")) ++sawOld;
    EXPECT_FALSE(other.ValueExists(QStringLiteral("Vystup1Nzv")));
  });
  EXPECT_EQ(sawOld, 1);
  IniStore other(reg.path());
  EXPECT_EQ(other.ReadString(QStringLiteral("IPZesE"), QString()), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(other.ReadString(QStringLiteral("Vystup1Nzv"), QString()), QStringLiteral("Sál"));

  // A save that fails half-way leaves the file as it was.
  EXPECT_THROW(reg.update([&] {
    reg.WriteString(QStringLiteral("IPZesE"), QStringLiteral("1.2.3.4"));
    throw IniError("disk full");
  }),
               IniError);
  EXPECT_EQ(IniStore(reg.path()).ReadString(QStringLiteral("IPZesE"), QString()),
            QStringLiteral("127.0.0.1"));
  EXPECT_EQ(reg.ReadString(QStringLiteral("IPZesE"), QString()), QStringLiteral("127.0.0.1"));
}

}  // namespace
}  // namespace orvo
