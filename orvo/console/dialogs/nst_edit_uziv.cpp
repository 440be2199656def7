/*
 * Edits one user's name, password and rights. Otevri loads or blanks the working copy u_, pads its
 * three rights strings and has zobraz push them into the boxes. From then on a toggle in the four
 * groups writes straight into u_, while the name, the password and the six single rights are read
 * from their widgets when OKClick builds the record to save. The flag nastavuji_ keeps the two
 * directions apart, so filling the boxes does not count as editing.
 */
#include "orvo/console/dialogs/nst_edit_uziv.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "orvo/config/data_module.h"
#include "orvo/console/dialogs/dialog_parts.h"
#include "orvo/link/slot_guard.h"

namespace orvo {

namespace {
const QString kTitulek = QStringLiteral("Editace uživatelů");
}  // namespace

namespace {

// A group of boxes in columns of `naSloupec`, named prefix + tag.
QGroupBox* skupinaBoxu(QWidget* parent, const QString& titulek, const QString& jmeno, int prvniTag, int pocet,
                       int naSloupec, QCheckBox** boxy) {
  auto* g = new QGroupBox(titulek, parent);
  g->setObjectName(jmeno + QStringLiteral("GB"));
  auto* grid = new QGridLayout(g);
  for (int i = 0; i < pocet; ++i) {
    auto* b = new QCheckBox(g);
    b->setObjectName(jmeno + QString::number(prvniTag + i));
    // The tag is the box's 1-based position in its rights string, and the toggled handler reads it
    // back from here. The array behind boxy must have room for pocet pointers.
    b->setProperty("tag", prvniTag + i);
    // Fills column by column: with 5 boxes per column, i = 7 lands in row 2 of column 1.
    grid->addWidget(b, i % naSloupec, i / naSloupec);
    boxy[i] = b;
  }
  return g;
}

}  // namespace

TNstEditUziv::TNstEditUziv(TData& data, QWidget* parent) : QDialog(parent), data_(data) {
  setObjectName(QStringLiteral("NstEditUziv"));
  setWindowTitle(kTitulek);
  setModal(true);

  const JmenoHeslo udaje = jmenoHeslo(this);
  jmeno_ = udaje.jmeno;
  heslo_ = udaje.heslo;

  auto* konf = skupinaBoxu(this, QStringLiteral("Konfigurace vstupů"), QStringLiteral("Konfigurace"), 1, 10,
                           5, konfigurace_.data());
  auto* povol = skupinaBoxu(this, QStringLiteral("Povolené vstupy"), QStringLiteral("PovoleneVstupy"), 11, 10,
                            5, povolene_.data());
  auto* mat = skupinaBoxu(this, QStringLiteral("Přepínání vstupů na výstupy"), QStringLiteral("Prepinani"), 1,
                          16, 8, matice_.data());
  auto* hla = skupinaBoxu(this, QStringLiteral("Hlasitost výstupů"), QStringLiteral("HlasitostVystupu"), 1,
                          16, 8, hlasitost_.data());

  // The order of these six is shared by index with the texts below, with hodnoty in zobraz and
  // with cile in OKClick. Changing one list alone would tie a box to another right.
  const char* pravaJmena[6] = {"AdministraceChb", "HlasitostChb", "ProfilChb",
                               "RadioChb",        "AktivaceChb",  "UlozeniChb"};
  const QString pravaTexty[6] = {QStringLiteral("Administrace"),       QStringLiteral("Centrální hlasitost"),
                                 QStringLiteral("Změna profilů"),      QStringLiteral("Rádio"),
                                 QStringLiteral("Aktivace předvoleb"), QStringLiteral("Uložení předvoleb")};
  auto* pravaGrid = new QGridLayout;
  for (int i = 0; i < 6; ++i) {
    prava_[i] = new QCheckBox(pravaTexty[i], this);
    prava_[i]->setObjectName(QString::fromLatin1(pravaJmena[i]));
    pravaGrid->addWidget(prava_[i], i / 3, i % 3);
  }

  // Clicking a box of the four groups sets its position in the rights string.
  const auto pripoj = [this](const auto& boxy, QString TUzivPrava::*retezec) {
    for (QCheckBox* b : boxy) {
      connect(b, &QCheckBox::toggled, this, [this, b, retezec](bool on) {
        if (!nastavuji_) u_.*retezec = nastavPozici(u_.*retezec, b->property("tag").toInt(), on);
      });
    }
  };
  // The first two groups share the string Vstupy. Their tags, 1 to 10 and 11 to 20, keep them from
  // touching each other's positions.
  pripoj(konfigurace_, &TUzivPrava::Vstupy);
  pripoj(povolene_, &TUzivPrava::Vstupy);
  pripoj(matice_, &TUzivPrava::Matice);
  pripoj(hlasitost_, &TUzivPrava::Vystupy);

  auto* vybrat = tlacitko(QStringLiteral("Vybrat vše"), QStringLiteral("VybratVseBtn"), this);
  auto* vymazat = tlacitko(QStringLiteral("Vymazat vše"), QStringLiteral("VymazatVseBtn"), this);
  connect(vybrat, &QPushButton::clicked, this, [this] { vybratVse(true); });
  connect(vymazat, &QPushButton::clicked, this, [this] { vybratVse(false); });
  auto [ok, storno, tlacitka] = okStorno(this);
  tlacitka->insertWidget(0, vybrat);
  tlacitka->insertWidget(1, vymazat);
  tlacitka->insertStretch(2);
  connect(ok, &QPushButton::clicked, this, &TNstEditUziv::OKClick);
  connect(storno, &QPushButton::clicked, this, &QDialog::reject);

  auto* skupiny = new QGridLayout;
  skupiny->addWidget(konf, 0, 0);
  skupiny->addWidget(povol, 0, 1);
  skupiny->addWidget(mat, 1, 0);
  skupiny->addWidget(hla, 1, 1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(udaje.form);
  layout->addLayout(skupiny);
  layout->addLayout(pravaGrid);
  layout->addLayout(tlacitka);

  // Keyboard order: the fields, the four groups in the order they are listed, the rights,
  // then the buttons.
  QList<QWidget*> poradi{jmeno_, heslo_};
  for (auto* b : konfigurace_) poradi << b;
  for (auto* b : povolene_) poradi << b;
  for (auto* b : matice_) poradi << b;
  for (auto* b : hlasitost_) poradi << b;
  for (auto* b : prava_) poradi << b;
  poradi << vybrat << vymazat << ok << storno;
  nastavPoradi(poradi);
}

// Each source has a box in two groups and so does each output, so both get the same caption and
// state. Disabling a box leaves its check mark alone, so a right to something not in use survives
// a save.
void TNstEditUziv::NastavNazvy(const SdileneNastaveni& s) {
  for (int n = 0; n < 10; ++n) {
    for (QCheckBox* b : {konfigurace_[n], povolene_[n]}) {
      b->setText(s.VstupNzv[n]);
      b->setEnabled(s.VstupEn[n]);
    }
  }
  for (int n = 0; n < 16; ++n) {
    for (QCheckBox* b : {matice_[n], hlasitost_[n]}) {
      b->setText(s.VystupNzv[n]);
      b->setEnabled(s.VystupEn[n]);
    }
  }
}

void TNstEditUziv::Otevri(EditaceUziv rezim, int id) {
  rezim_ = rezim;
  // Cleared on each opening, so ulozeneId() cannot report the result of an earlier save.
  ulozeneId_ = 0;
  u_ = zadnaPrava();
  u_.Jmeno.clear();
  u_.Heslo.clear();
  u_.Vstupy = u_.Vystupy = u_.Matice = QStringLiteral("0");
  if (rezim != EditaceUziv::Novy) {
    // A user that cannot be read is not edited: saving would overwrite it with blanks.
    const bool nacteno =
        ProvedSHlasenim(data_, parentWidget(), kTitulek, QStringLiteral("Uživatele se nepodařilo načíst."), [&] {
          // Read into a local first, so u_ keeps its blank defaults unless the store reports
          // success. The message gets the parent window because the editor is not shown until
          // open() below.
          TUzivPrava nacteny;
          if (data_.NactiUzivatele(id, nacteny)) u_ = nacteny;
        });
    if (!nacteno) return;
  }
  u_.Vstupy = doplnPrava(u_.Vstupy);
  u_.Vystupy = doplnPrava(u_.Vystupy);
  u_.Matice = doplnPrava(u_.Matice);
  zobraz();
  jmeno_->setFocus();
  open();
}

void TNstEditUziv::zobraz() {
  // setChecked emits toggled, and without this flag the handlers would write into u_ while it is
  // still being read here.
  nastavuji_ = true;
  jmeno_->setText(u_.Jmeno);
  heslo_->setText(u_.Heslo);
  for (int i = 0; i < 10; ++i) {
    konfigurace_[i]->setChecked(jeZaskrtnuto(u_.Vstupy, i + 1));
    // The second half of Vstupy: position 12 belongs to povolene_[1], since 1 + 11 = 12.
    povolene_[i]->setChecked(jeZaskrtnuto(u_.Vstupy, i + 11));
  }
  for (int i = 0; i < 16; ++i) {
    matice_[i]->setChecked(jeZaskrtnuto(u_.Matice, i + 1));
    hlasitost_[i]->setChecked(jeZaskrtnuto(u_.Vystupy, i + 1));
  }
  const int hodnoty[6] = {u_.Administrace, u_.Hlasitost,         u_.Profil,
                          u_.Radio,        u_.AktivacePredvoleb, u_.UlozeniPredvoleb};
  // Exactly 1 counts as granted. OKClick writes back 1 or 0, so another stored number becomes 0 on
  // the next save.
  for (int i = 0; i < 6; ++i) prava_[i]->setChecked(hodnoty[i] == 1);
  nastavuji_ = false;
}

void TNstEditUziv::vybratVse(bool zapnout) {
  // "Vybrat vše" checks every enabled box; "Vymazat vše" unchecks every box.
  for (QCheckBox* b : findChildren<QCheckBox*>()) {
    // The toggled handlers carry each change into u_, since nastavuji_ is false here. The six
    // single rights are children of the dialog too, so both buttons cover them as well.
    if (!zapnout || b->isEnabled()) b->setChecked(zapnout);
  }
}

void TNstEditUziv::OKClick() {
  // Works on a copy, so a failed save leaves u_ as it was and the operator can correct the input
  // and press OK again.
  TUzivPrava u = u_;
  u.Jmeno = jmeno_->text();
  u.Heslo = heslo_->text();
  int* cile[6] = {&u.Administrace, &u.Hlasitost,         &u.Profil,
                  &u.Radio,        &u.AktivacePredvoleb, &u.UlozeniPredvoleb};
  for (int i = 0; i < 6; ++i) *cile[i] = prava_[i]->isChecked() ? 1 : 0;
  // ulozeneId_ is set before accept() emits accepted, so a listener can already read the new
  // identifier.
  if (ProvedSHlasenim(data_, this, kTitulek, QStringLiteral("Uživatele se nepodařilo uložit."),
                      [&] { ulozeneId_ = data_.UlozUzivatele(rezim_, u); })) {
    accept();
  }
}

}  // namespace orvo
