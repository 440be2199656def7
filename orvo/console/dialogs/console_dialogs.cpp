/*
 * Opens the console's dialogs with three lifetimes: the login lives on the stack for one modal
 * run, the settings dialog is created on first use and kept, and a history dialog is created per
 * call and deletes itself on closing.
 */
#include "orvo/console/dialogs/console_dialogs.h"

#include "orvo/console/dialogs/historie_form.h"
#include "orvo/console/dialogs/login_form.h"
#include "orvo/console/dialogs/nst_form.h"

namespace orvo {

ConsoleDialogs::ConsoleDialogs(TData& data, QWidget* window) : data_(data), window_(window) {}

// The QPointer turns null if the dialog was destroyed earlier, and deleting null does nothing.
ConsoleDialogs::~ConsoleDialogs() { delete nst_; }

bool ConsoleDialogs::login(const QString& param1, const QString& param2) {
  TLoginForm dialog(data_, param1, param2, window_);
  dialog.exec();
  return !dialog.SpatneHeslo();
}

TNstForm* ConsoleDialogs::nstForm() {
  if (!nst_) {
    nst_ = new TNstForm(data_, window_);
    nst_->setRouter(&router_);
  }
  return nst_;
}

void ConsoleDialogs::nastaveni(std::function<void()> poZavreni) {
  TNstForm* nst = nstForm();
  // A call while the dialog is showing drops its poZavreni, so callbacks do not pile up.
  if (nst->isVisible()) return;
  connect(
      nst, &QDialog::finished, this,
      [poZavreni = std::move(poZavreni)] {
        if (poZavreni) poZavreni();
      },
      Qt::SingleShotConnection);
  nst->open();
}

void ConsoleDialogs::historie() {
  auto* h = new THistorieForm(data_, window_);
  h->setAttribute(Qt::WA_DeleteOnClose);
  h->nacti();
  h->open();
}

}  // namespace orvo
