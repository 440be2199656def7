// The real dialogs on the offscreen platform, driven through their controls (found by object
// name), against orvo-sim over loopback TCP. Questions and messages are answered through the
// prompter, so no box ever blocks a test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "orvo/console/dialogs/historie_form.h"
#include "orvo/console/dialogs/login_form.h"
#include "orvo/console/dialogs/nst_edit_uziv.h"
#include "orvo/console/dialogs/nst_form.h"
#include "orvo/console/dialogs/skupiny_edit.h"
#include "orvo/console/prompter.h"
#include "orvo/link/command_set.h"
#include "orvo/link/device_link.h"
#include "orvo/tests/dialogs/dialog_test_support.h"
#include "orvo/tests/dialogs/historie_test_support.h"
#include "orvo/tests/dialogs/shared_store_scenario.h"
#include "orvo/tests/dialogs/widget_test_support.h"
#include "orvo/tests/shot_support.h"

namespace orvo {
namespace {

using test::app;
using test::child;
using test::click;
using test::Console;
using test::Sim;
using test::simIni;
using test::text;
using test::type;
using test::waitFor;

// The settings dialog of one console, shown without blocking, with the link's replies routed
// to it as the main window routes them.
class Dialogs : public ::testing::Test {
 protected:
  // The prompter is static, so each test starts by clearing it. In automatic mode a question with
  // no queued answer gets No, which ChangedEnableFlagsAreOfferedForSavingBeforeAnEditor relies on.
  void SetUp() override {
    app();
    Prompter::reset();
    Prompter::setAutomatic(true);
  }
  void TearDown() override { Prompter::reset(); }

  // Starts the console and makes the router the link's display. Replies then reach whichever
  // settings dialog has registered through setRouter(); a dialog that has not registered gets
  // none.
  TData& start(Console& c) {
    TData& d = c.start();
    d.Link().setDisplay(&router_);
    return d;
  }
  // Counts the frames of one instruction that went out on the socket.
  void countSent(TData& d) {
    // Connect before the dialog is opened, because opening it already sends the first two
    // requests.
    QObject::connect(&d.Link(), &DeviceLink::frameSent, [this](const QByteArray& f) {
      // A frame too short to hold an instruction byte is not counted. The cast keeps instruction
      // codes above 127 from turning negative where char is signed.
      if (f.size() > static_cast<qsizetype>(kFrame97InstOffset))
        sent_[static_cast<std::uint8_t>(f[kFrame97InstOffset])]++;
    });
  }
  // A command stays queued while the amplifier does not answer, so an empty queue tells a test
  // that its exchange is finished. Returns false when the wait runs out.
  bool queueEmpties(TData& d) {
    return waitFor([&] { return d.Link().queue().empty(); });
  }

  // A fixture member, so it outlives the forms and consoles that are local to the tests and hold a
  // pointer to it.
  NstReplyRouter router_;
  // Keyed by instruction byte. Reading an instruction that never went out yields 0, so tests can
  // compare with 0 directly.
  std::map<std::uint8_t, int> sent_;
};

// Checks the look of the dialog only, so no simulator is started and nothing here waits for a
// reply.
TEST_F(Dialogs, SettingsDialogPagesCaptionsAndControls) {
  Console c(QStringLiteral("IPZesE=127.0.0.1\r\nPortZesE=1\r\n"));
  TData& d = start(c);
  // With full rights all eight tabs are visible; without the Profil right the users tab would be
  // hidden.
  d.NastavVseUzivPrava();
  TNstForm f(d);
  f.open();
  EXPECT_EQ(f.windowTitle(), QStringLiteral("Nastavení"));
  auto* tabs = child<QTabWidget>(f, QStringLiteral("PageControl"));
  ASSERT_NE(tabs, nullptr);
  const QStringList pages = {"Připojení", "Ovládání",  "Vstupy", "Výstupy",
                             "Skupiny",   "Uživatelé", "Rádio",  "Plánovač"};
  ASSERT_EQ(tabs->count(), pages.size());
  for (int i = 0; i < tabs->count(); ++i) {
    EXPECT_EQ(tabs->tabText(i), pages[i]);
    EXPECT_TRUE(tabs->isTabVisible(i));
    // Every tab whole inside the tab bar at the default size.
    EXPECT_TRUE(tabs->tabBar()->rect().contains(tabs->tabBar()->tabRect(i))) << i;
  }
  // The bar fits the dialog's width, so it needs no scroll buttons.
  EXPECT_LE(tabs->tabBar()->sizeHint().width(), tabs->width());

  // Captions are compared letter for letter as the dialog shows them, so a caption changed in the
  // form has to be changed here too.
  const std::pair<const char*, const char*> boxes[] = {
      {"DBChb", "Použivat pro uložení konfigurace databázi firerbird (centrální správa uživatelů)"},
      {"SysTrayChb", "Minimalizovat do sytémové lišty"},
      {"MinimizeChb", "Při stisku zavíracího tlačítla minimalizovat na systémovou lištu"},
      {"LoginChb", "Po spuštění se dotázat na heslo"},
      {"Vstup1En", "Povolen"},
      {"Vystup16En", "Povolen"},
      {"Stereo9", "Stereo"},
      {"PlanovacChb", "Plánovač v provozu"},
  };
  for (const auto& [name, caption] : boxes) {
    auto* b = child<QCheckBox>(f, QString::fromLatin1(name));
    if (b) {
      EXPECT_EQ(b->text(), QString::fromUtf8(caption)) << name;
    }
  }
  for (const char* name :
       {"DBIPE", "DBPortE", "DBLoginE", "DBHesloE", "DBCestaE", "IPZesE", "PortZesE", "HesloZesE",
        "ProdlevaE", "Vstup10Nzv", "Vystup16Nzv", "Frekvence1", "RadioJmeno9"}) {
    // The result is dropped because the lookup itself is the check that the control exists under
    // this name.
    child<QLineEdit>(f, QString::fromLatin1(name));
  }
  EXPECT_EQ(child<QLineEdit>(f, "DBHesloE")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(child<QLineEdit>(f, "HesloZesE")->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(child<QLineEdit>(f, "HesloZesE")->isEnabled());
  EXPECT_EQ(child<QLineEdit>(f, "Vstup1Nzv")->maxLength(), 30);
  EXPECT_EQ(child<QGroupBox>(f, "VstupyRG")->title(), QStringLiteral("Vstupy"));
  EXPECT_EQ(child<QRadioButton>(f, "VstupyRG8")->text(), QStringLiteral("8 vstupů"));
  EXPECT_EQ(child<QRadioButton>(f, "VstupyRG16")->text(), QStringLiteral("16 vstupů"));
  // The group box and the button group share the object name "VstupyRG"; the type given to
  // findChild tells them apart.
  auto* volba = f.findChild<QButtonGroup*>("VstupyRG");
  ASSERT_NE(volba, nullptr);
  // The button ids are the values stored under the INI key VstupyRG: 0 for 8 and 1 for 16. The INI
  // text here has no such key, so 0 is also the default.
  EXPECT_EQ(volba->checkedId(), 0);
  EXPECT_EQ(volba->button(1)->text(), QStringLiteral("16 vstupů"));
  // Source rows as the amplifier names them.
  QStringList rows;
  // The row labels are found by their text, so all labels of the page are collected first.
  for (QLabel* l : child<QWidget>(f, "VstupyTS")->findChildren<QLabel*>()) rows << l->text();
  for (const char* r : {"Vstup 1:", "Vstup 7:", "Mikrofon:", "Rádio L:", "Rádio R:"}) {
    EXPECT_TRUE(rows.contains(QString::fromUtf8(r))) << r;
  }
  auto* grid = child<QTableWidget>(f, "PlanovacGrid");
  EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), QStringLiteral("Zapnuto Od"));
  EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), QStringLiteral("Zapnuto Do"));
  // Rows run from Monday at 0 to Sunday at 6, with the start time in column 0 and the end time in
  // column 1. Tests below address cells by these indexes.
  EXPECT_EQ(grid->verticalHeaderItem(0)->text(), QStringLiteral("Pondělí"));
  EXPECT_EQ(grid->verticalHeaderItem(6)->text(), QStringLiteral("Neděle"));
  auto* users = child<QTableWidget>(f, "UzivateleGrid");
  QStringList cols;
  for (int i = 0; i < users->columnCount(); ++i) cols << users->horizontalHeaderItem(i)->text();
  EXPECT_EQ(cols, QStringList({"ID", "Jméno", "Heslo", "Administrátor"}));
  EXPECT_EQ(child<QPushButton>(f, "OKBtn")->text(), QStringLiteral("&OK"));
  EXPECT_EQ(child<QPushButton>(f, "StornoBtn")->text(), QStringLiteral("&Stormo"));
  f.reject();
}

