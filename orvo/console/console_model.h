#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "orvo/config/orvo_settings.h"
#include "orvo/config/users.h"
#include "orvo/link/display.h"

namespace orvo {

class DeviceLink;
class TData;

// The operator's console without its widgets: the state of every control of the main window
// (position, caption, enabled), the change-suppression flag, what each control sends when the
// operator moves it and how every decoded reply moves the controls. The window forwards its
// widgets' signals to the handlers below and redraws from the state on changed(); tests drive
// the handlers directly.
//
// The controls show what the amplifier confirmed. A command the console sends is remembered
// with the controls it moved until its reply comes: acknowledge 0x00 confirms it; a refusal, a
// frame given up after its five transmissions, one that waited too long for a connection or one
// that could not be queued puts those controls back to the last value the amplifier confirmed,
// and message() says in Czech what failed. Power shows "Zapnuto" or "Vypnuto" only from a reply.
//
// Tags: output controls 0..15 for outputs 1..16; input sliders 100·k + p for channel k (1..5)
// and p = 0 (level) or 1..5 (equaliser band); memory buttons 1..9; preset items 1..8.
class ConsoleModel : public QObject, public LinkDisplay {
  Q_OBJECT

 public:
  static constexpr int kCentralMax = 159;
  static constexpr int kCentralZero = 80;
  static constexpr int kOutputMax = 79;
  static constexpr int kLevelMax = 15;
  static constexpr int kBandMax = 24;
  static constexpr int kBandZero = 12;

  struct Slider {
    int position = 0;
    bool enabled = true;
  };
  struct InputChannel {
    QString caption;      // "Vstup 1, Vstup 2": the names of its two sources
    bool enabled = true;  // the channel box
    Slider level;
    std::array<Slider, 5> bands;  // 60 Hz .. 10 kHz; their captions follow bands[i].enabled
  };
  struct Output {
    QString caption;  // the selector's caption: the output's name
    bool selectorEnabled = true;
    int source = 0;                   // selected source 1..10, 0 = none
    std::array<QString, 10> choices;  // choice k-1 selects source k
    std::array<bool, 10> choiceEnabled{};
    Slider volume;
    bool muted = false;
    bool muteEnabled = true;
    int savedVolume = 0;  // the slider position before the operator muted it
    int group = 0;        // output group, 0 = none
  };

  // The three states of the amplifier as the console knows it. Only a reply 0xFF (or the
  // operator switching it on) makes it on; 0x00 makes it off; anything else, or no reply
  // yet, leaves the panel as it was and the amplifier "not on".
  enum class Power { Unknown, On, Off };

  explicit ConsoleModel(TData& data, QObject* parent = nullptr);

  // What a slider position means as the amplifier counts it, for the sliders' labels and
  // tooltips: the central volume and the equaliser bands in dB ("+80 dB", "0 dB", "-12 dB"),
  // an output's volume as its attenuation step ("útlum 30"; "ztlumeno" at the mute level) and
  // an input level as its step ("úroveň 10").
  static QString centralText(int position);
  static QString bandText(int position);
  static QString outputVolumeText(int position);
  static QString levelText(int position);

  // Control state.
  const Slider& central() const { return central_; }
  const InputChannel& input(int k) const { return inputs_.at(static_cast<std::size_t>(k - 1)); }
  const Output& output(int n) const { return outputs_.at(static_cast<std::size_t>(n - 1)); }
  const QString& frequencyText() const { return frequency_; }
  bool radioEnabled() const { return radioEnabled_; }
  const QString& memoryCaption(int m) const { return memoryCaptions_.at(static_cast<std::size_t>(m - 1)); }
  bool presetsEnabled() const { return presetsEnabled_; }            // menu "Předvolby"
  bool storePresetsEnabled() const { return storePresetsEnabled_; }  // "Uložit do předvolby"
  bool settingsEnabled() const;                                      // "&Možnosti..."
  bool outputs916Visible() const { return outputs916Visible_; }
  // Status bar: 0 connection, 1 traffic, 2 power ("Zapnuto", "Vypnuto" or empty).
  const QString& status(int panel) const { return status_.at(static_cast<std::size_t>(panel)); }
  Power power() const { return power_; }
  bool ZapnutyZesilovac() const { return power_ == Power::On; }
  bool powerMenuChecked() const { return powerMenuChecked_; }

  // The last failure (or notice) that the status bar shows beside the link's panels; empty
  // once a later change has been confirmed.
  const QString& message() const { return message_; }

  // Change suppression: set while the program itself moves controls; no handler sends then.
  bool zakazOdesilaniZmen() const { return ZakazOdesilaniZmen; }
  // The start-up is over; page refreshes run only from then on.
  bool initPrgOk() const { return InitPrgOk; }
  // The program is to end rather than hide in the tray ("&Konec", a failed login).
  bool ukoncitProgram() const { return UkoncitProgram; }
  void setUkoncitProgram(bool on) { UkoncitProgram = on; }

