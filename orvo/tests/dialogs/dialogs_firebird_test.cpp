// The settings dialog and its editors against the Firebird test server (ctest fixture "db"):
// switching the database on, and two consoles sharing one database.

#include <gtest/gtest.h>

#include "orvo/config/dialogs/nst_form.h"
#include "orvo/console/prompter.h"
#include "orvo/tests/config/firebird_server_env.h"
#include "orvo/tests/dialogs/dialog_test_support.h"
#include "orvo/tests/dialogs/shared_store_scenario.h"
#include "orvo/tests/dialogs/widget_test_support.h"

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
  EXPECT_EQ(test::text(g, "Vstup1Nzv"), "");  // nothing falls back to the INI file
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

}  // namespace
}  // namespace orvo