// Follows values both ways: from the simulator into the pages, then from edited pages to the
// simulator and back. The simulator's own final state is checked at the end, so the test does not
// depend on the dialog's display alone.
TEST_F(Dialogs, OpeningAsksTheAmplifierAndStoresMemoriesAndScheduler) {
  Sim sim;
  ASSERT_NE(sim.port(), 0);
  Console c(simIni(sim));
  TData& d = start(c);
  countSent(d);
  TNstForm f(d);
  // Must come before open(), or the replies to the opening requests would find no dialog to fill.
  f.setRouter(&router_);
  f.open();
  // The two requests go out and their replies fill the radio and scheduler pages.
  ASSERT_TRUE(waitFor([&] { return text(f, "Frekvence9") == QLatin1String("107.2"); }));
  auto* grid = child<QTableWidget>(f, "PlanovacGrid");
  // This is the last cell, the end time of Sunday. Radio and scheduler pages are filled by
  // separate replies, so each needs its own wait.
  ASSERT_TRUE(waitFor([&] { return grid->item(6, 1)->text() == QLatin1String("22:00"); }));
  EXPECT_EQ(text(f, "Frekvence3"), "91.3");
  EXPECT_TRUE(child<QCheckBox>(f, "Stereo1")->isChecked());
  EXPECT_FALSE(child<QCheckBox>(f, "Stereo2")->isChecked());
  EXPECT_EQ(grid->item(0, 0)->text(), "7:00");
  EXPECT_FALSE(child<QCheckBox>(f, "PlanovacChb")->isChecked());
  // Opening sends each request exactly once; a second one would mean the pages are loaded twice.
  EXPECT_EQ(sent_[InstGetRadioMemories], 1);
  EXPECT_EQ(sent_[InstGetScheduler], 1);

  type(f, "Frekvence3", "104.8");
  child<QCheckBox>(f, "Stereo3")->setChecked(true);
  click(f, "UlozPametiBtn");
  // Deliberately not a multiple of ten minutes, for the read-back below.
  grid->item(0, 0)->setText("7:45");
  child<QCheckBox>(f, "PlanovacChb")->setChecked(true);
  click(f, "UlozPlanovacBtn");
  // Waits until both store commands are through, so that the counts are final and the read-back
  // requests do not mix with them.
  ASSERT_TRUE(queueEmpties(d));
  EXPECT_EQ(sent_[InstStoreRadioMemories], 1);
  EXPECT_EQ(sent_[InstStoreScheduler], 1);
  EXPECT_TRUE(Prompter::asked().isEmpty());

  // Reading back shows what the amplifier stored.
  click(f, "NactiPametiBtn");
  click(f, "NactiPlanovacBtn");
  ASSERT_TRUE(queueEmpties(d));
  EXPECT_EQ(text(f, "Frekvence3"), "104.8");
  // 7:45 was typed and 7:40 comes back: the five odd minutes are dropped on the way to the
  // amplifier. The simulator's state below holds the same 7:40.
  EXPECT_EQ(grid->item(0, 0)->text(), "7:40");
  f.reject();

  // Stopping the simulator returns its state as text lines. Memory 2 was not edited and must come
  // through the store unchanged; day 1 is Monday, row 0 of the grid.
  const QStringList state = sim.stop();
  EXPECT_TRUE(state.contains("memory 3 104.8 stereo")) << state.join('\n').toStdString();
  EXPECT_TRUE(state.contains("memory 2 89.15 mono"));
  EXPECT_TRUE(state.contains("scheduler running"));
  EXPECT_TRUE(state.contains("day 1 7:40 22:00"));
}

