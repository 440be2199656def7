/*
 * Turns operator actions into amplifier commands and amplifier replies into control state. A
 * handler records the new position, stops there if ZakazOdesilaniZmen is set, and otherwise builds
 * a frame and queues it through send(). A reply display raises that flag for its own duration,
 * clamps the value, stores it and emits changed(), so a redraw cannot echo the reply back as a
 * command. Names and enable flags come from the store combined with the user's rights, and access
 * to the store and the sending of commands run inside guarded().
 */
#include "orvo/console/console_model.h"

#include <QDebug>
#include <exception>

#include "orvo/config/data_module.h"
#include "orvo/config/orvo_settings.h"
#include "orvo/link/command_set.h"
#include "orvo/link/device_link.h"

namespace orvo {

namespace {

const QString kZapnuto = QStringLiteral("Zapnuto");
const QString kVypnuto = QStringLiteral("Vypnuto");
// Shown in the traffic panel while the amplifier cannot be reached or leaves frames unanswered;
// cleared by the next reply.
const QString kNedostupny = QStringLiteral("Nedostupný");
const QString kBezOdpovedi = QStringLiteral("Bez odpovědi");

// Turns a number counted from 1 into an array index without a check. 0 would wrap to a huge index,
// so numbers from outside are range-checked before they get here.
std::size_t ix(int oneBased) { return static_cast<std::size_t>(oneBased - 1); }

}  // namespace

// Sets the change-suppression flag for a scope and restores the previous value at its end.
struct ConsoleModel::Suppress {
  // The previous value is kept rather than assumed false, so the end of a nested scope does not
  // switch sending back on while an outer one still needs it off.
  explicit Suppress(ConsoleModel& m) : model(m), previous(m.ZakazOdesilaniZmen) {
    m.ZakazOdesilaniZmen = true;
  }
  ~Suppress() { model.ZakazOdesilaniZmen = previous; }
  Suppress(const Suppress&) = delete;
  Suppress& operator=(const Suppress&) = delete;
  ConsoleModel& model;
  bool previous;
};

ConsoleModel::ConsoleModel(TData& data, QObject* parent) : QObject(parent), data_(data), link_(data.Link()) {
  for (int m = 1; m <= kRadioMemories; ++m) memoryCaptions_[ix(m)] = QString::number(m);
  const SdileneNastaveni& defaults = shared_;
  for (int k = 1; k <= kInputChannels; ++k) {
    // Channel k owns sources 2k - 1 and 2k: channel 3 is captioned with the names of sources 5 and
    // 6.
    inputs_[ix(k)].caption =
        defaults.VstupNzv[ix(2 * k - 1)] + QStringLiteral(", ") + defaults.VstupNzv[ix(2 * k)];
    // The middle position 12 stands for 0 dB, so the bands start flat.
    inputs_[ix(k)].bands.fill(Slider{kBandZero, true});
  }
  for (int n = 1; n <= kOutputs; ++n) {
    Output& o = outputs_[ix(n)];
    o.caption = defaults.VystupNzv[ix(n)];
    for (int s = 1; s <= kSources; ++s) o.choices[ix(s)] = defaults.VstupNzv[ix(s)];
    o.choiceEnabled.fill(true);
  }

  // What the operator needs to see of a dead amplifier: the link's own texts say connecting
  // and connected; these say that nothing comes back.
  connect(&link_, &DeviceLink::frameReceived, this, [this] {
    // Only the two problem texts are cleared; a text the link itself put in the traffic panel
    // stays.
    if (status_[1] == kNedostupny || status_[1] == kBezOdpovedi) {
      status_[1].clear();
      emit changed();
    }
  });
  connect(&link_, &DeviceLink::frameDropped, this, [this] {
    status_[1] = kBezOdpovedi;
    emit changed();
  });
  connect(&link_, &DeviceLink::connectFailed, this, [this] {
    status_[1] = kNedostupny;
    emit changed();
  });
}

// Reports whatever the code throws and returns normally, so the caller continues after it. Results
// must therefore be set to a usable default beforehand, as send() does with queued.
template <typename F>
void ConsoleModel::guarded(const char* what, F&& code) {
  try {
    code();
  } catch (const std::exception& e) {
    qDebug("%s: %s", what, e.what());
    emit errorOccurred(QString::fromUtf8(e.what()));
  } catch (...) {
    qDebug("%s: unknown error", what);
    emit errorOccurred(QString::fromUtf8(what));
  }
}

bool ConsoleModel::settingsEnabled() const { return data_.UzivPrava.Administrace == 1; }

bool ConsoleModel::send(std::uint8_t inst, const std::string& bytes) {
  // Stays false when the link throws, so an error and a refused command look the same to the
  // caller.
  bool queued = false;
  guarded("send", [&] { queued = link_.sendCommand(inst, bytes); });
  return queued;
}

// ---- control handlers ------------------------------------------------------------------------

void ConsoleModel::centralChanged(int position) {
  // The slider runs against the decibels: position 80 sends 0, position 60 sends 20 and position
  // 159 sends -79. ZobrazCentralniHlasitost applies the inverse.
  central_.position = position;
  if (ZakazOdesilaniZmen) return;
  send(InstSetCentralVolume, CentralVolumeData(kCentralZero - position));
}

void ConsoleModel::moveOutputSlider(int n, int position) {
  Slider& s = outputs_[ix(n)].volume;
  // Besides saving a frame, this test ends the recursion within a group: a member already at the
  // position does not run its handler again.
  if (s.position == position) return;
  outputVolumeChanged(n, position);
  emit changed();
}

void ConsoleModel::outputVolumeChanged(int n, int position) {
  if (n < 1 || n > kOutputs) return;
  // The position must be stored before the group loop, or the members would move this output again
  // without end. With outputs 1 and 2 in one group and output 1 moved to 30, output 2 runs its own
  // handler, finds both at 30 and sends its frame; then the outer frame goes out with the pairs
  // for 1, 1 and 2.
  outputs_[ix(n)].volume.position = position;
  if (ZakazOdesilaniZmen) return;
  std::vector<std::pair<int, int>> pairs{{n, position}};
  const int group = outputs_[ix(n)].group;
  if (group != 0) {
    // Every member follows, the moved output among them (so its pair appears twice). Moving a
    // member runs that member's own handler, whose frame the later ones overwrite in the queue.
    for (int m = 1; m <= kOutputs; ++m) {
      if (outputs_[ix(m)].group != group) continue;
      moveOutputSlider(m, position);
      pairs.emplace_back(m, position);
    }
  }
  send(InstSetOutputVolume, OutputVolumeData(pairs));
}

// Muting is a slider move, so the volume command is sent by outputVolumeChanged and the rest of a
// group follows. While changes are suppressed, just the flag is recorded and savedVolume keeps its
// value.
void ConsoleModel::muteClicked(int n, bool checked) {
  if (n < 1 || n > kOutputs) return;
  Output& o = outputs_[ix(n)];
  o.muted = checked;
  if (ZakazOdesilaniZmen) return;
  if (checked) {
    // Saved before the move, which overwrites the position.
    o.savedVolume = o.volume.position;
    moveOutputSlider(n, kMuteVolume);
  } else {
    moveOutputSlider(n, o.savedVolume);
  }
  emit changed();
}

void ConsoleModel::sourceClicked(int n, int choiceIndex) {
  if (n < 1 || n > kOutputs || choiceIndex < 0 || choiceIndex >= kSources) return;
  // Choices count from 0 and sources from 1, so choice 2 selects source 3; 0 is left to mean no
  // source.
  outputs_[ix(n)].source = choiceIndex + 1;
  if (ZakazOdesilaniZmen) return;
  send(InstSetRouting, RoutingData(n, choiceIndex + 1));
}

void ConsoleModel::inputSliderChanged(int tag, int position) {
  // Tag 305 is channel 3, band 5, and tag 200 is the level of channel 2. The band index is formed
  // only when p is not 0.
  const int k = tag / 100;
  const int p = tag % 100;
  if (k < 1 || k > kInputChannels || p < 0 || p > kBands) return;
  InputChannel& c = inputs_[ix(k)];
  (p == 0 ? c.level : c.bands[ix(p)]).position = position;
  if (ZakazOdesilaniZmen) return;
  // The level is sent as the slider stands, while a band is mirrored around its middle: position 7
  // sends 12 - 7 = 5 dB.
  send(InstSetInputParameter,
       p == 0 ? InputLevelData(k, position) : EqualiserData(k, p, kBandZero - position));
}

void ConsoleModel::memoryClicked(int memory) {
  if (ZakazOdesilaniZmen || memory < 1 || memory > kRadioMemories) return;
  send(InstTuneRadioMemory, RadioMemoryData(memory));
  // Asked for after the tune command, so that the answer can show the frequency of the memory just
  // chosen.
  send(InstGetTunedFrequency, RequestData(InstGetTunedFrequency));
}

void ConsoleModel::activatePreset(int preset) {
  if (ZakazOdesilaniZmen || preset < 1 || preset > kPresets) return;
  // The right is checked here as well, not just through presetsEnabled_, which is refreshed only
  // while the amplifier is on.
  if (data_.UzivPrava.AktivacePredvoleb != 1) return;
  send(InstActivatePreset, PresetData(preset));
}

void ConsoleModel::storePreset(int preset) {
  if (ZakazOdesilaniZmen || preset < 1 || preset > kPresets) return;
  if (data_.UzivPrava.UlozeniPredvoleb != 1) return;
  send(InstStorePreset, PresetData(preset));
}

void ConsoleModel::setPowerOn(bool on) {
  // State, panel text and menu mark change together, since togglePower decides by the text and
  // ZapnutyZesilovac by the state. No signal is emitted; the callers do that.
  power_ = on ? Power::On : Power::Off;
  status_[2] = on ? kZapnuto : kVypnuto;
  powerMenuChecked_ = on;
}

void ConsoleModel::togglePower() {
  // Decided by what the panel shows: an amplifier whose state is not yet known is switched on.
  const bool on = status_[2] != kZapnuto;
  send(InstSetPower, PowerData(on));
  // The new state is assumed without waiting for a reply. It has to be set before the enabling
  // pass below, which returns at once unless the amplifier is on: switching off leaves the
  // controls disabled, switching on enables them again by rights.
  setPowerOn(on);
  ZakazVsechnyOvladaciPrvky();
  PovolOvladaciPrvkyPodleNastaveni();
  emit changed();
}

// ---- requests --------------------------------------------------------------------------------

void ConsoleModel::NactiZapnutoVypnuto() {
  if (ZakazOdesilaniZmen) return;
  send(InstGetPower, RequestData(InstGetPower));
}

void ConsoleModel::VstupyShow() {
  // Until start-up is finished, showing a page sends no requests.
  if (!InitPrgOk) return;
  for (const std::uint8_t inst :
       {InstGetCentralVolume, InstGetInputConfiguration, InstGetTunedFrequency, InstGetPower}) {
    if (!ZakazOdesilaniZmen) send(inst, RequestData(inst));
  }
}

void ConsoleModel::TabSheet1Show() {
  if (!InitPrgOk) return;
  for (const std::uint8_t inst : {InstGetRouting, InstGetOutputVolumes, InstGetCentralVolume, InstGetPower}) {
    if (!ZakazOdesilaniZmen) send(inst, RequestData(inst));
  }
}

// ---- names and enabling ----------------------------------------------------------------------

void ConsoleModel::NactiNazvyVstupuAVystupu() {
  // Index 0 is unused. The current groups are passed in as the starting values, just as dosavadni
  // carries the current names.
  std::array<int, 17> groups{};
  for (int n = 1; n <= kOutputs; ++n) groups[static_cast<std::size_t>(n)] = outputs_[ix(n)].group;
  // A store that cannot be read (a database out of reach) leaves the captions and states as
  // they were; the operator is told, and the console stays usable.
  // From the database, a source, output or memory without a row keeps what it had, and the
  // memory buttons start from their numbers.
  SdileneNastaveni dosavadni = shared_;
  for (int m = 1; m <= kRadioMemories; ++m) dosavadni.RadioJmeno[ix(m)] = QString::number(m);
  guarded("names and enabling", [&] {
    // Both reads finish before applyNames changes any control, so a failure in the second one does
    // not leave the names half applied.
    const SdileneNastaveni shared = data_.NactiSdilene(dosavadni);
    groups = data_.SkupinyVystupu(groups);
    applyNames(shared, groups);
  });
}

void ConsoleModel::applyNames(const SdileneNastaveni& n, const std::array<int, 17>& groups) {
  const TUzivPrava& prava = data_.UzivPrava;
  for (int s = 1; s <= kSources; ++s) {
    // Sources 1 and 2 map to channel 1, and 9 and 10 to channel 5.
    InputChannel& c = inputs_[ix((s + 1) / 2)];
    const bool odd = s % 2 == 1;
    c.caption = odd ? n.VstupNzv[ix(s)] : c.caption + QStringLiteral(", ") + n.VstupNzv[ix(s)];
    // The two sources of a channel are or-ed: the second keeps what the first enabled.
    const bool en = n.VstupEn[ix(s)] && jePovoleno(prava.Vstupy, s);
    // The odd source overwrites the flag, which clears the result of the previous pass, and the
    // even one can only add to it. The sources must therefore be visited in ascending order; the
    // caption is built the same way.
    const auto apply = [&](bool& flag) { flag = odd ? en : (flag || en); };
    apply(c.enabled);
    apply(c.level.enabled);
    for (Slider& b : c.bands) apply(b.enabled);
  }
  for (Output& o : outputs_) {
    for (int s = 1; s <= kSources; ++s) o.choices[ix(s)] = n.VstupNzv[ix(s)];
  }
  for (int v = 1; v <= kOutputs; ++v) {
    Output& o = outputs_[ix(v)];
    const bool en = n.VystupEn[ix(v)];
    o.caption = n.VystupNzv[ix(v)];
    o.selectorEnabled = en && jePovoleno(prava.Matice, v);
    o.volume.enabled = en && jePovoleno(prava.Vystupy, v);
    for (int s = 1; s <= kSources; ++s) {
      // A choice needs three things: the output in use, the right to route source s, and the right
      // to switch output v.
      o.choiceEnabled[ix(s)] = en && jePovoleno(prava.VstupyEN, s) && jePovoleno(prava.Matice, v);
    }
    o.muteEnabled = o.volume.enabled;
    o.group = static_cast<std::uint8_t>(groups[static_cast<std::size_t>(v)]);
  }
  for (int m = 1; m <= kRadioMemories; ++m) memoryCaptions_[ix(m)] = n.RadioJmeno[ix(m)];
  // Remembered as the starting point for the next load.
  shared_ = n;
  emit changed();
}

// Positions, output selectors, channel boxes and the preset flags are left as they are.
void ConsoleModel::ZakazVsechnyOvladaciPrvky() {
  for (Output& o : outputs_) {
    o.choiceEnabled.fill(false);
    o.volume.enabled = false;
    o.muteEnabled = false;
  }
  for (InputChannel& c : inputs_) {
    c.level.enabled = false;
    for (Slider& b : c.bands) b.enabled = false;
  }
  central_.enabled = false;
  radioEnabled_ = false;
  emit changed();
}

void ConsoleModel::PovolOvladaciPrvkyPodleNastaveni() {
  // Does nothing unless the amplifier is known to be on, so controls disabled earlier stay that
  // way in the unknown state too.
  if (!ZapnutyZesilovac()) return;
  NactiNazvyVstupuAVystupu();
  const TUzivPrava& prava = data_.UzivPrava;
  // These four flags come from the loaded rights alone, so they are set even when the names could
  // not be read.
  central_.enabled = prava.Hlasitost == 1;
  radioEnabled_ = prava.Radio == 1;
  presetsEnabled_ = prava.AktivacePredvoleb == 1;
  storePresetsEnabled_ = prava.UlozeniPredvoleb == 1;
  emit changed();
}

void ConsoleModel::NactiVstupyRG() {
  // Stays 0 when the read fails, which hides the page.
  int vstupyRG = 0;
  guarded("VstupyRG", [&] { vstupyRG = data_.NactiSdilene().VstupyRG; });
  outputs916Visible_ = vstupyRG == 1;
  emit changed();
}

// ---- reply displays --------------------------------------------------------------------------

void ConsoleModel::ZobrazCentralniHlasitost(int db) {
  // Suppression lasts until the function returns, so it also covers slots that run directly from
  // changed() and move widgets.
  Suppress s(*this);
  // The inverse of centralChanged, limited to the slider: 20 dB gives position 60, and -100 would
  // give 180 and is cut to 159.
  central_.position = qBound(0, kCentralZero - db, kCentralMax);
  emit changed();
}

void ConsoleModel::ZobrazHlasitostVystupu(int output, int volume) {
  if (output < 1 || output > kOutputs) return;
  Suppress s(*this);
  outputs_[ix(output)].volume.position = qBound(0, volume, kOutputMax);
  emit changed();
}

void ConsoleModel::ZobrazPripojenyVstup(int output, int source) {
  if (output < 1 || output > kOutputs) return;
  Suppress s(*this);
  // A source outside 1 to 10 is shown as none selected instead of keeping the old choice.
  outputs_[ix(output)].source = source >= 1 && source <= kSources ? source : 0;
  emit changed();
}

void ConsoleModel::ZobrazVstupniUroven(int channel, int level) {
  if (channel < 1 || channel > kInputChannels) return;
  Suppress s(*this);
  inputs_[ix(channel)].level.position = qBound(0, level, kLevelMax);
  emit changed();
}

void ConsoleModel::ZobrazEkvalizer(int channel, int band, int db) {
  if (channel < 1 || channel > kInputChannels || band < 1 || band > kBands) return;
  Suppress s(*this);
  inputs_[ix(channel)].bands[ix(band)].position = qBound(0, kBandZero - db, kBandMax);
  // 5 dB gives position 7, matching what inputSliderChanged sends; values beyond 12 dB either way
  // stop at the ends.
  emit changed();
}

void ConsoleModel::ZobrazNastaveniPlanovace(bool running, const std::vector<SchedulerDay>& days) {
  // Without an open settings dialog the reply is dropped, as no copy is kept here.
  if (NstForm != nullptr) NstForm->ZobrazNastaveniPlanovace(running, days);
}

void ConsoleModel::ZobrazZapnutoVypnuto(std::uint8_t powerByte) {
  Suppress s(*this);
  // An unrecognised byte must not leave the amplifier counted as on, so On drops to Unknown before
  // the byte is examined. Off stays Off, and the panel text is not changed by this step.
  if (power_ == Power::On) power_ = Power::Unknown;
  if (powerByte == kPowerOff) {
    setPowerOn(false);
  } else if (powerByte == kPowerOn) {
    setPowerOn(true);
    // Must follow setPowerOn, because the enabling pass tests the state set there.
    PovolOvladaciPrvkyPodleNastaveni();
  }
  emit changed();
}

void ConsoleModel::ZobrazUlozenePredvolbyRadia(const std::vector<RadioMemory>& memories) {
  if (NstForm != nullptr) NstForm->ZobrazUlozenePredvolbyRadia(memories);
}

void ConsoleModel::ZobrazNaladeneRadio(double megahertz) {
  Suppress s(*this);
  frequency_ = FrequencyText(megahertz) + QStringLiteral(" MHz");
  emit changed();
}

void ConsoleModel::showStatus(StatusPanel panel, const QString& text) {
  const auto i = static_cast<std::size_t>(panel);
  // The link empties the traffic panel on every tick; a problem it cannot see stays shown
  // until a reply clears it.
  if (panel == StatusPanel::Traffic && text.isEmpty() &&
      (status_[i] == kNedostupny || status_[i] == kBezOdpovedi)) {
    return;
  }
  // The same text again emits nothing, which spares the window a redraw on each tick of the link.
  if (status_[i] == text) return;
  status_[i] = text;
  emit changed();
}

}  // namespace orvo
