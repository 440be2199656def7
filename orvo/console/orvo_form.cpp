#include "orvo/console/orvo_form.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "orvo/config/data_module.h"
#include "orvo/config/orvo_settings.h"
#include "orvo/console/console_model.h"
#include "orvo/link/device_link.h"
#include "orvo/link/slot_guard.h"

namespace orvo {

namespace {

const QString kCaption = QStringLiteral("Orvo - ovládání zesilovače");
// Captions in the order of a channel's band sliders; band p takes entry p - 1, so the list must
// keep five entries.
const QStringList kBandCaptions{QStringLiteral("60Hz"), QStringLiteral("250Hz"), QStringLiteral("1kHz"),
                                QStringLiteral("3kHz"), QStringLiteral("10kHz")};

// A vertical track bar as the console shows them: the minimum at the top. Its tooltip says what
// its position means; it follows every move, the operator's as the program's.
QSlider* trackBar(int max, int tickInterval, const QString& name, QWidget* parent, QString (*meaning)(int)) {
  auto* s = new QSlider(Qt::Vertical, parent);
  s->setObjectName(name);
  s->setRange(0, max);
  s->setInvertedAppearance(true);
  s->setInvertedControls(true);
  s->setPageStep(tickInterval > 1 ? tickInterval : 1);
  if (tickInterval > 0) {
    s->setTickInterval(tickInterval);
    s->setTickPosition(QSlider::TicksBothSides);
  }
  s->setToolTip(meaning(s->value()));
  QObject::connect(s, &QSlider::valueChanged, s, [s, meaning](int v) { s->setToolTip(meaning(v)); });
  return s;
}

// A redraw touches every widget; these change a widget only when its value differs, so a redraw
// that changes little costs little (a tooltip or a style sheet set anew always repolishes).
void setTip(QWidget* w, const QString& text) {
  if (w->toolTip() != text) w->setToolTip(text);
}

void setStyleSheetOf(QWidget* w, const QString& sheet) {
  if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
}

// The program moves a slider with its signals blocked: its tooltip is written here, and only
// when the position moved, so a redraw formats no text for the sliders that stayed.
void setSlider(QSlider* s, const ConsoleModel::Slider& m, QString (*meaning)(int)) {
  const QSignalBlocker block(s);
  const int before = s->value();
  s->setValue(m.position);
  s->setEnabled(m.enabled);
  if (s->value() != before) s->setToolTip(meaning(s->value()));
}

// The widths of the link's three panels (connection, traffic, power), and the least room the
// message of what failed needs beside the panels; with less it takes a line of its own.
constexpr std::array<int, 3> kPanelWidths{200, 120, 70};
constexpr int kMessageRoom = 200;
// What the status bar spends besides its panels: the spacing between them and the size grip.
constexpr int kStatusBarChrome = 50;

// The name goes to the scroll area, not to the page inside. The area takes ownership of the page
// and is itself adopted by the tab widget in addTab.
QWidget* scrolled(QWidget* page, const QString& name) {
  auto* area = new QScrollArea;
  area->setObjectName(name);
  area->setWidget(page);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  return area;
}

// The program's icon: the installed theme icon "orvo" (the one the desktop entry names), else
// the same picture built into the program.
QIcon trayImage() { return QIcon::fromTheme(QStringLiteral("orvo"), QIcon(QStringLiteral(":/orvo/icons/orvo.png"))); }

}  // namespace

TOrvoForm::TOrvoForm(TData& data, ConsoleModel& model, QWidget* parent)
    : QMainWindow(parent), data_(data), model_(model) {
  setObjectName(QStringLiteral("OrvoForm"));
  setWindowTitle(kCaption);
  setWindowIcon(trayImage());
  login_ = [this](const QString& p1, const QString& p2) { return data_.PrihlaseniParametry(p1, p2); };

  auto* centralWidget = new QWidget(this);
  messageColumn_ = new QVBoxLayout(centralWidget);
  auto* layout = new QHBoxLayout;
  messageColumn_->addLayout(layout, 1);
  pages_ = new QTabWidget(centralWidget);
  pages_->setObjectName(QStringLiteral("pages"));
  pages_->addTab(scrolled(buildInputPage(), QStringLiteral("Vstupy")), QStringLiteral("Vstupy"));
  pages_->addTab(scrolled(buildOutputPage(1), QStringLiteral("Vystupy18")), QStringLiteral("Výstupy 1 až 8"));
  pages_->addTab(scrolled(buildOutputPage(9), QStringLiteral("Vystupy916")),
                 QStringLiteral("Výstupy 9 až 16"));
  pages_->setTabVisible(2, false);
  layout->addWidget(pages_, 1);

  auto* centralBox = new QVBoxLayout;
  auto* top = new QLabel(QStringLiteral("+79dB"), centralWidget);
  auto* bottom = new QLabel(QStringLiteral("-79dB"), centralWidget);
  central_ = trackBar(ConsoleModel::kCentralMax, 2, QStringLiteral("centralSlider"), centralWidget,
                      &ConsoleModel::centralText);
  central_->setPageStep(10);
  centralBox->addWidget(top, 0, Qt::AlignHCenter);
  centralBox->addWidget(central_, 1, Qt::AlignHCenter);
  centralBox->addWidget(bottom, 0, Qt::AlignHCenter);
  // The central volume as the amplifier counts it.
  centralDb_ = new QLabel(centralWidget);
  centralDb_->setObjectName(QStringLiteral("centralDb"));
  QFont bold = centralDb_->font();
  bold.setBold(true);
  centralDb_->setFont(bold);
  centralDb_->setMinimumWidth(centralDb_->fontMetrics().horizontalAdvance(QStringLiteral("-79 dB")) + 4);
  centralDb_->setAlignment(Qt::AlignCenter);
  centralBox->addWidget(centralDb_, 0, Qt::AlignHCenter);
  layout->addLayout(centralBox);
  setCentralWidget(centralWidget);
  connect(central_, &QSlider::valueChanged, this, [this](int v) { model_.centralChanged(v); });

  buildMenus();
  buildStatusBar();
  buildTray();

  errorBox_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Orvo"), QString(), QMessageBox::Ok, this);
  errorBox_->setObjectName(QStringLiteral("chyba"));
  errorBox_->setWindowModality(Qt::NonModal);

  // While the operator holds a slider, the live state asks the amplifier nothing.
  for (QSlider* slider : findChildren<QSlider*>()) {
    connect(slider, &QSlider::sliderPressed, this, [this] { model_.setDragging(true); });
    connect(slider, &QSlider::sliderReleased, this, [this] { model_.setDragging(false); });
  }
  connect(&model_, &ConsoleModel::changed, this, &TOrvoForm::sync);
  // The link rewrites its panels several times in one tick of its timer (the traffic panel is
  // emptied, then set again); the status bar is redrawn once, from what they say at its end.
  connect(&model_, &ConsoleModel::statusChanged, this, [this] {
    if (statusQueued_) return;
    statusQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          statusQueued_ = false;
          syncStatus();
        },
        Qt::QueuedConnection);
  });
  connect(&model_, &ConsoleModel::errorOccurred, this, &TOrvoForm::showError);
  connect(pages_, &QTabWidget::currentChanged, this, &TOrvoForm::pageShown);
  resize(1010, 660);
  sync();
}