// A value that cannot be read stops the whole store command, and the message names the place and
// the text as typed. The dialog stays open so the input can be corrected.
TEST_F(Dialogs, UnreadableCellIsNamedAndNothingIsSent) {
  Sim sim;
  Console c(simIni(sim));
  TData& d = start(c);
  countSent(d);
  TNstForm f(d);
  f.setRouter(&router_);
  f.open();
  auto* grid = child<QTableWidget>(f, "PlanovacGrid");
  ASSERT_TRUE(waitFor([&] { return grid->item(6, 1)->text() == QLatin1String("22:00"); }));
  // Both replies must be in before anything is typed, otherwise a late one would overwrite the bad
  // values and the test would store good ones.
  ASSERT_TRUE(waitFor([&] { return !text(f, "Frekvence9").isEmpty(); }));
  ASSERT_TRUE(queueEmpties(d));

  // A decimal comma where the dialog expects a point, as in 104.8; further down, the time has a
  // point where a colon belongs.
  type(f, "Frekvence5", "97,5");
  click(f, "UlozPametiBtn");
  grid->item(3, 1)->setText("22.00");
  click(f, "UlozPlanovacBtn");

  // One message for each of the two store buttons, in the order they were clicked.
  ASSERT_EQ(Prompter::asked().size(), 2);
  const Prompter::Prompt memory = Prompter::asked()[0];
  EXPECT_EQ(memory.kind, Prompter::Kind::Error);
  EXPECT_EQ(memory.caption, QStringLiteral("Nastavení"));
  EXPECT_TRUE(memory.text.contains(QStringLiteral("paměti 5 „97,5“"))) << memory.text.toStdString();
  const Prompter::Prompt time = Prompter::asked()[1];
  EXPECT_TRUE(time.text.contains(QStringLiteral("„22.00“"))) << time.text.toStdString();
  EXPECT_TRUE(time.text.contains(QStringLiteral("Zapnuto Do")));
  // Row 3 counted from Monday at 0 is Thursday; the simulator counts from 1 and calls the same day
  // 4.
  EXPECT_TRUE(time.text.contains(QStringLiteral("Čtvrtek")));
  // Nothing went out, the dialog is still open with the values as typed.
  EXPECT_TRUE(d.Link().queue().empty());
  EXPECT_EQ(sent_[InstStoreRadioMemories], 0);
  EXPECT_EQ(sent_[InstStoreScheduler], 0);
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(text(f, "Frekvence5"), "97,5");
  EXPECT_EQ(grid->item(3, 1)->text(), "22.00");
  // The failed store moves the current cell to the one it could not read.
  EXPECT_EQ(grid->currentRow(), 3);
  EXPECT_EQ(grid->currentColumn(), 1);
  f.reject();
  const QStringList state = sim.stop();
  EXPECT_TRUE(state.contains("day 4 7:00 22:00"));
  // The simulator still has its own frequency for memory 5, which confirms that the typed text did
  // not reach it even in part.
  EXPECT_TRUE(state.contains("memory 5 97.6 stereo")) << state.join('\n').toStdString();
}

TEST_F(Dialogs, WithoutAnAmplifierThePagesKeepTheirContents) {
  Sim sim;
  Console c(simIni(sim));
  TData& d = start(c);
  TNstForm f(d);
  f.setRouter(&router_);
  f.open();
  ASSERT_TRUE(waitFor([&] { return text(f, "Frekvence9") == QLatin1String("107.2"); }));
  ASSERT_TRUE(queueEmpties(d));
  // The form object is kept and opened again below, since the point is what its pages hold from
  // the first opening.
  f.reject();
  sim.stop();

  // Opened again with the amplifier gone: both requests are queued, nothing answers, and the
  // pages still show what they showed.
  f.open();
  // With nobody to answer, the requests stay queued, the radio memories ahead of the scheduler.
  ASSERT_EQ(d.Link().queue().size(), 2u);
  EXPECT_EQ(d.Link().queue().at(0).Prikaz, InstGetRadioMemories);
  EXPECT_EQ(d.Link().queue().at(1).Prikaz, InstGetScheduler);
  // Leaves time for a failed request to do harm: the pages must not be cleared when no answer
  // comes.
  QTest::qWait(1500);
  EXPECT_EQ(text(f, "Frekvence9"), "107.2");
  EXPECT_EQ(child<QTableWidget>(f, "PlanovacGrid")->item(0, 1)->text(), "22:00");
  f.reject();
}

// The replies are delayed by 400 ms so that the dialog can be closed while both are still on their
// way.
TEST_F(Dialogs, RepliesAfterTheDialogClosedAreIgnored) {
  Sim sim({"--reply-delay", "400"});
  Console c(simIni(sim));
  TData& d = start(c);
  // Listens on the link itself, below the router, so it sees replies that no dialog receives.
  QSignalSpy received(&d.Link(), &DeviceLink::frameReceived);
  TNstForm f(d);
  f.setRouter(&router_);
  f.open();
  f.reject();
  // Closing takes the dialog out of the router, so a late reply has no form to write into.
  EXPECT_EQ(router_.nstForm(), nullptr);
  // Without this wait the empty fields below would prove nothing, as the replies might simply not
  // have arrived yet.
  ASSERT_TRUE(waitFor([&] { return received.count() >= 2; }));
  EXPECT_EQ(text(f, "Frekvence1"), QString());
  EXPECT_EQ(child<QTableWidget>(f, "PlanovacGrid")->item(0, 0)->text(), QString());
}

