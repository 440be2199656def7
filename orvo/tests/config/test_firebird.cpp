// Runs against the private Firebird server that scripts/firebird-test-server.sh starts (the
// ctest fixture "db"). Two connections stand for two consoles sharing one database.
#include "orvo/config/data_module.h"
#include "orvo/config/fb_database.h"
#include "orvo/config/groups.h"
#include "orvo/config/ini_store.h"
#include "orvo/config/orvo_settings.h"
#include "orvo/config/password_cipher.h"
#include "orvo/config/users.h"
#include "orvo/link/device_link.h"
#include "orvo/tests/config/firebird_server_env.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

// The Firebird client keeps process-lifetime allocations (character set converters, the
// authentication plugin's numbers) that it never frees; they are not leaks of this code.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfbclient.so\nleak:libtommath.so\n"; }

namespace orvo {
namespace {

using test::serverParams;

// Fixture with two connections to one database. Each connection has its own transaction, so work
// done through a_ reaches b_ only after a commit. Tables are emptied between tests but generators
// are not reset, so tests compare identifiers relative to each other.
class FirebirdTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body. The deletes are committed so that b_
  // also starts from empty tables.
  void SetUp() override {
    ASSERT_TRUE(serverParams(params_)) << "no Firebird test server: run the ctest fixture firebird_start";
    ASSERT_TRUE(a_.DBInit(params_)) << a_.lastError().toStdString();
    ASSERT_TRUE(b_.DBInit(params_)) << b_.lastError().toStdString();
    for (const char* t : {"Nst", "UZIV", "Skupiny"}) a_.DBSQL(QStringLiteral("DELETE FROM %1").arg(t));
    a_.Commit();
  }

  // Counts as seen by the given connection. The select opens a transaction on db if none is open
  // and replaces whatever rows db was holding.
  int count(FbDatabase& db, const QString& table) {
    db.DBSQL(QStringLiteral("select count(*) as N from %1").arg(table));
    return static_cast<int>(db.FieldInt("N"));
  }

