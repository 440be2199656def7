/*
 * Shows the change history in a table, filtered by user, output and date range. After construction
 * nacti() fills the user list and the dates, then calls zobraz(), which builds a filter from the
 * widgets, reads the matching entries through TData and refills the table; later filter changes
 * call zobraz() directly. The export works from the table's texts, not from a new read, so the
 * file matches the screen. Both reads share chybaHlasena_, which keeps a lasting failure from
 * raising a message each time.
 */
#include "orvo/console/dialogs/historie_form.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "orvo/config/data_module.h"
#include "orvo/console/dialogs/dialog_parts.h"
#include "orvo/console/dialogs/historie_model.h"
#include "orvo/console/prompter.h"

namespace orvo {

namespace {

const QString kTitulek = QStringLiteral("Historie");

}  // namespace

THistorieForm::THistorieForm(TData& data, QWidget* parent) : QDialog(parent), data_(data) {
  setObjectName(QStringLiteral("HistorieForm"));
  setWindowTitle(kTitulek);
  auto* layout = new QVBoxLayout(this);

  auto* filtry = new QHBoxLayout;
  uzivatel_ = new QComboBox(this);
  uzivatel_->setObjectName(QStringLiteral("UzivatelCB"));
  vystup_ = new QComboBox(this);
  vystup_->setObjectName(QStringLiteral("VystupCB"));
  // The item data holds the filter value, 0 for all outputs or else the output number, so zobraz()
  // need not parse the caption.
  vystup_->addItem(QStringLiteral("Všechny"), 0);
  for (int n = 1; n <= 16; ++n) vystup_->addItem(QString::number(n), n);
  od_ = new QDateEdit(this);
  od_->setObjectName(QStringLiteral("OdDE"));
  do_ = new QDateEdit(this);
  do_->setObjectName(QStringLiteral("DoDE"));
  for (QDateEdit* d : {od_, do_}) {
    d->setCalendarPopup(true);
    d->setDisplayFormat(QStringLiteral("d.M.yyyy"));
  }
  filtry->addWidget(buddyLabel(QStringLiteral("&Uživatel:"), uzivatel_, this));
  filtry->addWidget(uzivatel_, 1);
  filtry->addWidget(buddyLabel(QStringLiteral("&Výstup:"), vystup_, this));
  filtry->addWidget(vystup_);
  filtry->addWidget(buddyLabel(QStringLiteral("&Od:"), od_, this));
  filtry->addWidget(od_);
  filtry->addWidget(buddyLabel(QStringLiteral("&Do:"), do_, this));
  filtry->addWidget(do_);
  layout->addLayout(filtry);

  tabulka_ = new QTableWidget(0, 6, this);
  tabulka_->setObjectName(QStringLiteral("HistorieGrid"));
  // This column order is relied on by index: zobraz() fills cells 0 to 5 and exportuj() reads them
  // back, so all three must change together.
  tabulka_->setHorizontalHeaderLabels({QStringLiteral("Čas"), QStringLiteral("Uživatel"), QStringLiteral("Konzole"),
                                       QStringLiteral("Změna"), QStringLiteral("Před"), QStringLiteral("Po")});
  tabulka_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tabulka_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tabulka_->verticalHeader()->hide();
  tabulka_->horizontalHeader()->setStretchLastSection(true);
  tabulka_->setMinimumHeight(160);
  layout->addWidget(tabulka_, 1);

  auto* tlacitka = new QHBoxLayout;
  QPushButton* export_ = tlacitko(QStringLiteral("&Exportovat CSV..."), QStringLiteral("ExportBtn"), this);
  QPushButton* zavrit = tlacitko(QStringLiteral("&Zavřít"), QStringLiteral("ZavritBtn"), this);
  tlacitka->addWidget(export_);
  tlacitka->addStretch();
  tlacitka->addWidget(zavrit);
  layout->addLayout(tlacitka);
  connect(zavrit, &QPushButton::clicked, this, &QDialog::accept);
  connect(export_, &QPushButton::clicked, this, [this] {
    const QString soubor = QFileDialog::getSaveFileName(this, QStringLiteral("Exportovat historii"),
                                                        QStringLiteral("historie.csv"),
                                                        QStringLiteral("CSV (*.csv)"));
    // The name is empty when the operator cancels the file dialog.
    if (!soubor.isEmpty()) exportuj(soubor);
  });
  // Connected only after vystup_ got its items, because adding the first one changes the current
  // index and would already start a read.
  connect(uzivatel_, &QComboBox::currentIndexChanged, this, &THistorieForm::zobraz);
  connect(vystup_, &QComboBox::currentIndexChanged, this, &THistorieForm::zobraz);
  connect(od_, &QDateEdit::dateChanged, this, &THistorieForm::zobraz);
  connect(do_, &QDateEdit::dateChanged, this, &THistorieForm::zobraz);
  resize(860, 480);
}

void THistorieForm::nacti() {
  QStringList jmena;
  QDate nejstarsi;
  // Reported here, a failure is not reported again by the read of the entries that follows.
  chybaHlasena_ = !ProvedSHlasenim(data_, this, kTitulek, QStringLiteral("Historii se nepodařilo načíst."),
                                   [&] { data_.PrehledHistorie(jmena, nejstarsi); });
  const QDate dnes = QDate::currentDate();
  {
    // Refilling the list and setting the dates would each emit a change signal and run zobraz() on
    // half-set filters; with the signals blocked, the one call below does the read.
    const QSignalBlocker b1(uzivatel_), b2(od_), b3(do_);
    uzivatel_->clear();
    uzivatel_->addItem(QStringLiteral("Všichni"));
    // The raw name is kept as item data, so an entry without a user gets a readable caption but
    // still filters by the empty name.
    for (const QString& j : jmena) uzivatel_->addItem(j.isEmpty() ? QStringLiteral("(bez přihlášení)") : j, j);
    // Without a valid oldest date the range becomes today to today.
    od_->setDate(nejstarsi.isValid() ? nejstarsi : dnes);
    do_->setDate(dnes);
  }
  zobraz();
}

void THistorieForm::zobraz() {
  HistorieFiltr f;
  // "Všichni" carries no name; "(bez přihlášení)" the empty one.
  if (uzivatel_->currentIndex() > 0) f.uzivatel = uzivatel_->currentData().toString();
  f.vystup = vystup_->currentData().toInt();
  f.od = od_->date();
  f.do_ = do_->date();
  QList<AuditZaznam> radky;
  // A database that cannot be read is reported once, not again on every change of a filter.
  const auto cti = [&] { radky = data_.NactiHistorii(f, kMaxRadku); };
  // After a reported failure the read is retried quietly on each filter change. Success clears the
  // flag, so a later failure is reported again; a DbError leaves it set.
  if (chybaHlasena_) {
    try {
      cti();
      chybaHlasena_ = false;
    } catch (const DbError&) {
    }
  } else {
    chybaHlasena_ = !ProvedSHlasenim(data_, this, kTitulek, QStringLiteral("Historii se nepodařilo načíst."), cti);
  }
  // After a failed read radky is still empty, so the old rows disappear instead of standing under
  // filters they were not read for.
  tabulka_->setRowCount(static_cast<int>(radky.size()));
  for (int r = 0; r < radky.size(); ++r) {
    const AuditZaznam& z = radky[r];
    const QStringList bunky{z.cas.toString(QStringLiteral("d.M.yyyy HH:mm:ss")), z.uzivatel, z.konzole, z.co,
                            z.puvodni, z.nova};
    for (int c = 0; c < bunky.size(); ++c) tabulka_->setItem(r, c, new QTableWidgetItem(bunky[c]));
  }
  tabulka_->resizeColumnsToContents();
}

bool THistorieForm::exportuj(const QString& soubor) {
  QList<AuditZaznam> radky;
  for (int r = 0; r < tabulka_->rowCount(); ++r) {
    AuditZaznam z;
    // The format must equal the one zobraz() writes, or the parse yields an invalid time. A cell
    // "5.3.2024 07:08:09" parses back here and historieCsv() writes it as "2024-03-05 07:08:09".
    z.cas = QDateTime::fromString(tabulka_->item(r, 0)->text(), QStringLiteral("d.M.yyyy HH:mm:ss"));
    z.uzivatel = tabulka_->item(r, 1)->text();
    z.konzole = tabulka_->item(r, 2)->text();
    z.co = tabulka_->item(r, 3)->text();
    z.puvodni = tabulka_->item(r, 4)->text();
    z.nova = tabulka_->item(r, 5)->text();
    radky << z;
  }
  QFile f(soubor);
  const QByteArray csv = historieCsv(radky);
  // Opening truncates an existing file before anything is written. A short write counts as a
  // failure, and flush() pushes out Qt's buffer so that a late error, such as a full disk, is
  // still noticed here and not lost when f closes.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(csv) != csv.size() || !f.flush()) {
    Prompter::error(this, kTitulek, QStringLiteral("Historii se nepodařilo uložit do souboru %1.").arg(soubor));
    return false;
  }
  return true;
}

}  // namespace orvo