// Choosing 8 disables the rows above 8 but does not drop them: their names and flags are still
// written on OK, so going back to 16 loses nothing.
TEST_F(Dialogs, EightOutputsDisablesRows9To16ButWritesThem) {
  Console c(QStringLiteral("VstupyRG=1\r\nVystup9En=1\r\nVystup9Nzv=Hala\r\n"));
  TData& d = start(c);
  TNstForm f(d);
  f.open();
  EXPECT_TRUE(child<QCheckBox>(f, "Vystup12En")->isEnabled());
  click(f, "VstupyRG8");
  // Records that the set of usable rows has changed since it was last saved.
  EXPECT_TRUE(f.model().ZmenaPovolenychPrvku);
  for (int n = 9; n <= 16; ++n)
    EXPECT_FALSE(child<QCheckBox>(f, QStringLiteral("Vystup%1En").arg(n))->isEnabled());
  EXPECT_TRUE(child<QCheckBox>(f, "Vystup8En")->isEnabled());
  // The name edit follows its own box.
  EXPECT_TRUE(child<QLineEdit>(f, "Vystup9Nzv")->isEnabled());
  // Output 10 has no enable key in the INI text and output 1 neither, so their name edits start
  // disabled, whereas output 9 was in use.
  EXPECT_FALSE(child<QLineEdit>(f, "Vystup10Nzv")->isEnabled());
  EXPECT_FALSE(child<QLineEdit>(f, "Vystup1Nzv")->isEnabled());
  click(f, "Vystup1En");
  EXPECT_TRUE(child<QLineEdit>(f, "Vystup1Nzv")->isEnabled());
  type(f, "Vystup1Nzv", "Kancelář");
  child<QLineEdit>(f, "Vystup9Nzv")->setText("Hala B");
  // The database fields follow the switch.
  EXPECT_FALSE(child<QLineEdit>(f, "DBIPE")->isEnabled());

  click(f, "OKBtn");
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(f.result(), QDialog::Accepted);
  // The default of -1 tells a missing key from a stored 0.
  EXPECT_EQ(d.Reg().ReadInteger("VstupyRG", -1), 0);
  EXPECT_EQ(d.Reg().ReadString("Vystup9Nzv", ""), "Hala B");
  EXPECT_TRUE(d.Reg().ReadBool("Vystup9En", false));
  EXPECT_TRUE(d.Reg().ReadBool("Vystup1En", false));
  EXPECT_EQ(d.Reg().ReadString("Vystup1Nzv", ""), QStringLiteral("Kancelář"));
  // Untouched rows are written too, with their default name.
  EXPECT_EQ(d.Reg().ReadString("Vystup16Nzv", ""), QStringLiteral("Výstup 16"));
}

// Switching the database on warns at once, but whether it can be used is decided on OK. If the
// connection data are missing, the dialog reports it, turns database use off and still saves and
// closes.
TEST_F(Dialogs, DatabaseSwitchWarnsAndOkCancelsAnUnusableDatabase) {
  Console c(QStringLiteral("ProdlevaE=800\r\n"));
  TData& d = start(c);
  TNstForm f(d);
  f.open();
  click(f, "DBChb");
  ASSERT_EQ(Prompter::asked().size(), 1);
  EXPECT_EQ(Prompter::asked()[0].kind, Prompter::Kind::Warning);
  EXPECT_EQ(Prompter::asked()[0].caption, QStringLiteral("Nastavení"));
  EXPECT_TRUE(Prompter::asked()[0].text.startsWith(QStringLiteral("Při nastavení použití databáze")));
  EXPECT_TRUE(child<QLineEdit>(f, "DBIPE")->isEnabled());
  // Only the address is filled in; the path, name and password stay empty.
  type(f, "DBIPE", "127.0.0.1");
  type(f, "ProdlevaE", "300");
  click(f, "OKBtn");
  ASSERT_EQ(Prompter::asked().size(), 2);
  EXPECT_EQ(Prompter::asked()[1].caption, QStringLiteral("Nastavení databáze"));
  EXPECT_EQ(Prompter::asked()[1].text,
            QStringLiteral("Nejsou zadány údaje pro připojení k databázi, ruším užívání databáze."));
  EXPECT_FALSE(f.isVisible());
  EXPECT_FALSE(d.UseDB);
  // The default is true, so reading false means the key was written and not merely absent.
  EXPECT_FALSE(d.Reg().ReadBool("DBChb", true));
  // What was typed for the database is kept for a later attempt even though its use was cancelled.
  EXPECT_EQ(d.Reg().ReadString("DBIPE", ""), "127.0.0.1");
  EXPECT_EQ(d.Reg().ReadString("ProdlevaE", ""), "300");
  // Database use is off, so the shared keys went to the INI file.
  EXPECT_TRUE(d.Reg().ValueExists("Vstup1Nzv"));
}

TEST_F(Dialogs, StornoWritesNothing) {
  Console c(QStringLiteral("ProdlevaE=800\r\n"));
  TData& d = start(c);
  TNstForm f(d);
  f.open();
  type(f, "ProdlevaE", "5");
  click(f, "Vstup2En");
  click(f, "StornoBtn");
  EXPECT_EQ(f.result(), QDialog::Rejected);
  EXPECT_EQ(d.Reg().ReadString("ProdlevaE", ""), "800");
  // Vstup2En was not in the INI text, so its absence shows that Storno created no key for the
  // ticked box.
  EXPECT_FALSE(d.Reg().ValueExists("Vstup2En"));
}

// Tab 5 is the users page. One form is opened twice with different rights, so the visibility has
// to be set at each opening and not just in the constructor.
TEST_F(Dialogs, UsersPageFollowsTheProfilRight) {
  Console c;
  TData& d = start(c);
  TNstForm f(d);
  auto* tabs = child<QTabWidget>(f, "PageControl");
  d.UzivPrava.Profil = 0;
  f.open();
  EXPECT_FALSE(tabs->isTabVisible(5));
  f.reject();
  d.UzivPrava.Profil = 1;
  f.open();
  EXPECT_TRUE(tabs->isTabVisible(5));
  f.reject();
}

// Fills the user editor: name, password, and the boxes named.
void fillUser(TNstEditUziv& e, const QString& jmeno, const QString& heslo, const QStringList& boxes) {
  type(e, "JmenoE", jmeno);
  type(e, "HesloE", heslo);
  for (const QString& b : boxes) click(e, b);
}

