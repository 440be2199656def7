/*
 * Runs one login attempt in a modal dialog and leaves the outcome in spatneHeslo_, which stands
 * for failure until a check succeeds. Showing the dialog fills in the last login name and tries
 * the two constructor parameters first; if they are refused, OKClick checks what was typed. Both
 * accept and reject end in done, which settles the cancelled case and stores the name.
 */
#include "orvo/console/dialogs/login_form.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "orvo/config/data_module.h"
#include "orvo/console/dialogs/dialog_parts.h"
#include "orvo/link/slot_guard.h"

namespace orvo {

namespace {
const QString kTitulek = QStringLiteral("Orvo");
}  // namespace

TLoginForm::TLoginForm(TData& data, QString param1, QString param2, QWidget* parent)
    : QDialog(parent), data_(data), param1_(std::move(param1)), param2_(std::move(param2)) {
  setObjectName(QStringLiteral("LoginForm"));
  setWindowTitle(kTitulek);
  setModal(true);

  const JmenoHeslo udaje = jmenoHeslo(this);
  jmeno_ = udaje.jmeno;
  heslo_ = udaje.heslo;
  auto [ok, storno, tlacitka] = okStorno(this);
  connect(ok, &QPushButton::clicked, this, &TLoginForm::OKClick);
  connect(storno, &QPushButton::clicked, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(udaje.form);
  layout->addLayout(tlacitka);
  nastavPoradi({jmeno_, heslo_, ok, storno});
  setMinimumWidth(340);
}

void TLoginForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The window system also sends show events, for instance when a minimised window is restored.
  // Handling those would wipe a half-typed password and try the parameters again.
  if (event->spontaneous()) return;
  spatneHeslo_ = true;
  jmeno_->setText(data_.NactiLokalni().LastLogin);
  heslo_->clear();
  ProvedSHlasenim(data_, this, kTitulek, QStringLiteral("Přihlášení se nepodařilo ověřit."), [this] {
    if (data_.PrihlaseniParametry(param1_, param2_)) {
      spatneHeslo_ = false;
      // Closed once the show has finished, as a posted message would do.
      QMetaObject::invokeMethod(
          this, [this] { accept(); }, Qt::QueuedConnection);
    }
  });
  if (!jmeno_->text().isEmpty())
    heslo_->setFocus();
  else
    jmeno_->setFocus();
}

void TLoginForm::OKClick() {
  // One attempt: the dialog closes whatever the outcome.
  spatneHeslo_ = true;
  ProvedSHlasenim(data_, this, kTitulek, QStringLiteral("Přihlášení se nepodařilo ověřit."),
                  [this] { spatneHeslo_ = !data_.Prihlaseni(jmeno_->text(), heslo_->text()); });
  accept();
}

void TLoginForm::done(int r) {
  // Stormo (or Escape) never logs in.
  if (r == QDialog::Rejected) spatneHeslo_ = true;
  // The name is stored after a cancel too. A failure here is reported but does not keep the dialog
  // open, because QDialog::done runs regardless.
  ProvedSHlasenim(data_, this, kTitulek, QStringLiteral("Jméno pro příští přihlášení se nepodařilo uložit."),
                  [this] { data_.UlozLastLogin(jmeno_->text()); });
  QDialog::done(r);
}

}  // namespace orvo
