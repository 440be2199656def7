// The history in the shared database, against the Firebird test server (ctest fixture "db"):
// two consoles on one database, the server taken away and brought back, an entry whose commit
// went through before the link dropped, the table created when missing, and orvo-ctl history.

#include "orvo/config/audit_trail.h"
#include "orvo/config/codepage_1250.h"
#include "orvo/config/data_module.h"
#include "orvo/tests/config/firebird_server_env.h"
#include "orvo/tests/sim_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>

extern "C" const char* __lsan_default_suppressions() { return "leak:libfbclient.so\nleak:libtommath.so\n"; }

namespace orvo {
namespace {

constexpr int kWaitMs = 30000;

void ensureApp() {
  static int argc = 1;
  static char name[] = "orvo_audit_trail_test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// A console's directory with an INI file in database mode; start() makes its data module anew.
class DbConsole {
 public:
  DbConsole(const DbConnectParams& p, const QString& extra = {}) {
    QFile f(iniPath());
    if (f.open(QIODevice::WriteOnly)) {
      f.write(toCp1250(QStringLiteral("[Orvo]\r\nDBChb=1\r\nDBIPE=%1\r\nDBPortE=%2\r\nDBCestaE=%3\r\nDBLoginE=%4\r\n"
                                      "DBHesloE=%5\r\n")
                           .arg(p.host, p.port, p.path, p.user, p.password) +
                       extra));
    }
  }
  QString iniPath() const { return dir_.filePath(QStringLiteral("Orvo.ini")); }
  QString spoolPath() const { return auditSpoolPath(iniPath()); }
  TData& start(const QString& user = {}) {
    data_.reset();
    DataOptions o;
    o.programDir = dir_.path();
    o.iniPath = iniPath();
    o.auditRetryMs = 100;
    data_ = std::make_unique<TData>(o);
    data_->UzivPrava.Jmeno = user;
    return *data_;
  }
  void stop() { data_.reset(); }
  bool written() { return data_->ZapisovacHistorie() != nullptr && data_->ZapisovacHistorie()->waitUntilWritten(kWaitMs); }

 private:
  QTemporaryDir dir_;
  std::unique_ptr<TData> data_;
};

QStringList novaValues(const QList<AuditZaznam>& l) {
  QStringList out;
  for (const AuditZaznam& z : l) out << z.nova;
  return out;
}

class AuditTrailDb : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApp();
    ASSERT_TRUE(test::serverParams(params_)) << "no Firebird test server: run the ctest fixture firebird_start";
    ASSERT_TRUE(db_.DBInit(params_)) << db_.lastError().toStdString();
    ensureAuditTable(db_);
    db_.DBSQL(QStringLiteral("DELETE FROM OrvoHistorie"));
    db_.Commit();
  }

  qint64 count(const QString& where = QStringLiteral("1 = 1"), const QVariantList& values = {}) {
    db_.DBSQL(QStringLiteral("SELECT COUNT(*) AS N FROM OrvoHistorie WHERE ") + where, values);
    const qint64 n = db_.FieldInt(QStringLiteral("N"));
    db_.Commit();
    return n;
  }