// Takes a user through the whole path: boxes in the editor, row in the grid, keys in the INI file,
// then the login dialog reading them back.
TEST_F(Dialogs, UserSavedInTheEditorLogsInWithItsPassword) {
  Console c(QStringLiteral("Vstup1En=1\r\nVstup1Nzv=CD\r\nVystup2En=1\r\nVystup2Nzv=Sál\r\n"));
  TData& d = start(c);
  d.NastavVseUzivPrava();
  TNstForm f(d);
  f.open();
  TNstEditUziv* e = f.editorUzivatelu();
  ASSERT_NE(e, nullptr);
  click(f, "NovyUzivatelBtn");
  ASSERT_TRUE(e->isVisible());
  EXPECT_EQ(e->windowTitle(), QStringLiteral("Editace uživatelů"));
  // Names and in-use state of sources and outputs on the boxes.
  EXPECT_EQ(child<QCheckBox>(*e, "Konfigurace1")->text(), "CD");
  // Only source 1 and output 2 are in use here, so the boxes of the others cannot be ticked.
  EXPECT_TRUE(child<QCheckBox>(*e, "Konfigurace1")->isEnabled());
  EXPECT_FALSE(child<QCheckBox>(*e, "Konfigurace2")->isEnabled());
  EXPECT_EQ(child<QCheckBox>(*e, "HlasitostVystupu2")->text(), QStringLiteral("Sál"));
  EXPECT_FALSE(child<QCheckBox>(*e, "HlasitostVystupu1")->isEnabled());
  for (const auto& [name, caption] :
       std::vector<std::pair<const char*, const char*>>{{"KonfiguraceGB", "Konfigurace vstupů"},
                                                        {"PovoleneVstupyGB", "Povolené vstupy"},
                                                        {"PrepinaniGB", "Přepínání vstupů na výstupy"},
                                                        {"HlasitostVystupuGB", "Hlasitost výstupů"}}) {
    EXPECT_EQ(child<QGroupBox>(*e, QString::fromLatin1(name))->title(), QString::fromUtf8(caption));
  }

  // The boxes ticked here decide the rights strings checked below, so change both together.
  fillUser(*e, QStringLiteral("Jana Nováková"), QStringLiteral("Žluť1"),
           {"Konfigurace1", "PovoleneVstupy11", "HlasitostVystupu2", "AdministraceChb", "ProfilChb"});
  click(*e, "OKBtn");
  EXPECT_FALSE(e->isVisible());

  auto* grid = child<QTableWidget>(f, "UzivateleGrid");
  ASSERT_EQ(grid->rowCount(), 1);
  EXPECT_EQ(grid->item(0, 1)->text(), QStringLiteral("Jana Nováková"));
  EXPECT_EQ(grid->item(0, 2)->text(), QStringLiteral("*****"));
  EXPECT_EQ(grid->item(0, 3)->text(), QStringLiteral("Ano"));
  // The INI keys carry the identifier, so it is taken from the grid and not assumed.
  const int id = grid->item(0, 0)->text().toInt();
  // Stored only through the cipher.
  const QString stored = d.Reg().ReadString(QStringLiteral("Uziv_%1_Heslo").arg(id), "");
  EXPECT_FALSE(stored.isEmpty());
  EXPECT_FALSE(stored.contains(QStringLiteral("Žluť1")));
  // A ticked box writes the letter of its position: box 1 puts A in position 1, box 11 puts K in
  // position 11, and the other places hold '0'. The result is 10 + 1 + 16 = 27 characters.
  EXPECT_EQ(d.Reg().ReadString(QStringLiteral("Uziv_%1_Vstupy").arg(id), ""),
            QStringLiteral("A").leftJustified(10, '0') + "K" + QString(16, '0'));
  EXPECT_EQ(d.Reg().ReadString(QStringLiteral("Uziv_%1_Vystupy").arg(id), ""),
            QStringLiteral("0B").leftJustified(27, '0'));
  f.reject();

  // One login attempt with its expected outcome. The password is compared without regard to letter
  // case but with its accents, while the name has to match exactly.
  struct Case {
    const char* jmeno;
    const char* heslo;
    bool ok;
  };
  const Case cases[] = {
      {"Jana Nováková", "Žluť1", true},
      {"Jana Nováková", "žluť1", true},  // password letter case ignored
      {"Jana Nováková", "Zlut1", false},
      {"Jana Nováková", "", false},
      {"jana nováková", "Žluť1", false},  // the lookup is exact
      {"", "", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.jmeno + std::string(" / ") + k.heslo);
    // Empty parameters keep the dialog waiting for typed input.
    TLoginForm login(d, {}, {});
    login.open();
    type(login, "JmenoE", QString::fromUtf8(k.jmeno));
    type(login, "HesloE", QString::fromUtf8(k.heslo));
    click(login, "OKBtn");
    EXPECT_FALSE(login.isVisible());
    EXPECT_EQ(login.SpatneHeslo(), !k.ok);
    // The user was given Administrace, so 1 shows that the stored rights were loaded. The failing
    // cases follow successful ones, so 0 also shows that no rights are left from the login before.
    EXPECT_EQ(d.UzivPrava.Administrace, k.ok ? 1 : 0);
  }
}