TOrvoForm::~TOrvoForm() = default;

// Only stores the values; they have an effect only if set before FormShow() reads them for the
// login.
void TOrvoForm::setLoginParams(const QString& param1, const QString& param2) {
  param1_ = param1;
  param2_ = param2;
}

QWidget* TOrvoForm::buildInputPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  for (int k = 1; k <= 5; ++k) {
    InputWidgets& w = inputs_[static_cast<std::size_t>(k - 1)];
    w.box = new QGroupBox(page);
    w.box->setObjectName(QStringLiteral("vstupBox%1").arg(k));
    auto* g = new QGridLayout(w.box);
    // Room between the band captions, which are wider than their sliders.
    g->setHorizontalSpacing(6);
    const int levelTag = 100 * k;
    w.level = trackBar(ConsoleModel::kLevelMax, 1, QStringLiteral("vstupSlider%1").arg(levelTag), w.box,
                       &ConsoleModel::levelText);
    w.level->setMinimumHeight(120);
    g->addWidget(w.level, 0, 0, Qt::AlignHCenter);
    g->addWidget(new QLabel(QStringLiteral("Úroveň"), w.box), 1, 0, Qt::AlignHCenter);
    connect(w.level, &QSlider::valueChanged, this,
            [this, levelTag](int v) { model_.inputSliderChanged(levelTag, v); });

    auto* scale = new QVBoxLayout;
    scale->addWidget(new QLabel(QStringLiteral("+12dB"), w.box), 0, Qt::AlignTop);
    scale->addStretch();
    scale->addWidget(new QLabel(QStringLiteral("0 dB"), w.box), 0, Qt::AlignVCenter);
    scale->addStretch();
    scale->addWidget(new QLabel(QStringLiteral("-12dB"), w.box), 0, Qt::AlignBottom);
    g->addLayout(scale, 0, 1);

    for (int p = 1; p <= 5; ++p) {
      const int tag = 100 * k + p;
      QSlider* s =
          trackBar(ConsoleModel::kBandMax, 2, QStringLiteral("vstupSlider%1").arg(tag), w.box, &ConsoleModel::bandText);
      s->setMinimumHeight(120);
      w.bands[static_cast<std::size_t>(p - 1)] = s;
      auto* caption = new QLabel(kBandCaptions[p - 1], w.box);
      caption->setObjectName(QStringLiteral("pasmo%1").arg(tag));
      w.bandCaptions[static_cast<std::size_t>(p - 1)] = caption;
      g->addWidget(s, 0, p + 1, Qt::AlignHCenter);
      g->addWidget(caption, 1, p + 1, Qt::AlignHCenter);
      connect(s, &QSlider::valueChanged, this, [this, tag](int v) { model_.inputSliderChanged(tag, v); });
    }
    grid->addWidget(w.box, (k - 1) / 3, (k - 1) % 3);
  }

  radioBox_ = new QGroupBox(QStringLiteral("Rádio"), page);
  radioBox_->setObjectName(QStringLiteral("radio"));
  auto* r = new QGridLayout(radioBox_);
  frequency_ = new QLabel(radioBox_);
  frequency_->setObjectName(QStringLiteral("frekvence"));
  QFont f = frequency_->font();
  f.setPointSizeF(f.pointSizeF() * 1.6);
  f.setBold(true);
  frequency_->setFont(f);
  frequency_->setAlignment(Qt::AlignCenter);
  r->addWidget(frequency_, 0, 0, 1, 3);
  for (int m = 1; m <= 9; ++m) {
    auto* b = new QPushButton(QString::number(m), radioBox_);
    b->setObjectName(QStringLiteral("radioTlac%1").arg(m));
    b->setMinimumWidth(48);
    memories_[static_cast<std::size_t>(m - 1)] = b;
    r->addWidget(b, 1 + (m - 1) / 3, (m - 1) % 3);
    connect(b, &QPushButton::clicked, this, [this, m] { model_.memoryClicked(m); });
  }
  grid->addWidget(radioBox_, 1, 2);
  grid->setRowStretch(2, 1);
  return page;
}

