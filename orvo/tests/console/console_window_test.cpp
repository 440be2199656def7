// The real console window on the offscreen platform, driven with QTest against orvo-sim over
// loopback TCP; and the Orvo program itself as a process: single instance, signals, a database
// server that never answers. Waits are bounded; servers are stopped through their own ids.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLocalSocket>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "orvo/config/data_module.h"
#include "orvo/config/fb_database.h"
#include "orvo/console/console_model.h"
#include "orvo/console/orvo_form.h"
#include "orvo/link/command_set.h"
#include "orvo/link/device_link.h"
#include "orvo/tests/shot_support.h"

namespace orvo {
namespace {

// Upper bound in milliseconds for a single wait, not for a whole test. Waits return as soon as
// their condition holds, so a larger value only slows down failing runs.
constexpr int kWaitMs = 10000;

// The application object is built on the first call and shared by all later ones. QApplication
// keeps references to argc and argv, so both have to live as long as it does; hence the statics.
QApplication& app() {
  static int argc = 1;
  static char name[] = "console_window_test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: a QApplication torn down among the static destructors at exit crashes.
  static QApplication* instance = new QApplication(argc, argv);
  return *instance;
}

// ZUP_BIN names the directory of the programs; when it is unset or empty, the bin directory next
// to the test's own directory is used. The path is not checked here, so a wrong one shows only
// when a process fails to start.
QString bin(const char* name) {
  QString dir = qEnvironmentVariable("ZUP_BIN");
  if (dir.isEmpty()) dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
  return QDir(dir).filePath(QString::fromLatin1(name));
}

// A simulator on a loopback port (a free one unless given), with fault options.
class Sim {
 public:
  Sim() { restart({}); }
  ~Sim() { stop(); }
  // Stops the running simulator (through its own process) and starts one with these options.
  void restart(const QStringList& options, quint16 port = 0) {
    // The old process must be gone first: a QProcess cannot be started while it runs, and a
    // restart on the same port needs that port released.
    stop();
    process_.start(bin("orvo-sim"), QStringList{QStringLiteral("--port"), QString::number(port)} + options);
    // If the very first start fails, port_ stays 0, which SetUp and the listener checks treat as
    // no simulator.
    if (!process_.waitForStarted(kWaitMs)) return;
    // waitForReadyRead may return with only part of a line, so the loop goes on until a complete
    // one is buffered. It also ends when the wait times out or the process exits.
    while (!process_.canReadLine() && process_.waitForReadyRead(kWaitMs)) {
    }
    const QString first = QString::fromUtf8(process_.readLine()).trimmed();
    // The prefix is 13 characters long, so mid(13) leaves the number alone: "listening on 40123"
    // gives 40123. Any other text after the prefix would turn into 0.
    if (first.startsWith(QLatin1String("listening on "))) port_ = first.mid(13).toUShort();
  }
  // After kill the process is waited for, so that its port is closed when this returns. port_
  // keeps its value, but a test that wants the same port again has to pass it to restart, whose
  // default of 0 picks a new one.
  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(kWaitMs);
  }
  quint16 port() const { return port_; }

 private:
  QProcess process_;
  quint16 port_ = 0;
};

// The extra lines go straight after the section header, ahead of the defaults, because the first
// line of a key counts. A test can therefore override any default, for example with an empty
// IPZesE. All 10 inputs and 16 outputs are enabled, and the pacing delay is 0 so that frames
// follow each other without a pause.
QString iniText(quint16 port, const QString& extra) {
  QString text = QStringLiteral("[Orvo]\r\n") + extra;
  text += QStringLiteral("IPZesE=127.0.0.1\r\nPortZesE=%1\r\nProdlevaE=0\r\n").arg(port);
  for (int s = 1; s <= 10; ++s) text += QStringLiteral("Vstup%1En=1\r\n").arg(s);
  for (int n = 1; n <= 16; ++n) text += QStringLiteral("Vystup%1En=1\r\n").arg(n);
  return text;
}

// A failed ASSERT here marks the test as failed but returns only from this helper; the caller
// carries on.
void writeFile(const QString& path, const QString& text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text.toUtf8());
}

// One sent frame cut down to what the tests compare: the instruction byte and the data, without
// the framing bytes around them.
struct Frame {
  std::uint8_t inst = 0;
  ByteString data;
};

// Each test gets its own simulator, started when the fixture is constructed, and its own
// directory. start() then builds data module, model and window on top of them, so anything the INI
// file or the simulator's options must contain has to be settled before that call.
class ConsoleWindowTest : public ::testing::Test {
 protected:
  // Without a simulator port or a directory nothing that follows can work, so these are fatal
  // checks and the test body is skipped.
  void SetUp() override {
    app();
    ASSERT_NE(sim.port(), 0);
    ASSERT_TRUE(dir.isValid());
  }

  // Starts the console as the program does, with `extra` INI lines; `before` runs on the data
  // module ahead of the window (to store users, say), `login` are parameters 1 and 2.
  void start(const QString& extra = {}, const std::function<void(TData&)>& before = {},
             const QStringList& login = {}) {
    // The INI file must exist before TData is built from its path, and the simulator's current
    // port is written into it. After sim.restart() with a new port, start() has to be called
    // again.
    writeFile(dir.filePath(QStringLiteral("Orvo.ini")), iniText(sim.port(), extra));
    DataOptions o;
    o.programDir = dir.path();
    o.iniPath = dir.filePath(QStringLiteral("Orvo.ini"));
    data = std::make_unique<TData>(o);
    if (before) before(*data);
    model = std::make_unique<ConsoleModel>(*data);
    // The model is made the link's display before the window is shown, so that the replies to the
    // start-up requests have somewhere to go.
    data->Link().setDisplay(model.get());
    form = std::make_unique<TOrvoForm>(*data, *model);
    // value() yields an empty string for a missing list entry, so a test without login parameters
    // passes two empty ones.
    form->setLoginParams(login.value(0), login.value(1));
    // The spy is set up before the window is shown, so it also records the start-up requests.
    // Tests that count frames call takeSent() once first to drop them.
    sent = std::make_unique<QSignalSpy>(&data->Link(), &DeviceLink::frameSent);
    form->show();
    form->FormShow();
    // The start-up requests are answered before the test goes on, so widgets already show the
    // simulator's state when start() returns.
    waitIdle();
  }

  // The window refers to the model and the data module, and the model to the data module, so they
  // go in reverse order of creation. Resetting an empty pointer does nothing, which lets a test
  // call this by hand in mid-run and lets it run when start() was not called.
  void TearDown() override {
    form.reset();
    model.reset();
    data.reset();
  }

  // Waits until every queued frame was answered (or given up).
  void waitIdle() {
    // waitFor returns silently on a timeout, so the condition is checked again below. That ASSERT
    // fails the test but does not stop the caller.
    waitFor([&] { return data->Link().queue().empty(); });
    ASSERT_TRUE(data->Link().queue().empty());
  }