  // Sets the change-suppression flag for a scope and restores the previous value at its end.
  struct Suppress {
    explicit Suppress(ConsoleModel& m) : model(m), previous(m.ZakazOdesilaniZmen) { m.ZakazOdesilaniZmen = true; }
    ~Suppress() { model.ZakazOdesilaniZmen = previous; }
    Suppress(const Suppress&) = delete;
    Suppress& operator=(const Suppress&) = delete;
    ConsoleModel& model;
    bool previous;
  };

  // The console's start-up: the login (`login` when the login option is on, else every right;
  // a failed login sets ukoncitProgram()), names and enabling, whether outputs 9..16 are shown,
  // the page of the last run, every channel control disabled, the power query, the pacing delay
  // and the wait bound; then the refresh of that page. Returns the page to show.
  int start(const std::function<bool()>& login);
  // What follows the settings dialog's closing: names and enabling, the user's rights read
  // again, the rights pass, the power query, the pacing delay and the wait bound read again.
  void afterSettings();
  // The page shown (0 "Vstupy", 1 and 2 the output pages): its refresh. After an outage of the
  // link the page shown is read again as soon as the connection is back.
  void pageShown(int index);
  int shownPage() const { return page_; }

  // Live state: while the window is shown, the shown page's state is requested every
  // ObnovaStavuE seconds (default 10, 0: never), one request per pacing period, never while the
  // operator drags a slider and never while frames still wait in the queue, so requests never
  // pile up and the live state adds at most one frame a pacing period.
  // The same requests follow an acknowledged preset activation. refreshNow() is F5.
  void setShown(bool shown);
  void setDragging(bool dragging);
  bool dragging() const { return dragging_; }
  void refreshNow();
  int pollInterval() const { return pollMs_; }  // ms, 0 when off

  // The state of the amplifier as the replies show it: "Zesilovač odpověděl v HH:MM:SS",
  // "Navazuji spojení se zesilovačem", "Zesilovač neodpovídá od HH:MM:SS", or empty before
  // anything was sent. linkDetail() counts the frames sent and answered.
  QString linkText() const;
  QString linkDetail() const;
  // Every form linkText() takes, at its widest (the time as "00:00:00"), for sizing its panel.
  static QStringList linkTextForms();

  // Control handlers: what the operator's action sends. Each does nothing while
  // ZakazOdesilaniZmen is set (the power toggle excepted).
  void centralChanged(int position);
  void outputVolumeChanged(int n, int position);
  void muteClicked(int n, bool checked);
  void sourceClicked(int n, int choiceIndex);
  void inputSliderChanged(int tag, int position);
  void memoryClicked(int memory);
  void activatePreset(int preset);
  void storePreset(int preset);
  void togglePower();

  // Requests, each skipped while ZakazOdesilaniZmen is set.
  void NactiZapnutoVypnuto();
  // Page refreshes (only once InitPrgOk): the input page asks for central volume, input
  // configuration, tuned frequency and power; the output pages for routing, output volumes,
  // central volume and power.
  void VstupyShow();
  void TabSheet1Show();

  // The names-and-enabling pass from the store in use (database or INI file). A store that
  // cannot be read leaves everything as it was and reports errorOccurred.
  void NactiNazvyVstupuAVystupu();
  // The same pass from given shared settings and output groups (index 1..16).
  void applyNames(const SdileneNastaveni& n, const std::array<int, 17>& groups);
  void ZakazVsechnyOvladaciPrvky();
  void PovolOvladaciPrvkyPodleNastaveni();

  // Whether the page "Výstupy 9 až 16" is shown (VstupyRG = 1), from the store in use; hidden
  // when the store cannot be read.
  void NactiVstupyRG();

  // Where the settings dialog shows the scheduler and radio memories while it is open.
  void setNstDisplay(LinkDisplay* nst) { NstForm = nst; }

  // What the link reports about frames (connected to it; tests call them with frames built by
  // hand): a reply taken from the stream, a frame given up after its five transmissions, and
  // one dropped because it waited too long for a connection.
  void replyReceived(const QByteArray& frame);
  void frameDropped(const QByteArray& frame);
  void frameExpired(const QByteArray& frame);

  // LinkDisplay: reply displays, run with change suppression on.
  void ZobrazCentralniHlasitost(int db) override;
  void ZobrazHlasitostVystupu(int output, int volume) override;
  void ZobrazPripojenyVstup(int output, int source) override;
  void ZobrazVstupniUroven(int channel, int level) override;
  void ZobrazEkvalizer(int channel, int band, int db) override;
  void ZobrazNastaveniPlanovace(bool running, const std::vector<SchedulerDay>& days) override;
  void ZobrazZapnutoVypnuto(std::uint8_t powerByte) override;
  void ZobrazUlozenePredvolbyRadia(const std::vector<RadioMemory>& memories) override;
  void ZobrazNaladeneRadio(double megahertz) override;
  void showStatus(StatusPanel panel, const QString& text) override;

