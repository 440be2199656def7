/*
 * Edits which of the 16 outputs belong to a group. The check boxes themselves hold the membership
 * while the editor is open: Otevri sets them and OKClick turns them back into a list of output
 * numbers. Output n sits at index n - 1 of vystupy_, while skupina_ and nova_ carry the target of
 * the save from opening to "&OK".
 */
#include "orvo/console/dialogs/skupiny_edit.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "orvo/config/data_module.h"
#include "orvo/console/dialogs/dialog_parts.h"
#include "orvo/link/slot_guard.h"

namespace orvo {

namespace {
const QString kTitulek = QStringLiteral("Editace skupin");
}  // namespace

TSkupinyEdit::TSkupinyEdit(TData& data, QWidget* parent) : QDialog(parent), data_(data) {
  setObjectName(QStringLiteral("SkupinyEdit"));
  setWindowTitle(kTitulek);
  setModal(true);

  auto* g = new QGroupBox(QStringLiteral("Skupiny výstupů"), this);
  g->setObjectName(QStringLiteral("SkupinyVystupuGB"));
  auto* grid = new QGridLayout(g);
  QList<QWidget*> poradi;
  for (int n = 1; n <= 16; ++n) {
    auto* b = new QCheckBox(QStringLiteral("Výstup %1").arg(n), g);
    b->setObjectName(QStringLiteral("Vystup%1").arg(n));
    // Two columns of eight: output 11 lands in row 2, column 1.
    grid->addWidget(b, (n - 1) % 8, (n - 1) / 8);
    vystupy_[n - 1] = b;
    poradi << b;
  }
  auto [ok, storno, tlacitka] = okStorno(this);
  connect(ok, &QPushButton::clicked, this, &TSkupinyEdit::OKClick);
  connect(storno, &QPushButton::clicked, this, &QDialog::reject);
  poradi << ok << storno;
  nastavPoradi(poradi);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(g);
  layout->addLayout(tlacitka);
}

void TSkupinyEdit::NastavNazvy(const SdileneNastaveni& s) {
  for (int n = 0; n < 16; ++n) {
    vystupy_[n]->setText(s.VystupNzv[n]);
    // Disabling a box leaves its check mark, so a member whose output is out of use is still saved
    // with the group.
    vystupy_[n]->setEnabled(s.VystupEn[n]);
  }
}

void TSkupinyEdit::Otevri(bool nova, int skupina) {
  nova_ = nova;
  skupina_ = skupina;
  // Marks left from an earlier opening would otherwise be saved into this group.
  for (QCheckBox* b : vystupy_) b->setChecked(false);
  bool nacteno = false;
  ProvedSHlasenim(data_, parentWidget(), kTitulek, QStringLiteral("Skupinu se nepodařilo načíst."), [&] {
    if (nova_) {
      skupina_ = data_.NovaSkupina();
    } else {
      for (const int n : data_.ClenoveSkupiny(skupina_))
        vystupy_[static_cast<std::size_t>(n - 1)]->setChecked(true);
    }
    // Reached only if the store call above did not throw.
    nacteno = true;
  });
  // Without a number for the new group there is nothing to edit.
  if (!nacteno) return;
  vystupy_[0]->setFocus();
  open();
}

void TSkupinyEdit::OKClick() {
  QList<int> clenove;
  // With no box checked the list stays empty and is still passed on to be stored.
  for (int n = 1; n <= 16; ++n) {
    if (vystupy_[n - 1]->isChecked()) clenove << n;
  }
  if (ProvedSHlasenim(data_, this, kTitulek, QStringLiteral("Skupinu se nepodařilo uložit."),
                      [&] { data_.UlozSkupinu(skupina_, clenove, nova_); })) {
    accept();
  }
}

}  // namespace orvo
