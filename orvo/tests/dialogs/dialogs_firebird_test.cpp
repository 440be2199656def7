// The settings dialog and its editors against the Firebird test server (ctest fixture "db"):
// switching the database on, and two consoles sharing one database.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>

#include "orvo/console/dialogs/nst_edit_uziv.h"
#include "orvo/console/dialogs/nst_form.h"
#include "orvo/console/prompter.h"
#include "orvo/tests/config/firebird_server_env.h"
#include "orvo/tests/dialogs/dialog_test_support.h"
#include "orvo/tests/dialogs/historie_test_support.h"
#include "orvo/tests/dialogs/shared_store_scenario.h"
#include "orvo/tests/dialogs/widget_test_support.h"
#include "orvo/tests/shot_support.h"

// The Firebird client keeps process-lifetime allocations that it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfbclient.so\nleak:libtommath.so\n"; }

namespace orvo {
namespace {

using test::click;
using test::Console;
using test::serverParams;
using test::type;

class DialogsFirebird : public ::testing::Test {
 protected:
  void SetUp() override {
    test::app();
    Prompter::reset();
    Prompter::setAutomatic(true);
    ASSERT_TRUE(serverParams(params_)) << "no Firebird test server: run the ctest fixture firebird_start";
    ASSERT_TRUE(db_.DBInit(params_)) << db_.lastError().toStdString();
    for (const char* t : {"Nst", "UZIV", "Skupiny"}) db_.DBSQL(QStringLiteral("DELETE FROM %1").arg(t));
    db_.Commit();
  }
  void TearDown() override { Prompter::reset(); }

  QString dbKeys(bool on) const {
    return QStringLiteral(
               "DBChb=%1\r\nDBIPE=%2\r\nDBPortE=%3\r\nDBCestaE=%4\r\nDBLoginE=%5\r\nDBHesloE=%6\r\n")
        .arg(on ? 1 : 0)
        .arg(params_.host, params_.port, params_.path, params_.user, params_.password);
  }
  int rows(const QString& table) {
    db_.DBSQL(QStringLiteral("select count(*) as N from %1").arg(table));
    const int n = static_cast<int>(db_.FieldInt("N"));
    db_.Commit();
    return n;
  }

