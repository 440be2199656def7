// The console's model on the shared database: the private Firebird server of the ctest fixture
// "db", reached through the data module's background connection.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "orvo/config/codepage_1250.h"
#include "orvo/config/data_module.h"
#include "orvo/config/fb_database.h"
#include "orvo/console/console_model.h"
#include "orvo/link/device_link.h"
#include "orvo/tests/config/firebird_server_env.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfbclient.so\nleak:libtommath.so\n"; }

namespace orvo {
namespace {

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "console_db_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

TEST(ConsoleOnDatabase, NamesFromNstRowsAndTheBackgroundConnection) {
  app();
  DbConnectParams p;
  ASSERT_TRUE(orvo::test::serverParams(p)) << "no Firebird test server: run the ctest fixture firebird_start";
  FbDatabase setup;
  ASSERT_TRUE(setup.DBInit(p)) << setup.lastError().toStdString();
  for (const char* t : {"Nst", "UZIV", "Skupiny"}) setup.DBSQL(QStringLiteral("DELETE FROM %1").arg(t));
  const QList<std::tuple<QString, QString, int>> rows = {
      {"IPZesE", "127.0.0.1", 0}, {"PortZesE", "5999", 0},      {"VstupyRG", "", 1},
      {"Vstup1En", "CD", 1},      {"Vstup9En", "Devět", 1},     {"Vstup10En", "Deset", 1},
      {"Vystup1En", "Sál", 1},    {"RadioJmeno2", "Dvojka", 0},
  };
  for (const auto& [name, text, value] : rows) {
    setup.DBSQL(QStringLiteral("INSERT INTO Nst VALUES (GEN_ID(Nst, 1), ?, ?, ?)"), {name, text, value});
  }
  setup.DBSQL(QStringLiteral("INSERT INTO Skupiny (IDSkupiny, IDVstupu) VALUES (3, 1)"));
  setup.DBSQL(QStringLiteral("INSERT INTO Skupiny (IDSkupiny, IDVstupu) VALUES (3, 16)"));
  setup.Commit();

  QTemporaryDir dir;
  QFile ini(dir.filePath(QStringLiteral("Orvo.ini")));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write(
      toCp1250(QStringLiteral("[Orvo]\r\nDBChb=1\r\nDBIPE=%1\r\nDBPortE=%2\r\nDBCestaE=%3\r\nDBLoginE=%4\r\n"
                              "DBHesloE=%5\r\nVystup2Nzv=Z INI\r\n")
                   .arg(p.host, p.port, p.path, p.user, p.password)));
  ini.close();
  DataOptions o;
  o.programDir = dir.path();
  o.iniPath = ini.fileName();
  o.connectLater = true;
  TData data(o);
  ConsoleModel model(data);
  QSignalSpy ready(&data, &TData::databaseReady);
  data.DBInitAsync();
  EXPECT_TRUE(data.databaseConnecting());
  ASSERT_TRUE(ready.wait(30000));
  EXPECT_TRUE(ready.at(0).at(0).toBool());
  EXPECT_EQ(data.Link().host(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(data.Link().port(), 5999);

  data.NastavVseUzivPrava();
  model.NactiNazvyVstupuAVystupu();
  model.NactiVstupyRG();
  EXPECT_TRUE(model.outputs916Visible());
  // A source without a row keeps its name; the two sources of a channel are joined in their
  // own order, whatever order the rows come in.
  EXPECT_EQ(model.input(1).caption, QStringLiteral("CD, Vstup 2"));
  EXPECT_EQ(model.input(5).caption, QStringLiteral("Devět, Deset"));
  EXPECT_EQ(model.output(1).caption, QStringLiteral("Sál"));
  EXPECT_TRUE(model.output(1).volume.enabled);
  // An output without a row: the INI file's name does not count, the default stays.
  EXPECT_EQ(model.output(2).caption, QStringLiteral("Výstup 2"));
  EXPECT_FALSE(model.output(2).volume.enabled);
  EXPECT_EQ(model.memoryCaption(1), QStringLiteral("1"));
  EXPECT_EQ(model.memoryCaption(2), QStringLiteral("Dvojka"));
  EXPECT_EQ(model.output(1).group, 3);
  EXPECT_EQ(model.output(16).group, 3);
  EXPECT_EQ(model.output(2).group, 0);
}

}  // namespace
}  // namespace orvo