QWidget* TOrvoForm::buildOutputPage(int first) {
  // Two rows of four outputs; each output is its selector with the volume slider and the mute
  // box beside it, so long source names never push the page wider than the window.
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  grid->setHorizontalSpacing(12);
  for (int n = first; n < first + 8; ++n) {
    const int tag = n - 1;
    OutputWidgets& w = outputs_[static_cast<std::size_t>(tag)];
    auto* cell = new QHBoxLayout;
    cell->setSpacing(2);
    w.selector = new QGroupBox(page);
    w.selector->setObjectName(QStringLiteral("vystupSelector%1").arg(tag));
    auto* choices = new QVBoxLayout(w.selector);
    choices->setSpacing(0);
    choices->setContentsMargins(6, 2, 6, 2);
    w.choices = new QButtonGroup(w.selector);
    for (int s = 1; s <= 10; ++s) {
      auto* b = new QRadioButton(w.selector);
      b->setObjectName(QStringLiteral("vystupChoice%1_%2").arg(tag).arg(s));
      w.choice[static_cast<std::size_t>(s - 1)] = b;
      w.choices->addButton(b, s - 1);
      choices->addWidget(b);
    }
    connect(w.choices, &QButtonGroup::idClicked, this,
            [this, n](int index) { model_.sourceClicked(n, index); });
    cell->addWidget(w.selector, 1);

    auto* volume = new QVBoxLayout;
    w.volume = trackBar(ConsoleModel::kOutputMax, 4, QStringLiteral("vystupSlider%1").arg(tag), page,
                        &ConsoleModel::outputVolumeText);
    w.volume->setMinimumHeight(120);
    volume->addWidget(w.volume, 1, Qt::AlignHCenter);
    connect(w.volume, &QSlider::valueChanged, this, [this, n](int v) { model_.outputVolumeChanged(n, v); });
    w.mute = new QCheckBox(QStringLiteral("Ztlumit"), page);
    w.mute->setObjectName(QStringLiteral("vystupMute%1").arg(tag));
    volume->addWidget(w.mute, 0, Qt::AlignHCenter);
    connect(w.mute, &QCheckBox::clicked, this, [this, n](bool on) { model_.muteClicked(n, on); });
    cell->addLayout(volume);

    const int i = n - first;
    grid->addLayout(cell, i / 4, i % 4);
  }
  return page;
}