// New, copy, edit, cancel and delete in one run. Later steps use the identifiers given by earlier
// ones: the new user is 1 and its copy 2.
TEST_F(Dialogs, UserEditorModesAndTheirCommands) {
  Console c(QStringLiteral("Vstup1En=1\r\nVystup1En=1\r\n"));
  TData& d = start(c);
  d.NastavVseUzivPrava();
  TNstForm f(d);
  f.open();
  TNstEditUziv* e = f.editorUzivatelu();
  auto* grid = child<QTableWidget>(f, "UzivateleGrid");

  click(f, "NovyUzivatelBtn");
  fillUser(*e, "Petr", "heslo", {});
  click(*e, "VybratVseBtn");
  // Every enabled box, none of the disabled ones.
  EXPECT_TRUE(child<QCheckBox>(*e, "Konfigurace1")->isChecked());
  EXPECT_FALSE(child<QCheckBox>(*e, "Konfigurace2")->isChecked());
  EXPECT_TRUE(child<QCheckBox>(*e, "UlozeniChb")->isChecked());
  click(*e, "OKBtn");
  ASSERT_EQ(grid->rowCount(), 1);

  // Copy: a new identifier with the same name, password and rights.
  grid->setCurrentCell(0, 0);
  auto* menu = child<QMenu>(f, "UzivateleMenu");
  QStringList items;
  for (QAction* a : menu->actions()) items << a->text();
  EXPECT_EQ(items, QStringList({"&Nový...", "&Upravit...", "&Kopírovat...", "&Smazat"}));
  // Index 2 is the copy command, according to the order of items checked just above. It acts on
  // the current row, which is why a cell is selected first.
  menu->actions()[2]->trigger();
  ASSERT_TRUE(e->isVisible());
  EXPECT_EQ(text(*e, "JmenoE"), "Petr");
  // The editor loads the password in readable form, so that saving the copy stores the same one
  // under the new identifier.
  EXPECT_EQ(text(*e, "HesloE"), "heslo");
  click(*e, "OKBtn");
  ASSERT_EQ(grid->rowCount(), 2);
  EXPECT_NE(grid->item(0, 0)->text(), grid->item(1, 0)->text());
  // The counter holds the highest identifier handed out; the first user took 1 and the copy 2.
  EXPECT_EQ(d.Reg().ReadInteger("MaxIDUziv", 0), 2);

  // Edit keeps the identifier; "Vymazat vše" clears every box.
  grid->setCurrentCell(1, 0);
  click(f, "UpravitUzivateleBtn");
  ASSERT_TRUE(e->isVisible());
  // The rights chosen with "VybratVseBtn" came along with the copy.
  EXPECT_TRUE(child<QCheckBox>(*e, "AdministraceChb")->isChecked());
  click(*e, "VymazatVseBtn");
  type(*e, "JmenoE", "Pavel");
  click(*e, "OKBtn");
  EXPECT_EQ(d.Reg().ReadString("Uziv_2_Jmeno", ""), "Pavel");
  EXPECT_EQ(d.Reg().ReadInteger("Uziv_2_Administrace", 1), 0);
  EXPECT_EQ(d.Reg().ReadString("Uziv_2_Vstupy", ""), QString(27, '0'));

  // Storno saves nothing; delete removes without a question.
  click(f, "NovyUzivatelBtn");
  fillUser(*e, "Nikdo", "x", {});
  click(*e, "StornoBtn");
  EXPECT_EQ(grid->rowCount(), 2);
  grid->setCurrentCell(0, 0);
  const QString deleted = grid->item(0, 0)->text();
  click(f, "SmazatUzivateleBtn");
  EXPECT_EQ(grid->rowCount(), 1);
  // The default is "x", so the empty result means the name was blanked and the key still exists.
  EXPECT_EQ(d.Reg().ReadString(QStringLiteral("Uziv_%1_Jmeno").arg(deleted), "x"), "");
  EXPECT_TRUE(Prompter::asked().isEmpty());
  f.reject();
}

// The editors take names and enabled boxes from the saved settings, so unsaved changes to the
// enable flags bring up a question before an editor opens.
TEST_F(Dialogs, ChangedEnableFlagsAreOfferedForSavingBeforeAnEditor) {
  Console c;
  TData& d = start(c);
  d.NastavVseUzivPrava();
  TNstForm f(d);
  f.open();
  click(f, "Vystup3En");
  type(f, "Vystup3Nzv", "Zahrada");
  // Queued before the click, because the question is asked and answered inside it.
  Prompter::setNextAnswer(Prompter::Answer::Yes);
  click(f, "NovaSkupinaBtn");
  ASSERT_EQ(Prompter::asked().size(), 1);
  EXPECT_EQ(Prompter::asked()[0].kind, Prompter::Kind::Question);
  EXPECT_EQ(Prompter::asked()[0].caption, QStringLiteral("Nastavení"));
  EXPECT_EQ(Prompter::asked()[0].text, QStringLiteral("Přejete si uložit změněná nastavení ?"));
  // The save took place before the editor was opened, which is why the new name appears on its
  // box.
  EXPECT_TRUE(d.Reg().ReadBool("Vystup3En", false));
  TSkupinyEdit* g = f.editorSkupin();
  ASSERT_TRUE(g->isVisible());
  EXPECT_EQ(child<QCheckBox>(*g, "Vystup3")->text(), "Zahrada");
  EXPECT_TRUE(child<QCheckBox>(*g, "Vystup3")->isEnabled());
  click(*g, "StornoBtn");

  // Saved: no question the next time. Changed again and answered No: nothing written.
  click(f, "NovaSkupinaBtn");
  EXPECT_EQ(Prompter::asked().size(), 1);
  click(*g, "StornoBtn");
  click(f, "Vystup4En");
  click(f, "NovyUzivatelBtn");
  // No answer was queued this time, so the automatic fallback, No, applies.
  EXPECT_EQ(Prompter::asked().size(), 2);
  EXPECT_FALSE(d.Reg().ReadBool("Vystup4En", false));
  // Output 4 is ticked in the dialog but not saved, so the editor still treats it as not in use.
  EXPECT_FALSE(child<QCheckBox>(*f.editorUzivatelu(), "Prepinani4")->isEnabled());
  f.reject();
}

// Four entries, three about output 3 and one about no output at all, are enough to tell the two
// filters apart.
TEST_F(Dialogs, HistorieListsFiltersAndExports) {
  Console c(QStringLiteral("Vystup3En=1\r\n"));
  TData& d = start(c);
  for (const char* user : {"Jana", "Petr", "Jana"}) {
    // Entries are recorded under the user logged in at that moment, so changing the name gives
    // Jana two volume entries and Petr one.
    d.UzivPrava.Jmeno = QString::fromUtf8(user);
    d.ZapisHistorie(QStringLiteral("hlasitost výstupu 3"), QStringLiteral("útlum 40"), QStringLiteral("útlum 50"));
  }
  d.ZapisHistorie(QStringLiteral("uložení nastavení"), QString(), QStringLiteral("soubor INI"));
  THistorieForm h(d);
  h.nacti();
  h.show();
  EXPECT_EQ(h.windowTitle(), QStringLiteral("Historie"));
  auto* grid = child<QTableWidget>(h, "HistorieGrid");
  EXPECT_EQ(grid->rowCount(), 4);
  EXPECT_EQ(grid->horizontalHeaderItem(3)->text(), QStringLiteral("Změna"));
  EXPECT_EQ(grid->item(0, 3)->text(), QStringLiteral("uložení nastavení"));  // newest first
  auto* users = child<QComboBox>(h, "UzivatelCB");
  EXPECT_EQ(users->count(), 3);  // "Všichni", Jana, Petr
  users->setCurrentIndex(users->findText(QStringLiteral("Petr")));
  EXPECT_EQ(grid->rowCount(), 1);
  // The user filter is cleared first; filters combine, and with Petr still chosen output 3 would
  // show one row instead of three.
  users->setCurrentIndex(0);
  auto* outputs = child<QComboBox>(h, "VystupCB");
  outputs->setCurrentIndex(outputs->findText(QStringLiteral("3")));
  EXPECT_EQ(grid->rowCount(), 3);
  test::shot(h, QStringLiteral("historie"));
  // The export takes the filtered rows: all four entries with a header would make five lines.
  EXPECT_EQ(test::exportedCsv(h).size(), 4);  // header and three rows
  QTemporaryDir dir;
  // The directory does not exist, so the export returns false and tells the user, instead of
  // failing silently.
  EXPECT_FALSE(h.exportuj(dir.filePath(QStringLiteral("no/such/dir/h.csv"))));
  ASSERT_FALSE(Prompter::asked().isEmpty());
  EXPECT_EQ(Prompter::asked().last().caption, QStringLiteral("Historie"));
}