  // The frames that went out on the socket since the last call, once all were answered.
  std::vector<Frame> takeSent() {
    waitIdle();
    // The merge further down compares neighbours only: A, A, B, A becomes A, B, A. As a result, a
    // test cannot tell one command from the same command sent twice in a row.
    std::vector<Frame> out;
    for (const QList<QVariant>& args : *sent) {
      const QByteArray f = args.at(0).toByteArray();
      // The frame check covers every frame a test collects, so a malformed frame fails the test
      // even if its instruction and data look right.
      EXPECT_EQ(CheckFrame97(std::string_view(f.constData(), static_cast<std::size_t>(f.size()))),
                FrameCheck::Valid);
      // The data length is not read from the frame but derived: total size less the fixed
      // overhead. A frame of exactly kFrame97Overhead bytes gives empty data, as for a request
      // without arguments.
      out.push_back({static_cast<std::uint8_t>(f[kFrame97InstOffset]),
                     ByteString(f.constData() + kFrame97DataOffset,
                                static_cast<std::size_t>(f.size()) - kFrame97Overhead)});
    }
    // A frame sent twice before its reply came is one command.
    out.erase(
        std::unique(out.begin(), out.end(),
                    [](const Frame& a, const Frame& b) { return a.inst == b.inst && a.data == b.data; }),
        out.end());
    // Emptying the spy makes the next call start from here; without it the frames of one step
    // would be counted again in the next.
    sent->clear();
    return out;
  }

  // Runs the event loop until `done` holds, at most kWaitMs.
  void waitFor(const std::function<bool()>& done) {
    // Needs the model, so it may be called only after start(). On a timeout it just returns, and
    // the caller must test the condition itself.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < kWaitMs) {
      // The spy's wait runs the event loop. It wakes on a model change, and after 200 ms at the
      // latest, so that conditions which change without this signal, such as an emptied queue, are
      // seen too.
      QSignalSpy changed(model.get(), &ConsoleModel::changed);
      changed.wait(200);
    }
  }

  template <typename T>
  T* find(const QString& name) {
    // The search goes through all descendants of the window by object name. A missing widget is
    // recorded as a non-fatal failure and null is returned, so a test that has to stop there adds
    // its own ASSERT_NE.
    T* w = form->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }

  QAction* action(const QString& name) { return find<QAction>(name); }

  void powerOn() {
    // The action toggles, so triggering it while the amplifier is on would switch it off.
    if (model->ZapnutyZesilovac()) return;
    action(QStringLiteral("zapnutyZesilovac"))->trigger();
    // Waits for the reply that enables the channel controls and drops the power frame, so that it
    // does not turn up in the test's own count.
    takeSent();
  }

  // Declared first and so destroyed last, after the window and its link, which TearDown has
  // already released.
  Sim sim;
  QTemporaryDir dir;
  std::unique_ptr<TData> data;
  std::unique_ptr<ConsoleModel> model;
  std::unique_ptr<TOrvoForm> form;
  std::unique_ptr<QSignalSpy> sent;
};