void TOrvoForm::buildMenus() {
  QMenu* soubor = menuBar()->addMenu(QStringLiteral("&Soubor"));
  soubor->setObjectName(QStringLiteral("menuSoubor"));
  power_ = soubor->addAction(QStringLiteral("&Zapnutý zesilovač"));
  power_->setObjectName(QStringLiteral("zapnutyZesilovac"));
  power_->setCheckable(true);
  connect(power_, &QAction::triggered, this, [this] {
    model_.togglePower();
    sync();
  });
  // Reads the shown page's state from the amplifier at once.
  QAction* nacti = soubor->addAction(QStringLiteral("&Načíst stav zesilovače"));
  nacti->setObjectName(QStringLiteral("nactiStav"));
  nacti->setShortcut(QKeySequence(Qt::Key_F5));
  connect(nacti, &QAction::triggered, this, [this] { model_.refreshNow(); });
  addAction(nacti);
  soubor->addSeparator();
  konec_ = soubor->addAction(QStringLiteral("&Konec"));
  konec_->setObjectName(QStringLiteral("konec"));
  connect(konec_, &QAction::triggered, this, &TOrvoForm::Konec);

  presets_ = menuBar()->addMenu(QStringLiteral("Předvolby"));
  presets_->setObjectName(QStringLiteral("menuPredvolby"));
  for (int n = 1; n <= 8; ++n) {
    QAction* a = presets_->addAction(QStringLiteral("Aktivovat %1").arg(n));
    a->setObjectName(QStringLiteral("aktivovat%1").arg(n));
    a->setData(n);
    a->setShortcut(QKeySequence(QKeyCombination(Qt::ControlModifier, static_cast<Qt::Key>(Qt::Key_1 + n - 1))));
    addAction(a);  // the shortcut works with the menu closed; the model checks the right
    connect(a, &QAction::triggered, this, [this, n] { model_.activatePreset(n); });
  }
  storePresets_ = presets_->addMenu(QStringLiteral("Uložit do předvolby"));
  storePresets_->setObjectName(QStringLiteral("menuUlozitDoPredvolby"));
  for (int n = 1; n <= 8; ++n) {
    QAction* a = storePresets_->addAction(QStringLiteral("P%1").arg(n));
    a->setObjectName(QStringLiteral("ulozit%1").arg(n));
    a->setData(n);
    connect(a, &QAction::triggered, this, [this, n] { model_.storePreset(n); });
  }

  QMenu* nastaveni = menuBar()->addMenu(QStringLiteral("&Nastavení"));
  nastaveni->setObjectName(QStringLiteral("menuNastaveni"));
  moznosti_ = nastaveni->addAction(QStringLiteral("&Možnosti..."));
  moznosti_->setObjectName(QStringLiteral("moznosti"));
  historie_ = nastaveni->addAction(QStringLiteral("&Historie..."));
  historie_->setObjectName(QStringLiteral("historie"));
  nastaveni->addSeparator();
  QAction* about = nastaveni->addAction(QStringLiteral("&O programu..."));
  about->setObjectName(QStringLiteral("oProgramu"));
  connect(about, &QAction::triggered, this, &TOrvoForm::aboutBox);
}