  DbConnectParams params_;
  FbDatabase db_;
};

TEST_F(AuditTrailDb, TwoConsolesRecordEachChangeOnceWithItsUser) {
  DbConsole ca(params_), cb(params_);
  TData& a = ca.start(QStringLiteral("Jana"));
  TData& b = cb.start(QStringLiteral("Petr"));
  for (int i = 0; i < 10; ++i) {
    a.ZapisHistorie(QStringLiteral("hlasitost výstupu 3"), QStringLiteral("útlum %1").arg(i),
                    QStringLiteral("útlum %1").arg(i + 1));
    b.ZapisHistorie(QStringLiteral("vstup výstupu 12"), QStringLiteral("Vstup 1"),
                    QStringLiteral("Vstup 'CD' \"%1\"; --").arg(i));
  }
  EXPECT_FALSE(b.Prihlaseni(QStringLiteral("Nikdo"), QStringLiteral("x")));  // a failed login is recorded too
  ASSERT_TRUE(ca.written()) << a.ZapisovacHistorie()->lastError().toStdString();
  ASSERT_TRUE(cb.written()) << b.ZapisovacHistorie()->lastError().toStdString();
  EXPECT_FALSE(QFile::exists(ca.spoolPath()));
  EXPECT_FALSE(QFile::exists(cb.spoolPath()));

  EXPECT_EQ(count(), 21);
  EXPECT_EQ(count(QStringLiteral("Uzivatel = ? AND Vystup = 3"), {QStringLiteral("Jana")}), 10);
  EXPECT_EQ(count(QStringLiteral("Uzivatel = ? AND Vystup = 12"), {QStringLiteral("Petr")}), 10);
  EXPECT_EQ(count(QStringLiteral("Uzivatel = ? AND Co = ? AND Nova = ?"),
                  {QStringLiteral("Nikdo"), QStringLiteral("přihlášení"), QStringLiteral("neúspěšné")}),
            1);
  EXPECT_EQ(count(QStringLiteral("Konzole = ?"), {QSysInfo::machineHostName()}), 21);

  // Either console reads the whole trail, newest first, with the filters done by the database.
  const QList<AuditZaznam> all = a.NactiHistorii({});
  ASSERT_EQ(all.size(), 21);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const AuditZaznam& x, const AuditZaznam& y) {
    return x.cas > y.cas;
  }));
  HistorieFiltr petr;
  petr.uzivatel = QStringLiteral("Petr");
  petr.vystup = 12;
  const QList<AuditZaznam> p = a.NactiHistorii(petr);
  ASSERT_EQ(p.size(), 10);
  EXPECT_EQ(p[0].nova, QStringLiteral("Vstup 'CD' \"9\"; --"));
  EXPECT_EQ(p[0].puvodni, QStringLiteral("Vstup 1"));
  EXPECT_LE(qAbs(p[0].cas.secsTo(QDateTime::currentDateTime())), 60);
  HistorieFiltr output3;
  output3.vystup = 3;
  EXPECT_EQ(novaValues(b.NactiHistorii(output3, 2)), (QStringList{"útlum 10", "útlum 9"}));
  HistorieFiltr tomorrow;
  tomorrow.od = QDate::currentDate().addDays(1);
  EXPECT_TRUE(b.NactiHistorii(tomorrow).isEmpty());
  HistorieFiltr today;
  today.od = today.do_ = QDate::currentDate();
  EXPECT_EQ(b.NactiHistorii(today).size(), 21);

  QStringList users;
  QDate oldest;
  b.PrehledHistorie(users, oldest);
  EXPECT_EQ(users, (QStringList{"Jana", "Nikdo", "Petr"}));
  EXPECT_EQ(oldest, QDate::currentDate());
}

// The server goes away between changes, the console is even restarted meanwhile: what was sent
// waits in the spool on disk and reaches the database once, in order, when the server is back.
TEST_F(AuditTrailDb, ServerPausedMidRunLosesNothingAndDuplicatesNothing) {
  DbConsole c(params_);
  TData& d = c.start(QStringLiteral("Jana"));
  for (int i = 1; i <= 3; ++i) d.ZapisHistorie(QStringLiteral("hlasitost výstupu 1"), {}, QString::number(i));
  ASSERT_TRUE(c.written());
  db_.DBClose();

  ASSERT_TRUE(test::serverControl("pause"));
  for (int i = 4; i <= 5; ++i) d.ZapisHistorie(QStringLiteral("hlasitost výstupu 1"), {}, QString::number(i));
  EXPECT_EQ(AuditSpool(c.spoolPath()).entries().size(), 2);  // on disk at once, the window waits for nothing
  EXPECT_FALSE(d.ZapisovacHistorie()->waitUntilWritten(300));
  EXPECT_FALSE(d.ZapisovacHistorie()->lastError().isEmpty());
  EXPECT_THROW(d.NactiHistorii({}), DbError);
  TData& again = c.start(QStringLiteral("Petr"));
  for (int i = 6; i <= 7; ++i) again.ZapisHistorie(QStringLiteral("hlasitost výstupu 1"), {}, QString::number(i));
  EXPECT_EQ(AuditSpool(c.spoolPath()).entries().size(), 4);

  ASSERT_TRUE(test::serverControl("resume"));
  ASSERT_TRUE(c.written()) << again.ZapisovacHistorie()->lastError().toStdString();
  ASSERT_TRUE(db_.DBInit(params_)) << db_.lastError().toStdString();
  EXPECT_EQ(count(), 7);
  EXPECT_EQ(novaValues(again.NactiHistorii({})), (QStringList{"7", "6", "5", "4", "3", "2", "1"}));
  EXPECT_EQ(count(QStringLiteral("Uzivatel = ?"), {QStringLiteral("Petr")}), 2);
  EXPECT_FALSE(QFile::exists(auditLogPath(c.iniPath())));  // an absent server refuses nothing
}