// Builds a byte string from integers and keeps the low eight bits of each, so B({0xFF}) is one
// byte. Zero bytes are kept too, which a string literal would cut off.
ByteString B(std::initializer_list<int> bytes) {
  ByteString s;
  for (const int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST_F(ConsoleWindowTest, CaptionsAndRanges) {
  start();
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Orvo - ovládání zesilovače"));
  QTabWidget* pages = find<QTabWidget>(QStringLiteral("pages"));
  EXPECT_EQ(pages->tabText(0), QStringLiteral("Vstupy"));
  EXPECT_EQ(pages->tabText(1), QStringLiteral("Výstupy 1 až 8"));
  EXPECT_EQ(pages->tabText(2), QStringLiteral("Výstupy 9 až 16"));
  EXPECT_FALSE(pages->isTabVisible(2));  // VstupyRG is not 1

  struct Range {
    const char* name;
    int max;
    int tick;
  };
  // Input sliders are named by channel times 100 plus the band, with band 0 for the input level:
  // 100 is the level of channel 1, 505 is band 5 of channel 5. Output sliders count from 0, so
  // vystupSlider15 belongs to output 16.
  for (const Range& r : std::vector<Range>{{"centralSlider", 159, 2},
                                           {"vystupSlider0", 79, 4},
                                           {"vystupSlider15", 79, 4},
                                           {"vstupSlider100", 15, 1},
                                           {"vstupSlider101", 24, 2},
                                           {"vstupSlider505", 24, 2}}) {
    QSlider* s = find<QSlider>(QString::fromLatin1(r.name));
    // Stops before the pointer is used; find() alone would let the loop go on with null.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->minimum(), 0) << r.name;
    EXPECT_EQ(s->maximum(), r.max) << r.name;
    EXPECT_EQ(s->tickInterval(), r.tick) << r.name;
  }
  EXPECT_EQ(find<QLabel>(QStringLiteral("pasmo102"))->text(), QStringLiteral("250Hz"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("pasmo305"))->text(), QStringLiteral("10kHz"));
  EXPECT_EQ(find<QPushButton>(QStringLiteral("radioTlac9"))->text(), QStringLiteral("9"));
  // The first number in the name counts outputs from 0 and the second counts sources from 1: this
  // is source 10 of output 4, whose box title is checked on the next line.
  EXPECT_EQ(find<QRadioButton>(QStringLiteral("vystupChoice3_10"))->text(), QStringLiteral("Vstup 10"));
  EXPECT_EQ(find<QGroupBox>(QStringLiteral("vystupSelector3"))->title(), QStringLiteral("Výstup 4"));
  // Input boxes count from 1 and this one stands for a pair of inputs: box 2 covers inputs 3 and
  // 4.
  EXPECT_EQ(find<QGroupBox>(QStringLiteral("vstupBox2"))->title(), QStringLiteral("Vstup 3, Vstup 4"));

  QStringList menus;
  for (QAction* a : form->menuBar()->actions()) menus << a->text();
  // The whole list is compared, so an added, missing or moved menu fails the test. The ampersands
  // belong to the text, as they mark the keyboard shortcuts.
  EXPECT_EQ(menus, (QStringList{"&Soubor", "Předvolby", "&Nastavení"}));
  EXPECT_EQ(action(QStringLiteral("zapnutyZesilovac"))->text(), QStringLiteral("&Zapnutý zesilovač"));
  EXPECT_EQ(action(QStringLiteral("konec"))->text(), QStringLiteral("&Konec"));
  EXPECT_EQ(action(QStringLiteral("aktivovat8"))->text(), QStringLiteral("Aktivovat 8"));
  EXPECT_EQ(action(QStringLiteral("ulozit1"))->text(), QStringLiteral("P1"));
  EXPECT_EQ(find<QMenu>(QStringLiteral("menuUlozitDoPredvolby"))->title(),
            QStringLiteral("Uložit do předvolby"));
  EXPECT_EQ(action(QStringLiteral("moznosti"))->text(), QStringLiteral("&Možnosti..."));
  EXPECT_EQ(action(QStringLiteral("oProgramu"))->text(), QStringLiteral("&O programu..."));
  // The input page asked for the tuned frequency when it was shown.
  EXPECT_EQ(find<QLabel>(QStringLiteral("frekvence"))->text(), QStringLiteral("98.5 MHz"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("statusPanel2"))->text(), QStringLiteral("Vypnuto"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("statusPanel0"))->text(),
            QStringLiteral("Připojeno 127.0.0.1:%1").arg(sim.port()));
}

TEST_F(ConsoleWindowTest, ControlsPutTheirFramesOnTheWire) {
  start();
  // The simulated amplifier is off: every channel control is disabled.
  EXPECT_FALSE(find<QSlider>(QStringLiteral("centralSlider"))->isEnabled());
  EXPECT_FALSE(find<QSlider>(QStringLiteral("vystupSlider0"))->isEnabled());
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("radioTlac1"))->isEnabled());
  // Drops the start-up requests, so that the next call returns the power command alone.
  takeSent();

  action(QStringLiteral("zapnutyZesilovac"))->trigger();
  std::vector<Frame> f = takeSent();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].inst, InstSetPower);
  // The power command carries one byte: 0xFF switches on, 0x00 switches off.
  EXPECT_EQ(f[0].data, B({0xFF}));
  // takeSent() has waited for the reply, and it is the reply that changes the panel and enables
  // the sliders.
  EXPECT_EQ(find<QLabel>(QStringLiteral("statusPanel2"))->text(), QStringLiteral("Zapnuto"));
  EXPECT_TRUE(find<QSlider>(QStringLiteral("centralSlider"))->isEnabled());

  // One operator action and the complete list of frames it must cause, in order. An extra frame
  // fails the case just as a missing one does.
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<std::pair<std::uint8_t, ByteString>> expected;
  };
  // The cases run in this order in one window and build on each other: the second one opens the
  // first output page, which the routing and mute cases then use. Widget names count outputs from
  // 0 while the wire counts from 1, so vystupChoice1_9 sends {2, 9}. Muting is sent as volume 79,
  // the output slider's maximum.
  const std::vector<Case> cases = {
      {"key on the central slider",
       [&] {
         QSlider* s = find<QSlider>(QStringLiteral("centralSlider"));
         s->setFocus();
         // End moves the slider to its maximum, 159, while the byte expected on the wire is 0xCF,
         // which is 207. The slider position is therefore not the wire value.
         QTest::keyClick(s, Qt::Key_End);
       },
       {{InstSetCentralVolume, B({0xCF})}}},
      {"key on output 1's slider",
       [&] {
         form->pages()->setCurrentIndex(1);
         // Opening a page makes the window read that page's state. These requests are dropped, so
         // that only the frames of the key presses are compared.
         takeSent();
         QSlider* s = find<QSlider>(QStringLiteral("vystupSlider0"));
         s->setFocus();
         // Home gives position 0 and Down then moves it to 1. Only one frame is expected for the
         // two key presses, with the last value: output 1, volume 1.
         QTest::keyClick(s, Qt::Key_Home);
         QTest::keyClick(s, Qt::Key_Down);
       },
       {{InstSetOutputVolume, B({1, 1})}}},
      {"click on a source of output 2",
       [&] { QTest::mouseClick(find<QRadioButton>(QStringLiteral("vystupChoice1_9")), Qt::LeftButton); },
       {{InstSetRouting, B({2, 9})}}},
      {"mute of output 3",
       [&] { QTest::mouseClick(find<QCheckBox>(QStringLiteral("vystupMute2")), Qt::LeftButton); },
       {{InstSetOutputVolume, B({3, 79})}}},
      {"equaliser key on channel 3 band 2",
       [&] {
         form->pages()->setCurrentIndex(0);
         // As above, the requests caused by the change of page are not part of this case.
         takeSent();
         QSlider* s = find<QSlider>(QStringLiteral("vstupSlider302"));
         s->setFocus();
         QTest::keyClick(s, Qt::Key_End);
       },
       {{InstSetInputParameter, B({0x53, 0x8C})}}},
      {"memory button 4",
       [&] {
         // Away from 0xAC: the tuning command would carry SIG 0xAD, the frequency request's,
         // and its reply would end that request as well.
         data->Link().Signature = 0;
         QTest::mouseClick(find<QPushButton>(QStringLiteral("radioTlac4")), Qt::LeftButton);
       },
       {{InstTuneRadioMemory, B({4})}, {InstGetTunedFrequency, B({})}}},
      // The preset changes the amplifier's state: once acknowledged, the page shown is read again.
      {"preset 2",
       [&] { action(QStringLiteral("aktivovat2"))->trigger(); },
       {{InstActivatePreset, B({2})},
        {InstGetCentralVolume, B({})},
        {InstGetInputConfiguration, RequestData(InstGetInputConfiguration)},
        {InstGetTunedFrequency, B({})},
        {InstGetPower, B({})}}},
      {"store preset 5", [&] { action(QStringLiteral("ulozit5"))->trigger(); }, {{InstStorePreset, B({5})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    f = takeSent();
    // Fatal, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(f.size(), c.expected.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
      EXPECT_EQ(f[i].inst, c.expected[i].first);
      // Compared as hex text, so that a failure prints readable bytes.
      EXPECT_EQ(HexText(f[i].data), HexText(c.expected[i].second));
    }
  }
  // The reply to the frequency request reached the label; nothing was sent back.
  EXPECT_TRUE(find<QLabel>(QStringLiteral("frekvence"))->text().endsWith(QStringLiteral(" MHz")));
  // The dashes are also followed by " MHz", so the check above would accept them; this one makes
  // sure that digits arrived.
  EXPECT_NE(find<QLabel>(QStringLiteral("frekvence"))->text(), QStringLiteral("---.- MHz"));
}

TEST_F(ConsoleWindowTest, DoubleClickOnTheStatusBarTogglesPower) {
  start();
  takeSent();
  QLabel* panel = find<QLabel>(QStringLiteral("statusPanel2"));
  QTest::mouseDClick(panel, Qt::LeftButton);
  std::vector<Frame> f = takeSent();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].inst, InstSetPower);
  EXPECT_EQ(f[0].data, B({0xFF}));
  EXPECT_EQ(panel->text(), QStringLiteral("Zapnuto"));
  EXPECT_TRUE(action(QStringLiteral("zapnutyZesilovac"))->isChecked());
  // The second double click goes to another panel, which shows that the toggle does not depend on
  // the panel that was hit.
  QTest::mouseDClick(find<QLabel>(QStringLiteral("statusPanel0")), Qt::LeftButton);
  f = takeSent();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].data, B({0x00}));
  EXPECT_EQ(panel->text(), QStringLiteral("Vypnuto"));
  EXPECT_FALSE(find<QSlider>(QStringLiteral("centralSlider"))->isEnabled());
}