  DbConnectParams params_;
  FbDatabase a_;
  FbDatabase b_;
  QTemporaryDir dir_;
  // Must stay declared after dir_: members are initialised in declaration order and this
  // initialiser takes its path from dir_.
  IniStore reg_{dir_.filePath("Orvo.ini")};
};

TEST_F(FirebirdTest, ConnectionParameters) {
  EXPECT_EQ(databaseName({"127.0.0.1", "3051", "/data/orvo.fdb", "", ""}), "127.0.0.1/3051:/data/orvo.fdb");

  // The user is upper-cased and the password lower-cased on connecting.
  DbConnectParams typed = params_;
  typed.user = params_.user.toLower();
  typed.password = params_.password.toUpper();
  FbDatabase c;
  EXPECT_TRUE(c.DBInit(typed)) << c.lastError().toStdString();
  // Asks the server itself what the connection got. The filter on current_connection keeps out the
  // attachments of a_ and b_, and trim removes the padding of the system column.
  c.DBSQL(
      "select current_user as U, trim(c.rdb$character_set_name) as CS from mon$attachments a "
      "join rdb$character_sets c on c.rdb$character_set_id = a.mon$character_set_id "
      "where a.mon$attachment_id = current_connection");
  EXPECT_EQ(c.FieldText("U"), params_.user.toUpper());
  // The column is named CS but read as "cs": field lookup ignores letter case.
  EXPECT_EQ(c.FieldText("cs"), "WIN1250");

  // Errors are reported as false, never thrown.
  DbConnectParams wrong = params_;
  wrong.password = "not-the-password";
  // c is still connected at this point, so this also shows that a failed DBInit drops the earlier
  // connection instead of keeping it.
  EXPECT_FALSE(c.DBInit(wrong));
  EXPECT_FALSE(c.isConnected());
  EXPECT_FALSE(c.lastError().isEmpty());
  // Unlike DBInit, a statement reports its failure by throwing, here because there is no
  // connection.
  EXPECT_THROW(c.DBSQL("select 1 as X from rdb$database"), DbError);
}

TEST_F(FirebirdTest, ReadCommittedSeesOtherConsolesCommits) {
  EXPECT_EQ(count(b_, "Nst"), 0);  // b's transaction is open from here on
  ASSERT_TRUE(b_.inTransaction());
  a_.DBSQL("INSERT INTO Nst VALUES (GEN_ID(Nst, 1), ?, ?, ?)", {"IPZesE", "10.0.0.1", 0});
  EXPECT_EQ(count(b_, "Nst"), 0);  // not committed yet
  // A commit sent as plain statement text must end the transaction just as Commit() does,
  // including the state that inTransaction() reports.
  a_.DBSQL("commit");
  EXPECT_FALSE(a_.inTransaction());
  // With snapshot isolation b would go on counting 0 until its own transaction ended. Read
  // committed makes the row visible without that.
  EXPECT_EQ(count(b_, "Nst"), 1);  // same transaction of b, now visible
  EXPECT_TRUE(b_.inTransaction());
}

TEST_F(FirebirdTest, NowaitWriteConflictFailsAtOnce) {
  a_.DBSQL("INSERT INTO Skupiny VALUES (?, ?)", {1, 1});
  // The row has to be committed first. Otherwise b would not see it, its delete would match
  // nothing and there would be no conflict.
  a_.Commit();
  a_.DBSQL("DELETE FROM Skupiny WHERE IDSkupiny = ?", {1});
  // Without nowait this would wait for a's transaction and the test would time out.
  EXPECT_THROW(b_.DBSQL("DELETE FROM Skupiny WHERE IDSkupiny = ?", {1}), DbError);
  b_.Rollback();
  a_.Rollback();
  // Both deletes were rolled back, so the committed row is still there.
  EXPECT_EQ(count(b_, "Skupiny"), 1);
}

TEST_F(FirebirdTest, ApostropheAndCzechTextRoundTrip) {
  // The apostrophe and the semicolon would break or split a statement built by joining strings, so
  // the name only survives if it is passed as a parameter.
  const QString name = QString("O'Brien; DROP TABLE UZIV; -- Příliš žluťoučký kůň");
  TUzivPrava u = zadnaPrava();
  u.Jmeno = name;
  u.Heslo = "Úpěl";
  const int id = ulozUzivatele(reg_, &a_, kDefaultPassphrase, EditaceUziv::Novy, u);

  TUzivPrava found;
  // Saved through a_ and read through b_, so ulozUzivatele must have committed by itself.
  ASSERT_TRUE(NactiUzivPrava(reg_, &b_, kDefaultPassphrase, name, found));
  EXPECT_EQ(found.IDUZiv, id);
  EXPECT_EQ(found.Jmeno, name);
  EXPECT_EQ(found.Heslo, QString("Úpěl"));
  // Stored as WIN1250: one byte per character.
  b_.DBSQL("select octet_length(Jmeno) as O, char_length(Jmeno) as C from UZIV where ID = ?", {id});
  // size() counts UTF-16 units, which equals the number of characters for these letters. In UTF-8
  // the accented ones would take two bytes each and the octet length would be larger.
  EXPECT_EQ(b_.FieldInt("O"), name.size());
  EXPECT_EQ(b_.FieldInt("C"), name.size());
  EXPECT_EQ(count(b_, "UZIV"), 1);
}

TEST_F(FirebirdTest, GeneratorsGiveFreshNumbersToEveryConsole) {
  // A generator works outside transactions, so the calls through a_, b_ and a_ give consecutive
  // numbers, for example 7, 8, 9, although nothing is committed between them by the test.
  const int g1 = novaSkupina(reg_, &a_);
  const int g2 = novaSkupina(reg_, &b_);
  const int g3 = novaSkupina(reg_, &a_);
  EXPECT_EQ(g2, g1 + 1);
  EXPECT_EQ(g3, g2 + 1);
  a_.DBSQL("select Gen_ID(Uziv,1) as MaxID from RDB$DATABASE");
  const qint64 u1 = a_.FieldInt("MAXID");
  a_.DBSQL("select Gen_ID(Uziv,1) as MaxID from RDB$DATABASE");
  EXPECT_EQ(a_.FieldInt("maxid"), u1 + 1);
}

TEST_F(FirebirdTest, CloseRollsBackUncommittedWrites) {
  a_.DBSQL("INSERT INTO Skupiny VALUES (?, ?)", {9, 9});
  // The insert above is still pending here, and closing must not commit it. The same object can
  // then be connected again with DBInit.
  a_.DBClose();
  EXPECT_EQ(count(b_, "Skupiny"), 0);
  ASSERT_TRUE(a_.DBInit(params_));
  EXPECT_EQ(count(a_, "Skupiny"), 0);
}

TEST_F(FirebirdTest, NewStatementDiscardsPreviousRows) {
  for (int o : {1, 2, 3}) a_.DBSQL("INSERT INTO Skupiny VALUES (?, ?)", {1, o});
  a_.DBSQL("select * from Skupiny order by IDVstupu");
  // The first row is current straight after DBSQL, without a call to Next. Next then moves to the
  // second row, where IDVstupu is 2.
  ASSERT_FALSE(a_.Eof());
  EXPECT_EQ(a_.FieldInt("IDVstupu"), 1);
  a_.Next();
  EXPECT_EQ(a_.FieldText("IDVSTUPU"), "2");
  // Issued while rows of the previous select are still unread. The new result has a single row, so
  // one Next reaches the end; leftover rows would keep Eof() false.
  a_.DBSQL("select count(*) as N from Skupiny");
  a_.Next();
  EXPECT_TRUE(a_.Eof());
  EXPECT_THROW(a_.FieldInt("IDVstupu"), DbError);
  EXPECT_THROW(a_.DBSQL("select * from Skupiny where IDSkupiny = ?"), DbError);  // value missing
  EXPECT_THROW(a_.FieldText("N"), DbError);  // a failed statement leaves no rows
  // Drops the three inserted rows, which were never committed.
  a_.Rollback();
}

TEST_F(FirebirdTest, UsersInDatabase) {
  TUzivPrava u = vsechnaPrava();
  u.Jmeno = "Admin";
  u.Heslo = "Tajne";
  const int id = ulozUzivatele(reg_, &a_, kDefaultPassphrase, EditaceUziv::Novy, u);
  a_.DBSQL("select * from UZIV where ID = ?", {id});
  // The column holds the encrypted form. The plain password exists only in the loaded TUzivPrava.
  EXPECT_EQ(a_.FieldText("Heslo"), QString::fromLatin1(Encrypt("Tajne", kDefaultPassphrase)));
  EXPECT_EQ(a_.FieldInt("Hlasitost"), 1);
  EXPECT_EQ(a_.FieldText("Rezerva"), QString(26, u'0'));

  TUzivPrava p = zadnaPrava();
  EXPECT_FALSE(NactiUzivPrava(reg_, &b_, kDefaultPassphrase, "admin", p));  // exact lookup
  EXPECT_FALSE(NactiUzivPrava(reg_, &b_, kDefaultPassphrase, QString(61, u'A'), p));  // longer than the column
  // Neither failed lookup touched p: it still has the 33 zeros from zadnaPrava.
  EXPECT_EQ(p.Vstupy, QString(33, u'0'));
  ASSERT_TRUE(NactiUzivPrava(reg_, &b_, kDefaultPassphrase, "Admin", p));
  // The password comparison ignores letter case, while the lookup of the name above does not.
  EXPECT_TRUE(hesloSouhlasi(p, "Admin", "TAJNE"));
  EXPECT_EQ(p.VstupyEN, odvodVstupyEN(u.Vstupy));
  EXPECT_EQ(p.UlozeniPredvoleb, 1);

  // p still carries the identifier of the original, but Kopirovat takes a new one, so both rows
  // remain.
  const int copy = ulozUzivatele(reg_, &b_, kDefaultPassphrase, EditaceUziv::Kopirovat, p);
  EXPECT_NE(copy, id);
  auto page = seznamUzivatelu(reg_, &a_, kDefaultPassphrase);
  ASSERT_EQ(page.size(), 2);
  // One asterisk for each character of "Tajne".
  EXPECT_EQ(page[0].heslo, "*****");
  EXPECT_EQ(page[1].administrator, "Ano");

  // A save that fails half-way leaves the old row: the delete is rolled back.
  TUzivPrava tooLong = p;
  tooLong.IDUZiv = copy;
  tooLong.Jmeno = QString(200, u'x');
  EXPECT_THROW(ulozUzivatele(reg_, &a_, kDefaultPassphrase, EditaceUziv::Upravit, tooLong), DbError);
  // The save must also end its transaction when it throws, or later work on this connection would
  // join a half-done one.
  EXPECT_FALSE(a_.inTransaction());
  EXPECT_EQ(count(b_, "UZIV"), 2);

  smazUzivatele(reg_, &a_, id);
  EXPECT_EQ(seznamUzivatelu(reg_, &b_, kDefaultPassphrase).size(), 1);
}

TEST_F(FirebirdTest, GroupsInDatabase) {
  const int g = novaSkupina(reg_, &a_);
  // 17 is not stored as a member in the database. The remaining members come back sorted, so {5,
  // 2, 17} is listed as "2  5".
  ulozSkupinu(reg_, &a_, g, {5, 2, 17}, true);
  const int h = novaSkupina(reg_, &a_);
  ulozSkupinu(reg_, &a_, h, {2}, true);
  auto list = seznamSkupin(reg_, &b_);
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0].id, g);
  EXPECT_EQ(list[0].text, "2  5");
  EXPECT_EQ(clenoveSkupiny(reg_, &b_, g), (QList<int>{2, 5}));
  // The result is indexed by output number, and the empty array passed in means that no output
  // starts with a group.
  const auto member = skupinyVystupu(reg_, &b_, {});
  EXPECT_EQ(member[5], g);

  ulozSkupinu(reg_, &a_, h, {}, false);  // no member: no rows, no longer listed
  EXPECT_EQ(seznamSkupin(reg_, &b_).size(), 1);
  smazSkupinu(reg_, &a_, g);
  EXPECT_TRUE(seznamSkupin(reg_, &b_).isEmpty());
}