// A round whose commit reached the server but whose answer did not leaves its entries in the
// spool: the next round finds them by id and writes only the others.
TEST_F(AuditTrailDb, EntryCommittedBeforeTheAnswerWasLostIsNotWrittenAgain) {
  DbConsole c(params_);
  const QDateTime t = QDateTime::currentDateTime();
  const AuditPolozka committed{QStringLiteral("7f1d7a52-3b0e-4c55-9a57-1f2a3b4c5d6e"),
                               {t, "Jana", "pult-1", "hlasitost výstupu 2", "útlum 4", "útlum 5"}};
  const AuditPolozka pending{QStringLiteral("0c9e2f6b-8a41-4d3c-b7e5-6a5b4c3d2e1f"),
                             {t.addSecs(1), "Jana", "pult-1", "hlasitost výstupu 2", "útlum 5", "útlum 6"}};
  EXPECT_TRUE(insertAuditEntry(db_, committed));
  db_.Commit();
  EXPECT_FALSE(insertAuditEntry(db_, committed));
  db_.Commit();
  AuditSpool spool(c.spoolPath());
  ASSERT_TRUE(spool.append(committed));
  ASSERT_TRUE(spool.append(pending));
  // Until the writer runs, a reader lists the entry found in both places once.
  EXPECT_EQ(readAuditTrail(db_, spool, {}).size(), 2);
  db_.Commit();

  c.start();  // the spool left by the earlier run is written at start
  ASSERT_TRUE(c.written());
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(count(QStringLiteral("ID = ?"), {committed.id}), 1);
  EXPECT_EQ(count(QStringLiteral("ID = ? AND Nova = ?"), {pending.id, QStringLiteral("útlum 6")}), 1);
  EXPECT_FALSE(QFile::exists(auditLogPath(c.iniPath())));  // nothing was refused on the way
}

// A spool grown long while the server was away is written in several transactions, one after
// the other, without waiting for a new entry.
TEST_F(AuditTrailDb, LongSpoolIsWrittenInRounds) {
  DbConsole c(params_);
  AuditSpool spool(c.spoolPath());
  const QDateTime t = QDateTime::currentDateTime();
  for (int i = 0; i < 1100; ++i) {
    ASSERT_TRUE(spool.append({QUuid::createUuid().toString(QUuid::WithoutBraces),
                              {t.addMSecs(i), "Jana", "pult-1", "hlasitost výstupu 4", {}, QString::number(i)}}));
  }
  c.start();
  ASSERT_TRUE(c.written());
  EXPECT_EQ(count(), 1100);
  EXPECT_EQ(count(QStringLiteral("Nova = '1099'")), 1);
}

TEST_F(AuditTrailDb, TableCreatedWhenMissing) {
  db_.DBSQL(QStringLiteral("DROP TABLE OrvoHistorie"));
  db_.Commit();
  db_.DBSQL(QStringLiteral("DROP GENERATOR OrvoHistorie"));
  db_.Commit();
  DbConsole c(params_);
  TData& d = c.start(QStringLiteral("Jana"));
  EXPECT_TRUE(d.NactiHistorii({}).isEmpty());  // nothing to read yet, and no error
  d.ZapisHistorie(QStringLiteral("uložení nastavení"), {}, QStringLiteral("databáze"));
  // Texts longer than their columns are cut, not refused.
  d.UzivPrava.Jmeno = QString(70, u'Ř');
  d.ZapisHistorie(QStringLiteral("vstup výstupu 1"), {}, QString(300, u'š'));
  ASSERT_TRUE(c.written()) << d.ZapisovacHistorie()->lastError().toStdString();
  EXPECT_EQ(count(QStringLiteral("Co = ?"), {QStringLiteral("uložení nastavení")}), 1);
  EXPECT_EQ(count(QStringLiteral("Uzivatel = ?"), {QString(60, u'Ř')}), 1);
  EXPECT_EQ(count(QStringLiteral("Nova = ?"), {QString(255, u'š')}), 1);
  EXPECT_FALSE(QFile::exists(auditLogPath(c.iniPath())));
}