void TOrvoForm::buildStatusBar() {
  // The panels of the link keep their size whatever they say (fitStatusBar): their texts change
  // on nearly every tick and reply, and a new text then repaints its panel alone instead of
  // laying out the status bar and the window again.
  for (int i = 0; i < 3; ++i) {
    auto* l = new QLabel(statusBar());
    l->setObjectName(QStringLiteral("statusPanel%1").arg(i));
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    // Opaque: a new text repaints the panel, not the bar and the window beneath it as well.
    l->setAutoFillBackground(true);
    l->installEventFilter(this);
    statusBar()->addWidget(l);
    panels_[static_cast<std::size_t>(i)] = l;
  }
  // The power panel is drawn by the program: bold, red while off, green otherwise, 2 px in.
  panels_[2]->setIndent(2);
  // Whether the amplifier answers, and since when not; the counts of frames in its tooltip.
  auto* spojeni = new QLabel(statusBar());
  spojeni->setObjectName(QStringLiteral("statusSpojeni"));
  spojeni->setFrameShape(QFrame::Panel);
  spojeni->setFrameShadow(QFrame::Sunken);
  spojeni->setAutoFillBackground(true);
  statusBar()->addWidget(spojeni);
  spojeni_ = spojeni;
  // What failed last takes the rest of the bar, or a line of its own above it where the bar is
  // narrow; a long text wraps rather than being cut. It changes only when a command fails or is
  // confirmed after a failure.
  auto* zprava = new QLabel(statusBar());
  zprava->setObjectName(QStringLiteral("statusZprava"));
  zprava->setWordWrap(true);
  statusBar()->addWidget(zprava, 1);
  panels_[3] = zprava;
  statusBar()->installEventFilter(this);
  fitStatusBar();
}

void TOrvoForm::fitStatusBar() {
  const QFontMetrics fm = spojeni_->fontMetrics();
  // The link panel's texts on one line, and the widest line of the best break of each into two.
  int oneLine = 0;
  int twoLines = 0;
  for (const QString& t : ConsoleModel::linkTextForms()) {
    const int whole = fm.horizontalAdvance(t);
    int best = whole;
    for (qsizetype i = t.indexOf(QLatin1Char(' ')); i >= 0; i = t.indexOf(QLatin1Char(' '), i + 1)) {
      best = qMin(best, qMax(fm.horizontalAdvance(t.left(i)), fm.horizontalAdvance(t.mid(i + 1))));
    }
    oneLine = qMax(oneLine, whole);
    twoLines = qMax(twoLines, best);
  }
  // A framed label indents its text by half an "x"; a space to spare keeps the break where it
  // was measured.
  const int frame = 2 * spojeni_->frameWidth();
  const int chrome = frame + fm.horizontalAdvance(QLatin1Char('x')) / 2 + fm.horizontalAdvance(QLatin1Char(' '));
  int panels = kStatusBarChrome;
  for (const int w : kPanelWidths) panels += w;
  const int lines = width() - panels >= oneLine + chrome ? 1 : 2;
  const int linkWidth = (lines == 1 ? oneLine : twoLines) + chrome;
  if (lines != statusLines_) {
    statusLines_ = lines;
    const int height = lines * fm.lineSpacing() + frame + 6;
    spojeni_->setWordWrap(lines > 1);
    spojeni_->setFixedSize(linkWidth, height);
    for (std::size_t i = 0; i < kPanelWidths.size(); ++i) panels_[i]->setFixedSize(kPanelWidths[i], height);
  }
  QLabel* zprava = panels_[3];
  const bool inBar = width() - panels - linkWidth >= kMessageRoom;
  if (inBar == (zprava->parentWidget() == statusBar())) return;
  if (inBar) {
    messageColumn_->removeWidget(zprava);
    statusBar()->addWidget(zprava, 1);
  } else {
    statusBar()->removeWidget(zprava);
    zprava->setParent(centralWidget());
    messageColumn_->addWidget(zprava);
  }
  showMessagePanel();
}

void TOrvoForm::showMessagePanel() {
  // On its own line the message takes room only while there is one.
  QLabel* zprava = panels_[3];
  const bool shown = zprava->parentWidget() == statusBar() || !zprava->text().isEmpty();
  if (zprava->isVisibleTo(this) != shown) zprava->setVisible(shown);
}

void TOrvoForm::buildTray() {
  tray_ = new QSystemTrayIcon(trayImage(), this);
  tray_->setToolTip(QStringLiteral("Orvo"));
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) showToFront();
  });
  // On a desktop without a tray the icon stays hidden; changeEvent() tests its visibility so that
  // the window is not hidden with no icon to bring it back.
  if (QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();
}

