// The console's model on the shared database: the private Firebird server of the ctest fixture
// "db", reached through the data module's background connection.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>

#include "orvo/config/codepage_1250.h"
#include "orvo/config/data_module.h"
#include "orvo/config/fb_database.h"
#include "orvo/console/console_model.h"
#include "orvo/link/command_set.h"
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

// An empty database (settings, users, groups, history) and the connection to it.
class ConsoleOnDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    ASSERT_TRUE(orvo::test::serverParams(p)) << "no Firebird test server: run the ctest fixture firebird_start";
    ASSERT_TRUE(setup.DBInit(p)) << setup.lastError().toStdString();
    ensureAuditTable(setup);
    for (const char* t : {"Nst", "UZIV", "Skupiny", "OrvoHistorie"}) setup.DBSQL(QStringLiteral("DELETE FROM %1").arg(t));
    setup.Commit();
  }
  // An INI file in database mode, with more lines.
  void writeIni(const QString& path, const QString& extra = {}) {
    QFile ini(path);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(toCp1250(QStringLiteral("[Orvo]\r\nDBChb=1\r\nDBIPE=%1\r\nDBPortE=%2\r\nDBCestaE=%3\r\nDBLoginE=%4\r\n"
                                      "DBHesloE=%5\r\n")
                           .arg(p.host, p.port, p.path, p.user, p.password) +
                       extra));
  }

  DbConnectParams p;
  FbDatabase setup;
};

TEST_F(ConsoleOnDatabase, NamesFromNstRowsAndTheBackgroundConnection) {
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
  const QString ini = dir.filePath(QStringLiteral("Orvo.ini"));
  writeIni(ini, QStringLiteral("Vystup2Nzv=Z INI\r\n"));
  DataOptions o;
  o.programDir = dir.path();
  o.iniPath = ini;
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

// Two consoles on one database, each with its operator: every change that either sends is in the
// shared history once, with the user who made it and the console it came from.
TEST_F(ConsoleOnDatabase, TwoConsolesRecordEachChangeOnceWithItsUser) {
  FbDatabase& db = setup;
  for (const auto& [name, text] : {std::pair{"Vystup1En", "Sál"}, std::pair{"Vystup2En", "Hala"},
                                    std::pair{"Vstup1En", "CD"}, std::pair{"Vstup2En", "Tuner"}}) {
    db.DBSQL(QStringLiteral("INSERT INTO Nst VALUES (GEN_ID(Nst, 1), ?, ?, ?)"),
             {QString::fromLatin1(name), QString::fromUtf8(text), 1});
  }
  db.Commit();

  struct Console {
    QTemporaryDir dir;
    std::unique_ptr<TData> data;
    std::unique_ptr<ConsoleModel> model;
  };
  std::array<Console, 2> consoles;
  const QStringList users{QStringLiteral("Jana"), QStringLiteral("Petr")};
  for (int i = 0; i < 2; ++i) {
    Console& c = consoles[static_cast<size_t>(i)];
    DataOptions o;
    o.programDir = c.dir.path();
    o.iniPath = c.dir.filePath(QStringLiteral("Orvo.ini"));
    writeIni(o.iniPath);
    o.auditRetryMs = 100;
    c.data = std::make_unique<TData>(o);
    c.model = std::make_unique<ConsoleModel>(*c.data);
    c.data->NastavVseUzivPrava();
    c.data->UzivPrava.Jmeno = users[i];
    c.model->NactiNazvyVstupuAVystupu();
    c.model->ZobrazZapnutoVypnuto(kPowerOn);
    c.model->ZobrazHlasitostVystupu(i + 1, 40);
  }
  // Jana changes output 1's volume, Petr output 2's source and then its volume.
  consoles[0].model->outputVolumeChanged(1, 50);
  consoles[1].model->sourceClicked(2, 1);
  consoles[1].model->outputVolumeChanged(2, 45);
  for (Console& c : consoles) {
    ASSERT_NE(c.data->ZapisovacHistorie(), nullptr);
    ASSERT_TRUE(c.data->ZapisovacHistorie()->waitUntilWritten(30000)) << c.data->ZapisovacHistorie()->lastError().toStdString();
  }
  QStringList rows;
  db.DBSQL(QStringLiteral("SELECT Uzivatel, Konzole, Co, Vystup, Puvodni, Nova FROM OrvoHistorie ORDER BY Poradi"));
  for (; !db.Eof(); db.Next()) {
    EXPECT_EQ(db.FieldText("Konzole"), QSysInfo::machineHostName());
    rows << QStringList{db.FieldText("Uzivatel"), db.FieldText("Co"), db.FieldText("Vystup"), db.FieldText("Puvodni"),
                        db.FieldText("Nova")}
                .join(u'|');
  }
  db.Commit();
  rows.sort();
  EXPECT_EQ(rows, (QStringList{QStringLiteral("Jana|hlasitost výstupu 1|1|útlum 40|útlum 50"),
                               QStringLiteral("Petr|hlasitost výstupu 2|2|útlum 40|útlum 45"),
                               QStringLiteral("Petr|vstup výstupu 2|2||Tuner")}))
      << rows.join(u'\n').toStdString();
}

}  // namespace
}  // namespace orvo