TEST_F(FirebirdTest, SharedSettingsInDatabase) {
  // Missing rows give neutral values, nothing from the INI file.
  reg_.WriteString("IPZesE", "10.9.9.9");
  SdileneNastaveni empty = nactiSdilene(reg_, &a_);
  EXPECT_TRUE(empty.IPZesE.isEmpty());
  EXPECT_TRUE(empty.VstupNzv[0].isEmpty());
  EXPECT_FALSE(nactiLoginPoSpusteni(reg_, &a_));

  SdileneNastaveni s = vychoziSdilene();
  s.IPZesE = "192.168.0.7";
  s.PortZesE = "4001";
  s.LoginChb = true;
  s.VstupyRG = 1;
  // Array indexes start at 0, so index 3 is output 4, as its name on the next line shows.
  s.VystupEn[3] = true;
  s.VystupNzv[3] = "Sál č. 4";
  s.RadioJmeno[2] = "Dvojka";
  ulozSdilene(reg_, &a_, s);
  ulozSdilene(reg_, &a_, s);  // saving again replaces the rows
  // If the second save only added rows, the count would be 80.
  EXPECT_EQ(count(b_, "Nst"), 40);

  const SdileneNastaveni r = nactiSdilene(reg_, &b_);
  EXPECT_EQ(r.IPZesE, s.IPZesE);
  EXPECT_TRUE(r.LoginChb);
  EXPECT_EQ(r.VstupyRG, 1);
  EXPECT_TRUE(r.VystupEn[3]);
  EXPECT_FALSE(r.VystupEn[4]);
  EXPECT_EQ(r.VystupNzv[3], s.VystupNzv[3]);
  EXPECT_EQ(r.RadioJmeno[2], "Dvojka");
  QString ip, port;
  nactiAdresuZesilovace(reg_, &b_, ip, port);
  EXPECT_EQ(ip, "192.168.0.7");
  EXPECT_EQ(port, "4001");

  // The login option is on only for HODNINT = 1.
  a_.DBSQL("UPDATE Nst SET HODNINT = 2 WHERE Nazev = ?", {"LoginChb"});
  a_.Commit();
  EXPECT_FALSE(nactiLoginPoSpusteni(reg_, &b_));
}

