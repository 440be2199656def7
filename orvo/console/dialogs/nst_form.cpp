/*
 * Builds the settings dialog page by page and moves values between its controls and model_.
 * Showing it runs otevri, which loads the settings and fills the controls through doControlu;
 * zControlu is the way back and runs before the model judges or saves anything. The user and group
 * lists and the amplifier's memories and schedule have buttons of their own that do not wait for
 * OK. While open, the dialog is registered with router_, and values read from the amplifier are
 * displayed by the two Zobraz methods at the end.
 */
#include "orvo/console/dialogs/nst_form.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "orvo/config/data_module.h"
#include "orvo/console/dialogs/dialog_parts.h"
#include "orvo/console/dialogs/nst_edit_uziv.h"
#include "orvo/console/dialogs/skupiny_edit.h"
#include "orvo/console/prompter.h"
#include "orvo/link/slot_guard.h"

namespace orvo {

namespace {

const QString kNastaveni = QStringLiteral("Nastavení");
// The limit for names of sources, outputs and radio memories. QLineEdit also cuts text set by the
// program, so a longer stored name would be shortened on display and then saved short by
// zControlu.
constexpr int kNazevMax = 30;

QLineEdit* edit(const QString& jmeno, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(jmeno);
  return e;
}

QCheckBox* box(const QString& text, const QString& jmeno, QWidget* parent) {
  auto* b = new QCheckBox(text, parent);
  b->setObjectName(jmeno);
  return b;
}

// A read-only grid with whole-row selection; Tab leaves it, as everywhere else.
QTableWidget* grid(const QString& jmeno, const QStringList& sloupce, QWidget* parent) {
  auto* g = new QTableWidget(0, static_cast<int>(sloupce.size()), parent);
  g->setObjectName(jmeno);
  g->setHorizontalHeaderLabels(sloupce);
  g->setSelectionBehavior(QAbstractItemView::SelectRows);
  g->setSelectionMode(QAbstractItemView::SingleSelection);
  g->setEditTriggers(QAbstractItemView::NoEditTriggers);
  g->setTabKeyNavigation(false);
  g->verticalHeader()->hide();
  g->horizontalHeader()->setStretchLastSection(true);
  return g;
}

// The row must already exist. setItem takes ownership of the new item and deletes the one it
// replaces, so a list can be refilled without clearing the grid first.
void nastavRadek(QTableWidget* g, int radek, const QStringList& bunky) {
  for (int s = 0; s < bunky.size(); ++s) g->setItem(radek, s, new QTableWidgetItem(bunky[s]));
}

}  // namespace

TNstForm::TNstForm(TData& data, QWidget* parent)
    : QDialog(parent),
      data_(data),
      model_(
          data, [this](const QString& t, const QString& s) { Prompter::error(this, t, s); },
          [this](const QString& t, const QString& s) { Prompter::warning(this, t, s); }) {
  setObjectName(QStringLiteral("NstForm"));
  setWindowTitle(kNastaveni);
  setModal(true);

  strany_ = new QTabWidget(this);
  strany_->setObjectName(QStringLiteral("PageControl"));
  strany_->setUsesScrollButtons(false);
  strany_->addTab(stranaPripojeni(), QStringLiteral("Připojení"));
  strany_->addTab(stranaOvladani(), QStringLiteral("Ovládání"));
  strany_->addTab(stranaVstupy(), QStringLiteral("Vstupy"));
  strany_->addTab(stranaVystupy(), QStringLiteral("Výstupy"));
  strany_->addTab(stranaSkupiny(), QStringLiteral("Skupiny"));
  // The index is kept because otevri shows or hides this page according to the rights of the
  // logged-in user.
  uzivateleIndex_ = strany_->addTab(stranaUzivatele(), QStringLiteral("Uživatelé"));
  strany_->addTab(stranaRadio(), QStringLiteral("Rádio"));
  strany_->addTab(stranaPlanovac(), QStringLiteral("Plánovač"));

  auto [ok, storno, tlacitka] = okStorno(this);
  connect(ok, &QPushButton::clicked, this, &TNstForm::OKClick);
  connect(storno, &QPushButton::clicked, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(strany_);
  layout->addLayout(tlacitka);

  // Keyboard order: the page tabs, each page's controls top to bottom, the dialog buttons.
  QList<QWidget*> poradi{strany_->tabBar()};
  poradi << poradi_ << ok << storno;
  nastavPoradi(poradi);
  // At least 720 pixels wide; the 0 leaves the height to the size hint.
  resize(sizeHint().expandedTo(QSize(720, 0)));
}

TNstForm::~TNstForm() {
  // Covers a form destroyed without passing through done(), which would leave the router with a
  // dangling pointer. The comparison keeps a form from removing another one that has registered
  // since.
  if (router_ && router_->nstForm() == this) router_->setNstForm(nullptr);
}

QWidget* TNstForm::stranaPripojeni() {
  auto* w = new QWidget;
  w->setObjectName(QStringLiteral("PripojeniTS"));
  auto* db = new QGroupBox(QStringLiteral("Databáze"), w);
  db->setObjectName(QStringLiteral("DatabazeGB"));
  DBChb =
      box(QStringLiteral("Použivat pro uložení konfigurace databázi firerbird (centrální správa uživatelů)"),
          QStringLiteral("DBChb"), db);
  DBIPE = edit(QStringLiteral("DBIPE"), db);
  DBPortE = edit(QStringLiteral("DBPortE"), db);
  DBLoginE = edit(QStringLiteral("DBLoginE"), db);
  DBHesloE = edit(QStringLiteral("DBHesloE"), db);
  DBHesloE->setEchoMode(QLineEdit::Password);
  DBCestaE = edit(QStringLiteral("DBCestaE"), db);
  auto* dbForm = new QFormLayout(db);
  dbForm->addRow(DBChb);
  dbForm->addRow(buddyLabel(QStringLiteral("IP adresa DB serveru"), DBIPE, db), DBIPE);
  dbForm->addRow(buddyLabel(QStringLiteral("Port"), DBPortE, db), DBPortE);
  dbForm->addRow(buddyLabel(QStringLiteral("Login"), DBLoginE, db), DBLoginE);
  dbForm->addRow(buddyLabel(QStringLiteral("Heslo"), DBHesloE, db), DBHesloE);
  dbForm->addRow(buddyLabel(QStringLiteral("Databáze (cesta)"), DBCestaE, db), DBCestaE);
  connect(DBChb, &QCheckBox::clicked, this, &TNstForm::KlikDBChb);

  auto* zes = new QGroupBox(QStringLiteral("Zesilovač"), w);
  zes->setObjectName(QStringLiteral("ZesilovacGB"));
  IPZesE = edit(QStringLiteral("IPZesE"), zes);
  PortZesE = edit(QStringLiteral("PortZesE"), zes);
  auto* rg = new QGroupBox(QStringLiteral("Vstupy"), zes);
  rg->setObjectName(QStringLiteral("VstupyRG"));
  vstupy8_ = new QRadioButton(QStringLiteral("8 vstupů"), rg);
  vstupy8_->setObjectName(QStringLiteral("VstupyRG8"));
  vstupy16_ = new QRadioButton(QStringLiteral("16 vstupů"), rg);
  vstupy16_->setObjectName(QStringLiteral("VstupyRG16"));
  auto* rgLayout = new QHBoxLayout(rg);
  rgLayout->addWidget(vstupy8_);
  rgLayout->addWidget(vstupy16_);
  rgLayout->addStretch();
  vstupy8_->setChecked(true);
  // The choice as a group too, its ids the stored values (0: 8 outputs, 1: 16 outputs).
  auto* volba = new QButtonGroup(rg);
  volba->setObjectName(QStringLiteral("VstupyRG"));
  volba->addButton(vstupy8_, 0);
  volba->addButton(vstupy16_, 1);
  // Bound to clicked, which setChecked does not emit. povol() copies every control into the model,
  // so running it while doControlu is still filling them would overwrite loaded settings with the
  // contents of controls not yet set. The enable boxes and DBChb use clicked for the same reason.
  for (QRadioButton* r : {vstupy8_, vstupy16_}) {
    connect(r, &QRadioButton::clicked, this,
            [this] { RunDiscardingErrors("VstupyRG", [this] { povol(); }); });
  }
  HesloZesE = edit(QStringLiteral("HesloZesE"), zes);
  HesloZesE->setEchoMode(QLineEdit::Password);
  // Disabled for typing, yet still filled by doControlu and read by zControlu, so the stored value
  // passes through a save unchanged.
  HesloZesE->setEnabled(false);
  auto* zesForm = new QFormLayout(zes);
  zesForm->addRow(buddyLabel(QStringLiteral("IP adresa zesilovače"), IPZesE, zes), IPZesE);
  zesForm->addRow(buddyLabel(QStringLiteral("Port"), PortZesE, zes), PortZesE);
  zesForm->addRow(rg);
  zesForm->addRow(buddyLabel(QStringLiteral("Heslo"), HesloZesE, zes), HesloZesE);

  auto* layout = new QVBoxLayout(w);
  layout->addWidget(db);
  layout->addWidget(zes);
  layout->addStretch();
  poradi_ << DBChb << DBIPE << DBPortE << DBLoginE << DBHesloE << DBCestaE << IPZesE << PortZesE << vstupy8_
          << vstupy16_ << HesloZesE;
  return w;
}

QWidget* TNstForm::stranaOvladani() {
  auto* w = new QWidget;
  w->setObjectName(QStringLiteral("OvladaniTS"));
  ProdlevaE = edit(QStringLiteral("ProdlevaE"), w);
  SysTrayChb = box(QStringLiteral("Minimalizovat do sytémové lišty"), QStringLiteral("SysTrayChb"), w);
  MinimizeChb = box(QStringLiteral("Při stisku zavíracího tlačítla minimalizovat na systémovou lištu"),
                    QStringLiteral("MinimizeChb"), w);
  LoginChb = box(QStringLiteral("Po spuštění se dotázat na heslo"), QStringLiteral("LoginChb"), w);
  auto* prodleva = new QHBoxLayout;
  prodleva->addWidget(
      buddyLabel(QStringLiteral("Prodleva před odesláním příkazu do zesilovače v ms:"), ProdlevaE, w));
  prodleva->addWidget(ProdlevaE);
  prodleva->addStretch();
  auto* layout = new QVBoxLayout(w);
  layout->addLayout(prodleva);
  layout->addWidget(SysTrayChb);
  layout->addWidget(MinimizeChb);
  layout->addWidget(LoginChb);
  layout->addStretch();
  poradi_ << ProdlevaE << SysTrayChb << MinimizeChb << LoginChb;
  return w;
}

// Builds the rows shared by the source and output pages. The arrays behind l, en and nzv must hold
// at least as many pointers as popisy has entries. Object names join the key, the 1-based number
// and a suffix: key "Vstup" in the third row gives "Vstup3En" and "Vstup3Nzv".
QWidget* TNstForm::stranaPovolenNazev(const QString& jmeno, const QString& klic, const QStringList& popisy,
                                      QLabel** l, QCheckBox** en, QLineEdit** nzv) {
  auto* w = new QWidget;
  w->setObjectName(jmeno);
  auto* g = new QGridLayout(w);
  g->setVerticalSpacing(2);
  for (int i = 0; i < popisy.size(); ++i) {
    const int n = i + 1;
    l[i] = new QLabel(popisy[i], w);
    en[i] = box(QStringLiteral("Povolen"), QStringLiteral("%1%2En").arg(klic).arg(n), w);
    nzv[i] = edit(QStringLiteral("%1%2Nzv").arg(klic).arg(n), w);
    nzv[i]->setMaxLength(kNazevMax);
    g->addWidget(l[i], i, 0);
    g->addWidget(en[i], i, 1);
    g->addWidget(buddyLabel(QStringLiteral("Název"), nzv[i], w), i, 2);
    g->addWidget(nzv[i], i, 3);
    connect(en[i], &QCheckBox::clicked, this,
            [this] { RunDiscardingErrors("enable box", [this] { povol(); }); });
    poradi_ << en[i] << nzv[i];
  }
  g->setColumnStretch(3, 1);
  // The empty row below the last one takes the spare height, which keeps the rows together at the
  // top.
  g->setRowStretch(static_cast<int>(popisy.size()), 1);
  return w;
}

QWidget* TNstForm::stranaVstupy() {
  QStringList popisy;
  for (int n = 1; n <= 7; ++n) popisy << QStringLiteral("Vstup %1:").arg(n);
  // Seven numbered sources and these three make ten, the count that vstupEn_ and vstupNzv_ are
  // looped over elsewhere.
  popisy << QStringLiteral("Mikrofon:") << QStringLiteral("Rádio L:") << QStringLiteral("Rádio R:");
  // These label pointers are dropped after the call, since povol() greys just the name fields of
  // sources. The output page keeps its labels in vystupL_ because there the label and the box are
  // disabled together.
  std::array<QLabel*, 10> l{};
  return stranaPovolenNazev(QStringLiteral("VstupyTS"), QStringLiteral("Vstup"), popisy, l.data(),
                            vstupEn_.data(), vstupNzv_.data());
}

QWidget* TNstForm::stranaVystupy() {
  QStringList popisy;
  for (int n = 1; n <= 16; ++n) popisy << QStringLiteral("Výstup %1:").arg(n);
  return stranaPovolenNazev(QStringLiteral("VystupyTS"), QStringLiteral("Vystup"), popisy, vystupL_.data(),
                            vystupEn_.data(), vystupNzv_.data());
}

QWidget* TNstForm::stranaSkupiny() {
  auto* w = new QWidget;
  w->setObjectName(QStringLiteral("SkupinyTS"));
  auto* nova = tlacitko(QStringLiteral("Nová"), QStringLiteral("NovaSkupinaBtn"), w);
  auto* upravit = tlacitko(QStringLiteral("Upravit"), QStringLiteral("UpravitSkupinuBtn"), w);
  auto* smazat = tlacitko(QStringLiteral("Smazat"), QStringLiteral("SmazatSkupinuBtn"), w);
  skupinyGrid_ = grid(QStringLiteral("SkupinyGrid"), {QStringLiteral("ID"), QStringLiteral("Výstupy")}, w);
  connect(nova, &QPushButton::clicked, this, [this] { skupina(true); });
  connect(upravit, &QPushButton::clicked, this, [this] { skupina(false); });
  connect(smazat, &QPushButton::clicked, this, &TNstForm::smazSkupinu);
  // The press that starts a double click has already made that row current, so skupina(false)
  // finds it through vybraneId.
  connect(skupinyGrid_, &QTableWidget::cellDoubleClicked, this, [this] { skupina(false); });

  auto* nastroje = new QHBoxLayout;
  nastroje->addWidget(nova);
  nastroje->addWidget(upravit);
  nastroje->addWidget(smazat);
  nastroje->addStretch();
  auto* layout = new QVBoxLayout(w);
  layout->addLayout(nastroje);
  auto* popis =
      new QLabel(QStringLiteral("Při změně hlasitosti se mění hlasitost všech výstupů ve skupině"), w);
  popis->setWordWrap(true);
  layout->addWidget(popis);
  layout->addWidget(skupinyGrid_);
  poradi_ << nova << upravit << smazat << skupinyGrid_;
  return w;
}

QWidget* TNstForm::stranaUzivatele() {
  auto* w = new QWidget;
  w->setObjectName(QStringLiteral("UzivateleTS"));
  auto* novy = tlacitko(QStringLiteral("Nový"), QStringLiteral("NovyUzivatelBtn"), w);
  auto* upravit = tlacitko(QStringLiteral("Upravit"), QStringLiteral("UpravitUzivateleBtn"), w);
  auto* kopirovat = tlacitko(QStringLiteral("Kopírovat"), QStringLiteral("KopirovatUzivateleBtn"), w);
  auto* smazat = tlacitko(QStringLiteral("Smazat"), QStringLiteral("SmazatUzivateleBtn"), w);
  uzivateleGrid_ = grid(QStringLiteral("UzivateleGrid"),
                        {QStringLiteral("ID"), QStringLiteral("Jméno"), QStringLiteral("Heslo"),
                         QStringLiteral("Administrátor")},
                        w);
  connect(novy, &QPushButton::clicked, this, [this] { uzivatel(EditaceUziv::Novy); });
  connect(upravit, &QPushButton::clicked, this, [this] { uzivatel(EditaceUziv::Upravit); });
  connect(kopirovat, &QPushButton::clicked, this, [this] { uzivatel(EditaceUziv::Kopirovat); });
  connect(smazat, &QPushButton::clicked, this, &TNstForm::smazUzivatele);
  connect(uzivateleGrid_, &QTableWidget::cellDoubleClicked, this, [this] { uzivatel(EditaceUziv::Upravit); });

  // The same commands in the grid's pop-up menu (right button, the menu key or Shift+F10).
  uzivateleMenu_ = new QMenu(uzivateleGrid_);
  uzivateleMenu_->setObjectName(QStringLiteral("UzivateleMenu"));
  uzivateleMenu_->addAction(QStringLiteral("&Nový..."), this, [this] { uzivatel(EditaceUziv::Novy); });
  uzivateleMenu_->addAction(QStringLiteral("&Upravit..."), this, [this] { uzivatel(EditaceUziv::Upravit); });
  uzivateleMenu_->addAction(QStringLiteral("&Kopírovat..."), this,
                            [this] { uzivatel(EditaceUziv::Kopirovat); });
  uzivateleMenu_->addAction(QStringLiteral("&Smazat"), this, &TNstForm::smazUzivatele);
  uzivateleGrid_->setContextMenuPolicy(Qt::CustomContextMenu);
  // A scroll area reports this position in the coordinates of its viewport, not of the whole grid.
  // Mapping from the grid itself would shift the menu by the height of the header.
  connect(uzivateleGrid_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { uzivateleMenu_->popup(uzivateleGrid_->viewport()->mapToGlobal(p)); });

  auto* nastroje = new QHBoxLayout;
  nastroje->addWidget(novy);
  nastroje->addWidget(upravit);
  nastroje->addWidget(kopirovat);
  nastroje->addWidget(smazat);
  nastroje->addStretch();
  auto* layout = new QVBoxLayout(w);
  layout->addLayout(nastroje);
  layout->addWidget(uzivateleGrid_);
  poradi_ << novy << upravit << kopirovat << smazat << uzivateleGrid_;
  return w;
}

QWidget* TNstForm::stranaRadio() {
  auto* w = new QWidget;
  w->setObjectName(QStringLiteral("RadioTS"));
  auto* g = new QGridLayout;
  g->addWidget(new QLabel(QStringLiteral("Frekvence"), w), 0, 1);
  g->addWidget(new QLabel(QStringLiteral("Jméno"), w), 0, 3);
  // Memory n sits in grid row n, below the captions in row 0, and at index n - 1 of the three
  // arrays.
  for (int n = 1; n <= 9; ++n) {
    auto* f = edit(QStringLiteral("Frekvence%1").arg(n), w);
    auto* s = box(QStringLiteral("Stereo"), QStringLiteral("Stereo%1").arg(n), w);
    auto* j = edit(QStringLiteral("RadioJmeno%1").arg(n), w);
    j->setMaxLength(kNazevMax);
    g->addWidget(buddyLabel(QStringLiteral("%1:").arg(n), f, w), n, 0);
    g->addWidget(f, n, 1);
    g->addWidget(s, n, 2);
    g->addWidget(j, n, 3);
    frekvence_[n - 1] = f;
    stereo_[n - 1] = s;
    radioJmeno_[n - 1] = j;
    poradi_ << f << s << j;
  }
  g->setColumnStretch(3, 1);
  auto* nacti = tlacitko(QStringLiteral("Načti paměti"), QStringLiteral("NactiPametiBtn"), w);
  auto* uloz = tlacitko(QStringLiteral("Ulož paměti"), QStringLiteral("UlozPametiBtn"), w);
  // Nothing is filled in here: the fields change when ZobrazUlozenePredvolbyRadia is called with
  // the memories.
  connect(nacti, &QPushButton::clicked, this, [this] { model_.NactiPameti(); });
  connect(uloz, &QPushButton::clicked, this, &TNstForm::ulozPameti);
  auto* tlacitka = new QHBoxLayout;
  tlacitka->addWidget(nacti);
  tlacitka->addWidget(uloz);
  tlacitka->addStretch();
  auto* layout = new QVBoxLayout(w);
  layout->addLayout(g);
  layout->addLayout(tlacitka);
  layout->addStretch();
  poradi_ << nacti << uloz;
  return w;
}

QWidget* TNstForm::stranaPlanovac() {
  auto* w = new QWidget;
  w->setObjectName(QStringLiteral("PlanovacTS"));
  planovacGrid_ = new QTableWidget(kSchedulerDays, 2, w);
  planovacGrid_->setObjectName(QStringLiteral("PlanovacGrid"));
  planovacGrid_->setHorizontalHeaderLabels({QStringLiteral("Zapnuto Od"), QStringLiteral("Zapnuto Do")});
  // Row 0 is Monday and stands for day number 1, the numbering that planovacData and
  // ZobrazNastaveniPlanovace rely on.
  QStringList dny;
  for (const QString& d : nazvyDnu()) dny << d;
  planovacGrid_->setVerticalHeaderLabels(dny);
  planovacGrid_->setTabKeyNavigation(false);
  planovacGrid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // Every cell gets an item now, because ulozPlanovac and ZobrazNastaveniPlanovace use item()
  // without testing for null.
  for (int r = 0; r < kSchedulerDays; ++r) {
    for (int c = 0; c < 2; ++c) planovacGrid_->setItem(r, c, new QTableWidgetItem);
  }
  planovacChb_ = box(QStringLiteral("Plánovač v provozu"), QStringLiteral("PlanovacChb"), w);
  auto* nacti = tlacitko(QStringLiteral("Načti plánovač"), QStringLiteral("NactiPlanovacBtn"), w);
  auto* uloz = tlacitko(QStringLiteral("Ulož plánovač"), QStringLiteral("UlozPlanovacBtn"), w);
  connect(nacti, &QPushButton::clicked, this, [this] { model_.NactiPlanovac(); });
  connect(uloz, &QPushButton::clicked, this, &TNstForm::ulozPlanovac);
  auto* tlacitka = new QHBoxLayout;
  tlacitka->addWidget(nacti);
  tlacitka->addWidget(uloz);
  tlacitka->addStretch();
  auto* layout = new QVBoxLayout(w);
  layout->addWidget(planovacGrid_);
  layout->addWidget(planovacChb_);
  layout->addLayout(tlacitka);
  poradi_ << planovacGrid_ << planovacChb_ << nacti << uloz;
  return w;
}

void TNstForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A show event from the window system, as after restoring a minimised window, must not reload:
  // that would discard unsaved edits and create a second pair of editors.
  if (!event->spontaneous()) otevri();
}

void TNstForm::otevri() {
  // Both editors live for one opening and are dropped in done(). They have to exist before
  // doControlu, which hands them the names of sources and outputs. Their accepted signal follows a
  // successful save, so the matching list is read again then.
  editUziv_ = new TNstEditUziv(data_, this);
  editSkupiny_ = new TSkupinyEdit(data_, this);
  connect(editUziv_, &QDialog::accepted, this, [this] { nactiUzivateleSHlasenim(); });
  connect(editSkupiny_, &QDialog::accepted, this, [this] { nactiSkupinySHlasenim(); });
  if (router_) router_->setNstForm(this);

  // A store that cannot be read is reported once; the pages then show what they could.
  const bool nacteno = ProvedSHlasenim(data_, this, kNastaveni, QStringLiteral("Nastavení se nepodařilo načíst."),
                                       [this] { model_.Otevri(); });
  doControlu();
  // When the settings could not be read, the lists are not tried either, which spares the operator
  // further messages about the same store.
  if (nacteno) {
    nactiUzivateleSHlasenim();
    nactiSkupinySHlasenim();
  }
  strany_->setTabVisible(uzivateleIndex_, data_.UzivPrava.Profil == 1);
  // Cleared after doControlu, whose last step runs the model's enable rules. Filling the controls
  // is not a change by the operator, and a flag left set would make predEditaci ask about saving
  // before the first edit.
  model_.ZmenaPovolenychPrvku = false;
  strany_->tabBar()->setFocus();
}

// Runs for OK and for cancel alike. The form leaves the router first, then releases the editors
// with deleteLater, so that a signal still being delivered can finish. The pointers are set to
// null because doControlu, uzivatel and skupina test them before use.
void TNstForm::done(int r) {
  if (router_ && router_->nstForm() == this) router_->setNstForm(nullptr);
  if (editUziv_) editUziv_->deleteLater();
  if (editSkupiny_) editSkupiny_->deleteLater();
  editUziv_ = nullptr;
  editSkupiny_ = nullptr;
  QDialog::done(r);
}

// Copies the model into the controls. zControlu is its mirror, and a setting handled in one but
// not in the other would be lost or never displayed. Frequencies, stereo flags and the schedule
// are in neither, as they belong to the amplifier and travel through their own buttons.
void TNstForm::doControlu() {
  const LokalniNastaveni& l = model_.lokalni;
  DBChb->setChecked(l.DBChb);
  DBIPE->setText(l.DBIPE);
  DBPortE->setText(l.DBPortE);
  DBLoginE->setText(l.DBLoginE);
  DBHesloE->setText(l.DBHesloE);
  DBCestaE->setText(l.DBCestaE);
  SysTrayChb->setChecked(l.SysTrayChb);
  MinimizeChb->setChecked(l.MinimizeChb);
  ProdlevaE->setText(l.ProdlevaE);

  const SdileneNastaveni& s = model_.sdilene;
  IPZesE->setText(s.IPZesE);
  PortZesE->setText(s.PortZesE);
  HesloZesE->setText(s.HesloZesE);
  (s.VstupyRG == 1 ? vstupy16_ : vstupy8_)->setChecked(true);
  LoginChb->setChecked(s.LoginChb);
  for (int n = 0; n < 10; ++n) {
    vstupEn_[n]->setChecked(s.VstupEn[n]);
    vstupNzv_[n]->setText(s.VstupNzv[n]);
  }
  for (int n = 0; n < 16; ++n) {
    vystupEn_[n]->setChecked(s.VystupEn[n]);
    vystupNzv_[n]->setText(s.VystupNzv[n]);
  }
  for (int n = 0; n < 9; ++n) radioJmeno_[n]->setText(s.RadioJmeno[n]);

  // The editors show the names and the in-use state as stored.
  if (editUziv_) editUziv_->NastavNazvy(model_.ulozene);
  if (editSkupiny_) editSkupiny_->NastavNazvy(model_.ulozene);
  // Has to come last: povol() starts by reading all the controls back into the model, so each of
  // them must already hold its loaded value.
  povol();
}

// Copies every control into the model, including disabled ones, so a greyed field keeps its value
// through a save. It runs on each povol() as well as before saving, and neither checks nor stores
// anything by itself.
void TNstForm::zControlu() {
  LokalniNastaveni& l = model_.lokalni;
  l.DBChb = DBChb->isChecked();
  l.DBIPE = DBIPE->text();
  l.DBPortE = DBPortE->text();
  l.DBLoginE = DBLoginE->text();
  l.DBHesloE = DBHesloE->text();
  l.DBCestaE = DBCestaE->text();
  l.SysTrayChb = SysTrayChb->isChecked();
  l.MinimizeChb = MinimizeChb->isChecked();
  l.ProdlevaE = ProdlevaE->text();

  SdileneNastaveni& s = model_.sdilene;
  s.IPZesE = IPZesE->text();
  s.PortZesE = PortZesE->text();
  s.HesloZesE = HesloZesE->text();
  s.VstupyRG = vstupy16_->isChecked() ? 1 : 0;
  s.LoginChb = LoginChb->isChecked();
  for (int n = 0; n < 10; ++n) {
    s.VstupEn[n] = vstupEn_[n]->isChecked();
    s.VstupNzv[n] = vstupNzv_[n]->text();
  }
  for (int n = 0; n < 16; ++n) {
    s.VystupEn[n] = vystupEn_[n]->isChecked();
    s.VystupNzv[n] = vystupNzv_[n]->text();
  }
  for (int n = 0; n < 9; ++n) s.RadioJmeno[n] = radioJmeno_[n]->text();
}

void TNstForm::povol() {
  // PovolZakazPrvky takes no arguments and judges from the model, so the current state of the
  // controls has to be there first.
  zControlu();
  const PovoleniPrvku p = model_.PovolZakazPrvky();
  for (QLineEdit* e : {DBIPE, DBPortE, DBLoginE, DBHesloE, DBCestaE}) e->setEnabled(p.databaze);
  // An output has two levels: vystupRadek governs its label and box, vystupNazev its name field.
  // Sources have just the second, so their boxes stay usable.
  for (int n = 0; n < 16; ++n) {
    vystupL_[n]->setEnabled(p.vystupRadek[n]);
    vystupEn_[n]->setEnabled(p.vystupRadek[n]);
  }
  for (int n = 0; n < 10; ++n) vstupNzv_[n]->setEnabled(p.vstupNazev[n]);
  for (int n = 0; n < 16; ++n) vystupNzv_[n]->setEnabled(p.vystupNazev[n]);
}

void TNstForm::KlikDBChb() {
  RunDiscardingErrors("DBChb", [this] {
    // The model sees the other database fields as typed before it reacts to the click. povol()
    // afterwards brings the enabled state of those fields into line.
    zControlu();
    model_.KlikDBChb(DBChb->isChecked());
    povol();
  });
}

void TNstForm::OKClick() {
  // If reading or saving fails, hotovo is false and the dialog stays open with the input as typed.
  // The database box is refreshed in either case, since after a failure the operator goes on
  // working with it.
  const bool hotovo = ProvedSHlasenim(data_, this, kNastaveni, QStringLiteral("Nastavení se nepodařilo uložit."), [this] {
    zControlu();
    model_.OK();
  });
  // Database use may have been switched off by the checks.
  DBChb->setChecked(model_.lokalni.DBChb);
  if (hotovo) accept();
}

// Called before a user or group editor opens, because the editors show names and states as stored,
// not as typed here.
void TNstForm::predEditaci() {
  if (!model_.ZmenaPovolenychPrvku) return;
  if (Prompter::question(this, kNastaveni, QStringLiteral("Přejete si uložit změněná nastavení ?")) !=
      Prompter::Answer::Yes) {
    // Declining leaves the flag set, so the editor opens with the stored names and the question
    // returns at the next edit.
    return;
  }
  zControlu();
  model_.UlozSdileneAZnovuNacti();
  // The controls show what was read back; that is no unsaved change.
  const bool zmena = model_.ZmenaPovolenychPrvku;
  // Besides refreshing the pages, this passes the names just read back to both editors, before the
  // caller opens one of them.
  doControlu();
  model_.ZmenaPovolenychPrvku = zmena;
}

// Takes the identifier from column 0 of the current row. The result is 0 when no row is current or
// the cell is empty, and the callers treat 0 as nothing selected.
int TNstForm::vybraneId(QTableWidget* g) const {
  const int r = g->currentRow();
  if (r < 0 || !g->item(r, 0)) return 0;
  return g->item(r, 0)->text().toInt();
}

void TNstForm::nactiUzivatele() {
  const QList<UzivRadek> radky = data_.SeznamUzivatelu();
  // Setting the count drops surplus rows when the list has become shorter, and nastavRadek
  // replaces the contents of the rest.
  uzivateleGrid_->setRowCount(static_cast<int>(radky.size()));
  for (int r = 0; r < radky.size(); ++r) {
    const UzivRadek& u = radky[r];
    nastavRadek(uzivateleGrid_, r, {QString::number(u.id), u.jmeno, u.heslo, u.administrator});
  }
  // Making the first row current gives the edit and delete commands a target without a click. With
  // an empty list there is no current row and vybraneId returns 0.
  if (!radky.isEmpty()) uzivateleGrid_->setCurrentCell(0, 0);
}

// The guarded form, for calls that have no error handling around them. smazUzivatele calls
// nactiUzivatele directly since it already runs inside ProvedSHlasenim; a second guard there would
// report one failure on its own and hide it from the outer one.
void TNstForm::nactiUzivateleSHlasenim() {
  ProvedSHlasenim(data_, this, kNastaveni, QStringLiteral("Seznam uživatelů se nepodařilo načíst."),
                  [this] { nactiUzivatele(); });
}

void TNstForm::nactiSkupinySHlasenim() {
  ProvedSHlasenim(data_, this, kNastaveni, QStringLiteral("Seznam skupin se nepodařilo načíst."),
                  [this] { nactiSkupiny(); });
}

void TNstForm::nactiSkupiny() {
  const QList<SkupinaRadek> radky = data_.SeznamSkupin();
  skupinyGrid_->setRowCount(static_cast<int>(radky.size()));
  for (int r = 0; r < radky.size(); ++r)
    nastavRadek(skupinyGrid_, r, {QString::number(radky[r].id), radky[r].text});
  if (!radky.isEmpty()) skupinyGrid_->setCurrentCell(0, 0);
}

void TNstForm::uzivatel(EditaceUziv rezim) {
  ProvedSHlasenim(data_, this, kNastaveni, QStringLiteral("Změněná nastavení se nepodařilo uložit."), [this, rezim] {
    const int id = rezim == EditaceUziv::Novy ? 0 : vybraneId(uzivateleGrid_);
    // Checked before predEditaci, so an edit or copy without a selected user ends quietly instead
    // of first asking about unsaved settings.
    if (rezim != EditaceUziv::Novy && id == 0) return;
    // An error while saving the changed settings leaves the lambda here, so the editor does not
    // open on top of settings that were not stored.
    predEditaci();
    if (editUziv_) editUziv_->Otevri(rezim, id);
  });
}

void TNstForm::smazUzivatele() {
  ProvedSHlasenim(data_, this, kNastaveni, QStringLiteral("Uživatele se nepodařilo smazat."), [this] {
    const int id = vybraneId(uzivateleGrid_);
    if (id == 0) return;
    data_.SmazUzivatele(id);
    // Reads the list again instead of removing the row, so the grid shows what the store holds. If
    // the deletion fails, this is not reached and the row stays.
    nactiUzivatele();
  });
}

// Works like uzivatel, with 0 as the identifier of a new group. An existing group needs a selected
// row, and changed settings are offered for saving before the editor opens.
void TNstForm::skupina(bool nova) {
  ProvedSHlasenim(data_, this, kNastaveni, QStringLiteral("Změněná nastavení se nepodařilo uložit."), [this, nova] {
    const int id = nova ? 0 : vybraneId(skupinyGrid_);
    if (!nova && id == 0) return;
    predEditaci();
    if (editSkupiny_) editSkupiny_->Otevri(nova, id);
  });
}

void TNstForm::smazSkupinu() {
  ProvedSHlasenim(data_, this, kNastaveni, QStringLiteral("Skupinu se nepodařilo smazat."), [this] {
    const int id = vybraneId(skupinyGrid_);
    if (id == 0) return;
    data_.SmazSkupinu(id);
    nactiSkupiny();
  });
}

void TNstForm::ulozPameti() {
  RadioPametiText p;
  for (int n = 0; n < 9; ++n) {
    p.frekvence[n] = frekvence_[n]->text();
    p.stereo[n] = stereo_[n]->isChecked();
  }
  NectenaBunka chyba;
  // A false result has to come with a filled chyba: its index selects the field to focus, and the
  // default of -1 would lie outside the array.
  if (!model_.UlozPameti(p, &chyba)) {
    // Nothing was sent; the values stay as typed and the cell gets the focus.
    Prompter::error(this, kNastaveni, zpravaFrekvence(chyba));
    frekvence_[static_cast<std::size_t>(chyba.index)]->setFocus();
  }
}

void TNstForm::ulozPlanovac() {
  PlanovacText p;
  p.vProvozu = planovacChb_->isChecked();
  for (int d = 0; d < kSchedulerDays; ++d) {
    p.od[d] = planovacGrid_->item(d, 0)->text();
    p.do_[d] = planovacGrid_->item(d, 1)->text();
  }
  NectenaBunka chyba;
  if (!model_.UlozPlanovac(p, &chyba)) {
    Prompter::error(this, kNastaveni, zpravaCasu(chyba));
    // The columns of NectenaBunka match those of the grid, 0 for "Zapnuto Od" and 1 for "Zapnuto
    // Do", so the position is used without conversion. An unreadable end time on Wednesday gives
    // row 2, column 1.
    planovacGrid_->setCurrentCell(chyba.index, chyba.sloupec);
    planovacGrid_->setFocus();
  }
}

void TNstForm::ZobrazNastaveniPlanovace(bool running, const std::vector<SchedulerDay>& days) {
  // Values that arrive while the dialog is hidden are ignored.
  if (!isVisible()) return;
  planovacChb_->setChecked(running);
  for (const SchedulerDay& d : days) {
    // A day number outside 1 to 7 has no row, and item() would return null for it. Day 7 goes to
    // row 6. Rows of days absent from the list keep their text.
    if (d.day < 1 || d.day > kSchedulerDays) continue;
    planovacGrid_->item(d.day - 1, 0)->setText(SchedulerTimeText(d.onHour, d.onMinute));
    planovacGrid_->item(d.day - 1, 1)->setText(SchedulerTimeText(d.offHour, d.offMinute));
  }
}

void TNstForm::ZobrazUlozenePredvolbyRadia(const std::vector<RadioMemory>& memories) {
  if (!isVisible()) return;
  // Memories are placed by their position in the list, not by their number. A shorter list leaves
  // the remaining fields as they are, and entries beyond the ninth are ignored. The names beside
  // them are not touched, since they come from the shared settings through doControlu.
  for (std::size_t n = 0; n < memories.size() && n < frekvence_.size(); ++n) {
    frekvence_[n]->setText(FrequencyText(memories[n].megahertz()));
    stereo_[n]->setChecked(memories[n].stereo);
  }
}

}  // namespace orvo