bool TOrvoForm::eventFilter(QObject* watched, QEvent* event) {
  // A click anywhere on the about box closes it.
  if (event->type() == QEvent::MouseButtonPress && watched->objectName() == QLatin1String("OProgramu")) {
    static_cast<QWidget*>(watched)->close();
    return true;
  }
  // A double click on the status bar switches the amplifier on or off.
  if (event->type() == QEvent::MouseButtonDblClick &&
      (watched == statusBar() || std::find(panels_.begin(), panels_.end(), watched) != panels_.end())) {
    model_.togglePower();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TOrvoForm::sync() {
  setSlider(central_, model_.central(), &ConsoleModel::centralText);
  centralDb_->setText(central_->toolTip());
  for (int k = 1; k <= 5; ++k) {
    const ConsoleModel::InputChannel& m = model_.input(k);
    InputWidgets& w = inputs_[static_cast<std::size_t>(k - 1)];
    w.box->setTitle(m.caption);
    w.box->setEnabled(m.enabled);
    setSlider(w.level, m.level, &ConsoleModel::levelText);
    for (std::size_t b = 0; b < 5; ++b) {
      setSlider(w.bands[b], m.bands[b], &ConsoleModel::bandText);
      w.bandCaptions[b]->setEnabled(m.bands[b].enabled);
    }
  }
  for (int n = 1; n <= 16; ++n) {
    const ConsoleModel::Output& m = model_.output(n);
    OutputWidgets& w = outputs_[static_cast<std::size_t>(n - 1)];
    w.selector->setTitle(m.caption);
    w.selector->setEnabled(m.selectorEnabled);
    for (std::size_t s = 0; s < 10; ++s) {
      w.choice[s]->setText(m.choices[s]);
      w.choice[s]->setEnabled(m.choiceEnabled[s]);
    }
    {
      // A radio group shows no choice when the source is unknown.
      const QSignalBlocker block(w.choices);
      QAbstractButton* want =
          m.source >= 1 && m.source <= 10 ? w.choice[static_cast<std::size_t>(m.source - 1)] : nullptr;
      if (want != nullptr && !want->isChecked()) want->setChecked(true);
      if (want == nullptr && w.choices->checkedButton() != nullptr) {
        w.choices->setExclusive(false);
        w.choices->checkedButton()->setChecked(false);
        w.choices->setExclusive(true);
      }
    }
    setSlider(w.volume, m.volume, &ConsoleModel::outputVolumeText);
    const QSignalBlocker block(w.mute);
    w.mute->setChecked(m.muted);
    w.mute->setEnabled(m.muteEnabled);
  }
  frequency_->setText(model_.frequencyText());
  frequency_->setEnabled(model_.radioEnabled());
  for (int m = 1; m <= 9; ++m) {
    QPushButton* b = memories_[static_cast<std::size_t>(m - 1)];
    b->setText(model_.memoryCaption(m));
    b->setEnabled(model_.radioEnabled());
  }
  syncStatus();
  power_->setChecked(model_.powerMenuChecked());
  presets_->menuAction()->setVisible(model_.presetsEnabled());
  presets_->menuAction()->setEnabled(model_.presetsEnabled());
  storePresets_->menuAction()->setVisible(model_.storePresetsEnabled());
  storePresets_->menuAction()->setEnabled(model_.storePresetsEnabled());
  if (pages_->isTabVisible(2) != model_.outputs916Visible())
    pages_->setTabVisible(2, model_.outputs916Visible());
}

void TOrvoForm::syncStatus() {
  for (int i = 0; i < 3; ++i) panels_[static_cast<std::size_t>(i)]->setText(model_.status(i));
  panels_[3]->setText(model_.message());
  setTip(panels_[3], model_.message());
  showMessagePanel();
  spojeni_->setText(model_.linkText());
  const QString detail = model_.linkDetail();
  setTip(spojeni_, detail);
  setTip(panels_[1], detail);
  const bool off = model_.power() == ConsoleModel::Power::Off;
  setStyleSheetOf(panels_[2], off ? QStringLiteral("font-weight: bold; color: rgb(255,0,0);")
                                      : QStringLiteral("font-weight: bold; color: rgb(0,128,0);"));
}

void TOrvoForm::FormShow() {
  if (started_) return;
  started_ = true;
  runShowingErrors([&] {
    const int page = model_.start([this] {
      loginFailed_ = !login_(param1_, param2_);
      return !loginFailed_;
    });
    sync();
    {
      const QSignalBlocker block(pages_);
      pages_->setCurrentIndex(page);
    }
    moznosti_->setEnabled(model_.settingsEnabled());
    historie_->setEnabled(model_.settingsEnabled());
    if (model_.ukoncitProgram()) QTimer::singleShot(0, this, &QWidget::close);
    readTrayOption();
  });
  sync();
}

void TOrvoForm::pageShown(int index) { model_.pageShown(index); }

void TOrvoForm::PoZavreniNastaveni() {
  runShowingErrors([&] {
    model_.afterSettings();
    moznosti_->setEnabled(model_.settingsEnabled());
    historie_->setEnabled(model_.settingsEnabled());
    readTrayOption();
  });
  sync();
}

// The option is kept in sysTray_ for changeEvent(), so a change in the settings counts only after
// this runs again.
void TOrvoForm::readTrayOption() {
  const LokalniNastaveni n = data_.NactiLokalni();
  sysTray_ = n.SysTrayChb;
}

void TOrvoForm::runShowingErrors(const std::function<void()>& code) {
  RunReportingErrors(code, [this](const char* what) {
    // what may be null, when the failure carries no text; the operator then sees a general
    // message.
    showError(what != nullptr ? QString::fromUtf8(what) : QStringLiteral("Neznámá chyba"));
  });
}

// One box serves all messages: a new error replaces the text of one still open instead of stacking
// windows. The call returns at once.
void TOrvoForm::showError(const QString& message) {
  errorBox_->setText(message);
  errorBox_->show();
}

void TOrvoForm::showToFront() {
  // Clears only the minimised bit, so a window that was maximised comes back maximised. show() is
  // still needed, since the window may be hidden in the tray.
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void TOrvoForm::Konec() {
  model_.setUkoncitProgram(true);
  close();
}

void TOrvoForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // With the tray option a minimised window leaves the task bar for the tray.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && sysTray_ && tray_->isVisible()) {
    // Hiding waits for the next turn of the event loop, so the window is not hidden while its
    // state change is still being handled.
    QTimer::singleShot(0, this, &QWidget::hide);
  }
}

void TOrvoForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  model_.setShown(true);
}

void TOrvoForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  fitStatusBar();
}

void TOrvoForm::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  // Hidden in the tray, the window asks the amplifier nothing.
  model_.setShown(false);
}

void TOrvoForm::closeEvent(QCloseEvent* event) {
  // Before the start-up has chosen the page, the page shown is not the operator's.
  if (started_) {
    try {
      data_.UlozAktivniStranku(pages_->currentIndex());
    } catch (const std::exception& e) {
      // The window is closing; the page of the next start is not worth keeping it open.
      qWarning("Orvo: ActivePageOrvoForm not written: %s", e.what());
    }
  }
  if (data_.NactiLokalni().MinimizeChb && !model_.ukoncitProgram()) {
    event->ignore();
    hide();
    return;
  }
  event->accept();
  tray_->hide();
  emit finished();
}

// Returns the box without showing it: aboutBox() runs it modally, while the screenshot code calls
// show(). It deletes itself on closing, so a caller must not use the pointer after that.
QMessageBox* TOrvoForm::makeAboutBox() {
  const LokalniNastaveni n = data_.NactiLokalni();
  auto* box = new QMessageBox(this);
  box->setObjectName(QStringLiteral("OProgramu"));
  box->setWindowTitle(QStringLiteral("O programu"));
  box->setText(QStringLiteral("<b>Orvo - ovládání zesilovače</b>"));
  box->setInformativeText(
      QStringLiteral("Verze %1<br>%2").arg(n.Verze.toHtmlEscaped(), n.Datum.toHtmlEscaped()));
  box->setIconPixmap(trayImage().pixmap(48, 48));
  box->setStandardButtons(QMessageBox::Ok);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->installEventFilter(this);
  return box;
}

// exec() returns after the box has closed and its deletion is due, so the result is not used and
// the pointer is not kept.
void TOrvoForm::aboutBox() { makeAboutBox()->exec(); }

}  // namespace orvo