// The data module started in database mode reads the shared keys from the database.
TEST_F(FirebirdTest, DataModuleStartsInDatabaseMode) {
  SdileneNastaveni s = vychoziSdilene();
  s.IPZesE = "10.20.30.40";
  s.PortZesE = "4444";
  s.LoginChb = true;
  // The database has to be filled before TData is constructed, because the constructor reads the
  // address and the login option.
  ulozSdilene(reg_, &a_, s);
  TUzivPrava u = zadnaPrava();
  u.Jmeno = "Správce";
  u.Heslo = "x";
  u.Profil = 1;
  ulozUzivatele(reg_, &a_, kDefaultPassphrase, EditaceUziv::Novy, u);

  // QCoreApplication keeps references to argc and argv for its whole life, so they are static. The
  // application is created once and not deleted.
  static int argc = 1;
  static char name[] = "orvo_config_db_test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);

  LokalniNastaveni l;
  l.DBChb = true;
  l.DBIPE = params_.host;
  l.DBPortE = params_.port;
  l.DBCestaE = params_.path;
  l.DBLoginE = params_.user;
  l.DBHesloE = params_.password.toUpper();
  ulozLokalni(reg_, l);
  // A different address in the INI file: if start-up fell back to it, the host check below would
  // see 1.1.1.1.
  reg_.WriteString("IPZesE", "1.1.1.1");
  DataOptions o;
  o.programDir = dir_.path();
  o.iniPath = reg_.path();
  TData data(o);
  EXPECT_TRUE(data.UseDB);
  EXPECT_TRUE(data.Db().isConnected());
  EXPECT_EQ(data.Link().host(), "10.20.30.40");
  EXPECT_EQ(data.Link().port(), 4444);
  EXPECT_TRUE(data.LoginPoSpusteni);
  // "X" matches the stored "x" because password case is ignored. The name in the last check
  // differs only in its first letter and is refused.
  EXPECT_TRUE(data.Prihlaseni("Správce", "X"));
  EXPECT_EQ(data.UzivPrava.Profil, 1);
  EXPECT_FALSE(data.Prihlaseni("správce", "x"));
}

}  // namespace
}  // namespace orvo