// A database that refuses one entry (here a trigger does) while the connection stands: the entry
// goes to the history file after three tries, and the entries around it reach the table.
TEST_F(AuditTrailDb, EntryTheDatabaseKeepsRefusingGoesToTheFile) {
  db_.DBSQL(QStringLiteral("CREATE EXCEPTION OrvoTestOdmitnuto 'odmítnuto'"));
  db_.Commit();
  db_.DBSQL(QStringLiteral("CREATE TRIGGER OrvoTestOdmitni FOR OrvoHistorie BEFORE INSERT AS BEGIN "
                           "IF (NEW.Nova = 'zakázáno') THEN EXCEPTION OrvoTestOdmitnuto; END"));
  db_.Commit();
  DbConsole c(params_);
  TData& d = c.start(QStringLiteral("Jana"));
  for (const char* nova : {"před", "zakázáno", "po"}) {
    d.ZapisHistorie(QStringLiteral("hlasitost výstupu 1"), {}, QString::fromUtf8(nova));
  }
  const bool written = c.written();
  const QString error = d.ZapisovacHistorie()->lastError();
  c.stop();
  db_.DBSQL(QStringLiteral("DROP TRIGGER OrvoTestOdmitni"));
  db_.Commit();
  db_.DBSQL(QStringLiteral("DROP EXCEPTION OrvoTestOdmitnuto"));
  db_.Commit();
  ASSERT_TRUE(written) << error.toStdString();
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(count(QStringLiteral("Nova = ? OR Nova = ?"), {QStringLiteral("před"), QStringLiteral("po")}), 2);
  const QList<AuditZaznam> inFile = AuditLog(auditLogPath(c.iniPath())).nacti();
  ASSERT_EQ(inFile.size(), 1);
  EXPECT_EQ(inFile[0].nova, QStringLiteral("zakázáno"));
  EXPECT_EQ(inFile[0].uzivatel, QStringLiteral("Jana"));
}

test::CtlRun historyOf(const QString& iniPath, const QStringList& args) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ORVO_INI"), iniPath);
  return test::runCtl(QStringList{QStringLiteral("history")} + args, env);
}

TEST_F(AuditTrailDb, CtlHistoryReadsTheDatabaseAndTheSpool) {
  DbConsole c(params_);
  const QDateTime t(QDate(2027, 1, 3), QTime(13, 5, 12));
  EXPECT_TRUE(insertAuditEntry(db_, {QStringLiteral("a5b0c1d2-0000-4000-8000-000000000001"),
                                     {t, "Jana", "pult-1", "hlasitost výstupu 3", "útlum 40", "útlum 50"}}));
  EXPECT_TRUE(insertAuditEntry(db_, {QStringLiteral("a5b0c1d2-0000-4000-8000-000000000002"),
                                     {t.addSecs(2), "Petr", "pult-2", "přihlášení", "", "úspěšné"}}));
  db_.Commit();
  // Not yet in the database: still the console's history.
  ASSERT_TRUE(AuditSpool(c.spoolPath())
                  .append({QStringLiteral("a5b0c1d2-0000-4000-8000-000000000003"),
                           {t.addSecs(1), "Jana", "pult-1", "vstup výstupu 3", "Vstup 1", "Vstup 2"}}));

  const test::CtlRun all = historyOf(c.iniPath(), {});
  EXPECT_EQ(all.rc, 0) << all.err.toStdString();
  EXPECT_EQ(all.out,
            (QStringList{QString::fromUtf8("2027-01-03T13:05:12\tJana\tpult-1\thlasitost výstupu 3\tútlum 40\tútlum 50"),
                         QString::fromUtf8("2027-01-03T13:05:13\tJana\tpult-1\tvstup výstupu 3\tVstup 1\tVstup 2"),
                         QString::fromUtf8("2027-01-03T13:05:14\tPetr\tpult-2\tpřihlášení\t\túspěšné")}));
  EXPECT_EQ(historyOf(c.iniPath(), {QStringLiteral("Jana")}).out.size(), 2);

  DbConnectParams wrong = params_;
  wrong.password = QStringLiteral("spatne");
  DbConsole bad(wrong);
  const test::CtlRun failed = historyOf(bad.iniPath(), {});
  EXPECT_EQ(failed.rc, 2);
  EXPECT_TRUE(failed.out.isEmpty());
  EXPECT_TRUE(failed.err.startsWith(QStringLiteral("orvo-ctl: cannot connect to the database: "))) << failed.err.toStdString();
}

}  // namespace
}  // namespace orvo