// Commands the amplifier refuses or leaves unanswered: the widgets go back to what it last
// showed, and the status bar says what failed.
TEST_F(ConsoleWindowTest, RefusedOrUnansweredCommandsRestoreTheConfirmedState) {
  // faults are the simulator's options for the round, act is the operator's step, and restored
  // tells whether the widget is back at the confirmed state.
  struct Case {
    const char* what;
    QStringList faults;
    std::function<void()> act;
    std::function<bool()> restored;
    QString message;
    QString shotName;
  };
  // The lambdas in the table capture these by reference. They are filled anew in each round, since
  // every round builds a new window and the old widget pointers die with the former one.
  QSlider* volume = nullptr;
  QRadioButton* choice = nullptr;
  int before = 0;  // the volume the amplifier showed
  // The --only option limits the fault to one instruction, 0x41 for volumes or 0x42 for routing.
  // The power command and the reads are still answered, so powerOn() works in each round.
  const std::vector<Case> cases = {
      {"refused volume", {QStringLiteral("--ack"), QStringLiteral("2"), QStringLiteral("--only"), QStringLiteral("0x41")},
       [&] { volume->setValue(50); }, [&] { return volume->value() == before; },
       QStringLiteral("Zesilovač odmítl změnu: hlasitost výstupu 3"), QStringLiteral("stav-odmitnuta-hlasitost")},
      {"refused routing", {QStringLiteral("--ack"), QStringLiteral("2"), QStringLiteral("--only"), QStringLiteral("0x42")},
       [&] { QTest::mouseClick(choice, Qt::LeftButton); }, [&] { return !choice->isChecked(); },
       QStringLiteral("Zesilovač odmítl změnu: vstup výstupu 3"), QStringLiteral("stav-odmitnuty-vstup")},
      {"volume never answered", {QStringLiteral("--drop"), QStringLiteral("100"), QStringLiteral("--only"), QStringLiteral("0x41")},
       [&] { volume->setValue(50); }, [&] { return volume->value() == before; },
       QStringLiteral("Zesilovač neodpověděl na změnu: hlasitost výstupu 3"), QStringLiteral("stav-bez-odpovedi")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The old window has to go before start() runs again: start() replaces the data module first,
    // and an old model and window would then still refer to the destroyed one.
    TearDown();
    sim.restart(c.faults);
    // Opens the window on the first output page, where the slider and the source buttons used here
    // are.
    start(QStringLiteral("ActivePageOrvoForm=1\r\n"));
    powerOn();
    volume = find<QSlider>(QStringLiteral("vystupSlider2"));
    choice = find<QRadioButton>(QStringLiteral("vystupChoice2_5"));
    before = volume->value();
    // Setting a slider to the value it already has emits no signal, so no command would be sent
    // and the case would check nothing.
    ASSERT_NE(before, 50);
    ASSERT_FALSE(choice->isChecked());
    c.act();
    // No events have been processed since the action, so the widget must still show the operator's
    // choice. This proves that the check after the wait sees a real return and not a widget that
    // did not move.
    ASSERT_FALSE(c.restored());
    QLabel* zprava = find<QLabel>(QStringLiteral("statusZprava"));
    waitFor([&] { return zprava->text() == c.message; });
    EXPECT_EQ(zprava->text(), c.message);
    EXPECT_TRUE(c.restored());
    test::shot(*form, c.shotName, test::kSmallWindow);
  }
}

TEST_F(ConsoleWindowTest, RefusedPowerCommandLeavesThePanelAsItWas) {
  // The restart picks a new port, so it has to come before start(), which writes the port into the
  // INI file. Only the power command is refused; the start-up requests are answered as usual.
  sim.restart({QStringLiteral("--ack"), QStringLiteral("2"), QStringLiteral("--only"), QStringLiteral("0xA5")});
  start();
  QLabel* panel = find<QLabel>(QStringLiteral("statusPanel2"));
  ASSERT_EQ(panel->text(), QStringLiteral("Vypnuto"));
  action(QStringLiteral("zapnutyZesilovac"))->trigger();
  EXPECT_EQ(panel->text(), QStringLiteral("Vypnuto"));  // not before the reply
  waitIdle();
  EXPECT_EQ(panel->text(), QStringLiteral("Vypnuto"));
  // The action was triggered by hand, yet its check mark must follow the confirmed state as well.
  EXPECT_FALSE(action(QStringLiteral("zapnutyZesilovac"))->isChecked());
  EXPECT_FALSE(find<QSlider>(QStringLiteral("centralSlider"))->isEnabled());
  EXPECT_EQ(find<QLabel>(QStringLiteral("statusZprava"))->text(),
            QStringLiteral("Zesilovač odmítl změnu: zapnutí zesilovače"));
  test::shot(*form, QStringLiteral("stav-odmitnute-zapnuti"), test::kSmallWindow);
}

// A database that cannot be reached at start: the operator is told, and the console works the
// amplifier at the address and with the pacing of its own INI file.
TEST_F(ConsoleWindowTest, UnreachableDatabaseAtStartKeepsTheIniAddress) {
  // Binding to port 0 yields a free port, and closing the listener leaves it without anyone
  // listening. A connect to it on loopback is then refused at once instead of running into a
  // timeout.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const quint16 dbPort = closed.serverPort();
  closed.close();
  start(QStringLiteral("DBChb=1\r\nDBIPE=127.0.0.1\r\nDBPortE=%1\r\nDBCestaE=/orvo/none.fdb\r\n"
                       "DBLoginE=orvo\r\nDBHesloE=orvo\r\nProdlevaE=0\r\n")
            .arg(dbPort));
  // The setting still asks for the database, so the values checked below show that the INI file is
  // used although UseDB is true.
  ASSERT_TRUE(data->UseDB);
  auto* box = find<QMessageBox>(QStringLiteral("chyba"));
  ASSERT_NE(box, nullptr);
  // start() has returned with the box still open, so the message does not block the start-up; the
  // amplifier is switched on below with the box still there.
  EXPECT_TRUE(box->isVisible());
  // Only the beginning is fixed; the rest of the text depends on the error reported.
  EXPECT_TRUE(box->text().startsWith(QStringLiteral("Nepodařilo se připojit k databázi.\n"))) << box->text().toStdString();
  test::shot(*box, QStringLiteral("chyba-databaze-pri-startu"));
  EXPECT_EQ(data->Link().host(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(data->Link().port(), sim.port());
  EXPECT_EQ(data->Link().delay(), 0);
  powerOn();
  EXPECT_EQ(find<QLabel>(QStringLiteral("statusPanel2"))->text(), QStringLiteral("Zapnuto"));
}

// An amplifier away for longer than the wait bound: what the operator did meanwhile is not
// sent when it is back, and the page shown is read again.
TEST_F(ConsoleWindowTest, AfterAnOutageStaleCommandsStayUnsentAndThePageIsReadAgain) {
  // The wait bound is cut to 500 ms, so that the outage outlasts it well within kWaitMs.
  start(QStringLiteral("ActivePageOrvoForm=1\r\nMaxCekaniE=500\r\n"));
  powerOn();
  takeSent();
  // The port is kept because the running window has it from its INI file; the simulator must come
  // back on the same one to be found again.
  const quint16 port = sim.port();
  sim.stop();
  QSlider* volume = find<QSlider>(QStringLiteral("vystupSlider2"));
  const int before = volume->value();
  ASSERT_NE(before, 50);
  // Nobody is listening now, so this change can only wait and then be given up.
  volume->setValue(50);
  QLabel* zprava = find<QLabel>(QStringLiteral("statusZprava"));
  const QString notSent = QStringLiteral("Neodesláno, zesilovač není dostupný: hlasitost výstupu 3");
  waitFor([&] { return zprava->text() == notSent; });
  EXPECT_EQ(zprava->text(), notSent);
  EXPECT_EQ(volume->value(), before);
  // The change was removed and not merely reported; left in the queue, it would go out after the
  // reconnect.
  EXPECT_TRUE(data->Link().queue().empty());
  test::shot(*form, QStringLiteral("stav-neodeslano"), test::kSmallWindow);

  sim.restart({}, port);
  // The later checks mean nothing if the simulator could not get its old port back.
  ASSERT_EQ(sim.port(), port);
  // Discards anything recorded during the outage, so that the list below starts with the new
  // command.
  sent->clear();
  // Slider 3 is output 4, so the frame expected first is {4, 20}. The old change was {3, 50}, for
  // another output, and cannot be confused with it.
  find<QSlider>(QStringLiteral("vystupSlider3"))->setValue(20);
  const std::vector<Frame> f = takeSent();
  std::vector<std::uint8_t> insts;
  for (const Frame& x : f) {
    insts.push_back(x.inst);
    EXPECT_FALSE(x.inst == InstSetOutputVolume && x.data == B({3, 50})) << "the stale change went out";
  }
  // The order is part of the check: the operator's new command goes first, then the reads for an
  // output page, which are routing, output volumes, central volume and power.
  EXPECT_EQ(insts, (std::vector<std::uint8_t>{InstSetOutputVolume, InstGetRouting, InstGetOutputVolumes,
                                               InstGetCentralVolume, InstGetPower}));
  EXPECT_EQ(f[0].data, B({4, 20}));
  EXPECT_EQ(zprava->text(), QString());  // the change was confirmed
}

TEST_F(ConsoleWindowTest, AMissingAmplifierAddressIsShownAtStart) {
  start(QStringLiteral("IPZesE=\r\nMaxCekaniE=200\r\nObnovaStavuE=0\r\n"));  // the first line of a key wins
  auto* box = find<QMessageBox>(QStringLiteral("chyba"));
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_TRUE(box->text().startsWith(QStringLiteral("Adresa zesilovače není nastavena: "))) << box->text().toStdString();
  EXPECT_EQ(find<QLabel>(QStringLiteral("statusSpojeni"))->text(), QStringLiteral("Adresa zesilovače není nastavena"));
  test::shot(*box, QStringLiteral("chyba-bez-adresy"));
  test::shot(*form, QStringLiteral("stav-bez-adresy"), test::kSmallWindow);
}

// ---- live state ------------------------------------------------------------------------------

// Runs orvo-ctl against the simulator; true when every frame was accepted.
bool ctl(quint16 port, const QStringList& command) {
  // Waiting for the process does not run the window's event loop. The window therefore learns of
  // the change only in the waits that follow, as it would of a change made at another console.
  QProcess p;
  p.start(bin("orvo-ctl"), QStringList{QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                                       QString::number(port), QStringLiteral("--delay"), QStringLiteral("0")} +
                               command);
  // All three parts are needed: the process ended in time, it did not crash, and it returned 0.
  return p.waitForFinished(kWaitMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

TEST_F(ConsoleWindowTest, ChangesMadeElsewhereAppearWithinAPollingPeriod) {
  start(QStringLiteral("ActivePageOrvoForm=1\r\nObnovaStavuE=1\r\n"));
  powerOn();
  // ObnovaStavuE is in seconds and the model's interval in milliseconds: 1 becomes 1000.
  EXPECT_EQ(model->pollInterval(), 1000);
  QSlider* volume = find<QSlider>(QStringLiteral("vystupSlider2"));
  // The new volume has to differ from the one shown, or the test would pass without any poll. If
  // the slider is at 17, 18 is used.
  const int other = volume->value() == 17 ? 18 : 17;
  ASSERT_TRUE(ctl(sim.port(), {QStringLiteral("volume"), QStringLiteral("3"), QString::number(other)}));
  ASSERT_TRUE(ctl(sim.port(), {QStringLiteral("route"), QStringLiteral("3"), QStringLiteral("9")}));
  // Volume and routing come in separate replies, so the wait ends only when both are shown.
  waitFor([&] { return volume->value() == other && find<QRadioButton>(QStringLiteral("vystupChoice2_9"))->isChecked(); });
  EXPECT_EQ(volume->value(), other);
  EXPECT_TRUE(find<QRadioButton>(QStringLiteral("vystupChoice2_9"))->isChecked());
}

TEST_F(ConsoleWindowTest, PresetActivationIsFollowedByItsRoutes) {
  // With ObnovaStavuE=0 there is no polling, so a new route can appear only because the activation
  // itself leads to a read.
  start(QStringLiteral("ActivePageOrvoForm=1\r\nObnovaStavuE=0\r\n"));
  powerOn();
  EXPECT_EQ(model->pollInterval(), 0);
  // Output 1 is set to source 5, stored in preset 3 and then moved to source 7. Activating the
  // preset must bring back 5, which the window has not shown so far.
  ASSERT_TRUE(ctl(sim.port(), {QStringLiteral("route"), QStringLiteral("1"), QStringLiteral("5")}));
  ASSERT_TRUE(ctl(sim.port(), {QStringLiteral("preset"), QStringLiteral("store"), QStringLiteral("3")}));
  ASSERT_TRUE(ctl(sim.port(), {QStringLiteral("route"), QStringLiteral("1"), QStringLiteral("7")}));
  QRadioButton* five = find<QRadioButton>(QStringLiteral("vystupChoice0_5"));
  ASSERT_FALSE(five->isChecked());
  // Ctrl+3 is "Aktivovat 3".
  EXPECT_EQ(action(QStringLiteral("aktivovat3"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+3")));
  action(QStringLiteral("aktivovat3"))->trigger();
  waitFor([&] { return five->isChecked(); });
  EXPECT_TRUE(five->isChecked());
}

TEST_F(ConsoleWindowTest, NothingIsAskedWhileASliderIsHeld) {
  start(QStringLiteral("ActivePageOrvoForm=1\r\nObnovaStavuE=1\r\n"));
  powerOn();
  QSlider* volume = find<QSlider>(QStringLiteral("vystupSlider0"));
  // Stands for the operator holding the handle with the mouse; the value itself does not change.
  volume->setSliderDown(true);
  EXPECT_TRUE(model->dragging());
  // Waits for requests that were already queued, so that the silent period below starts clean.
  takeSent();
  QSignalSpy sending(&data->Link(), &DeviceLink::frameSent);
  // The wait returns false when it times out, which is the wanted result here: 2500 ms covers two
  // periods of 1000 ms without one frame.
  EXPECT_FALSE(sending.wait(2500));  // two polling periods and more
  volume->setSliderDown(false);
  // Releasing the handle must bring the requests back; a model that stayed silent for good would
  // pass the check above.
  EXPECT_TRUE(sending.wait(kWaitMs));
}

TEST_F(ConsoleWindowTest, TheStatusBarTellsWhetherTheAmplifierAnswers) {
  start(QStringLiteral("ActivePageOrvoForm=1\r\nMaxCekaniE=500\r\n"));
  powerOn();
  QLabel* spojeni = find<QLabel>(QStringLiteral("statusSpojeni"));
  // The time of day changes from run to run, so only its form is matched.
  const QRegularExpression answered(QStringLiteral("^Zesilovač odpověděl v \\d\\d:\\d\\d:\\d\\d$"));
  EXPECT_TRUE(answered.match(spojeni->text()).hasMatch()) << spojeni->text().toStdString();
  EXPECT_TRUE(spojeni->toolTip().startsWith(QStringLiteral("Odesláno rámců: ")));
  test::shot(*form, QStringLiteral("spojeni-odpovedel"), test::kSmallWindow);

  const quint16 port = sim.port();
  // The window is not told of this; it finds out only through a request that stays unanswered,
  // which the next line causes.
  sim.stop();
  action(QStringLiteral("nactiStav"))->trigger();  // F5
  const QRegularExpression silent(QStringLiteral("^Zesilovač neodpovídá od \\d\\d:\\d\\d:\\d\\d$"));
  waitFor([&] { return silent.match(spojeni->text()).hasMatch(); });
  EXPECT_TRUE(silent.match(spojeni->text()).hasMatch()) << spojeni->text().toStdString();
  test::shot(*form, QStringLiteral("spojeni-neodpovida"), test::kSmallWindow);

  sim.restart({}, port);
  // What was queued during the outage is settled first, so the new read below is a request of its
  // own.
  waitFor([&] { return data->Link().queue().empty(); });
  action(QStringLiteral("nactiStav"))->trigger();
  waitFor([&] { return answered.match(spojeni->text()).hasMatch(); });
  EXPECT_TRUE(answered.match(spojeni->text()).hasMatch()) << spojeni->text().toStdString();
}

TEST_F(ConsoleWindowTest, RepliesMoveWidgetsWithoutSendingBack) {
  start(QStringLiteral("ActivePageOrvoForm=1\r\nVstupyRG=1\r\n"));
  powerOn();
  EXPECT_TRUE(form->pages()->isTabVisible(2));
  // Output volumes set from outside show on the page (redrawn once the whole reply is in) and
  // go nowhere.
  model->ZobrazHlasitostVystupu(12, 50);
  // Values given straight to the model take the path of a reply, without any traffic. Model calls
  // count outputs from 1, so output 12 shows on vystupSlider11 and vystupChoice11_3.
  model->ZobrazPripojenyVstup(12, 3);
  // Redraws now, without waiting for the event loop, so that the widgets can be checked on the
  // next lines.
  form->sync();
  EXPECT_EQ(find<QSlider>(QStringLiteral("vystupSlider11"))->value(), 50);
  EXPECT_TRUE(find<QRadioButton>(QStringLiteral("vystupChoice11_3"))->isChecked());
  // Moving a slider from code emits the same value signal as the operator's hand. If the window
  // did not tell the two apart, each reply would be sent back as a command.
  EXPECT_TRUE(takeSent().empty());
}

// Every slider's tooltip, and the label under the central volume, say what its position means,
// whether the operator moved it or a reply did.
TEST_F(ConsoleWindowTest, SlidersSayWhatTheirPositionMeans) {
  start(QStringLiteral("ActivePageOrvoForm=1\r\n"));
  powerOn();
  QSlider* central = find<QSlider>(QStringLiteral("centralSlider"));
  QLabel* db = find<QLabel>(QStringLiteral("centralDb"));
  EXPECT_EQ(db->text(), ConsoleModel::centralText(central->value()));
  EXPECT_EQ(central->toolTip(), db->text());
  QSlider* volume = find<QSlider>(QStringLiteral("vystupSlider0"));
  // Picks a value other than the present one, so that the slider really moves and its tooltip has
  // to be set anew.
  volume->setValue(volume->value() == 30 ? 31 : 30);
  EXPECT_EQ(volume->toolTip(), ConsoleModel::outputVolumeText(volume->value()));
  // Lets the amplifier confirm the change first, so that its reply cannot arrive later and
  // overwrite the values set below.
  takeSent();
  test::shotWithTip(*form, *volume, QStringLiteral("posuvnik-utlum"), test::kSmallWindow);

  // The four calls stand for replies and take values as they are shown: -12 and 5 in decibels, 10
  // as a level. Channel 2 band 3 ends up on vstupSlider203, and the level of channel 1 on
  // vstupSlider100.
  model->ZobrazHlasitostVystupu(1, kMuteVolume);
  model->ZobrazCentralniHlasitost(-12);
  model->ZobrazEkvalizer(2, 3, 5);
  model->ZobrazVstupniUroven(1, 10);
  form->sync();
  EXPECT_EQ(volume->toolTip(), QStringLiteral("ztlumeno"));
  EXPECT_EQ(central->toolTip(), QStringLiteral("-12 dB"));
  EXPECT_EQ(db->text(), QStringLiteral("-12 dB"));
  EXPECT_EQ(find<QSlider>(QStringLiteral("vstupSlider203"))->toolTip(), QStringLiteral("+5 dB"));
  EXPECT_EQ(find<QSlider>(QStringLiteral("vstupSlider100"))->toolTip(), QStringLiteral("úroveň 10"));
  form->pages()->setCurrentIndex(0);
  test::shotWithTip(*form, *find<QSlider>(QStringLiteral("vstupSlider103")), QStringLiteral("posuvnik-pasmo"),
                    test::kSmallWindow);
}

TEST_F(ConsoleWindowTest, CloseHidesWithMinimizeAndKonecEnds) {
  start(QStringLiteral("MinimizeChb=1\r\nActivePageOrvoForm=1\r\n"));
  EXPECT_EQ(form->pages()->currentIndex(), 1);
  // finished is the signal that ends the program, so its count tells hiding and ending apart.
  QSignalSpy finished(form.get(), &TOrvoForm::finished);
  form->pages()->setCurrentIndex(0);
  form->close();
  EXPECT_TRUE(form->isHidden());
  EXPECT_EQ(finished.count(), 0);
  // The window opened on page 1 and was moved to page 0, so a stored 0 shows that closing saved
  // the page even though the window was only hidden. The default of -1 would reveal a missing key.
  EXPECT_EQ(data->Reg().ReadInteger(QStringLiteral("ActivePageOrvoForm"), -1), 0);
  form->showToFront();
  EXPECT_TRUE(form->isVisible());
  form->close();
  // "&Konec" ends the program also from the tray, with the window hidden.
  ASSERT_TRUE(form->isHidden());
  action(QStringLiteral("konec"))->trigger();
  EXPECT_EQ(finished.count(), 1);
}

TEST_F(ConsoleWindowTest, FailedLoginEndsAfterTheWindowWasShown) {
  // A login is required but start() passes two empty parameters, so the login fails.
  start(QStringLiteral("LoginChb=1\r\n"));
  EXPECT_TRUE(form->loginFailed());
  EXPECT_TRUE(model->ukoncitProgram());
  // The window was shown, then closed for good by the start-up.
  EXPECT_TRUE(form->isHidden());
}

TEST_F(ConsoleWindowTest, LoginFromParametersSetsTheRights) {
  const auto storeUser = [](TData& d) {
    // The user starts with all rights and loses single ones, so each disabled widget below goes
    // back to one line here.
    TUzivPrava u = vsechnaPrava();
    u.Jmeno = QStringLiteral("obsluha");
    u.Heslo = QStringLiteral("Tajne");
    // One character per output: the 0 in the first place takes away output 1, while the letters B
    // to P leave outputs 2 to 16 allowed.
    u.Vystupy = QStringLiteral("0BCDEFGHIJKLMNOP");
    u.Administrace = 0;
    u.Radio = 0;
    d.UlozUzivatele(EditaceUziv::Novy, u);
  };
  // The stored password is "Tajne" and the one given is "tajne", so the login must not depend on
  // upper and lower case.
  start(QStringLiteral("LoginChb=1\r\n"), storeUser, {QStringLiteral("obsluha"), QStringLiteral("tajne")});
  EXPECT_FALSE(form->loginFailed());
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(action(QStringLiteral("moznosti"))->isEnabled());
  // With the amplifier off every channel control is disabled anyway; only after switching on do
  // the checks show the effect of the rights.
  powerOn();
  EXPECT_FALSE(find<QSlider>(QStringLiteral("vystupSlider0"))->isEnabled());
  EXPECT_FALSE(find<QCheckBox>(QStringLiteral("vystupMute0"))->isEnabled());
  EXPECT_TRUE(find<QSlider>(QStringLiteral("vystupSlider1"))->isEnabled());
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("radioTlac1"))->isEnabled());
  EXPECT_TRUE(find<QSlider>(QStringLiteral("centralSlider"))->isEnabled());
}

TEST_F(ConsoleWindowTest, AfterTheSettingsDialog) {
  start();
  takeSent();
  // What a settings dialog would have saved: a new name, a shorter pacing delay.
  data->Reg().update([&] {
    // Both values are written straight to the settings, which the running window does not pick up
    // until it is told that the dialog was closed.
    data->Reg().WriteString(QStringLiteral("Vystup4Nzv"), QStringLiteral("Kavárna"));
    data->Reg().WriteString(QStringLiteral("ProdlevaE"), QStringLiteral("250"));
  });
  form->PoZavreniNastaveni();
  EXPECT_EQ(find<QGroupBox>(QStringLiteral("vystupSelector3"))->title(), QStringLiteral("Kavárna"));
  EXPECT_EQ(data->Link().delay(), 250);
  // The amplifier is off: the pass by settings alone does not enable channel controls.
  EXPECT_FALSE(find<QSlider>(QStringLiteral("vystupSlider3"))->isEnabled());
  const std::vector<Frame> f = takeSent();
  // Taking over the settings costs a single request, for the power state; the channels are not
  // read while the amplifier is off.
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].inst, InstGetPower);
}

// The console window on an INI file of its own, shown and started, for an amplifier that is not
// the fixture's simulator.
struct LinkStateWindow {
  // The initialisers run in the order of the members: options() writes the INI file, TData is
  // built from it, then the model and the window. Unlike the fixture's start() this does not wait
  // for an empty queue, since the amplifiers used here may not answer at all.
  LinkStateWindow(const QTemporaryDir& dir, quint16 port, const QString& extra)
      : data(options(dir, port, extra)), model(data), form(data, model) {
    data.Link().setDisplay(&model);
    form.show();
    form.FormShow();
  }
  // Static because it runs while the first member is still being built, when no other member can
  // be used.
  static DataOptions options(const QTemporaryDir& dir, quint16 port, const QString& extra) {
    writeFile(dir.filePath(QStringLiteral("Orvo.ini")), iniText(port, extra));
    DataOptions o;
    o.programDir = dir.path();
    o.iniPath = dir.filePath(QStringLiteral("Orvo.ini"));
    return o;
  }
  // The order of these three is needed: each one refers to those above it, and destruction runs
  // the other way round.
  TData data;
  ConsoleModel model;
  TOrvoForm form;
};

// A loopback port whose connects never complete: a listener with no backlog that never accepts,
// its queue filled by connects of its own, so the kernel leaves further connects unanswered.
class StalledListener {
 public:
  StalledListener() {
    // A plain socket is used because QTcpServer accepts connections by itself, which would keep
    // emptying the queue.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The structure is zeroed, so the port is 0 and the kernel picks a free one; getsockname below
    // reads back which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    // How many connects fit into the queue is up to the kernel, so fillers are added one by one
    // until the first does not get through within 300 ms, with 8 as the limit.
    for (int i = 0; i < 8 && !stalled_; ++i) {
      auto s = std::make_unique<QTcpSocket>();
      s->connectToHost(QHostAddress::LocalHost, port_);
      stalled_ = !s->waitForConnected(300);
      // Every socket is kept open, the stalled one included. Closing them could make room in the
      // queue, and the connect under test might then go through.
      fillers_.push_back(std::move(s));
    }
  }
  ~StalledListener() {
    // The connecting sockets are dropped before the listener is closed, so none of them sees its
    // connection reset.
    fillers_.clear();
    if (fd_ >= 0) ::close(fd_);
  }
  // 0 when no connect could be made to stall.
  quint16 port() const { return stalled_ ? port_ : 0; }

 private:
  int fd_ = -1;
  quint16 port_ = 0;
  bool stalled_ = false;
  std::vector<std::unique_ptr<QTcpSocket>> fillers_;
};

// While the connect is under way the status bar says so, and nothing else: no failure yet.
TEST(ConsoleLinkState, ConnectInProgressIsShown) {
  app();
  QTemporaryDir dir;
  StalledListener listener;
  ASSERT_NE(listener.port(), 0);
  // A window built here starts to connect at once; since the connect gets no answer, the state
  // between start and failure lasts long enough to be checked.
  LinkStateWindow w(dir, listener.port(), QStringLiteral("MaxCekaniE=0\r\n"));
  auto* spojeni = w.form.findChild<QLabel*>(QStringLiteral("statusSpojeni"));
  auto* connection = w.form.findChild<QLabel*>(QStringLiteral("statusPanel0"));
  QElapsedTimer t;
  t.start();
  while (connection->text() != QStringLiteral("Připojuji...") && t.elapsed() < kWaitMs) {
    // Listens for the status signal, with 200 ms as the longest pause before the text is looked at
    // again.
    QSignalSpy changed(&w.model, &ConsoleModel::statusChanged);
    changed.wait(200);
  }
  // Lets redraws that are already queued finish, so that the labels below agree with each other.
  QApplication::processEvents();
  EXPECT_TRUE(w.data.Link().isConnecting());
  EXPECT_EQ(connection->text(), QStringLiteral("Připojuji..."));
  EXPECT_EQ(spojeni->text(), QStringLiteral("Navazuji spojení se zesilovačem"));
  EXPECT_EQ(w.form.findChild<QLabel*>(QStringLiteral("statusZprava"))->text(), QString());
  test::shot(w.form, QStringLiteral("spojeni-navazuji"), test::kSmallWindow);
}

// What the operator sees of an amplifier that cannot be reached or does not answer.
TEST(ConsoleLinkState, DeadAmplifierShowsAClearState) {
  app();
  QTemporaryDir dir;
  // expected is the text of the traffic panel once the failure is known, and message is the status
  // text after a command that failed.
  struct Case {
    const char* what;
    QStringList simOptions;  // empty: no simulator at all, the port refuses
    QString expected;
    QString message;
  };
  for (const Case& c : std::vector<Case>{
           {"refused", {}, QStringLiteral("Nedostupný"),
            QStringLiteral("Neodesláno, zesilovač není dostupný: zapnutí zesilovače")},
           {"silent", {QStringLiteral("--drop"), QStringLiteral("100")}, QStringLiteral("Bez odpovědi"),
            QStringLiteral("Zesilovač neodpověděl na změnu: zapnutí zesilovače")}}) {
    SCOPED_TRACE(c.what);
    quint16 port = 0;
    std::unique_ptr<QProcess> sim;
    if (c.simOptions.isEmpty()) {
      QTcpServer closed;
      ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
      // The listener lives only in this block, so the port is free again, and refuses connects,
      // before the window is built.
      port = closed.serverPort();  // closed again at the end of this scope
    } else {
      sim = std::make_unique<QProcess>();
      sim->start(bin("orvo-sim"), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + c.simOptions);
      ASSERT_TRUE(sim->waitForStarted(kWaitMs));
      while (!sim->canReadLine() && sim->waitForReadyRead(kWaitMs)) {
      }
      // Cuts off the 13 characters of "listening on ", as Sim::restart() does.
      port = QString::fromUtf8(sim->readLine()).trimmed().mid(13).toUShort();
    }
    // With 500 ms as the bound, both the first failure and that of the command below show up well
    // within kWaitMs.
    LinkStateWindow w(dir, port, QStringLiteral("MaxCekaniE=500\r\n"));
    ConsoleModel& model = w.model;
    TOrvoForm& form = w.form;
    QLabel* traffic = form.findChild<QLabel*>(QStringLiteral("statusPanel1"));
    QElapsedTimer t;
    t.start();
    while (traffic->text() != c.expected && t.elapsed() < kWaitMs) {
      QSignalSpy changed(&model, &ConsoleModel::changed);
      changed.wait(1000);
    }
    EXPECT_EQ(traffic->text(), c.expected);
    // The window stays usable: the power toggle still sends, but the panel says "Zapnuto"
    // only from a reply; the operator is told that the command did not get through.
    form.findChild<QAction*>(QStringLiteral("zapnutyZesilovac"))->trigger();
    QLabel* zprava = form.findChild<QLabel*>(QStringLiteral("statusZprava"));
    // The second wait gets the full time again, whatever the first one used up.
    t.restart();
    while (zprava->text() != c.message && t.elapsed() < kWaitMs) {
      QSignalSpy changed(&model, &ConsoleModel::changed);
      changed.wait(1000);
    }
    EXPECT_EQ(zprava->text(), c.message);
    // The panel is empty and does not say "Vypnuto": no reply has ever told the power state, so
    // neither word would be true.
    EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("statusPanel2"))->text(), QString());
    EXPECT_FALSE(form.findChild<QAction*>(QStringLiteral("zapnutyZesilovac"))->isChecked());
    test::shot(form, QStringLiteral("stav-mrtvy-zesilovac-%1").arg(QLatin1String(c.what)), test::kSmallWindow);
    // There is no process in the refused case, so the pointer is empty there.
    if (sim) {
      sim->kill();
      sim->waitForFinished(kWaitMs);
    }
  }
}

// ---- the program as a process -----------------------------------------------------------

QProcessEnvironment programEnv(const QString& ini, const QString& instance) {
  // The surroundings of the test are passed on, and three variables are set on top: no display is
  // needed, the INI file is the test's own, and the instance name keeps the console apart from
  // others on the machine.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("ORVO_INI"), ini);
  env.insert(QStringLiteral("ORVO_INSTANCE"), instance);
  return env;
}

// Waits until the running console listens for a second start.
bool waitListening(const QString& instance, QProcess& first) {
  QElapsedTimer t;
  t.start();
  // This must be built just as the program builds its socket name: instance, a dash and the user
  // id. With a different name every try would fail until the time is up.
  const QString name = instance + QStringLiteral("-%1").arg(::getuid());
  // Ends early if the console has exited, since nobody would answer then.
  while (t.elapsed() < kWaitMs && first.state() == QProcess::Running) {
    QLocalSocket s;
    s.connectToServer(name);
    if (s.waitForConnected(200)) return true;
    first.waitForFinished(100);  // bounded wait for the next try
  }
  return false;
}

TEST(OrvoProgram, SecondStartEndsAtOnceAndSignalsEndTheFirst) {
  app();
  Sim sim;
  QTemporaryDir dir;
  const QString ini = dir.filePath(QStringLiteral("Orvo.ini"));
  writeFile(ini, iniText(sim.port(), {}));
  // The process id in the name keeps parallel runs of the tests from taking each other for the
  // first instance.
  const QString instance = QStringLiteral("OrvoTest-%1").arg(QCoreApplication::applicationPid());

  QProcess first;
  first.setProcessEnvironment(programEnv(ini, instance));
  first.start(bin("Orvo"), {QStringLiteral("--quit-after"), QStringLiteral("60000")});
  ASSERT_TRUE(first.waitForStarted(kWaitMs));
  // The second start has to wait until the first one listens; before that it could not find it and
  // would become the first itself.
  ASSERT_TRUE(waitListening(instance, first));

  QProcess second;
  second.setProcessEnvironment(programEnv(ini, instance));
  second.start(bin("Orvo"));
  ASSERT_TRUE(second.waitForFinished(kWaitMs));
  EXPECT_EQ(second.exitCode(), 0);
  // The second start must end alone, without taking the running console with it.
  EXPECT_EQ(first.state(), QProcess::Running);

  first.terminate();  // SIGTERM
  ASSERT_TRUE(first.waitForFinished(kWaitMs));
  // An unhandled SIGTERM would be reported as a crash exit, so a normal exit with code 0 shows
  // that the program caught the signal and shut down in order.
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first.exitCode(), 0);
}

// The password of parameter 2 does not stay readable in the process list.
TEST(OrvoProgram, LoginPasswordIsBlankedInTheProcessList) {
  app();
  Sim sim;
  QTemporaryDir dir;
  const QString ini = dir.filePath(QStringLiteral("Orvo.ini"));
  writeFile(ini, iniText(sim.port(), {}));
  const QString instance = QStringLiteral("OrvoTestPw-%1").arg(QCoreApplication::applicationPid());

  QProcess orvo;
  orvo.setProcessEnvironment(programEnv(ini, instance));
  orvo.start(bin("Orvo"), {QStringLiteral("--quit-after"), QStringLiteral("60000"), QStringLiteral("operator"),
                           QStringLiteral("Tajne-heslo-42")});
  ASSERT_TRUE(orvo.waitForStarted(kWaitMs));
  // The console listens by now, so the blanking must have happened during start-up.
  ASSERT_TRUE(waitListening(instance, orvo));
  QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(orvo.processId()));
  ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
  // The arguments in this file are separated by zero bytes; QByteArray keeps them, so contains()
  // searches all arguments and not just the first.
  const QByteArray shown = cmdline.readAll();
  // Shows that the argument list was really read; with an empty file the check for the password
  // would pass without meaning anything.
  EXPECT_TRUE(shown.contains("operator"));
  EXPECT_FALSE(shown.contains("Tajne-heslo-42"));
  orvo.terminate();
  ASSERT_TRUE(orvo.waitForFinished(kWaitMs));
}

