#include "orvo/config/dialogs/login_form.h"

#include "orvo/config/data_module.h"
#include "orvo/link/slot_guard.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace orvo {

TLoginForm::TLoginForm(TData& data, QString param1, QString param2, QWidget* parent)
    : QDialog(parent), data_(data), param1_(std::move(param1)), param2_(std::move(param2)) {
  setObjectName(QStringLiteral("LoginForm"));
  setWindowTitle(QStringLiteral("Orvo"));
  setModal(true);

  jmeno_ = new QLineEdit(this);
  jmeno_->setObjectName(QStringLiteral("JmenoE"));
  heslo_ = new QLineEdit(this);
  heslo_->setObjectName(QStringLiteral("HesloE"));
  heslo_->setEchoMode(QLineEdit::Password);

  auto* form = new QFormLayout;
  auto* jmenoL = new QLabel(QStringLiteral("Uživatelské jméno"), this);
  auto* hesloL = new QLabel(QStringLiteral("Heslo"), this);
  jmenoL->setBuddy(jmeno_);
  hesloL->setBuddy(heslo_);
  form->addRow(jmenoL, jmeno_);
  form->addRow(hesloL, heslo_);

  ok_ = new QPushButton(QStringLiteral("&OK"), this);
  ok_->setObjectName(QStringLiteral("OKBtn"));
  ok_->setDefault(true);
  storno_ = new QPushButton(QStringLiteral("&Stormo"), this);
  storno_->setObjectName(QStringLiteral("StornoBtn"));
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(ok_, QDialogButtonBox::AcceptRole);
  buttons->addButton(storno_, QDialogButtonBox::RejectRole);
  connect(ok_, &QPushButton::clicked, this, &TLoginForm::OKClick);
  connect(storno_, &QPushButton::clicked, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  setTabOrder(jmeno_, heslo_);
  setTabOrder(heslo_, ok_);
  setTabOrder(ok_, storno_);
  setMinimumWidth(340);
}

void TLoginForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  spatneHeslo_ = true;
  jmeno_->setText(data_.NactiLokalni().LastLogin);
  heslo_->clear();
  RunDiscardingErrors("login parameters", [this] {
    if (data_.PrihlaseniParametry(param1_, param2_)) {
      spatneHeslo_ = false;
      // Closed once the show has finished, as a posted message would do.
      QMetaObject::invokeMethod(this, [this] { accept(); }, Qt::QueuedConnection);
    }
  });
  if (!jmeno_->text().isEmpty()) heslo_->setFocus();
  else jmeno_->setFocus();
}

void TLoginForm::OKClick() {
  // One attempt: the dialog closes whatever the outcome.
  spatneHeslo_ = true;
  // If the check throws, the assignment is skipped and the attempt still counts as failed.
  RunDiscardingErrors("login", [this] { spatneHeslo_ = !data_.Prihlaseni(jmeno_->text(), heslo_->text()); });
  accept();
}

void TLoginForm::done(int r) {
  // Stormo (or Escape) never logs in.
  if (r == QDialog::Rejected) spatneHeslo_ = true;
  // Both accept() and reject() come through here, so the name is stored after a cancel too.
  RunDiscardingErrors("login LastLogin", [this] { data_.UlozLastLogin(jmeno_->text()); });
  QDialog::done(r);
}

}  // namespace orvo
