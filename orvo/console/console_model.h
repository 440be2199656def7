#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>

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
    int savedVolume = 0;  // the slider position before muting
    int group = 0;        // output group, 0 = none
  };

  // The three states of the amplifier as the console knows it. Only a reply 0xFF (or the
  // operator switching it on) makes it on; 0x00 makes it off; anything else, or no reply
  // yet, leaves the panel as it was and the amplifier "not on".
  enum class Power { Unknown, On, Off };

  explicit ConsoleModel(TData& data, QObject* parent = nullptr);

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

  bool ZakazOdesilaniZmen = false;
  bool InitPrgOk = false;
  bool UkoncitProgram = false;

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
  // An operation failed (database, settings file); the text says what, the console stays usable.
  void errorOccurred(const QString& message);

 private:
  // Runs code that reaches the data module or the link: an error is reported through
  // errorOccurred and the operation abandoned, so nothing raises into the event loop.
  template <typename F>
  void guarded(const char* what, F&& code);
  bool send(std::uint8_t inst, const std::string& data);
  // Moves a slider as the program does: when the position changes, its handler runs.
  void moveOutputSlider(int n, int position);
  void setPowerOn(bool on);
  struct Suppress;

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
};

}  // namespace orvo
