#include "orvo/console/orvo_form.h"

#include "orvo/console/amplifier_state.h"

#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace orvo {

namespace {

QString text(const std::optional<int>& v) { return v ? QString::number(*v) : QStringLiteral("-"); }

QTableWidget* makeTable(int rows, const QStringList& columns, const QString& rowPrefix, QWidget* parent) {
  auto* table = new QTableWidget(rows, static_cast<int>(columns.size()), parent);
  table->setHorizontalHeaderLabels(columns);
  QStringList rowNames;
  for (int i = 1; i <= rows; ++i) rowNames << rowPrefix + QString::number(i);
  table->setVerticalHeaderLabels(rowNames);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  return table;
}

void setCell(QTableWidget* table, int row, int column, const QString& value) {
  auto* item = table->item(row, column);
  if (!item) {
    item = new QTableWidgetItem;
    item->setTextAlignment(Qt::AlignCenter);
    table->setItem(row, column, item);
  }
  item->setText(value);
}

}  // namespace

TOrvoForm::TOrvoForm(const AmplifierState& state, QWidget* parent) : QMainWindow(parent), state_(state) {
  setObjectName(QStringLiteral("OrvoForm"));
  setWindowTitle(QStringLiteral("Orvo - ovládání zesilovače"));

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* summary = new QFormLayout;
  power_ = new QLabel(central);
  power_->setObjectName(QStringLiteral("power"));
  central_ = new QLabel(central);
  central_->setObjectName(QStringLiteral("central"));
  radio_ = new QLabel(central);
  radio_->setObjectName(QStringLiteral("radio"));
  summary->addRow(QStringLiteral("Zesilovač:"), power_);
  summary->addRow(QStringLiteral("Centrální hlasitost:"), central_);
  summary->addRow(QStringLiteral("Rádio:"), radio_);
  layout->addLayout(summary);

  auto* pages = new QTabWidget(central);
  outputs_ = makeTable(16, {QStringLiteral("Hlasitost"), QStringLiteral("Vstup")}, QStringLiteral("Výstup "), pages);
  outputs_->setObjectName(QStringLiteral("outputs"));
  QStringList inputColumns{QStringLiteral("Úroveň"), QStringLiteral("60Hz"), QStringLiteral("250Hz"),
                           QStringLiteral("1kHz"), QStringLiteral("3kHz"), QStringLiteral("10kHz")};
  inputs_ = makeTable(5, inputColumns, QStringLiteral("Kanál "), pages);
  inputs_->setObjectName(QStringLiteral("inputs"));
  pages->addTab(outputs_, QStringLiteral("Výstupy"));
  pages->addTab(inputs_, QStringLiteral("Vstupy"));
  layout->addWidget(pages);
  setCentralWidget(central);

  statusConnection_ = new QLabel(this);
  statusConnection_->setMinimumWidth(200);
  statusConnection_->setObjectName(QStringLiteral("statusConnection"));
  statusTraffic_ = new QLabel(this);
  statusTraffic_->setMinimumWidth(120);
  statusPower_ = new QLabel(this);
  statusPower_->setMinimumWidth(70);
  statusBar()->addWidget(statusConnection_);
  statusBar()->addWidget(statusTraffic_);
  statusBar()->addWidget(statusPower_);

  connect(&state_, &AmplifierState::changed, this, &TOrvoForm::refresh);
  resize(560, 640);
  refresh();
}

void TOrvoForm::refresh() {
  const auto power = state_.power();
  const QString powerText = !power ? QStringLiteral("?") : *power ? QStringLiteral("zapnutý") : QStringLiteral("vypnutý");
  power_->setText(powerText);
  statusPower_->setText(power ? (*power ? QStringLiteral("Zapnuto") : QStringLiteral("Vypnuto")) : QString());
  central_->setText(state_.central() ? QStringLiteral("%1 dB").arg(*state_.central()) : QStringLiteral("-"));
  radio_->setText(state_.frequency() ? FrequencyText(*state_.frequency()) + QStringLiteral(" MHz")
                                     : QStringLiteral("---.- MHz"));
  for (int n = 1; n <= 16; ++n) {
    setCell(outputs_, n - 1, 0, text(state_.output(n).volume));
    setCell(outputs_, n - 1, 1, text(state_.output(n).source));
  }
  for (int k = 1; k <= 5; ++k) {
    setCell(inputs_, k - 1, 0, text(state_.input(k).level));
    for (int b = 1; b <= 5; ++b) setCell(inputs_, k - 1, b, text(state_.input(k).bands[static_cast<std::size_t>(b - 1)]));
  }
  statusConnection_->setText(state_.status(StatusPanel::Connection));
  statusTraffic_->setText(state_.status(StatusPanel::Traffic));
}

}  // namespace orvo
