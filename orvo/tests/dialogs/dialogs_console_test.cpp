// The dialogs in the console window, as the program wires them: the login at start, and what
// the settings dialog changes in the window once it has closed. Offscreen, against orvo-sim.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "orvo/console/dialogs/console_dialogs.h"
#include "orvo/console/dialogs/nst_form.h"
#include "orvo/console/console_model.h"
#include "orvo/console/orvo_form.h"
#include "orvo/console/prompter.h"
#include "orvo/link/command_set.h"
#include "orvo/link/device_link.h"
#include "orvo/tests/dialogs/dialog_test_support.h"
#include "orvo/tests/dialogs/widget_test_support.h"

namespace orvo {
namespace {

using test::app;
using test::child;
using test::Console;
using test::Sim;
using test::simIni;
using test::waitFor;

// Drives the console window and its dialogs against a simulated amplifier and checks what a login
// and a closed settings dialog change in the window. A test writes the INI file, may store a user
// through a first console_.start(), and then calls start(), which wires link, model, window and
// dialogs and runs the login. Commands travel through the link's queue and the simulator's replies
// update the model, so tests wait with idle() or waitFor() before they look at the window.
class ConsoleWithDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    Prompter::reset();
    Prompter::setAutomatic(true);
    ASSERT_NE(sim_.port(), 0);
  }
  // The dialogs were built on the window and the window on the model, so they are released in the
  // reverse order. The prompter's state is static and would carry over into the next test.
  void TearDown() override {
    dialogs_.reset();
    form_.reset();
    model_.reset();
    Prompter::reset();
  }

  // The console started as the program starts it, logged in with parameters 1 and 2.
  void start(const QString& user, const QString& password) {
    // In a test that has already stored a user this is a restart, so everything below is built on
    // the TData returned here.
    TData& d = console_.start();
    model_ = std::make_unique<ConsoleModel>(d);
    d.Link().setDisplay(model_.get());
    form_ = std::make_unique<TOrvoForm>(d, *model_);
    dialogs_ = std::make_unique<ConsoleDialogs>(d, form_.get());
    model_->setNstDisplay(dialogs_->nstDisplay());
    form_->setLoginHandler([this](const QString& p1, const QString& p2) { return dialogs_->login(p1, p2); });
    // The settings dialog does not block: trigger() returns while it is open, and the window's
    // refresh is passed along to run after it closes.
    QObject::connect(child<QAction>(*form_, "moznosti"), &QAction::triggered, form_.get(),
                     [this] { dialogs_->nastaveni([this] { form_->PoZavreniNastaveni(); }); });
    // Handler and parameters must be in place before FormShow(), because tests read loginFailed()
    // as soon as start() returns.
    form_->setLoginParams(user, password);
    form_->show();
    form_->FormShow();
    ASSERT_TRUE(idle());  // the replies of the start-up are in
  }
  bool idle() {
    return waitFor([this] { return console_.data().Link().queue().empty(); });
  }
  void powerOn() {
    child<QAction>(*form_, "zapnutyZesilovac")->trigger();
    ASSERT_TRUE(waitFor([this] { return model_->ZapnutyZesilovac(); }));
    ASSERT_TRUE(idle());
  }
  // Outputs count from 1 but the slider names from 0, so slider(2) finds "vystupSlider1".
  QSlider* slider(int output) {
    return child<QSlider>(*form_, QStringLiteral("vystupSlider%1").arg(output - 1));
  }

  // Declared first, so it is destroyed last and outlives the console connected to it.
  Sim sim_;
  Console console_;
  std::unique_ptr<ConsoleModel> model_;
  std::unique_ptr<TOrvoForm> form_;
  std::unique_ptr<ConsoleDialogs> dialogs_;
};

// INI lines that put 10 sources and 16 outputs in use. VstupyRG=1 selects 16, since 0 would
// disable rows 9 to 16 in the settings dialog; LoginChb=1 asks for the password at start.
QString allInUse() {
  QString t;
  for (int s = 1; s <= 10; ++s) t += QStringLiteral("Vstup%1En=1\r\n").arg(s);
  for (int n = 1; n <= 16; ++n) t += QStringLiteral("Vystup%1En=1\r\n").arg(n);
  return t + QStringLiteral("VstupyRG=1\r\nLoginChb=1\r\n");
}