// Outputs 2, 5 and 7 are in use, so only their boxes can be ticked. The first group gets number 1
// and the empty one number 2.
TEST_F(Dialogs, GroupsEditedInTheDialog) {
  Console c(QStringLiteral("Vystup2En=1\r\nVystup5En=1\r\nVystup7En=1\r\n"));
  TData& d = start(c);
  TNstForm f(d);
  f.open();
  TSkupinyEdit* g = f.editorSkupin();
  auto* grid = child<QTableWidget>(f, "SkupinyGrid");
  click(f, "NovaSkupinaBtn");
  ASSERT_TRUE(g->isVisible());
  EXPECT_EQ(g->windowTitle(), QStringLiteral("Editace skupin"));
  EXPECT_EQ(child<QGroupBox>(*g, "SkupinyVystupuGB")->title(), QStringLiteral("Skupiny výstupů"));
  EXPECT_FALSE(child<QCheckBox>(*g, "Vystup1")->isEnabled());
  click(*g, "Vystup2");
  click(*g, "Vystup5");
  click(*g, "OKBtn");
  ASSERT_EQ(grid->rowCount(), 1);
  EXPECT_EQ(grid->item(0, 0)->text(), "1");
  // Each output number is followed by two spaces, including the last.
  EXPECT_EQ(grid->item(0, 1)->text(), "2  5  ");

  click(f, "NovaSkupinaBtn");
  click(*g, "OKBtn");  // a group with no output is kept with an empty cell
  ASSERT_EQ(grid->rowCount(), 2);
  EXPECT_EQ(grid->item(1, 1)->text(), "");

  grid->setCurrentCell(0, 0);
  click(f, "UpravitSkupinuBtn");
  EXPECT_TRUE(child<QCheckBox>(*g, "Vystup5")->isChecked());
  // A second click unticks output 5, so group 1 changes from 2 and 5 to 2 and 7.
  click(*g, "Vystup5");
  click(*g, "Vystup7");
  click(*g, "OKBtn");
  EXPECT_EQ(grid->item(0, 1)->text(), "2  7  ");

  // The sliders that move together follow the stored groups.
  std::array<int, 17> none{};
  none[5] = 1;  // as the window had it before the edit
  // The stored groups are laid over the assignment passed in: outputs 2 and 7 become 1, output 5
  // keeps the 1 it came with, and output 1 stays 0.
  const std::array<int, 17> groups = d.SkupinyVystupu(none);
  EXPECT_EQ(groups[2], 1);
  EXPECT_EQ(groups[7], 1);
  EXPECT_EQ(groups[5], 1);  // a former member keeps its number until the program restarts
  EXPECT_EQ(groups[1], 0);

  grid->setCurrentCell(1, 0);
  click(f, "SmazatSkupinuBtn");
  EXPECT_EQ(grid->rowCount(), 1);
  // A deleted group remains in the INI file with a count of -1. The default of 0 shows that the
  // value was really stored, and it differs from a group that merely has no outputs.
  EXPECT_EQ(d.Reg().ReadInteger("Skup_2_SkupinaPocet", 0), -1);
  f.reject();
}

// Four ways through the login dialog, each with a fresh form on the same console data, so rights
// and LastLogin pass from one block to the next.
TEST_F(Dialogs, LoginDialog) {
  Console c(QStringLiteral("LastLogin=Eva\r\n"));
  TData& d = start(c);
  TUzivPrava eva = zadnaPrava();
  eva.Jmeno = "Eva";
  eva.Heslo = "tajne";
  // A single right that serves as a marker: Radio is 1 after Eva's login and 0 when nobody is
  // logged in.
  eva.Radio = 1;
  d.UlozUzivatele(EditaceUziv::Novy, eva);

  {
    TLoginForm login(d, {}, {});
    login.open();
    EXPECT_EQ(login.windowTitle(), "Orvo");
    EXPECT_EQ(text(login, "JmenoE"), "Eva");
    EXPECT_EQ(child<QLineEdit>(login, "HesloE")->echoMode(), QLineEdit::Password);
    // LastLogin has already filled in the name, so the operator can start with the password.
    EXPECT_EQ(login.focusWidget(), child<QLineEdit>(login, "HesloE"));
    EXPECT_EQ(child<QPushButton>(login, "OKBtn")->text(), "&OK");
    EXPECT_TRUE(child<QPushButton>(login, "OKBtn")->isDefault());
    QTest::keyClicks(login.focusWidget(), "TAJNE");
    // Return works through the default button, so OK is not clicked here.
    QTest::keyClick(login.focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(login.isVisible());
    EXPECT_FALSE(login.SpatneHeslo());
    EXPECT_EQ(d.UzivPrava.Radio, 1);
  }
  {
    // Stormo (Alt+S) fails the login and stores the typed name.
    TLoginForm login(d, {}, {});
    login.open();
    // Mnemonics only work in an active window, so the key has to wait for activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&login));
    type(login, "JmenoE", "Adam");
    QTest::keyClick(login.windowHandle(), Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(waitFor([&] { return !login.isVisible(); }));  // a mnemonic clicks after a short flash
    EXPECT_TRUE(login.SpatneHeslo());
    EXPECT_EQ(d.Reg().ReadString("LastLogin", ""), "Adam");
  }
  {
    // Parameters 1 and 2 log in at once, without the operator.
    d.ZadnaPrava();
    TLoginForm login(d, "Eva", "TAJNE");
    login.open();
    // The automatic login runs after open() has returned, so the dialog is briefly visible and its
    // closing has to be waited for.
    EXPECT_TRUE(login.isVisible());
    ASSERT_TRUE(waitFor([&] { return !login.isVisible(); }));
    EXPECT_FALSE(login.SpatneHeslo());
    EXPECT_EQ(login.result(), QDialog::Accepted);
  }
  {
    // A wrong parameter password leaves the dialog for one typed attempt.
    TLoginForm login(d, "Eva", "spatne");
    login.open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&login));
    EXPECT_TRUE(login.isVisible());
    // Accepts the dialog without typing a correct password, which uses up the one attempt.
    QTest::keyClick(login.windowHandle(), Qt::Key_O, Qt::AltModifier);
    EXPECT_TRUE(waitFor([&] { return !login.isVisible(); }));
    EXPECT_TRUE(login.SpatneHeslo());
    EXPECT_EQ(d.UzivPrava.Radio, 0);
  }
}

