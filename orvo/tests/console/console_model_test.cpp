// The console's model without a screen and without an amplifier: the link has no address, so
// every frame a handler builds stays in the send queue, where the test reads it.

#include "orvo/console/console_model.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "orvo/config/codepage_1250.h"
#include "orvo/config/data_module.h"
#include "orvo/config/orvo_settings.h"
#include "orvo/link/command_set.h"
#include "orvo/link/device_link.h"

namespace orvo {
namespace {

// QCoreApplication keeps a reference to argc and the argv pointer for its whole life, so all of
// these are static. The application is made on the first call and later calls return the same one.
QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "console_model_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}

// Takes ints so that a test can write 0xCF as it stands; in a braced list of char that value would
// be a narrowing error where char is signed. B({}) gives the empty data of a plain request.
ByteString B(std::initializer_list<int> bytes) {
  ByteString s;
  for (const int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Instruction and data of one queued frame, without the bytes that frame them. The defaulted
// comparison lets EXPECT_EQ compare whole vectors, so one check covers count, order and content.
struct Sent {
  std::uint8_t inst;
  ByteString data;
  bool operator==(const Sent&) const = default;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Sent. The cast prints the instruction as a number; a std::uint8_t would come out as a character.
void PrintTo(const Sent& s, std::ostream* os) { *os << int(s.inst) << ": " << HexText(s.data); }

// A console on an INI file of its own, with every source and output in use, and no amplifier
// address, so frames wait in the queue.
class ConsoleModelTest : public ::testing::Test {
 public:
  void SetUp() override {
    app();
    ASSERT_TRUE(dir.isValid());
    writeIni("");
  }

  // Starts the console on an INI file holding `extra` lines before the defaults (the first
  // line of a key wins).
  void writeIni(const QString& extra) {
    // With "Vystup3En=0" in extra, output 3 stays switched off although the loop below appends
    // Vystup3En=1 as well.
    QString text = QStringLiteral("[Orvo]\r\n") + extra;
    for (int s = 1; s <= 10; ++s) text += QStringLiteral("Vstup%1En=1\r\n").arg(s);
    for (int n = 1; n <= 16; ++n) text += QStringLiteral("Vystup%1En=1\r\n").arg(n);
    QFile f(dir.filePath(QStringLiteral("Orvo.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(toCp1250(text));  // the settings file is Windows-1250
    f.close();
    // The model was built on *data, so it goes first and is made again last. Any reference a test
    // took into the old model or data dangles after this call.
    model.reset();
    data.reset();
    DataOptions o;
    o.programDir = dir.path();
    o.iniPath = dir.filePath(QStringLiteral("Orvo.ini"));
    data = std::make_unique<TData>(o);
    model = std::make_unique<ConsoleModel>(*data);
    data->Link().setDisplay(model.get());
    // Full rights are the starting point. A test that needs fewer takes them out of
    // data->UzivPrava afterwards, before the power reply that enables the controls.
    data->NastavVseUzivPrava();
    model->NactiNazvyVstupuAVystupu();
  }

  // Switches the amplifier on as a reply would and forgets what was queued so far.
  void powerOn() {
    model->ZobrazZapnutoVypnuto(kPowerOn);
    clearQueue();
  }

  // The link gives its queue out as const, hence the cast. Frames pile up while there is no
  // address, so a test that counts the frames of one step has to call this before the step.
  void clearQueue() { const_cast<SendQueue&>(data->Link().queue()).clear(); }

  // The amplifier answers the head of the queue with this acknowledge and data, as the link
  // hands a reply on: the queue first loses every entry of the reply's signature.
  void answerHead(std::uint8_t ack, const ByteString& replyData = {}) {
    SendQueue& q = const_cast<SendQueue&>(data->Link().queue());
    ASSERT_FALSE(q.empty());
    const auto sig = static_cast<std::uint8_t>(q.at(0).Paket[kFrame97SigOffset]);
    q.removeSignature(sig);
    const ByteString reply = BuildSpinelFrame('a', kAmplifierAddress, sig, ack, replyData);
    model->replyReceived(QByteArray(reply.data(), static_cast<qsizetype>(reply.size())));
  }

  // The link gives the head up: after its five transmissions, or because it waited too long
  // for a connection.
  void dropHead(bool expired) {
    SendQueue& q = const_cast<SendQueue&>(data->Link().queue());
    ASSERT_FALSE(q.empty());
    const ByteString frame = q.at(0).Paket;
    q.removeSignature(static_cast<std::uint8_t>(frame[kFrame97SigOffset]));
    const QByteArray bytes(frame.data(), static_cast<qsizetype>(frame.size()));
    if (expired) {
      model->frameExpired(bytes);
    } else {
      model->frameDropped(bytes);
    }
  }

  // Reads the queue without consuming it, oldest frame first. The overhead is the number of bytes
  // around the data, so the frame's size less the overhead is the data length, 0 for a request
  // without data.
  std::vector<Sent> queued() const {
    std::vector<Sent> out;
    const SendQueue& q = data->Link().queue();
    for (std::size_t i = 0; i < q.size(); ++i) {
      const ByteString& f = q.at(i).Paket;
      out.push_back({static_cast<std::uint8_t>(f[kFrame97InstOffset]),
                     f.substr(kFrame97DataOffset, f.size() - kFrame97Overhead)});
    }
    return out;
  }

  // Members are destroyed in reverse order: the model before the data it refers to, and the
  // directory with the INI file last.
  QTemporaryDir dir;
  std::unique_ptr<TData> data;
  std::unique_ptr<ConsoleModel> model;
};

TEST_F(ConsoleModelTest, SliderPositionsMapToTheValuesSent) {
  powerOn();
  struct Case {
    const char* what;
    std::function<void(ConsoleModel&)> move;
    Sent expected;
  };
  // Central and equaliser values go out as a sign bit and a magnitude. The central slider sends 80
  // minus its position: 0 gives 80 (0x50), 159 gives -79 (0x80 + 79 = 0xCF). A band sends 12 minus
  // its position, so 24 gives -12 (0x8C). Channel level and output volume go out unchanged. A
  // slider number is channel * 100 + band, with band 0 for the level. In the parameter byte the
  // high digit is 2 * channel - 1 and the low one band + 1, so 302 becomes 0x53. Source choices
  // count from 0, so choice 9 sends source 10.
  const std::vector<Case> cases = {
      {"central at the top", [](ConsoleModel& m) { m.centralChanged(0); }, {InstSetCentralVolume, B({0x50})}},
      {"central at the mark",
       [](ConsoleModel& m) { m.centralChanged(80); },
       {InstSetCentralVolume, B({0x00})}},
      {"central at the bottom",
       [](ConsoleModel& m) { m.centralChanged(159); },
       {InstSetCentralVolume, B({0xCF})}},
      {"equaliser at the bottom",
       [](ConsoleModel& m) { m.inputSliderChanged(101, 24); },
       {InstSetInputParameter, B({0x12, 0x8C})}},
      {"equaliser at the top",
       [](ConsoleModel& m) { m.inputSliderChanged(101, 0); },
       {InstSetInputParameter, B({0x12, 0x0C})}},
      {"channel 3 band 2",
       [](ConsoleModel& m) { m.inputSliderChanged(302, 12); },
       {InstSetInputParameter, B({0x53, 0x00})}},
      {"channel 5 level",
       [](ConsoleModel& m) { m.inputSliderChanged(500, 15); },
       {InstSetInputParameter, B({0x91, 15})}},
      {"output volume, no group",
       [](ConsoleModel& m) { m.outputVolumeChanged(4, 33); },
       {InstSetOutputVolume, B({4, 33})}},
      {"source choice 10", [](ConsoleModel& m) { m.sourceClicked(16, 9); }, {InstSetRouting, B({16, 10})}},
      {"preset 3", [](ConsoleModel& m) { m.activatePreset(3); }, {InstActivatePreset, B({3})}},
      {"store preset 8", [](ConsoleModel& m) { m.storePreset(8); }, {InstStorePreset, B({8})}},
  };
  // The model is kept from case to case, so slider positions carry over, but the queue is emptied.
  // Comparing with a vector of one also catches a second frame.
  for (const Case& c : cases) {
    clearQueue();
    c.move(*model);
    EXPECT_EQ(queued(), std::vector<Sent>{c.expected}) << c.what;
  }
}

TEST_F(ConsoleModelTest, MemoryButtonTunesAndAsksForTheFrequency) {
  powerOn();
  model->memoryClicked(4);
  // The order matters: a frequency asked for before the tuning command would be that of the
  // previous station.
  EXPECT_EQ(queued(), (std::vector<Sent>{{InstTuneRadioMemory, B({4})}, {InstGetTunedFrequency, B({})}}));
}

TEST_F(ConsoleModelTest, GroupMovesEveryMemberAndSendsOneFrame) {
  // The group is stored first and then picked up by the model as it reads the names again. Without
  // the second call the model would still show the outputs as it loaded them in writeIni().
  data->UlozSkupinu(1, {2, 5, 9}, true);
  model->NactiNazvyVstupuAVystupu();
  powerOn();
  model->outputVolumeChanged(7, 10);  // a member of no group: a single pair
  EXPECT_EQ(queued(), (std::vector<Sent>{{InstSetOutputVolume, B({7, 10})}}));
  clearQueue();

  // The frame opens with the pair of the output that was moved, then lists every member in
  // ascending order, the moved one included. Output 5 therefore appears twice in these four pairs.
  model->outputVolumeChanged(5, 30);
  // The other members' own frames were overwritten by the moved output's, built last.
  EXPECT_EQ(queued(), (std::vector<Sent>{{InstSetOutputVolume, B({5, 30, 2, 30, 5, 30, 9, 30})}}));
  for (const int n : {2, 5, 9}) EXPECT_EQ(model->output(n).volume.position, 30) << n;
  EXPECT_EQ(model->output(3).volume.position, 0);

  // Muting a grouped output mutes the whole group; unmuting brings the saved volume back.
  clearQueue();
  // Muting is a volume of 79 sent through the same group path, not a command of its own, so the
  // frame has the shape seen above with output 2 in front. Each member keeps its earlier 30 for
  // the unmute.
  model->muteClicked(2, true);
  for (const int n : {2, 5, 9}) EXPECT_EQ(model->output(n).volume.position, kMuteVolume) << n;
  EXPECT_EQ(queued(), (std::vector<Sent>{{InstSetOutputVolume, B({2, 79, 2, 79, 5, 79, 9, 79})}}));
  model->muteClicked(2, false);
  for (const int n : {2, 5, 9}) EXPECT_EQ(model->output(n).volume.position, 30) << n;
}

TEST_F(ConsoleModelTest, GroupMovesOnlyTheMembersTheUserMaySet) {
  data->UlozSkupinu(1, {2, 5, 9}, true);
  data->UzivPrava.Vystupy = QStringLiteral("ABCDEFGH0JKLMNOP");  // not output 9
  powerOn();
  model->ZobrazHlasitostVystupu(9, 12);
  model->outputVolumeChanged(5, 30);
  EXPECT_EQ(queued(), (std::vector<Sent>{{InstSetOutputVolume, B({5, 30, 2, 30, 5, 30})}}));
  EXPECT_EQ(model->output(9).volume.position, 12);
  clearQueue();
  model->muteClicked(2, true);
  EXPECT_EQ(queued(), (std::vector<Sent>{{InstSetOutputVolume, B({2, 79, 2, 79, 5, 79})}}));
  EXPECT_TRUE(model->output(5).muted);
  EXPECT_FALSE(model->output(9).muted);
  EXPECT_EQ(model->output(9).volume.position, 12);
}

TEST_F(ConsoleModelTest, MuteBoxesFollowTheirSliders) {
  data->UlozSkupinu(1, {2, 5, 9}, true);
  powerOn();
  model->ZobrazHlasitostVystupu(2, 20);
  model->ZobrazHlasitostVystupu(5, 25);
  model->ZobrazHlasitostVystupu(9, 29);
  model->muteClicked(5, true);
  for (const int n : {2, 5, 9}) {
    EXPECT_TRUE(model->output(n).muted) << n;
    EXPECT_EQ(model->output(n).volume.position, kMuteVolume) << n;
  }
  EXPECT_EQ(model->output(2).savedVolume, 20);
  EXPECT_EQ(model->output(9).savedVolume, 29);
  // Unmuting brings the group to the volume output 5 had.
  model->muteClicked(5, false);
  for (const int n : {2, 5, 9}) {
    EXPECT_FALSE(model->output(n).muted) << n;
    EXPECT_EQ(model->output(n).volume.position, 25) << n;
  }
  // A muted output whose slider the operator moves is no longer muted; its saved volume stays.
  model->muteClicked(9, true);
  model->outputVolumeChanged(9, 40);
  for (const int n : {2, 5, 9}) EXPECT_FALSE(model->output(n).muted) << n;
  EXPECT_EQ(model->output(9).savedVolume, 25);
  // After a restart the box shows what the amplifier reports, and unmuting brings back the
  // volume of before the mute.
  model->muteClicked(9, true);
  model.reset();
  model = std::make_unique<ConsoleModel>(*data);
  data->Link().setDisplay(model.get());
  powerOn();
  model->ZobrazHlasitostVystupu(9, kMuteVolume);
  EXPECT_TRUE(model->output(9).muted);
  EXPECT_EQ(model->output(9).savedVolume, 40);
  clearQueue();
  model->muteClicked(9, false);
  EXPECT_EQ(model->output(9).volume.position, 40);
  model->ZobrazHlasitostVystupu(4, 30);
  EXPECT_FALSE(model->output(4).muted);
}

TEST_F(ConsoleModelTest, RepliesMoveControlsAndSendNothing) {
  powerOn();
  model->ZobrazCentralniHlasitost(-5);
  model->ZobrazHlasitostVystupu(3, 40);
  model->ZobrazHlasitostVystupu(17, 40);  // no such output: ignored
  model->ZobrazPripojenyVstup(3, 7);
  model->ZobrazVstupniUroven(2, 10);
  model->ZobrazEkvalizer(1, 3, -3);
  model->ZobrazNaladeneRadio(98.5);
  EXPECT_TRUE(queued().empty());
  EXPECT_FALSE(model->zakazOdesilaniZmen());
  EXPECT_EQ(model->central().position, 85);
  EXPECT_EQ(model->output(3).volume.position, 40);
  EXPECT_EQ(model->output(3).source, 7);
  EXPECT_EQ(model->input(2).level.position, 10);
  EXPECT_EQ(model->input(1).bands[2].position, 15);
  EXPECT_EQ(model->frequencyText(), QStringLiteral("98.5 MHz"));
  model->ZobrazPripojenyVstup(3, 0);
  EXPECT_EQ(model->output(3).source, 0);

  // While suppression is on, a handler keeps the position and sends nothing.
  {
    ConsoleModel::Suppress suppress(*model);
    model->outputVolumeChanged(1, 20);
    model->centralChanged(3);
    model->memoryClicked(1);
  }
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(model->output(1).volume.position, 20);
}

// A reply redraws the window only when it moved a control; one that shows what the window
// already shows (the live state asking an idle amplifier) changes the link's panels alone.
TEST_F(ConsoleModelTest, RepliesThatMoveNothingRedrawOnlyTheStatus) {
  powerOn();
  const auto reply = [&](const std::function<void()>& shows) {
    model->NactiZapnutoVypnuto();  // a request for the reply to answer
    shows();
    answerHead(0);
  };
  const std::vector<std::pair<const char*, std::function<void()>>> displays = {
      {"central", [&] { model->ZobrazCentralniHlasitost(-5); }},
      {"volume", [&] { model->ZobrazHlasitostVystupu(3, 40); }},
      {"source", [&] { model->ZobrazPripojenyVstup(3, 7); }},
      {"level", [&] { model->ZobrazVstupniUroven(2, 10); }},
      {"band", [&] { model->ZobrazEkvalizer(1, 3, -3); }},
      {"frequency", [&] { model->ZobrazNaladeneRadio(98.5); }},
  };
  for (const auto& [what, shows] : displays) {
    SCOPED_TRACE(what);
    QSignalSpy changed(model.get(), &ConsoleModel::changed);
    QSignalSpy status(model.get(), &ConsoleModel::statusChanged);
    reply(shows);
    EXPECT_EQ(changed.count(), 1);
    changed.clear();
    reply(shows);  // the same value again
    EXPECT_EQ(changed.count(), 0);
    EXPECT_GE(status.count(), 1);
  }
}

TEST_F(ConsoleModelTest, PowerStates) {
  EXPECT_EQ(model->power(), ConsoleModel::Power::Unknown);
  EXPECT_EQ(model->status(2), QString());
  model->ZakazVsechnyOvladaciPrvky();
  // Unknown: the toggle switches on, even with suppression set; the panel waits for the reply.
  {
    ConsoleModel::Suppress suppress(*model);
    model->togglePower();
  }
  EXPECT_EQ(queued(), (std::vector<Sent>{{InstSetPower, B({0xFF})}}));
  EXPECT_EQ(model->status(2), QString());
  EXPECT_EQ(model->power(), ConsoleModel::Power::Unknown);
  EXPECT_FALSE(model->output(1).volume.enabled);
  answerHead(0x00);
  EXPECT_EQ(model->status(2), QStringLiteral("Zapnuto"));
  EXPECT_TRUE(model->powerMenuChecked());
  EXPECT_TRUE(model->ZapnutyZesilovac());
  EXPECT_TRUE(model->output(1).volume.enabled);
  model->togglePower();
  EXPECT_EQ(queued(), (std::vector<Sent>{{InstSetPower, B({0x00})}}));
  answerHead(0x00);
  EXPECT_EQ(model->status(2), QStringLiteral("Vypnuto"));
  EXPECT_FALSE(model->output(1).volume.enabled);

  // A reply of 0x01 marks "not on" and leaves the panel alone; 0xFF enables, 0x00 shows off.
  model->ZobrazZapnutoVypnuto(0xFF);
  EXPECT_EQ(model->power(), ConsoleModel::Power::On);
  EXPECT_TRUE(model->central().enabled);
  model->ZobrazZapnutoVypnuto(0x01);
  EXPECT_FALSE(model->ZapnutyZesilovac());
  EXPECT_EQ(model->status(2), QStringLiteral("Zapnuto"));
  model->ZobrazZapnutoVypnuto(0x00);
  EXPECT_EQ(model->power(), ConsoleModel::Power::Off);
  EXPECT_EQ(model->status(2), QStringLiteral("Vypnuto"));
  EXPECT_FALSE(model->powerMenuChecked());
}

// Every command the operator gives ends in one of four ways; only an acknowledge 0x00 leaves
// the control where the operator put it. The rest bring back what the amplifier last showed
// and say why in the status bar.
TEST_F(ConsoleModelTest, ControlsShowWhatTheAmplifierConfirmed) {
  struct Command {
    const char* what;
    std::function<void(ConsoleModel&)> move;
    std::function<int(const ConsoleModel&)> shown;
    int confirmed;  // as the amplifier showed it before the command
    int moved;
    QString subject;
  };
  const std::vector<Command> commands = {
      {"central", [](ConsoleModel& m) { m.centralChanged(20); },
       [](const ConsoleModel& m) { return m.central().position; }, 85, 20, QStringLiteral("centrální hlasitost")},
      {"output volume", [](ConsoleModel& m) { m.outputVolumeChanged(3, 50); },
       [](const ConsoleModel& m) { return m.output(3).volume.position; }, 40, 50,
       QStringLiteral("hlasitost výstupu 3")},
      {"routing", [](ConsoleModel& m) { m.sourceClicked(3, 1); },
       [](const ConsoleModel& m) { return m.output(3).source; }, 7, 2, QStringLiteral("vstup výstupu 3")},
      {"equaliser", [](ConsoleModel& m) { m.inputSliderChanged(103, 0); },
       [](const ConsoleModel& m) { return m.input(1).bands[2].position; }, 15, 0,
       QStringLiteral("ekvalizér vstupu 1")},
  };
  struct Outcome {
    const char* what;
    std::function<void(ConsoleModelTest&)> end;
    QString message;  // empty: confirmed
  };
  const std::vector<Outcome> outcomes = {
      {"acknowledged", [](ConsoleModelTest& t) { t.answerHead(0x00); }, QString()},
      {"refused", [](ConsoleModelTest& t) { t.answerHead(0x02); }, QStringLiteral("Zesilovač odmítl změnu: ")},
      {"given up", [](ConsoleModelTest& t) { t.dropHead(false); },
       QStringLiteral("Zesilovač neodpověděl na změnu: ")},
      {"waited too long", [](ConsoleModelTest& t) { t.dropHead(true); },
       QStringLiteral("Neodesláno, zesilovač není dostupný: ")},
      {"answered by a read of the same signature",
       [](ConsoleModelTest& t) { t.answerHead(0x00, B({0x00})); },
       QStringLiteral("Zesilovač změnu nepotvrdil: ")},
  };
  for (const Command& c : commands) {
    for (const Outcome& o : outcomes) {
      SCOPED_TRACE(std::string(c.what) + ", " + o.what);
      writeIni("");
      powerOn();
      model->ZobrazCentralniHlasitost(-5);
      model->ZobrazHlasitostVystupu(3, 40);
      model->ZobrazPripojenyVstup(3, 7);
      model->ZobrazEkvalizer(1, 3, -3);
      ASSERT_EQ(c.shown(*model), c.confirmed);
      c.move(*model);
      ASSERT_EQ(queued().size(), 1u);
      EXPECT_EQ(c.shown(*model), c.moved);
      o.end(*this);
      EXPECT_TRUE(queued().empty());
      EXPECT_EQ(c.shown(*model), o.message.isEmpty() ? c.moved : c.confirmed);
      EXPECT_EQ(model->message(), o.message.isEmpty() ? QString() : o.message + c.subject);
    }
  }
}

TEST_F(ConsoleModelTest, PowerChangesOnlyFromAReply) {
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "refused" : "given up");
    writeIni("");
    model->ZakazVsechnyOvladaciPrvky();
    model->togglePower();
    if (refused) {
      answerHead(0x02);
    } else {
      dropHead(false);
    }
    EXPECT_EQ(model->power(), ConsoleModel::Power::Unknown);
    EXPECT_EQ(model->status(2), QString());
    EXPECT_FALSE(model->powerMenuChecked());
    EXPECT_FALSE(model->output(1).volume.enabled);
    EXPECT_EQ(model->message(), (refused ? QStringLiteral("Zesilovač odmítl změnu: ")
                                         : QStringLiteral("Zesilovač neodpověděl na změnu: ")) +
                                    QStringLiteral("zapnutí zesilovače"));
  }
  // Off and refused: still on.
  model->ZobrazZapnutoVypnuto(kPowerOn);
  model->togglePower();
  answerHead(0x02);
  EXPECT_EQ(model->status(2), QStringLiteral("Zapnuto"));
  EXPECT_TRUE(model->output(1).volume.enabled);
  EXPECT_EQ(model->message(), QStringLiteral("Zesilovač odmítl změnu: vypnutí zesilovače"));
}

TEST_F(ConsoleModelTest, EveryChangeSentGoesToTheHistory) {
  powerOn();
  data->UzivPrava.Jmeno = QStringLiteral("Jana");
  model->ZobrazHlasitostVystupu(3, 40);
  model->outputVolumeChanged(3, 50);
  model->sourceClicked(3, 1);
  const QList<AuditZaznam> h = data->Historie().nacti();
  ASSERT_EQ(h.size(), 2);
  EXPECT_EQ(h[0].uzivatel, QStringLiteral("Jana"));
  EXPECT_EQ(h[0].konzole, QSysInfo::machineHostName());
  EXPECT_EQ(h[0].co, QStringLiteral("hlasitost výstupu 3"));
  EXPECT_EQ(h[0].puvodni, QStringLiteral("útlum 40"));
  EXPECT_EQ(h[0].nova, QStringLiteral("útlum 50"));
  EXPECT_EQ(h[1].co, QStringLiteral("vstup výstupu 3"));
  EXPECT_EQ(h[1].nova, QStringLiteral("Vstup 2"));
  EXPECT_LE(qAbs(h[1].cas.secsTo(QDateTime::currentDateTime())), 60);
}

TEST_F(ConsoleModelTest, ChangeReplacedInTheQueueGoesBack) {
  powerOn();
  model->ZobrazHlasitostVystupu(1, 10);
  model->ZobrazHlasitostVystupu(2, 20);
  // Within the pacing delay the second output's frame replaces the first's: only it is sent,
  // so output 1 shows again what the amplifier has.
  model->outputVolumeChanged(1, 11);
  model->outputVolumeChanged(2, 21);
  EXPECT_EQ(queued(), (std::vector<Sent>{{InstSetOutputVolume, B({2, 21})}}));
  EXPECT_EQ(model->output(1).volume.position, 10);
  answerHead(0x00);
  EXPECT_EQ(model->output(2).volume.position, 21);
}

TEST_F(ConsoleModelTest, ControlsStayDisabledUntilTheAmplifierIsOn) {
  model->ZakazVsechnyOvladaciPrvky();
  // Rights and settings would allow everything here, so the power state alone keeps the controls
  // off. The reply of 0xFF further down then enables them without another call.
  model->PovolOvladaciPrvkyPodleNastaveni();  // not on: does nothing
  EXPECT_FALSE(model->central().enabled);
  EXPECT_FALSE(model->output(1).volume.enabled);
  EXPECT_FALSE(model->output(1).choiceEnabled[0]);
  EXPECT_FALSE(model->input(1).level.enabled);
  EXPECT_FALSE(model->radioEnabled());
  // Selectors and channel boxes themselves stay enabled.
  EXPECT_TRUE(model->output(1).selectorEnabled);
  EXPECT_TRUE(model->input(1).enabled);
  model->ZobrazZapnutoVypnuto(0xFF);
  EXPECT_TRUE(model->central().enabled);
  EXPECT_TRUE(model->output(1).volume.enabled);
  EXPECT_TRUE(model->radioEnabled());
}

TEST_F(ConsoleModelTest, RightsDecideWhatIsEnabled) {
  struct Case {
    const char* what;
    std::function<void(TUzivPrava&)> rights;
    std::function<void(const ConsoleModel&)> check;
  };
  const std::vector<Case> cases = {
      {"Vstupy allows source 1 but not 2: channel 1 whole",
       [](TUzivPrava& p) { p.Vstupy = QStringLiteral("A0CDEFGHIJ"); },
       [](const ConsoleModel& m) {
         EXPECT_TRUE(m.input(1).enabled);
         EXPECT_TRUE(m.input(1).level.enabled);
         for (const auto& b : m.input(1).bands) EXPECT_TRUE(b.enabled);
       }},
      {"Vstupy refuses sources 3 and 4: channel 2 off",
       [](TUzivPrava& p) { p.Vstupy = QStringLiteral("AB00EFGHIJ"); },
       [](const ConsoleModel& m) {
         EXPECT_FALSE(m.input(2).enabled);
         EXPECT_FALSE(m.input(2).level.enabled);
       }},
      {"Vystupy yes, Matice no", [](TUzivPrava& p) { p.Matice = QStringLiteral("0BCDEFGHIJKLMNOP"); },
       [](const ConsoleModel& m) {
         EXPECT_TRUE(m.output(1).volume.enabled);
         EXPECT_TRUE(m.output(1).muteEnabled);
         EXPECT_FALSE(m.output(1).choiceEnabled[0]);
         for (const bool c : m.output(1).choiceEnabled) EXPECT_FALSE(c);
         EXPECT_TRUE(m.output(2).selectorEnabled);
       }},
      {"VstupyEN refuses source 3 everywhere",
       [](TUzivPrava& p) { p.VstupyEN = QStringLiteral("AB0DEFGHIJ"); },
       [](const ConsoleModel& m) {
         EXPECT_FALSE(m.output(4).choiceEnabled[2]);
         EXPECT_TRUE(m.output(4).choiceEnabled[1]);
       }},
      {"no central volume, radio or presets",
       [](TUzivPrava& p) { p.Hlasitost = p.Radio = p.AktivacePredvoleb = p.UlozeniPredvoleb = 0; },
       [](const ConsoleModel& m) {
         EXPECT_FALSE(m.central().enabled);
         EXPECT_FALSE(m.radioEnabled());
         EXPECT_FALSE(m.presetsEnabled());
         EXPECT_FALSE(m.storePresetsEnabled());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeIni("");
    c.rights(data->UzivPrava);
    model->ZobrazZapnutoVypnuto(0xFF);
    c.check(*model);
  }
}

TEST_F(ConsoleModelTest, PresetItemsWithoutTheRightDoNothing) {
  powerOn();
  // The rights go after the amplifier was switched on, so the preset calls have to look at them
  // when they run and cannot rely on the enabled state.
  data->UzivPrava.AktivacePredvoleb = 0;
  data->UzivPrava.UlozeniPredvoleb = 0;
  model->activatePreset(1);
  model->storePreset(1);
  EXPECT_TRUE(queued().empty());
}

TEST_F(ConsoleModelTest, NamesAndSettings) {
  writeIni(QStringLiteral(
      "Vstup3Nzv=CD\r\nVstup4Nzv=Tuner\r\nVystup2Nzv=Hala\r\nVystup3En=0\r\nRadioJmeno1=Jedna\r\n"));
  // The amplifier is on, so output 3 can be disabled below by its setting alone and not by the
  // power state.
  model->ZobrazZapnutoVypnuto(0xFF);
  EXPECT_EQ(model->input(2).caption, QStringLiteral("CD, Tuner"));
  EXPECT_EQ(model->input(1).caption, QStringLiteral("Vstup 1, Vstup 2"));
  EXPECT_EQ(model->output(2).caption, QStringLiteral("Hala"));
  // Choices count from 0, so choices[2] is source 3; its name shows in the selector of an output
  // that has no settings of its own here.
  EXPECT_EQ(model->output(7).choices[2], QStringLiteral("CD"));
  EXPECT_FALSE(model->output(3).volume.enabled);
  EXPECT_FALSE(model->output(3).selectorEnabled);
  EXPECT_EQ(model->memoryCaption(1), QStringLiteral("Jedna"));
  EXPECT_EQ(model->memoryCaption(2), QStringLiteral("2"));
}

TEST_F(ConsoleModelTest, PageRequests) {
  // Nothing is asked before the start-up is over.
  model->VstupyShow();
  EXPECT_TRUE(queued().empty());
  QSignalSpy errors(model.get(), &ConsoleModel::errorOccurred);
  EXPECT_EQ(model->start({}), 0);
  EXPECT_TRUE(model->initPrgOk());
  // This console has no amplifier address: it says so at start and in the status bar.
  ASSERT_EQ(errors.count(), 1);
  EXPECT_TRUE(errors[0][0].toString().startsWith(QStringLiteral("Adresa zesilovače není nastavena: ")));
  EXPECT_EQ(model->linkText(), QStringLiteral("Adresa zesilovače není nastavena"));
  // The power query, then the page's requests (its own power query shares the entry).
  EXPECT_EQ(queued().size(), 4u);
  EXPECT_EQ(queued()[0], (Sent{InstGetPower, B({})}));
  clearQueue();
  model->VstupyShow();
  EXPECT_EQ(queued(), (std::vector<Sent>{{InstGetCentralVolume, B({})},
                                         {InstGetInputConfiguration, RequestData(InstGetInputConfiguration)},
                                         {InstGetTunedFrequency, B({})},
                                         {InstGetPower, B({})}}));
  clearQueue();
  // VstupyRG 0 hides the page of outputs 9..16, yet their state is asked for as well.
  model->NactiVstupyRG();
  EXPECT_FALSE(model->outputs916Visible());
  model->TabSheet1Show();
  const std::vector<Sent> q = queued();
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[0], (Sent{InstGetRouting, RequestData(InstGetRouting)}));
  EXPECT_EQ(q[0].data.size(), 16u);
  EXPECT_EQ(q[1], (Sent{InstGetOutputVolumes, RequestData(InstGetOutputVolumes)}));
  model->ZobrazHlasitostVystupu(12, 44);
  EXPECT_EQ(model->output(12).volume.position, 44);
  writeIni(QStringLiteral("VstupyRG=1\r\n"));
  model->NactiVstupyRG();
  EXPECT_TRUE(model->outputs916Visible());
}

TEST_F(ConsoleModelTest, UnreachableDatabaseIsReportedAndChangesNothing) {
  writeIni(QStringLiteral("Vystup1Nzv=Sál\r\n"));
  ASSERT_EQ(model->output(1).caption, QStringLiteral("Sál"));
  // Database mode with a server that refuses: every read fails, nothing raises out of the model.
  {
    IniStore reg(dir.filePath(QStringLiteral("Orvo.ini")));
    reg.update([&] {
      reg.WriteBool(QStringLiteral("DBChb"), true);
      reg.WriteString(QStringLiteral("DBIPE"), QStringLiteral("127.0.0.1"));
      reg.WriteString(QStringLiteral("DBPortE"), QStringLiteral("1"));
    });
  }
  DataOptions o;
  o.programDir = dir.path();
  o.iniPath = dir.filePath(QStringLiteral("Orvo.ini"));
  TData db(o);
  ASSERT_TRUE(db.UseDB);
  ConsoleModel m(db);
  QSignalSpy errors(&m, &ConsoleModel::errorOccurred);
  m.NactiNazvyVstupuAVystupu();
  m.NactiVstupyRG();
  ASSERT_EQ(errors.count(), 2);
  EXPECT_TRUE(errors[0][0].toString().startsWith(
      QStringLiteral("Názvy a povolení vstupů a výstupů se nepodařilo načíst.\n\nPodrobnosti: ")))
      << errors[0][0].toString().toStdString();
  // At start the operator is told that the console runs on its own INI file's address.
  errors.clear();
  m.start({});
  ASSERT_GE(errors.count(), 1);
  EXPECT_TRUE(errors[0][0].toString().startsWith(QStringLiteral("Nepodařilo se připojit k databázi.\n")));
  EXPECT_EQ(m.output(1).caption, QStringLiteral("Výstup 1"));
  EXPECT_FALSE(m.outputs916Visible());
  // Rights cannot be checked without the database: none are granted, the console only shows.
  EXPECT_FALSE(m.settingsEnabled());
  EXPECT_EQ(db.UzivPrava.Administrace, 0);
  EXPECT_EQ(db.UzivPrava.Hlasitost, 0);
  EXPECT_EQ(db.UzivPrava.AktivacePredvoleb, 0);
  EXPECT_EQ(db.UzivPrava.UlozeniPredvoleb, 0);
  EXPECT_FALSE(m.output(1).volume.enabled);
  EXPECT_FALSE(m.output(1).choiceEnabled[0]);
}

}  // namespace
}  // namespace orvo