// A database server that takes the connection and never answers holds up neither the window
// nor the end of the program.
TEST(OrvoProgram, SilentDatabaseServerDoesNotHoldTheConsole) {
  app();
  // The connection is taken but nothing here reads from it or writes to it, so the client waits
  // for a reply that does not come.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  QTemporaryDir dir;
  const QString ini = dir.filePath(QStringLiteral("Orvo.ini"));
  // Written without iniText(), so no amplifier address is set; this test concerns the database
  // only.
  writeFile(ini, QStringLiteral("[Orvo]\r\nDBChb=1\r\nDBIPE=127.0.0.1\r\nDBPortE=%1\r\nDBCestaE=/x.fdb\r\n")
                     .arg(silent.serverPort()));
  const QString instance = QStringLiteral("OrvoTestDb-%1").arg(QCoreApplication::applicationPid());

  QProcess orvo;
  orvo.setProcessEnvironment(programEnv(ini, instance));
  orvo.start(bin("Orvo"));
  ASSERT_TRUE(orvo.waitForStarted(kWaitMs));
  // It is enough to set up the spy after the start: the server reports a connection only when the
  // event loop runs, which happens first in the wait below.
  QSignalSpy connected(&silent, &QTcpServer::newConnection);
  ASSERT_TRUE(connected.wait(kWaitMs));
  // The console is up (it answers a second start) while the database holds its connection.
  ASSERT_TRUE(waitListening(instance, orvo));
  ::kill(static_cast<pid_t>(orvo.processId()), SIGINT);
  ASSERT_TRUE(orvo.waitForFinished(kWaitMs));
  // As with SIGTERM, a normal exit shows that SIGINT was handled even though the database
  // connection was still open.
  EXPECT_EQ(orvo.exitStatus(), QProcess::NormalExit);

  // The database layer itself gives up on such a server.
  FbDatabase db;
  QElapsedTimer t;
  t.start();
  // Calls the database layer directly against the same silent server. It must report failure on
  // its own, and the time check below makes sure that it gives up within kWaitMs.
  EXPECT_FALSE(db.DBInit({QStringLiteral("127.0.0.1"), QString::number(silent.serverPort()),
                          QStringLiteral("/x.fdb"), QStringLiteral("u"), QStringLiteral("p"), 1}));
  EXPECT_LT(t.elapsed(), kWaitMs);
}

}  // namespace
}  // namespace orvo
