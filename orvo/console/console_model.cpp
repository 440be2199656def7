#include "orvo/console/console_model.h"

#include <QDebug>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <utility>

#include "orvo/config/data_module.h"
#include "orvo/config/orvo_settings.h"
#include "orvo/link/command_set.h"
#include "orvo/link/device_link.h"
#include "orvo/link/slot_guard.h"

namespace orvo {

namespace {

const QString kZapnuto = QStringLiteral("Zapnuto");
const QString kVypnuto = QStringLiteral("Vypnuto");
// Shown in the traffic panel while the amplifier cannot be reached or leaves frames unanswered;
// cleared by the next reply.
const QString kNedostupny = QStringLiteral("Nedostupný");
const QString kBezOdpovedi = QStringLiteral("Bez odpovědi");
const QString kBezAdresy = QStringLiteral("Adresa zesilovače není nastavena");

// Turns a number counted from 1 into an array index without a check. 0 would wrap to a huge index,
// so numbers from outside are range-checked before they get here.
std::size_t ix(int oneBased) { return static_cast<std::size_t>(oneBased - 1); }

std::uint8_t sigOf(const QByteArray& frame) {
  return static_cast<std::uint8_t>(frame.at(static_cast<qsizetype>(kFrame97SigOffset)));
}

bool isBinaryFrame(const QByteArray& frame) {
  return frame.size() >= static_cast<qsizetype>(kFrame97Overhead) && frame.at(1) == 'a';
}

QString vystup(int n) { return QStringLiteral("výstupu %1").arg(n); }

QString ulozenaHlasitostKey(int n) { return QStringLiteral("Vystup%1UlozenaHlasitost").arg(n); }

}  // namespace

ConsoleModel::ConsoleModel(TData& data, QObject* parent) : QObject(parent), data_(data), link_(data.Link()) {
  for (int m = 1; m <= kRadioMemories; ++m) memoryCaptions_[ix(m)] = QString::number(m);
  const SdileneNastaveni& defaults = shared_;
  for (int k = 1; k <= kInputChannels; ++k) {
    inputs_[ix(k)].caption =
        defaults.VstupNzv[ix(2 * k - 1)] + QStringLiteral(", ") + defaults.VstupNzv[ix(2 * k)];
    inputs_[ix(k)].bands.fill(Slider{kBandZero, true});
    confirmed_.input[ix(k)].fill(kBandZero);
    confirmed_.input[ix(k)][0] = 0;
  }
  for (int n = 1; n <= kOutputs; ++n) {
    Output& o = outputs_[ix(n)];
    o.caption = defaults.VystupNzv[ix(n)];
    for (int s = 1; s <= kSources; ++s) o.choices[ix(s)] = defaults.VstupNzv[ix(s)];
    o.choiceEnabled.fill(true);
    o.savedVolume = qBound(0, data_.Reg().ReadInteger(ulozenaHlasitostKey(n), 0), kOutputMax);
  }

  // What the operator needs to see of a dead amplifier: the link's own texts say connecting
  // and connected; these say that nothing comes back.
  connect(&link_, &DeviceLink::frameReceived, this, &ConsoleModel::replyReceived);
  connect(&link_, &DeviceLink::frameDropped, this, &ConsoleModel::frameDropped);
  connect(&link_, &DeviceLink::frameExpired, this, &ConsoleModel::frameExpired);
  connect(&link_, &DeviceLink::connectFailed, this, [this] {
    outage_ = true;
    status_[1] = kNedostupny;
    linkFailed();
    emit changed();
  });
  // Counted only: the redraw that the reply brings shows the count.
  connect(&link_, &DeviceLink::frameSent, this, [this] { ++framesSent_; });
  poll_ = new QTimer(this);
  connect(poll_, &QTimer::timeout, this, &ConsoleModel::poll);
  pollStep_ = new QTimer(this);
  connect(pollStep_, &QTimer::timeout, this, &ConsoleModel::pollStep);
  connect(&link_, &DeviceLink::connectionLost, this, [this] { outage_ = true; });
  // Back after an outage: whatever changed on the amplifier meanwhile is read again.
  connect(&link_, &DeviceLink::connected, this, [this] {
    if (!outage_) return;
    outage_ = false;
    refreshPage();
  });
}

template <typename F>
void ConsoleModel::guarded(const QString& what, F&& code) {
  RunReportingErrors(std::forward<F>(code), [&](const char* detail) {
    qDebug("%s: %s", qPrintable(what), detail != nullptr ? detail : "unknown error");
    if (!quiet_) emit errorOccurred(ErrorMessage(what, detail));
  });
}

namespace {

QString dbText(int db) { return (db > 0 ? QStringLiteral("+%1 dB") : QStringLiteral("%1 dB")).arg(db); }

}  // namespace

QString ConsoleModel::centralText(int position) { return dbText(kCentralZero - position); }
QString ConsoleModel::bandText(int position) { return dbText(kBandZero - position); }
QString ConsoleModel::outputVolumeText(int position) {
  return position >= kMuteVolume ? QStringLiteral("ztlumeno") : QStringLiteral("útlum %1").arg(position);
}
QString ConsoleModel::levelText(int position) { return QStringLiteral("úroveň %1").arg(position); }

bool ConsoleModel::settingsEnabled() const { return data_.UzivPrava.Administrace == 1; }

bool ConsoleModel::send(std::uint8_t inst, const std::string& bytes) {
  bool queued = false;
  guarded(QStringLiteral("Příkaz se nepodařilo odeslat zesilovači."), [&] { queued = link_.sendCommand(inst, bytes); });
  return queued;
}

// ---- control handlers ------------------------------------------------------------------------

void ConsoleModel::centralChanged(int position) {
  central_.position = position;
  if (ZakazOdesilaniZmen) return;
  sendChange(InstSetCentralVolume, CentralVolumeData(kCentralZero - position), {{Kind::Central, 0, position}},
             QStringLiteral("centrální hlasitost"));
}

void ConsoleModel::setVolume(Output& o, int position, bool byOperator) {
  if (byOperator && position == kMuteVolume && o.volume.position != kMuteVolume) {
    o.savedVolume = o.volume.position;
    // Kept in this console's INI file, so that unmuting after a restart brings back the volume
    // of before the mute and not whatever the slider started at.
    const int n = static_cast<int>(&o - outputs_.data()) + 1;
    guarded(QStringLiteral("Hlasitost před ztlumením se nepodařilo uložit."), [&] {
      data_.Reg().WriteInteger(ulozenaHlasitostKey(n), o.savedVolume);
    });
  }
  o.volume.position = position;
  o.muted = position == kMuteVolume;
}

bool ConsoleModel::mayChangeVolume(int n) const {
  return shared_.VystupEn[ix(n)] && jePovoleno(data_.UzivPrava.Vystupy, n);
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
  const bool muteChanged = outputs_[ix(n)].muted != (position == kMuteVolume);
  setVolume(outputs_[ix(n)], position, true);
  if (muteChanged) emit changed();
  if (ZakazOdesilaniZmen) return;
  std::vector<std::pair<int, int>> pairs{{n, position}};
  std::vector<Change> changes{{Kind::Volume, n, position}};
  const int group = outputs_[ix(n)].group;
  if (group != 0) {
    // Every member follows, the moved output among them (so its pair appears twice), except
    // the members whose volume this user may not set. Moving a member runs that member's own
    // handler, whose frame the later ones overwrite in the queue.
    for (int m = 1; m <= kOutputs; ++m) {
      if (outputs_[ix(m)].group != group || (m != n && !mayChangeVolume(m))) continue;
      moveOutputSlider(m, position);
      pairs.emplace_back(m, position);
      if (m != n) changes.push_back({Kind::Volume, m, position});
    }
  }
  sendChange(InstSetOutputVolume, OutputVolumeData(pairs), std::move(changes),
             QStringLiteral("hlasitost ") + vystup(n));
}

void ConsoleModel::muteClicked(int n, bool checked) {
  if (n < 1 || n > kOutputs) return;
  Output& o = outputs_[ix(n)];
  if (ZakazOdesilaniZmen) {
    o.muted = checked;
    return;
  }
  // The slider moves; its own handling sends the volume, with the group rule, and the mute
  // boxes of every output it moved follow their sliders.
  const int target = checked ? kMuteVolume : o.savedVolume;
  if (o.volume.position != target) {
    moveOutputSlider(n, target);
  } else {
    o.muted = checked;  // already there: only the box changes
  }
  emit changed();
}

void ConsoleModel::sourceClicked(int n, int choiceIndex) {
  if (n < 1 || n > kOutputs || choiceIndex < 0 || choiceIndex >= kSources) return;
  outputs_[ix(n)].source = choiceIndex + 1;
  if (ZakazOdesilaniZmen) return;
  sendChange(InstSetRouting, RoutingData(n, choiceIndex + 1), {{Kind::Source, n, choiceIndex + 1}},
             QStringLiteral("vstup ") + vystup(n));
}

void ConsoleModel::inputSliderChanged(int tag, int position) {
  const int k = tag / 100;
  const int p = tag % 100;
  if (k < 1 || k > kInputChannels || p < 0 || p > kBands) return;
  InputChannel& c = inputs_[ix(k)];
  (p == 0 ? c.level : c.bands[ix(p)]).position = position;
  if (ZakazOdesilaniZmen) return;
  sendChange(InstSetInputParameter,
             p == 0 ? InputLevelData(k, position) : EqualiserData(k, p, kBandZero - position),
             {{Kind::Input, tag, position}},
             (p == 0 ? QStringLiteral("úroveň vstupu %1") : QStringLiteral("ekvalizér vstupu %1")).arg(k));
}

void ConsoleModel::memoryClicked(int memory) {
  if (ZakazOdesilaniZmen || memory < 1 || memory > kRadioMemories) return;
  sendChange(InstTuneRadioMemory, RadioMemoryData(memory), {}, QStringLiteral("paměť rádia %1").arg(memory));
  send(InstGetTunedFrequency, RequestData(InstGetTunedFrequency));
}

void ConsoleModel::activatePreset(int preset) {
  if (ZakazOdesilaniZmen || preset < 1 || preset > kPresets) return;
  if (data_.UzivPrava.AktivacePredvoleb != 1) return;
  // The preset changes routes and volumes on the amplifier: the page is read again once the
  // amplifier has acknowledged it.
  sendChange(InstActivatePreset, PresetData(preset), {}, QStringLiteral("aktivace předvolby %1").arg(preset),
             true);
}

void ConsoleModel::storePreset(int preset) {
  if (ZakazOdesilaniZmen || preset < 1 || preset > kPresets) return;
  if (data_.UzivPrava.UlozeniPredvoleb != 1) return;
  sendChange(InstStorePreset, PresetData(preset), {}, QStringLiteral("uložení předvolby %1").arg(preset));
}

void ConsoleModel::setPowerOn(bool on) {
  // State, panel text and menu mark change together, since togglePower decides by the text and
  // ZapnutyZesilovac by the state. No signal is emitted; the callers do that.
  power_ = on ? Power::On : Power::Off;
  status_[2] = on ? kZapnuto : kVypnuto;
  powerMenuChecked_ = on;
}

void ConsoleModel::togglePower() {
  // An amplifier whose state is not yet known is switched on. The panel and the controls
  // change once the amplifier has acknowledged the command.
  const bool on = power_ != Power::On;
  sendChange(InstSetPower, PowerData(on), {{Kind::Power, 0, on ? 1 : 0}},
             on ? QStringLiteral("zapnutí zesilovače") : QStringLiteral("vypnutí zesilovače"));
  emit changed();
}

// ---- confirmed state -------------------------------------------------------------------------

void ConsoleModel::sendChange(std::uint8_t inst, const std::string& bytes, std::vector<Change> changes,
                              const QString& what, bool reread) {
  send(inst, bytes);
  const std::uint8_t sig = link_.Signature;
  const SendQueue& q = link_.queue();
  bool queued = false;
  for (std::size_t i = 0; i < q.size() && !queued; ++i) {
    const ByteString& f = q.at(i).Paket;
    queued = static_cast<std::uint8_t>(f[kFrame97SigOffset]) == sig &&
             static_cast<std::uint8_t>(f[kFrame97InstOffset]) == inst;
  }
  Pending p{sig, std::move(changes), what, reread};
  if (!queued) {
    // The link refused it (a full queue, a link disabled by a socket-layer error).
    fail(p, Failure::NotQueued);
    return;
  }
  forgetReplaced(p.changes);
  recordChange(p);
  pending_.push_back(std::move(p));
}

QString ConsoleModel::valueText(const Change& c, int value) const {
  switch (c.kind) {
    case Kind::Central:
      return centralText(value);
    case Kind::Volume:
      return outputVolumeText(value);
    case Kind::Source:
      return value >= 1 && value <= kSources ? shared_.VstupNzv[ix(value)] : QString();
    case Kind::Input:
      return c.index % 100 == 0 ? levelText(value) : bandText(value);
    case Kind::Power:
      return value == 1 ? kZapnuto : kVypnuto;
  }
  return QString();
}

void ConsoleModel::recordChange(const Pending& p) {
  // One entry a command: the control the operator moved (the first change; a group's other
  // members follow it), its value before as the amplifier confirmed it, and the value sent.
  QString puvodni, nova;
  if (!p.changes.empty()) {
    const Change& c = p.changes.front();
    puvodni = c.kind == Kind::Power ? (power_ == Power::Unknown ? QString() : valueText(c, power_ == Power::On ? 1 : 0))
                                    : valueText(c, confirmedValue(c));
    nova = valueText(c, c.value);
  }
  data_.ZapisHistorie(p.what, puvodni, nova);
}

std::vector<ConsoleModel::Pending> ConsoleModel::takePending(std::uint8_t sig) {
  std::vector<Pending> out;
  std::erase_if(pending_, [&](Pending& p) {
    if (p.sig != sig) return false;
    out.push_back(std::move(p));
    return true;
  });
  return out;
}

void ConsoleModel::forgetReplaced(const std::vector<Change>& replacing) {
  const SendQueue& q = link_.queue();
  std::vector<Pending> replaced;
  std::erase_if(pending_, [&](Pending& p) {
    for (std::size_t i = 0; i < q.size(); ++i) {
      if (static_cast<std::uint8_t>(q.at(i).Paket[kFrame97SigOffset]) == p.sig) return false;
    }
    replaced.push_back(std::move(p));
    return true;
  });
  for (Pending& p : replaced) {
    std::erase_if(p.changes, [&](const Change& c) {
      return std::any_of(replacing.begin(), replacing.end(),
                         [&](const Change& r) { return r.kind == c.kind && r.index == c.index; });
    });
    restore(p.changes);
  }
}

bool ConsoleModel::changedByOther(const Change& c) const {
  for (const Pending& p : pending_) {
    for (const Change& o : p.changes) {
      if (o.kind == c.kind && o.index == c.index) return true;
    }
  }
  return false;
}

int ConsoleModel::confirmedValue(const Change& c) const {
  switch (c.kind) {
    case Kind::Central:
      return confirmed_.central;
    case Kind::Volume:
      return confirmed_.volume[ix(c.index)];
    case Kind::Source:
      return confirmed_.source[ix(c.index)];
    case Kind::Input:
      return confirmed_.input[ix(c.index / 100)][static_cast<std::size_t>(c.index % 100)];
    case Kind::Power:
      break;
  }
  return 0;
}

void ConsoleModel::show(const Change& c, int value) {
  Suppress s(*this);
  switch (c.kind) {
    case Kind::Central:
      central_.position = value;
      break;
    case Kind::Volume:
      setVolume(outputs_[ix(c.index)], value, false);
      break;
    case Kind::Source:
      outputs_[ix(c.index)].source = value;
      break;
    case Kind::Input: {
      InputChannel& ch = inputs_[ix(c.index / 100)];
      const int p = c.index % 100;
      (p == 0 ? ch.level : ch.bands[ix(p)]).position = value;
      break;
    }
    case Kind::Power:
      break;
  }
}

void ConsoleModel::restore(const std::vector<Change>& changes) {
  for (const Change& c : changes) {
    // A later command on the same control decides what it shows.
    if (!changedByOther(c)) show(c, confirmedValue(c));
  }
  emit changed();
}

void ConsoleModel::confirm(const Pending& p) {
  for (const Change& c : p.changes) {
    switch (c.kind) {
      case Kind::Central:
        confirmed_.central = c.value;
        break;
      case Kind::Volume:
        confirmed_.volume[ix(c.index)] = c.value;
        break;
      case Kind::Source:
        confirmed_.source[ix(c.index)] = c.value;
        break;
      case Kind::Input:
        confirmed_.input[ix(c.index / 100)][static_cast<std::size_t>(c.index % 100)] = c.value;
        break;
      case Kind::Power: {
        Suppress s(*this);
        setPowerOn(c.value == 1);
        ZakazVsechnyOvladaciPrvky();
        PovolOvladaciPrvkyPodleNastaveni();
        break;
      }
    }
    if (c.kind != Kind::Power && !changedByOther(c)) show(c, c.value);
  }
  setMessage(QString());
  emit changed();
  if (p.reread) refreshPage();
}

void ConsoleModel::fail(const Pending& p, Failure why) {
  restore(p.changes);
  // In the order of Failure.
  static constexpr const char* kTexts[] = {
      "Zesilovač odmítl změnu: ",                 // Refused
      "Zesilovač změnu nepotvrdil: ",             // Unconfirmed
      "Zesilovač neodpověděl na změnu: ",         // NoAnswer
      "Neodesláno, zesilovač není dostupný: ",    // NotSent
      "Změnu nelze odeslat: ",                    // NotQueued
  };
  setMessage(QString::fromUtf8(kTexts[static_cast<std::size_t>(why)]) + p.what);
}

void ConsoleModel::setMessage(const QString& text) {
  if (message_ == text) return;
  message_ = text;
  emit changed();
}

void ConsoleModel::replyReceived(const QByteArray& frame) {
  if (status_[1] == kNedostupny || status_[1] == kBezOdpovedi) status_[1].clear();
  ++framesAnswered_;
  lastReply_ = QDateTime::currentDateTime();
  failingSince_ = QDateTime();
  // A reply that moved no control (the amplifier idle, the live state asking) changes the link's
  // panels alone.
  if (std::exchange(replyMoved_, false)) {
    emit changed();
  } else {
    emit statusChanged();
  }
  // The next request of a poll round follows the reply to the last one.
  if (!pollRound_.empty()) pollStep();
  if (!isBinaryFrame(frame)) return;
  const auto ack = static_cast<std::uint8_t>(frame.at(static_cast<qsizetype>(kFrame97InstOffset)));
  // A reply that carries data answers a read that shares the command's signature: the queue
  // removed the command with it, maybe unsent, so nothing confirms it.
  const bool carriesData = frame.size() > static_cast<qsizetype>(kFrame97Overhead);
  for (const Pending& p : takePending(sigOf(frame))) {
    if (ack != 0) {
      fail(p, Failure::Refused);
    } else if (carriesData) {
      fail(p, Failure::Unconfirmed);
    } else {
      confirm(p);
    }
  }
}

void ConsoleModel::linkFailed() {
  if (!failingSince_.isValid()) failingSince_ = QDateTime::currentDateTime();
}

void ConsoleModel::frameDropped(const QByteArray& frame) {
  status_[1] = kBezOdpovedi;
  linkFailed();
  if (isBinaryFrame(frame)) {
    for (const Pending& p : takePending(sigOf(frame))) fail(p, Failure::NoAnswer);
  }
  emit changed();
}

void ConsoleModel::frameExpired(const QByteArray& frame) {
  outage_ = true;
  status_[1] = kNedostupny;
  linkFailed();
  if (isBinaryFrame(frame)) {
    for (const Pending& p : takePending(sigOf(frame))) fail(p, Failure::NotSent);
  }
  emit changed();
}

// ---- requests --------------------------------------------------------------------------------

void ConsoleModel::NactiZapnutoVypnuto() {
  if (ZakazOdesilaniZmen) return;
  send(InstGetPower, RequestData(InstGetPower));
}

namespace {

constexpr std::array<std::uint8_t, 4> kVstupyRequests{InstGetCentralVolume, InstGetInputConfiguration,
                                                      InstGetTunedFrequency, InstGetPower};
constexpr std::array<std::uint8_t, 4> kVystupyRequests{InstGetRouting, InstGetOutputVolumes, InstGetCentralVolume,
                                                       InstGetPower};

}  // namespace

void ConsoleModel::VstupyShow() {
  if (!InitPrgOk) return;
  for (const std::uint8_t inst : kVstupyRequests) {
    if (!ZakazOdesilaniZmen) send(inst, RequestData(inst));
  }
}

void ConsoleModel::TabSheet1Show() {
  if (!InitPrgOk) return;
  for (const std::uint8_t inst : kVystupyRequests) {
    if (!ZakazOdesilaniZmen) send(inst, RequestData(inst));
  }
}

void ConsoleModel::pageShown(int index) {
  page_ = index;
  refreshPage();
}

void ConsoleModel::refreshPage() {
  if (page_ == 0) {
    VstupyShow();
  } else {
    TabSheet1Show();
  }
}

void ConsoleModel::readTiming() {
  IniStore& reg = data_.Reg();
  const int ms = prodlevaMs(reg.ReadString(QStringLiteral("ProdlevaE"), QStringLiteral("800")));
  data_.Prodleva = ms;
  link_.setDelay(static_cast<std::uint16_t>(ms));
  link_.setMaxWait(static_cast<std::uint32_t>(
      maxCekaniMs(reg.ReadString(QStringLiteral("MaxCekaniE"), QString::number(DeviceLink::kDefaultMaxWait)))));
  pollMs_ = obnovaStavuMs(reg.ReadString(QStringLiteral("ObnovaStavuE"), QStringLiteral("10")));
  setShown(shown_);
}

void ConsoleModel::setShown(bool shown) {
  shown_ = shown;
  if (shown_ && pollMs_ > 0) {
    if (poll_->interval() != pollMs_ || !poll_->isActive()) poll_->start(pollMs_);
  } else {
    poll_->stop();
    pollStep_->stop();
    pollRound_.clear();
  }
}

void ConsoleModel::setDragging(bool dragging) { dragging_ = dragging; }

void ConsoleModel::poll() {
  // A round still under way (the amplifier is slow, or the operator busy) is finished first.
  if (!InitPrgOk || !pollRound_.empty()) return;
  const auto& requests = page_ == 0 ? kVstupyRequests : kVystupyRequests;
  pollRound_.assign(requests.begin(), requests.end());
  pollStep();
}

void ConsoleModel::pollStep() {
  if (pollRound_.empty()) {
    pollStep_->stop();
    return;
  }
  // Tried again after two pacing periods when this step sends nothing or no reply comes; a
  // reply brings the next step sooner.
  pollStep_->start(2 * qMax(100, static_cast<int>(link_.delay())) + DeviceLink::kSendInterval);
  // A request of the poll never waits behind (or overwrites) what is still queued, and none
  // goes out while the operator holds a slider. A frame waits out the pacing delay in the queue
  // before it is sent, and the next request is queued only once the queue is empty again, so
  // the live state never adds more than one frame a pacing period.
  if (dragging_ || ZakazOdesilaniZmen || !link_.queue().empty()) return;
  const std::uint8_t inst = pollRound_.front();
  pollRound_.erase(pollRound_.begin());
  send(inst, RequestData(inst));
}

void ConsoleModel::refreshNow() {
  if (!InitPrgOk) return;
  refreshPage();
}

namespace {

const QString kNeodpovida = QStringLiteral("Zesilovač neodpovídá od ");
const QString kNavazuji = QStringLiteral("Navazuji spojení se zesilovačem");
const QString kOdpovedel = QStringLiteral("Zesilovač odpověděl v ");

}  // namespace

QString ConsoleModel::linkText() const {
  if (link_.host().isEmpty() || link_.port() == 0) return kBezAdresy;
  const auto time = [](const QDateTime& t) { return t.toString(QStringLiteral("HH:mm:ss")); };
  if (failingSince_.isValid()) return kNeodpovida + time(failingSince_);
  if (link_.isConnecting()) return kNavazuji;
  if (lastReply_.isValid()) return kOdpovedel + time(lastReply_);
  return QString();
}

QStringList ConsoleModel::linkTextForms() {
  const QString time = QStringLiteral("00:00:00");
  return {kBezAdresy, kNeodpovida + time, kNavazuji, kOdpovedel + time};
}

QString ConsoleModel::linkDetail() const {
  return QStringLiteral("Odesláno rámců: %1, odpovědí: %2").arg(framesSent_).arg(framesAnswered_);
}

int ConsoleModel::start(const std::function<bool()>& login) {
  UkoncitProgram = false;
  // With the database out of reach the operator gets one message for it, not one per read that
  // fails with it.
  quiet_ = data_.DatabazeNedostupna();
  if (quiet_) {
    emit errorOccurred(QStringLiteral(
        "Nepodařilo se připojit k databázi.\n"
        "Zesilovač se ovládá na adrese a s prodlevou z místního souboru Orvo.ini; "
        "názvy, uživatelé a skupiny z databáze nejsou k dispozici.\n"
        "Bez databáze nelze ověřit uživatele ani jejich práva: konzola jen zobrazuje stav. "
        "Až bude databáze dostupná, spusťte konzolu znovu."));
  }
  if (data_.DatabazeNedostupna()) {
    // Users and rights live in the database: with it out of reach nobody can be checked, so
    // nothing is granted, whatever the login option would say.
    data_.ZadnaPrava();
  } else if (data_.LoginPoSpusteni) {
    UkoncitProgram = !(login && login());
  } else {
    data_.NastavVseUzivPrava();
  }
  NactiNazvyVstupuAVystupu();
  NactiVstupyRG();
  quiet_ = false;
  if (link_.host().isEmpty() || link_.port() == 0) {
    emit errorOccurred(kBezAdresy + QStringLiteral(
                           ": konzola se se zesilovačem nespojí.\n"
                           "Adresu a port zadejte v Nastavení > Možnosti... na stránce Připojení."));
  }
  int page = data_.Reg().ReadInteger(QStringLiteral("ActivePageOrvoForm"), 0);
  if (page < 0 || page > 2 || (page == 2 && !outputs916Visible_)) page = 0;
  page_ = page;
  ZakazVsechnyOvladaciPrvky();
  NactiZapnutoVypnuto();
  readTiming();
  InitPrgOk = true;
  refreshPage();
  return page_;
}

void ConsoleModel::afterSettings() {
  guarded(QStringLiteral("Nepodařilo se znovu připojit k databázi."), [&] { data_.ObnovSpojeni(); });
  NactiNazvyVstupuAVystupu();
  const QString jmeno = data_.UzivPrava.Jmeno;
  guarded(QStringLiteral("Práva přihlášeného uživatele se nepodařilo načíst."), [&] { (void)data_.NactiUzivPrava(jmeno); });
  // The pass above enables by settings and rights alone; while the amplifier is not on,
  // every channel control stays disabled.
  if (!ZapnutyZesilovac()) ZakazVsechnyOvladaciPrvky();
  PovolOvladaciPrvkyPodleNastaveni();
  NactiZapnutoVypnuto();
  readTiming();
}

// ---- names and enabling ----------------------------------------------------------------------

void ConsoleModel::NactiNazvyVstupuAVystupu() {
  std::array<int, 17> groups{};
  for (int n = 1; n <= kOutputs; ++n) groups[static_cast<std::size_t>(n)] = outputs_[ix(n)].group;
  // A store that cannot be read (a database out of reach) leaves the captions and states as
  // they were; the operator is told, and the console stays usable.
  // From the database, a source, output or memory without a row keeps what it had, and the
  // memory buttons start from their numbers.
  SdileneNastaveni dosavadni = shared_;
  for (int m = 1; m <= kRadioMemories; ++m) dosavadni.RadioJmeno[ix(m)] = QString::number(m);
  guarded(QStringLiteral("Názvy a povolení vstupů a výstupů se nepodařilo načíst."), [&] {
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
  int vstupyRG = 0;
  guarded(QStringLiteral("Počet zobrazených výstupů se nepodařilo načíst."), [&] { vstupyRG = data_.NactiSdilene().VstupyRG; });
  outputs916Visible_ = vstupyRG == 1;
  emit changed();
}

// ---- reply displays --------------------------------------------------------------------------
//
// A reply carries many values, each shown by one call below; the window is redrawn once, when
// the link hands the whole reply on (replyReceived), not once per value, and only when one of
// them moved a control.

template <typename T>
void ConsoleModel::moveTo(T& shown, const T& value) {
  if (shown == value) return;
  shown = value;
  replyMoved_ = true;
}

void ConsoleModel::ZobrazCentralniHlasitost(int db) {
  Suppress s(*this);
  moveTo(central_.position, qBound(0, kCentralZero - db, kCentralMax));
  confirmed_.central = central_.position;
}

void ConsoleModel::ZobrazHlasitostVystupu(int output, int volume) {
  if (output < 1 || output > kOutputs) return;
  Suppress s(*this);
  const int position = qBound(0, volume, kOutputMax);
  if (outputs_[ix(output)].volume.position != position) replyMoved_ = true;
  setVolume(outputs_[ix(output)], position, false);
  confirmed_.volume[ix(output)] = outputs_[ix(output)].volume.position;
}

void ConsoleModel::ZobrazPripojenyVstup(int output, int source) {
  if (output < 1 || output > kOutputs) return;
  Suppress s(*this);
  moveTo(outputs_[ix(output)].source, source >= 1 && source <= kSources ? source : 0);
  confirmed_.source[ix(output)] = outputs_[ix(output)].source;
}

void ConsoleModel::ZobrazVstupniUroven(int channel, int level) {
  if (channel < 1 || channel > kInputChannels) return;
  Suppress s(*this);
  moveTo(inputs_[ix(channel)].level.position, qBound(0, level, kLevelMax));
  confirmed_.input[ix(channel)][0] = inputs_[ix(channel)].level.position;
}

void ConsoleModel::ZobrazEkvalizer(int channel, int band, int db) {
  if (channel < 1 || channel > kInputChannels || band < 1 || band > kBands) return;
  Suppress s(*this);
  moveTo(inputs_[ix(channel)].bands[ix(band)].position, qBound(0, kBandZero - db, kBandMax));
  confirmed_.input[ix(channel)][static_cast<std::size_t>(band)] = inputs_[ix(channel)].bands[ix(band)].position;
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
  moveTo(frequency_, FrequencyText(megahertz) + QStringLiteral(" MHz"));
}

void ConsoleModel::showStatus(StatusPanel panel, const QString& text) {
  const auto i = static_cast<std::size_t>(panel);
  // The link empties the traffic panel on every tick; a problem it cannot see stays shown
  // until a reply clears it.
  if (panel == StatusPanel::Traffic && text.isEmpty() &&
      (status_[i] == kNedostupny || status_[i] == kBezOdpovedi)) {
    return;
  }
  if (status_[i] == text) return;
  status_[i] = text;
  emit statusChanged();
}

}  // namespace orvo
