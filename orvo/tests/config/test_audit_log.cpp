// The history file: entries round-trip through their lines, the file is rotated by size, and
// reading gives the rotated entries first.

#include "orvo/config/audit_log.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace orvo {
namespace {

AuditZaznam entry(int i) {
  return {QDateTime(QDate(2027, 1, 3), QTime(13, 5, i)), QStringLiteral("Jana Nováková"), QStringLiteral("pult-1"),
          QStringLiteral("hlasitost výstupu %1").arg(i), QStringLiteral("útlum 40"), QStringLiteral("útlum 50")};
}

TEST(AuditLog, LinesRoundTripAndFieldsCannotBreakThem) {
  AuditZaznam z = entry(1);
  z.uzivatel = QStringLiteral("a\tb\nc");
  const QString line = AuditLog::radek(z);
  EXPECT_EQ(line.count(u'\t'), 5);
  EXPECT_TRUE(line.endsWith(u'\n'));
  const auto back = AuditLog::zRadku(line);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->uzivatel, QStringLiteral("a b c"));
  EXPECT_EQ(back->cas, z.cas);
  EXPECT_EQ(back->nova, z.nova);
  EXPECT_FALSE(AuditLog::zRadku(QStringLiteral("not an entry\n")).has_value());
}

TEST(AuditLog, RotatedBySizeAndReadOldestFirst) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("OrvoHistorie.log"));
  const qint64 lineBytes = AuditLog::radek(entry(1)).toUtf8().size();
  AuditLog log(path, 3 * lineBytes);
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(log.zapis(entry(i)));
  // Three lines fit; the fourth starts a new file, and the old one is kept as .1.
  EXPECT_EQ(QFile(path + QStringLiteral(".1")).size(), 3 * lineBytes);
  EXPECT_EQ(QFile(path).size(), 2 * lineBytes);
  const QList<AuditZaznam> all = log.nacti();
  ASSERT_EQ(all.size(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(all[i].co, entry(i + 1).co);
  // The next rotation replaces the older file: the history stays bounded.
  for (int i = 6; i <= 8; ++i) ASSERT_TRUE(log.zapis(entry(i)));
  EXPECT_EQ(log.nacti().size(), 5);
  EXPECT_EQ(log.nacti().first().co, entry(4).co);
  EXPECT_EQ(auditLogPath(dir.filePath(QStringLiteral("Orvo.ini"))), path);
}

}  // namespace
}  // namespace orvo