 signals:
  // Any control state changed; the window redraws (without running handlers).
  void changed();
  // Only the link's status panels changed (the link writes them on every tick of its send
  // timer); the window redraws its status bar alone.
  void statusChanged();
  // An operation failed (database, settings file); the text says what, the console stays usable.
  void errorOccurred(const QString& message);

 private:
  // Runs code that reaches the data module or the link: an error is reported through
  // errorOccurred and the operation abandoned, so nothing raises into the event loop.
  template <typename F>
  void guarded(const QString& what, F&& code);
  // What a write command moved: a control and the value it was moved to.
  enum class Kind { Central, Volume, Source, Input, Power };
  struct Change {
    Kind kind;
    int index;  // output 1..16, input tag 100·k + p, 0 for central volume and power
    int value;  // the control position (power: 1 on, 0 off)
    bool operator==(const Change&) const = default;
  };
  // A write command waiting for its reply.
  struct Pending {
    std::uint8_t sig = 0;
    std::vector<Change> changes;
    QString what;          // what it changes, in Czech, for the status bar
    bool reread = false;   // once acknowledged, the page shown is read again (a preset)
  };
  enum class Failure { Refused, Unconfirmed, NoAnswer, NotSent, NotQueued };

  bool send(std::uint8_t inst, const std::string& data);
  // Sends a write command and remembers what it moved until its reply comes.
  void sendChange(std::uint8_t inst, const std::string& data, std::vector<Change> changes, const QString& what,
                  bool reread = false);
  // Takes the pending commands of a signature out of the list.
  std::vector<Pending> takePending(std::uint8_t sig);
  // Commands whose frames left the queue without a reply: a later frame of the same
  // instruction replaced them (overwrite); what only they moved goes back.
  void forgetReplaced(const std::vector<Change>& replacing);
  bool changedByOther(const Change& c) const;
  void confirm(const Pending& p);
  void restore(const std::vector<Change>& changes);
  void fail(const Pending& p, Failure why);
  int confirmedValue(const Change& c) const;
  // What a control's value means, for the history ("útlum 30", "+12 dB", the source's name).
  QString valueText(const Change& c, int value) const;
  void recordChange(const Pending& p);
  void show(const Change& c, int value);
  // Moves a slider as the program does: when the position changes, its handler runs.
  void moveOutputSlider(int n, int position);
  // Sets an output's volume position; its mute box follows (checked exactly at the mute
  // level). When the operator moves it to the mute level, the position it leaves is kept as
  // its saved volume (and stored for the next start).
  void setVolume(Output& o, int position, bool byOperator);
  // The logged-in user may set this output's volume, and the output is in use.
  bool mayChangeVolume(int n) const;
  void setPowerOn(bool on);
  void refreshPage();
  void poll();
  void pollStep();
  void linkFailed();
  void readTiming();
  void setMessage(const QString& text);
  // Shows a value a reply brought, noting whether the control moved.
  template <typename T>
  void moveTo(T& shown, const T& value);

  bool ZakazOdesilaniZmen = false;
  bool InitPrgOk = false;
  bool UkoncitProgram = false;

  TData& data_;
  DeviceLink& link_;
  // The names and enable flags last applied (defaults until the first pass).
  SdileneNastaveni shared_ = vychoziSdilene();
  LinkDisplay* NstForm = nullptr;

  Slider central_{kCentralZero, true};
  std::array<InputChannel, 5> inputs_{};
  std::array<Output, 16> outputs_{};
  QString frequency_ = QStringLiteral("---.- MHz");
  bool radioEnabled_ = true;
  std::array<QString, 9> memoryCaptions_;
  bool presetsEnabled_ = true;
  bool storePresetsEnabled_ = true;
  bool outputs916Visible_ = false;
  std::array<QString, 3> status_{QStringLiteral("Odpojeno"), QString(), QString()};
  Power power_ = Power::Unknown;
  bool powerMenuChecked_ = false;
  QString message_;
  int page_ = 0;
  // Store errors are logged only (the start-up has already said the database is out of reach).
  bool quiet_ = false;
  // The link failed to connect or lost its connection: the page is read again once it is back.
  bool outage_ = false;

  // The last values the amplifier confirmed (by a reply that showed them or by acknowledging
  // the command that set them): positions, as the controls hold them.
  struct Confirmed {
    int central = kCentralZero;
    std::array<int, 16> volume{};
    std::array<int, 16> source{};
    std::array<std::array<int, 6>, 5> input{};  // [channel][0 level, 1..5 bands]
  } confirmed_;
  std::vector<Pending> pending_;

  QTimer* poll_ = nullptr;
  QTimer* pollStep_ = nullptr;
  std::vector<std::uint8_t> pollRound_;  // the requests of the poll round still to send
  int pollMs_ = 10000;
  bool shown_ = false;
  bool dragging_ = false;
  QDateTime lastReply_;      // the amplifier's last answer
  QDateTime failingSince_;   // the first failure since then (a failed connect, a frame given up)
  bool replyMoved_ = false;  // the reply being shown moved a control: the window redraws
  int framesSent_ = 0;
  int framesAnswered_ = 0;
};

}  // namespace orvo
