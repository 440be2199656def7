// The settings dialog's logic without a screen: the store encodings of the radio memories and
// the scheduler, the enabling rules, and what "&OK" writes where (INI store).

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "orvo/console/dialogs/historie_model.h"
#include "orvo/console/dialogs/nst_encoding.h"
#include "orvo/console/dialogs/nst_model.h"
#include "orvo/link/command_set.h"
#include "orvo/link/device_link.h"
#include "orvo/tests/dialogs/dialog_test_support.h"

namespace orvo {
namespace {

// Checks the settings logic at two levels: plain functions run through tables of cases, and the
// dialog model run over a real data module on a temporary INI file. A model test starts a console,
// opens the model, edits its local and shared fields, calls OK and reads the keys back through
// Reg(). Commands for the amplifier are checked as entries in the link's queue. The
// QCoreApplication is created once, on first need, and left alive for the rest of the process. Its
// argc and argv are static because Qt keeps referring to them after the constructor returns.
void ensureApp() {
  static int argc = 1;
  static char name[] = "dialog_model_test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Takes ints so that values such as 0xFF can be written plainly; a braced list of char would
// reject them as narrowing where char is signed.
ByteString bytes(std::initializer_list<int> b) {
  ByteString out;
  for (int v : b) out.push_back(static_cast<char>(v));
  return out;
}

TEST(Historie, FiltersAndCsv) {
  const auto at = [](int day, int hour) { return QDateTime(QDate(2027, 1, day), QTime(hour, 0)); };
  // Listed oldest first, while the expected results are newest first, so the order is tested along
  // with the filter. The quotes in the third record are there for the CSV check.
  const QList<AuditZaznam> vse{
      {at(1, 8), "Jana", "pult-1", "hlasitost výstupu 3", "útlum 40", "útlum 50"},
      {at(2, 9), "Petr", "pult-2", "hlasitost výstupu 13", "útlum 1", "útlum 2"},
      {at(2, 10), "Jana", "pult-1", "vstup výstupu 3", "Vstup 1", "Vstup \"CD\""},
      {at(3, 11), "Jana", "pult-1", "přihlášení", "", "úspěšné"},
  };
  struct Case {
    const char* what;
    const char* user;  // nullptr: every user
    // 0 stands for all outputs. The case for output 3 must not pick up "výstupu 13", which ends in
    // the same digit.
    int output;
    // A null date leaves that side open. Both ends are inclusive by whole day: from and to on 2
    // January return the 9:00 and the 10:00 record.
    QDate from, to;
    QStringList co;  // newest first
  };
  const std::vector<Case> cases = {
      {"everything", nullptr, 0, {}, {}, {"přihlášení", "vstup výstupu 3", "hlasitost výstupu 13", "hlasitost výstupu 3"}},
      {"one user", "Petr", 0, {}, {}, {"hlasitost výstupu 13"}},
      {"without a login", "", 0, {}, {}, {}},
      {"output 3, not 13", nullptr, 3, {}, {}, {"vstup výstupu 3", "hlasitost výstupu 3"}},
      {"one whole day", nullptr, 0, QDate(2027, 1, 2), QDate(2027, 1, 2), {"vstup výstupu 3", "hlasitost výstupu 13"}},
      {"user and output", "Jana", 13, {}, {}, {}},
  };
  for (const Case& c : cases) {
    HistorieFiltr f;
    // A null pointer leaves the filter's default, which lets all users through. An empty string is
    // a real filter value and finds nothing here, since the four records have a user.
    if (c.user != nullptr) f.uzivatel = QString::fromUtf8(c.user);
    f.vystup = c.output;
    f.od = c.from;
    f.do_ = c.to;
    QStringList co;
    for (const AuditZaznam& z : filtrujHistorii(vse, f)) co << z.co;
    EXPECT_EQ(co, c.co) << c.what;
  }
  QStringList newest;
  // The limit applies after the newest-first ordering: with 2, the records of 3 January and of 2
  // January 10:00 remain.
  for (const AuditZaznam& z : filtrujHistorii(vse, {}, 2)) newest << z.co;
  EXPECT_EQ(newest, (QStringList{"přihlášení", "vstup výstupu 3"}));
  const QByteArray csv = historieCsv({vse[2]});
  // The UTF-8 byte order mark takes three bytes, which is why the text comparison below starts at
  // mid(3).
  EXPECT_TRUE(csv.startsWith("\xEF\xBB\xBF"));
  // The header is unquoted, while the values are quoted and separated by semicolons, and rows end
  // in CRLF. A quote inside a value is doubled, so Vstup "CD" ends in three quotes: two for the
  // inner one and one closing the cell.
  EXPECT_EQ(QString::fromUtf8(csv.mid(3)),
            QString::fromUtf8("Čas;Uživatel;Konzole;Změna;Před;Po\r\n"
                              "\"2027-01-02 10:00:00\";\"Jana\";\"pult-1\";\"vstup výstupu 3\";\"Vstup 1\";\"Vstup \"\"CD\"\"\"\r\n"));
}

TEST(NstEncoding, FrequencyCells) {
  struct Case {
    const char* text;
    bool ok;
    int whole;
    int hundredths;
  };
  // Outer spaces are accepted and a decimal comma is not. The whole part has to fit one byte, so
  // 255.99 passes and 256 fails. 87.55 has no exact binary form; the hundredths must still come
  // out as 55, not 54.
  const Case cases[] = {
      {"104.8", true, 104, 80}, {"98.5", true, 98, 50}, {"87.55", true, 87, 55},   {"104", true, 104, 0},
      {" 99.1 ", true, 99, 10}, {"0", true, 0, 0},      {"255.99", true, 255, 99}, {"", false, 0, 0},
      {"abc", false, 0, 0},     {"104,8", false, 0, 0}, {"-1", false, 0, 0},       {"256", false, 0, 0},
      {"nan", false, 0, 0},     {"1e400", false, 0, 0},
  };
  for (const Case& c : cases) {
    double f = -1;
    EXPECT_EQ(ctiFrekvenci(QString::fromUtf8(c.text), f), c.ok) << c.text;
    // After a refusal the output value is not examined, so the zeros in the failing rows are mere
    // fillers.
    if (c.ok) {
      const auto [whole, hundredths] = EncodeFrequency(f);
      EXPECT_EQ(whole, c.whole) << c.text;
      EXPECT_EQ(hundredths, c.hundredths) << c.text;
    }
  }
}

TEST(NstEncoding, TimeCells) {
  struct Case {
    const char* text;
    bool ok;
    int hour;
    int minute;
  };
  // Minutes are cut down to a multiple of ten, not rounded: 7:45 gives 40 and 23:59 gives 50, so
  // the hour cannot roll over. Seconds are optional and dropped, but still checked: 22:00:30
  // passes, 7:45:61 does not.
  const Case cases[] = {
      {"7:45", true, 7, 40},     {"07:05", true, 7, 0},   {"23:59", true, 23, 50}, {"0:00", true, 0, 0},
      {"22:00:30", true, 22, 0}, {" 6:10 ", true, 6, 10}, {"", false, 0, 0},       {"7", false, 0, 0},
      {"24:00", false, 0, 0},    {"7:60", false, 0, 0},   {"7;45", false, 0, 0},   {"a:b", false, 0, 0},
      {"7:45:61", false, 0, 0},  {"-1:00", false, 0, 0},
  };
  for (const Case& c : cases) {
    int h = -1, m = -1;
    EXPECT_EQ(ctiCas(QString::fromUtf8(c.text), h, m), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(h, c.hour) << c.text;
      EXPECT_EQ(m, c.minute) << c.text;
    }
  }
}

// Nine readable cells, 88.5 to 96.5, so a test can spoil one cell and know that the others are not
// the cause of a failure.
RadioPametiText pameti() {
  RadioPametiText p;
  for (int n = 0; n < 9; ++n) p.frekvence[n] = QStringLiteral("%1.5").arg(88 + n);
  return p;
}

// The same readable times, 6:00 to 22:00, for the seven days; tests overwrite single cells.
PlanovacText planovac() {
  PlanovacText p;
  for (int d = 0; d < 7; ++d) {
    p.od[d] = QStringLiteral("6:00");
    p.do_[d] = QStringLiteral("22:00");
  }
  return p;
}

TEST(NstEncoding, StoreRadioMemories) {
  RadioPametiText p = pameti();
  p.frekvence[2] = QStringLiteral("104.8");
  p.stereo[2] = true;
  ByteString data;
  ASSERT_TRUE(pametiData(p, data, nullptr));
  // Nine memories of four bytes: number from 1, whole part, hundredths, stereo. Memory n starts at
  // (n - 1) * 4, so index 2 is memory 3 at offset 8, and the last one starts at 32.
  ASSERT_EQ(data.size(), 36u);
  EXPECT_EQ(data.substr(8, 4), bytes({3, 104, 80, 1}));  // memory 3
  EXPECT_EQ(data.substr(0, 4), bytes({1, 88, 50, 0}));
  EXPECT_EQ(data.substr(32, 4), bytes({9, 96, 50, 0}));

  // An unreadable cell stops the whole command and names the cell.
  for (const int bad : {0, 4, 8}) {
    // First, middle and last cell in turn. With index 8 eight good cells come before the bad one,
    // and the output must still stay empty rather than hold a partial command.
    RadioPametiText q = pameti();
    q.frekvence[bad] = QStringLiteral("10x.5");
    ByteString none;
    NectenaBunka b;
    EXPECT_FALSE(pametiData(q, none, &b));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(b.index, bad);
    EXPECT_EQ(b.text, QStringLiteral("10x.5"));
    // The index is zero-based but the message counts from 1: index 4 is reported as memory 5.
    EXPECT_TRUE(zpravaFrekvence(b).contains(QStringLiteral("paměti %1 „10x.5“").arg(bad + 1)));
  }
}

TEST(NstEncoding, StoreScheduler) {
  PlanovacText p = planovac();
  p.vProvozu = true;
  p.od[0] = QStringLiteral("7:45");
  p.do_[6] = QStringLiteral("23:59");
  ByteString data;
  ASSERT_TRUE(planovacData(p, data, nullptr));
  // One on/off byte and seven days of five bytes: day number from 1, then hour and minute of the
  // start and of the end. Day index d starts at 1 + 5 * d, which puts the last day at 31.
  ASSERT_EQ(data.size(), 36u);
  EXPECT_EQ(data.substr(0, 6), bytes({0xFF, 1, 7, 40, 22, 0}));  // Monday from 7:45 goes out as 7:40
  EXPECT_EQ(data.substr(31, 5), bytes({7, 6, 0, 23, 50}));
  p.vProvozu = false;
  // The buffer still holds the previous result, so this also shows that the old content is
  // replaced and not appended to.
  ASSERT_TRUE(planovacData(p, data, nullptr));
  EXPECT_EQ(static_cast<std::uint8_t>(data[0]), 0x00);

  struct Bad {
    int day;
    // 0 is the start time, 1 the end time, matching what the encoder reports in sloupec.
    int column;
  };
  for (const Bad bad : {Bad{0, 0}, Bad{3, 1}, Bad{6, 1}}) {
    // A dot instead of a colon makes the cell unreadable. The message has to name both the day and
    // the column heading so that the user can find it.
    PlanovacText q = planovac();
    (bad.column == 0 ? q.od : q.do_)[bad.day] = QStringLiteral("7.45");
    NectenaBunka b;
    ByteString none;
    EXPECT_FALSE(planovacData(q, none, &b));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(b.index, bad.day);
    EXPECT_EQ(b.sloupec, bad.column);
    const QString text = zpravaCasu(b);
    EXPECT_TRUE(text.contains(nazvyDnu()[static_cast<std::size_t>(bad.day)]));
    EXPECT_TRUE(text.contains(bad.column == 0 ? QStringLiteral("Zapnuto Od") : QStringLiteral("Zapnuto Do")));
  }
}

TEST(NstEnabling, PovolZakazPrvky) {
  // Indexes are one less than the numbers on screen: the boxes checked below are input 2 and
  // outputs 1 and 12.
  std::array<bool, 10> vstupy{};
  std::array<bool, 16> vystupy{};
  vstupy[1] = true;
  vystupy[0] = vystupy[11] = true;

  // The second argument selects the output count: 0 enables rows 1 to 8, 1 enables all 16. The
  // boxes are the same in both calls, so the difference in rows comes from that argument.
  const PovoleniPrvku osm = povolZakazPrvky(false, 0, vstupy, vystupy);
  EXPECT_FALSE(osm.databaze);
  for (int n = 1; n <= 16; ++n) EXPECT_EQ(osm.vystupRadek[n - 1], n <= 8) << n;
  // A name edit follows its own box, for outputs 9..16 too.
  EXPECT_TRUE(osm.vystupNazev[11]);
  EXPECT_FALSE(osm.vystupNazev[12]);
  EXPECT_TRUE(osm.vystupNazev[0]);
  EXPECT_FALSE(osm.vstupNazev[0]);
  EXPECT_TRUE(osm.vstupNazev[1]);

  const PovoleniPrvku sestnact = povolZakazPrvky(true, 1, vstupy, vystupy);
  EXPECT_TRUE(sestnact.databaze);
  for (int n = 1; n <= 16; ++n) EXPECT_TRUE(sestnact.vystupRadek[n - 1]) << n;
}

TEST(NstEnabling, DatabaseFieldsComplete) {
  // Address, login and password sit just at the accepted length (7, 3 and 3 characters); the
  // breaking cases below take one character off each.
  LokalniNastaveni ok;
  ok.DBIPE = QStringLiteral("1.2.3.4");  // 7 characters
  ok.DBPortE = QStringLiteral("3050");
  ok.DBCestaE = QStringLiteral("/d/orvo.fdb");
  ok.DBLoginE = QStringLiteral("abc");
  ok.DBHesloE = QStringLiteral("xyz");
  EXPECT_TRUE(udajeDBUplne(ok));
  const std::function<void(LokalniNastaveni&)> breaks[] = {
      [](LokalniNastaveni& n) { n.DBIPE = QStringLiteral("1.2.3."); },
      [](LokalniNastaveni& n) { n.DBPortE = QStringLiteral("30a"); },
      [](LokalniNastaveni& n) { n.DBPortE.clear(); },
      [](LokalniNastaveni& n) { n.DBCestaE = QStringLiteral("/orvo.fdb"); },
      [](LokalniNastaveni& n) { n.DBLoginE = QStringLiteral("ab"); },
      [](LokalniNastaveni& n) { n.DBHesloE = QStringLiteral("xy"); },
  };
  for (const auto& b : breaks) {
    // A fresh copy per case keeps to one broken field at a time, so a failure points at the rule
    // for that field.
    LokalniNastaveni n = ok;
    b(n);
    EXPECT_FALSE(udajeDBUplne(n)) << n.DBIPE.toStdString() << n.DBPortE.toStdString();
  }
}

// Collects what the model would show the user, errors and warnings apart, each as "title|text".
// Tests can then compare whole messages without a window.
class NstModelTest : public ::testing::Test {
 protected:
  void SetUp() override { ensureApp(); }
  // The callbacks capture the fixture and the model works on the caller's data module. Tests
  // therefore declare the Console before the model, so that the model is destroyed first.
  NstModel model(TData& d) {
    return NstModel(
        d, [this](const QString& t, const QString& s) { chyby_ << t + QLatin1Char('|') + s; },
        [this](const QString& t, const QString& s) { varovani_ << t + QLatin1Char('|') + s; });
  }
  QStringList chyby_;
  QStringList varovani_;
};

TEST_F(NstModelTest, OpeningReadsTheStoresAndAsksTheAmplifier) {
  test::Console c(
      QStringLiteral("IPZesE=10.0.0.9\r\nPortZesE=5000\r\nVstup3En=1\r\nVstup3Nzv=Pódium\r\n"
                     "Vystup12En=1\r\nVstupyRG=1\r\nSysTrayChb=1\r\nProdlevaE=250\r\n"));
  TData& d = c.start();
  // Switched before the model opens, because the test counts the queued requests at the end.
  d.Link().setManualTimers(true);
  NstModel m = model(d);
  m.Otevri();
  EXPECT_EQ(m.lokalni.ProdlevaE, QStringLiteral("250"));
  EXPECT_TRUE(m.lokalni.SysTrayChb);
  EXPECT_EQ(m.sdilene.IPZesE, QStringLiteral("10.0.0.9"));
  // INI keys count from 1 and arrays from 0: Vstup3En lands in VstupEn[2]. An input with no stored
  // name gets a default, as "Vstup 1" below shows.
  EXPECT_TRUE(m.sdilene.VstupEn[2]);
  EXPECT_EQ(m.sdilene.VstupNzv[2], QStringLiteral("Pódium"));
  EXPECT_EQ(m.sdilene.VstupNzv[0], QStringLiteral("Vstup 1"));
  EXPECT_TRUE(m.sdilene.VystupEn[11]);
  EXPECT_EQ(m.sdilene.VstupyRG, 1);
  EXPECT_FALSE(m.ZmenaPovolenychPrvku);
  EXPECT_FALSE(m.DbConnect);
  // The two requests are queued for the amplifier.
  ASSERT_EQ(d.Link().queue().size(), 2u);
  EXPECT_EQ(d.Link().queue().at(0).Prikaz, InstGetRadioMemories);
  EXPECT_EQ(d.Link().queue().at(1).Prikaz, InstGetScheduler);
}

// What "&OK" writes where, INI store.
TEST_F(NstModelTest, OkWritesLocalAndSharedKeys) {
  struct Case {
    const char* name;
    // Written to the INI as DBChb=1 before the start, so the model opens in database mode.
    bool dbAtStart;
    bool clickDb;  // the box after the click (when clicked)
    bool click;
    bool completeFields;
    UlozenoDo expected;
    int errors;
    bool dbChbInIni;
  };
  const Case cases[] = {
      {"plain INI", false, false, false, false, UlozenoDo::Ini, 0, false},
      // Switched on with fields that cannot connect: use is cancelled with the message, the
      // shared keys go to the INI file and the box is stored off.
      {"switched on, incomplete", false, true, true, false, UlozenoDo::Ini, 1, false},
      {"switched on, no server", false, true, true, true, UlozenoDo::Ini, 1, false},
      {"switched off", true, false, true, false, UlozenoDo::Ini, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The fixture lives through the whole loop, so messages of the previous case would otherwise
    // be counted again.
    chyby_.clear();
    varovani_.clear();
    const QString db = k.completeFields ? QStringLiteral(
                                              "DBIPE=127.0.0.1\r\nDBPortE=1\r\nDBCestaE=/nowhere/orvo.fdb\r\n"
                                              "DBLoginE=nobody\r\nDBHesloE=nothing\r\n")
                                        : QString();
    test::Console c(db + (k.dbAtStart ? QStringLiteral("DBChb=1\r\n") : QString()));
    TData& d = c.start();
    d.Link().setManualTimers(true);
    NstModel m = model(d);
    // In database mode with no server the shared keys cannot be read: that part of the
    // opening is abandoned, the local keys are there.
    if (k.dbAtStart) {
      EXPECT_THROW(m.Otevri(), DbError);
      EXPECT_TRUE(m.DbConnect);
    } else {
      m.Otevri();
    }
    if (k.click) {
      m.KlikDBChb(k.clickDb);
      // Switching the database on warns about the restart; switching it off does not.
      EXPECT_EQ(varovani_.size(), k.clickDb ? 1 : 0);
      m.PovolZakazPrvky();
    }
    m.lokalni.ProdlevaE = QStringLiteral("120");
    m.sdilene.IPZesE = QStringLiteral("192.168.1.20");
    m.sdilene.VystupEn[13] = true;
    m.sdilene.VystupNzv[13] = QStringLiteral("Sál 14");
    EXPECT_EQ(m.OK(), k.expected);
    EXPECT_EQ(chyby_.size(), k.errors) << chyby_.join(u'\n').toStdString();
    EXPECT_FALSE(m.ZmenaPovolenychPrvku);
    EXPECT_EQ(d.Reg().ReadString("ProdlevaE", ""), "120");
    // The defaults passed to these reads are the opposite of the expected values, so a key that
    // was not written fails the check instead of passing by chance.
    EXPECT_EQ(d.Reg().ReadBool("DBChb", true), k.dbChbInIni);
    EXPECT_EQ(d.Reg().ReadString("IPZesE", ""), "192.168.1.20");
    EXPECT_TRUE(d.Reg().ReadBool("Vystup14En", false));
    EXPECT_EQ(d.Reg().ReadString("Vystup14Nzv", ""), QStringLiteral("Sál 14"));
    // The console now talks to the stored address.
    EXPECT_EQ(d.Link().host(), "192.168.1.20");
  }
  EXPECT_TRUE(chyby_.isEmpty());
}

TEST_F(NstModelTest, OkMessagesWhenTheDatabaseCannotBeUsed) {
  test::Console c;
  TData& d = c.start();
  d.Link().setManualTimers(true);
  NstModel m = model(d);
  m.Otevri();
  m.KlikDBChb(true);
  ASSERT_EQ(varovani_.size(), 1);
  EXPECT_EQ(varovani_[0],
            QStringLiteral("Nastavení|Při nastavení použití databáze je nutné restartovat program.\n"
                           "Nyní se uloží pouze použití a přístup k databázi.\n"
                           "Případné další nastavení je nutné provést po restartu programu."));
  // The click alone already turns database use on; OK turns it off again when the connection data
  // are missing or the connection fails.
  EXPECT_TRUE(d.UseDB);
  m.OK();
  ASSERT_EQ(chyby_.size(), 1);
  EXPECT_EQ(chyby_[0],
            QStringLiteral("Nastavení databáze|Nejsou zadány údaje pro připojení k databázi, ruším "
                           "užívání databáze."));
  EXPECT_FALSE(d.UseDB);

  chyby_.clear();
  // Reloads the stored local settings so the second round does not start from the edits of the
  // first. This time the fields are complete, which leads past the missing-data message to the
  // connection attempt and its own message.
  m.lokalni = d.NactiLokalni();
  m.lokalni.DBIPE = QStringLiteral("127.0.0.1");
  m.lokalni.DBPortE = QStringLiteral("1");
  m.lokalni.DBCestaE = QStringLiteral("/nowhere/orvo.fdb");
  m.lokalni.DBLoginE = m.lokalni.DBHesloE = QStringLiteral("nobody");
  m.KlikDBChb(true);
  m.OK();
  ASSERT_EQ(chyby_.size(), 1);
  EXPECT_EQ(chyby_[0],
            QStringLiteral("Nastavení databáze|Nepodařilo se připojit k databázi, ruším užívání databáze."));
}

TEST_F(NstModelTest, EightOutputsStillWritesOutputs9To16) {
  test::Console c(QStringLiteral("Vystup10En=1\r\nVystup10Nzv=Foyer\r\n"));
  TData& d = c.start();
  d.Link().setManualTimers(true);
  NstModel m = model(d);
  m.Otevri();
  // Back to eight outputs. Output 10 then has a disabled row, yet its name stays editable and its
  // values must still be stored.
  m.sdilene.VstupyRG = 0;
  m.sdilene.VystupNzv[9] = QStringLiteral("Foyer 2");
  m.sdilene.VystupEn[15] = true;
  const PovoleniPrvku p = m.PovolZakazPrvky();
  EXPECT_FALSE(p.vystupRadek[9]);
  EXPECT_TRUE(p.vystupNazev[9]);  // its own box is checked
  EXPECT_TRUE(m.ZmenaPovolenychPrvku);
  EXPECT_EQ(m.OK(), UlozenoDo::Ini);
  EXPECT_EQ(d.Reg().ReadInteger("VstupyRG", -1), 0);
  EXPECT_EQ(d.Reg().ReadString("Vystup10Nzv", ""), "Foyer 2");
  EXPECT_TRUE(d.Reg().ReadBool("Vystup16En", false));
  // Output 9 was not checked, and the default here is true, so this passes only if OK writes the
  // unchecked boxes too.
  EXPECT_FALSE(d.Reg().ReadBool("Vystup9En", true));
}

TEST_F(NstModelTest, StoreCommandsSendNothingForAnUnreadableCell) {
  test::Console c(QStringLiteral("IPZesE=127.0.0.1\r\nPortZesE=1\r\n"));
  TData& d = c.start();
  d.Link().setManualTimers(true);
  NstModel m = model(d);
  // Otevri is left out on purpose of the count: its two requests would otherwise be in the queue
  // along with the store commands. An empty cell counts as unreadable, just like a wrong time.
  RadioPametiText p = pameti();
  p.frekvence[6] = QString();
  NectenaBunka b;
  EXPECT_FALSE(m.UlozPameti(p, &b));
  EXPECT_EQ(b.index, 6);
  PlanovacText s = planovac();
  s.do_[2] = QStringLiteral("25:00");
  EXPECT_FALSE(m.UlozPlanovac(s, &b));
  EXPECT_EQ(d.Link().queue().size(), 0u);

  // The same two calls with readable cells queue one command each, in call order, which shows that
  // the empty queue above came from the bad cells.
  ASSERT_TRUE(m.UlozPameti(pameti(), nullptr));
  ASSERT_TRUE(m.UlozPlanovac(planovac(), nullptr));
  ASSERT_EQ(d.Link().queue().size(), 2u);
  EXPECT_EQ(d.Link().queue().at(0).Prikaz, InstStoreRadioMemories);
  EXPECT_EQ(d.Link().queue().at(1).Prikaz, InstStoreScheduler);
}

}  // namespace
}  // namespace orvo