  DbConnectParams params_;
  FbDatabase db_;
};

TEST_F(DialogsFirebird, SwitchingTheDatabaseOnWritesTheLocalKeysOnly) {
  Console c(QStringLiteral("IPZesE=10.1.1.1\r\nVstup1En=1\r\nVstup1Nzv=Gramofon\r\n"));
  TData& d = c.start();
  TNstForm f(d);
  f.open();
  click(f, "DBChb");
  ASSERT_EQ(Prompter::asked().size(), 1);  // the warning about the restart
  type(f, "DBIPE", params_.host);
  type(f, "DBPortE", params_.port);
  type(f, "DBCestaE", params_.path);
  type(f, "DBLoginE", params_.user);
  type(f, "DBHesloE", params_.password);
  type(f, "IPZesE", "10.2.2.2");
  type(f, "ProdlevaE", "400");
  click(f, "OKBtn");
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(Prompter::asked().size(), 1) << Prompter::asked().last().text.toStdString();
  EXPECT_TRUE(d.UseDB);
  EXPECT_TRUE(d.Db().isConnected());
  // Local keys written, the shared keys nowhere: not to the database, not to the INI file.
  EXPECT_TRUE(d.Reg().ReadBool("DBChb", false));
  EXPECT_EQ(d.Reg().ReadString("DBCestaE", ""), params_.path);
  EXPECT_EQ(d.Reg().ReadString("ProdlevaE", ""), "400");
  EXPECT_EQ(rows("Nst"), 0);
  EXPECT_EQ(d.Reg().ReadString("IPZesE", ""), "10.1.1.1");
  EXPECT_EQ(d.Reg().ReadString("Vstup1Nzv", ""), "Gramofon");

  // After a restart the console is in database mode and "&OK" writes the shared keys there.
  TData& again = c.start();
  EXPECT_TRUE(again.UseDB);
  TNstForm g(again);
  g.open();
  EXPECT_TRUE(test::child<QCheckBox>(g, "DBChb")->isChecked());
  // Nothing falls back to the INI file; a source without a row has the INI store's default name.
  EXPECT_EQ(test::text(g, "Vstup1Nzv"), "Vstup 1");
  type(g, "IPZesE", "10.3.3.3");
  click(g, "OKBtn");
  EXPECT_EQ(rows("Nst"), 40);
  EXPECT_EQ(again.Reg().ReadString("IPZesE", ""), "10.1.1.1");
  SdileneNastaveni s = nactiSdilene(again.Reg(), &db_);
  db_.Commit();
  EXPECT_EQ(s.IPZesE, "10.3.3.3");
}

TEST_F(DialogsFirebird, SwitchingTheDatabaseOffWritesTheIniFile) {
  Console c(dbKeys(true));
  TData& d = c.start();
  ASSERT_TRUE(d.Db().isConnected());
  TNstForm f(d);
  f.open();
  click(f, "DBChb");
  EXPECT_FALSE(d.Db().isConnected());
  EXPECT_TRUE(Prompter::asked().isEmpty());
  type(f, "IPZesE", "10.4.4.4");
  click(f, "OKBtn");
  EXPECT_FALSE(d.Reg().ReadBool("DBChb", true));
  EXPECT_EQ(d.Reg().ReadString("IPZesE", ""), "10.4.4.4");
  EXPECT_EQ(rows("Nst"), 0);
}

// The server goes away while the administrator edits, and comes back: every save that failed
// said so, kept its dialog open with what was typed, and succeeds on the next "&OK".
TEST_F(DialogsFirebird, ServerStoppedMidRunLosesNothing) {
  Console c(dbKeys(true));
  TData& d = c.start();
  ASSERT_TRUE(d.Db().isConnected());
  d.NastavVseUzivPrava();
  TNstForm f(d);
  f.open();
  EXPECT_EQ(test::text(f, "Vystup5Nzv"), QStringLiteral("Výstup 5"));  // a fresh database
  type(f, "IPZesE", "10.6.6.6");
  click(f, "Vystup5En");
  type(f, "Vystup5Nzv", QStringLiteral("Jídelna"));

  ASSERT_TRUE(test::serverControl("pause"));
  click(f, "OKBtn");
  ASSERT_EQ(Prompter::asked().size(), 1);
  EXPECT_EQ(Prompter::asked()[0].kind, Prompter::Kind::Error);
  EXPECT_EQ(Prompter::asked()[0].caption, QStringLiteral("Nastavení"));
  EXPECT_TRUE(Prompter::asked()[0].text.startsWith(QStringLiteral("Nastavení se nepodařilo uložit.\n\nPodrobnosti: ")))
      << Prompter::asked()[0].text.toStdString();
  test::shot(Prompter::asked()[0], QStringLiteral("chyba-ulozeni-nastaveni"));
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(test::text(f, "IPZesE"), "10.6.6.6");
  EXPECT_EQ(test::text(f, "Vystup5Nzv"), QStringLiteral("Jídelna"));

  // The user and group editors, the same way (a new user needs no read first; a new group
  // takes its number from the database, so its editor opens once the server is back).
  TNstEditUziv* e = f.editorUzivatelu();
  ASSERT_NE(e, nullptr);
  e->Otevri(EditaceUziv::Novy, 0);
  type(*e, "JmenoE", "Petr");
  type(*e, "HesloE", "tajne1");
  click(*e, "OKBtn");
  ASSERT_EQ(Prompter::asked().size(), 2);
  EXPECT_EQ(Prompter::asked()[1].caption, QStringLiteral("Editace uživatelů"));
  EXPECT_TRUE(Prompter::asked()[1].text.startsWith(QStringLiteral("Uživatele se nepodařilo uložit.")));
  test::shot(Prompter::asked()[1], QStringLiteral("chyba-ulozeni-uzivatele"));
  EXPECT_TRUE(e->isVisible());
  EXPECT_EQ(test::text(*e, "JmenoE"), "Petr");

  ASSERT_TRUE(test::serverControl("resume"));
  click(*e, "OKBtn");
  EXPECT_FALSE(e->isVisible());
  click(f, "OKBtn");
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(Prompter::asked().size(), 2) << Prompter::asked().last().text.toStdString();

  ASSERT_TRUE(db_.DBInit(params_)) << db_.lastError().toStdString();
  EXPECT_EQ(rows("UZIV"), 1);
  const SdileneNastaveni s = nactiSdilene(d.Reg(), &db_);
  db_.Commit();
  EXPECT_EQ(s.IPZesE, "10.6.6.6");
  EXPECT_TRUE(s.VystupEn[4]);
  EXPECT_EQ(s.VystupNzv[4], QStringLiteral("Jídelna"));
}

TEST_F(DialogsFirebird, TwoConsolesShareOneDatabase) {
  Console a(dbKeys(true));
  Console b(dbKeys(true));
  TData& da = a.start();
  TData& db = b.start();
  ASSERT_TRUE(da.UseDB && da.Db().isConnected());
  ASSERT_TRUE(db.UseDB && db.Db().isConnected());
  test::sharedStoreScenario(da, db);
  // Nothing of it went to either INI file.
  EXPECT_FALSE(da.Reg().ValueExists("Vystup5Nzv"));
  EXPECT_FALSE(da.Reg().ValueExists("MaxIDUziv"));
  EXPECT_FALSE(da.Reg().ValueExists("MaxIDSkupiny"));
  EXPECT_EQ(rows("UZIV"), 1);
  EXPECT_EQ(rows("Skupiny"), 1);
}

// The history of two consoles in the database, read by the dialog of one of them: the filters
// are the database's, the export takes what is shown, and a server that is away is reported once.
TEST_F(DialogsFirebird, HistorieFromTheDatabaseFiltersAndExports) {
  ensureAuditTable(db_);
  db_.DBSQL(QStringLiteral("DELETE FROM OrvoHistorie"));
  db_.Commit();
  Console a(dbKeys(true));
  Console b(dbKeys(true));
  TData& da = a.start();
  TData& db = b.start();
  da.UzivPrava.Jmeno = QStringLiteral("Jana");
  for (int i = 0; i < 3; ++i) {
    da.ZapisHistorie(QStringLiteral("hlasitost výstupu 3"), QStringLiteral("útlum %1").arg(40 + i),
                     QStringLiteral("útlum %1").arg(41 + i));
  }
  db.NastavVseUzivPrava();
  db.UzivPrava.Jmeno = QStringLiteral("Petr");
  db.ZapisHistorie(QStringLiteral("vstup výstupu 5"), QStringLiteral("CD"), QStringLiteral("Tuner"));
  TNstForm f(db);
  f.open();
  click(f, "OKBtn");  // a settings save is in the history too
  ASSERT_FALSE(f.isVisible());
  for (TData* d : {&da, &db}) ASSERT_TRUE(d->ZapisovacHistorie()->waitUntilWritten(30000));

  THistorieForm h(da);
  h.nacti();
  h.show();
  auto* grid = test::child<QTableWidget>(h, "HistorieGrid");
  ASSERT_EQ(grid->rowCount(), 5);
  EXPECT_EQ(grid->item(0, 1)->text(), QStringLiteral("Petr"));  // newest first: the save
  EXPECT_EQ(grid->item(0, 3)->text(), QStringLiteral("uložení nastavení"));
  auto* users = test::child<QComboBox>(h, "UzivatelCB");
  EXPECT_EQ(users->count(), 3);  // "Všichni", Jana, Petr
  users->setCurrentIndex(users->findText(QStringLiteral("Petr")));
  EXPECT_EQ(grid->rowCount(), 2);
  auto* outputs = test::child<QComboBox>(h, "VystupCB");
  outputs->setCurrentIndex(outputs->findText(QStringLiteral("5")));
  ASSERT_EQ(grid->rowCount(), 1);
  EXPECT_EQ(grid->item(0, 5)->text(), QStringLiteral("Tuner"));
  users->setCurrentIndex(0);
  outputs->setCurrentIndex(outputs->findText(QStringLiteral("3")));
  EXPECT_EQ(grid->rowCount(), 3);
  test::shot(h, QStringLiteral("historie-databaze"));
  const QStringList lines = test::exportedCsv(h);
  ASSERT_EQ(lines.size(), 4);  // the header and three rows
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("\"Jana\";\"%1\";\"hlasitost výstupu 3\";\"útlum 42\";\"útlum 43\"")
                                    .arg(QSysInfo::machineHostName())))
      << lines[1].toStdString();
  auto* from = test::child<QDateEdit>(h, "OdDE");
  from->setDate(QDate::currentDate().addDays(1));
  EXPECT_EQ(grid->rowCount(), 0);
  EXPECT_TRUE(Prompter::asked().isEmpty());

  ASSERT_TRUE(test::serverControl("pause"));
  h.nacti();
  ASSERT_EQ(Prompter::asked().size(), 1);
  EXPECT_EQ(Prompter::asked()[0].caption, QStringLiteral("Historie"));
  EXPECT_TRUE(Prompter::asked()[0].text.startsWith(QStringLiteral("Historii se nepodařilo načíst.")))
      << Prompter::asked()[0].text.toStdString();
  test::shot(Prompter::asked()[0], QStringLiteral("chyba-nacteni-historie"));
  users->setCurrentIndex(0);
  EXPECT_EQ(Prompter::asked().size(), 1);  // not again for every filter
  ASSERT_TRUE(test::serverControl("resume"));
  outputs->setCurrentIndex(0);
  h.nacti();
  EXPECT_EQ(grid->rowCount(), 5);
  EXPECT_EQ(Prompter::asked().size(), 1);
}

}  // namespace
}  // namespace orvo