// Works the settings dialog without the mouse: page switching, tab order and mnemonics. A control
// added to a page may change the expected lists here.
TEST_F(Dialogs, KeyboardAlone) {
  Console c;
  TData& d = start(c);
  d.NastavVseUzivPrava();
  TNstForm f(d);
  f.show();
  auto* tabs = child<QTabWidget>(f, "PageControl");
  ASSERT_EQ(f.focusWidget(), tabs->tabBar());

  // Ctrl+Tab and Ctrl+Shift+Tab switch pages, from the tabs and from inside a page.
  QTest::keyClick(f.focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(tabs->currentIndex(), 1);
  // This field is on page 1, so the shortcut is now tried from inside a page and not from the tab
  // bar.
  child<QLineEdit>(f, "ProdlevaE")->setFocus();
  QTest::keyClick(f.focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(tabs->currentIndex(), 2);
  QTest::keyClick(f.focusWidget(), Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(tabs->currentIndex(), 1);

  // Tab order: the tabs, the page's controls top to bottom, then the dialog buttons.
  tabs->setCurrentIndex(0);
  tabs->tabBar()->setFocus();
  click(f, "DBChb");  // enables the database fields
  // The focus is put back on the tabs, so the walk starts there whatever the click did to it.
  tabs->tabBar()->setFocus();
  QStringList order;
  // Twelve controls and the tab bar make 13 stops; the two further steps show that the order
  // starts again from the top. HesloZesE is disabled and therefore not among them.
  for (int i = 0; i < 15; ++i) {
    QTest::keyClick(f.focusWidget(), Qt::Key_Tab);
    order << f.focusWidget()->objectName();
  }
  EXPECT_EQ(order, QStringList({"DBChb", "DBIPE", "DBPortE", "DBLoginE", "DBHesloE", "DBCestaE", "IPZesE",
                                "PortZesE", "VstupyRG8", "VstupyRG16", "OKBtn", "StornoBtn",
                                "qt_tabwidget_tabbar", "DBChb", "DBIPE"}))
      << order.join(' ').toStdString();

  // Every page: Tab from the tabs goes to its first control; Shift+Tab from the tabs to the
  // dialog buttons.
  const char* first[] = {"DBChb",          "ProdlevaE",       "Vstup1En",   "Vystup1En",
                         "NovaSkupinaBtn", "NovyUzivatelBtn", "Frekvence1", "PlanovacGrid"};
  // The array above is indexed by page, so it must keep one entry per tab, in tab order.
  for (int i = 0; i < tabs->count(); ++i) {
    tabs->setCurrentIndex(i);
    tabs->tabBar()->setFocus();
    QTest::keyClick(f.focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(f.focusWidget()->objectName(), QString::fromLatin1(first[i])) << i;
    tabs->tabBar()->setFocus();
    QTest::keyClick(f.focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(f.focusWidget()->objectName(), QStringLiteral("StornoBtn")) << i;
  }

  // Alt+S is "&Stormo", Alt+O "&OK".
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  QTest::keyClick(f.windowHandle(), Qt::Key_S, Qt::AltModifier);
  ASSERT_TRUE(waitFor([&] { return !f.isVisible(); }));
  EXPECT_EQ(f.result(), QDialog::Rejected);
  // The same form is shown again after the cancel, so the second result must replace the first.
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  QTest::keyClick(f.windowHandle(), Qt::Key_O, Qt::AltModifier);
  ASSERT_TRUE(waitFor([&] { return !f.isVisible(); }));
  EXPECT_EQ(f.result(), QDialog::Accepted);
}

// Queued answers are used up in order, and only then does the fallback apply. Yes goes to the
// first question, No to the error message, and question C gets the fallback Yes.
TEST(PrompterAnswers, QueuedThenFallbackAndEveryPromptRecorded) {
  app();
  Prompter::reset();
  Prompter::setNextAnswer(Prompter::Answer::Yes);
  Prompter::setNextAnswer(Prompter::Answer::No);
  EXPECT_EQ(Prompter::question(nullptr, "A", "1"), Prompter::Answer::Yes);
  Prompter::error(nullptr, "B", "2");  // a message takes the next queued answer too
  // The second argument is the fallback answer; both queued answers are used up by now.
  Prompter::setAutomatic(true, Prompter::Answer::Yes);
  EXPECT_EQ(Prompter::question(nullptr, "C", "3"), Prompter::Answer::Yes);
  Prompter::warning(nullptr, "D", "4");
  Prompter::information(nullptr, "E", "5");
  // Messages are recorded along with questions, in the order they came: A, B, C, D, E.
  ASSERT_EQ(Prompter::asked().size(), 5);
  EXPECT_EQ(Prompter::asked()[1].kind, Prompter::Kind::Error);
  EXPECT_EQ(Prompter::asked()[3].kind, Prompter::Kind::Warning);
  EXPECT_EQ(Prompter::asked()[4].caption, "E");
  EXPECT_EQ(Prompter::asked()[4].text, "5");
  Prompter::reset();
  EXPECT_TRUE(Prompter::asked().isEmpty());
}

TEST_F(Dialogs, TwoConsolesShareOneIniFile) {
  Console a;
  // Opens the INI file of the first console, which therefore has to be declared before this one.
  Console b(Console::SameIni{}, a);
  TData& da = a.start();
  TData& db = b.start();
  // The same scenario that is run against a shared database, so both kinds of store are held to
  // the same behaviour.
  test::sharedStoreScenario(da, db);
}

}  // namespace
}  // namespace orvo