TEST_F(ConsoleWithDialogs, RightsAndGroupsEditedInTheDialogApplyWhenItCloses) {
  console_.write(simIni(sim_) + allInUse());
  {
    TData& d = console_.start();
    TUzivPrava op = zadnaPrava();
    op.Jmeno = QStringLiteral("Operátor");
    op.Heslo = QStringLiteral("pult");
    // Position n holds the nth letter when output n is granted and '0' when not, so this is output
    // 1 alone.
    op.Vystupy = QStringLiteral("A").leftJustified(27, u'0');
    // Administrace enables the settings command, and Profil shows the users page needed below.
    op.Administrace = op.Profil = 1;
    d.UlozUzivatele(EditaceUziv::Novy, op);
  }
  start(QStringLiteral("Operátor"), QStringLiteral("PULT"));
  ASSERT_FALSE(form_->loginFailed());
  powerOn();
  EXPECT_TRUE(slider(1)->isEnabled());
  EXPECT_FALSE(slider(2)->isEnabled());
  EXPECT_TRUE(child<QAction>(*form_, "moznosti")->isEnabled());

  // "&Možnosti...": the volume of output 2 for the operator, and a group of outputs 1 and 2.
  child<QAction>(*form_, "moznosti")->trigger();
  TNstForm* nst = dialogs_->nstForm();
  ASSERT_TRUE(nst->isVisible());
  auto* users = child<QTableWidget>(*nst, "UzivateleGrid");
  ASSERT_EQ(users->rowCount(), 1);
  users->setCurrentCell(0, 0);
  child<QPushButton>(*nst, "UpravitUzivateleBtn")->click();
  TNstEditUziv* e = nst->editorUzivatelu();
  ASSERT_TRUE(e->isVisible());
  child<QCheckBox>(*e, "HlasitostVystupu2")->click();
  child<QPushButton>(*e, "OKBtn")->click();
  child<QPushButton>(*nst, "NovaSkupinaBtn")->click();
  TSkupinyEdit* g = nst->editorSkupin();
  ASSERT_TRUE(g->isVisible());
  child<QCheckBox>(*g, "Vystup1")->click();
  child<QCheckBox>(*g, "Vystup2")->click();
  child<QPushButton>(*g, "OKBtn")->click();
  // Still the old rights while the dialog is open.
  EXPECT_FALSE(slider(2)->isEnabled());
  child<QPushButton>(*nst, "OKBtn")->click();
  EXPECT_FALSE(nst->isVisible());
  EXPECT_EQ(console_.data().Reg().ReadString("Uziv_1_Vystupy", ""),
            QStringLiteral("AB").leftJustified(27, u'0'));
  EXPECT_EQ(console_.data().UzivPrava.Vystupy.left(3), "AB0");
  ASSERT_TRUE(waitFor([this] { return slider(2)->isEnabled(); }));
  ASSERT_TRUE(idle());

  // Both sliders now move together, in one frame.
  QSignalSpy sent(&console_.data().Link(), &DeviceLink::frameSent);
  slider(1)->setValue(30);
  EXPECT_EQ(slider(2)->value(), 30);
  ASSERT_TRUE(idle());
  bool together = false;
  for (const QList<QVariant>& args : sent) {
    const QByteArray f = args.at(0).toByteArray();
    if (static_cast<std::uint8_t>(f[kFrame97InstOffset]) != InstSetOutputVolume) continue;
    // The framing is cut off so that only payload bytes can match. The pairs looked for are output
    // number and value: 01 1e is output 1 at 30.
    const QByteArray data = f.mid(kFrame97DataOffset, f.size() - static_cast<qsizetype>(kFrame97Overhead));
    together = data.contains(QByteArray("\x01\x1e", 2)) && data.contains(QByteArray("\x02\x1e", 2));
  }
  EXPECT_TRUE(together);
}

TEST_F(ConsoleWithDialogs, LoginAtStart) {
  console_.write(simIni(sim_) + allInUse());
  {
    TData& d = console_.start();
    // Starts from no rights at all, which is why the settings command is disabled at the end.
    TUzivPrava u = zadnaPrava();
    u.Jmeno = QStringLiteral("Eva");
    u.Heslo = QStringLiteral("tajne");
    d.UlozUzivatele(EditaceUziv::Novy, u);
  }
  // Parameters naming the user and its password log in without a question.
  start(QStringLiteral("Eva"), QStringLiteral("tajne"));
  EXPECT_FALSE(form_->loginFailed());
  EXPECT_EQ(console_.data().UzivPrava.Jmeno, QStringLiteral("Eva"));
  // Without administration "&Možnosti..." stays disabled.
  EXPECT_FALSE(child<QAction>(*form_, "moznosti")->isEnabled());
}

TEST_F(ConsoleWithDialogs, WrongLoginEndsTheProgram) {
  console_.write(simIni(sim_) + allInUse());
  // A wrong password from the command line leaves the dialog for one attempt, here cancelled.
  QTimer::singleShot(200, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == QLatin1String("LoginForm") && w->isVisible()) {
        child<QPushButton>(*w, "StornoBtn")->click();
      }
    }
  });
  start(QStringLiteral("Eva"), QStringLiteral("spatne"));
  EXPECT_TRUE(form_->loginFailed());
  EXPECT_TRUE(model_->ukoncitProgram());
}

}  // namespace
}  // namespace orvo
