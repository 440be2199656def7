/*
 * Gives the dialogs a wrapper that turns a failing store operation into a message and a false
 * result, plus helpers that build labelled fields, buttons and the tab order. Widgets belong to
 * the parent passed in, while the returned layouts have no owner until the caller adds them to its
 * own layout.
 */
#include "orvo/console/dialogs/dialog_parts.h"

#include "orvo/config/data_module.h"
#include "orvo/console/prompter.h"
#include "orvo/link/slot_guard.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace orvo {

bool ProvedSHlasenim(TData& data, QWidget* parent, const QString& titulek, const QString& co,
                     const std::function<void()>& code) {
  bool hotovo = false;
  RunReportingErrors(
      [&] {
        data.ObnovSpojeni();
        code();
        // Reached only when neither the reconnect nor code() threw, so an exception from either
        // leaves the result false.
        hotovo = true;
      },
      [&](const char* detail) {
        qDebug("%s: %s", qPrintable(co), detail != nullptr ? detail : "unknown error");
        Prompter::error(parent, titulek, ErrorMessage(co, detail));
      });
  return hotovo;
}

QLabel* buddyLabel(const QString& text, QWidget* buddy, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setBuddy(buddy);
  return l;
}

QPushButton* tlacitko(const QString& text, const QString& jmeno, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(jmeno);
  // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press the
  // focused one; this leaves Enter to the button made default explicitly.
  b->setAutoDefault(false);
  return b;
}

OkStorno okStorno(QWidget* parent) {
  OkStorno r{};
  r.ok = tlacitko(QStringLiteral("&OK"), QStringLiteral("OKBtn"), parent);
  r.ok->setDefault(true);
  r.storno = tlacitko(QStringLiteral("&Stormo"), QStringLiteral("StornoBtn"), parent);
  r.radek = new QHBoxLayout;
  r.radek->addStretch();
  r.radek->addWidget(r.ok);
  r.radek->addWidget(r.storno);
  return r;
}

JmenoHeslo jmenoHeslo(QWidget* parent) {
  JmenoHeslo r{};
  r.jmeno = new QLineEdit(parent);
  r.jmeno->setObjectName(QStringLiteral("JmenoE"));
  r.heslo = new QLineEdit(parent);
  r.heslo->setObjectName(QStringLiteral("HesloE"));
  r.heslo->setEchoMode(QLineEdit::Password);
  r.form = new QFormLayout;
  r.form->addRow(buddyLabel(QStringLiteral("Uživatelské jméno"), r.jmeno, parent), r.jmeno);
  r.form->addRow(buddyLabel(QStringLiteral("Heslo"), r.heslo, parent), r.heslo);
  return r;
}

void nastavPoradi(const QList<QWidget*>& widgets) {
  // Links each widget to its predecessor: {a, b, c} sets a to b, then b to c. A list of none or
  // one sets nothing.
  for (qsizetype i = 1; i < widgets.size(); ++i) QWidget::setTabOrder(widgets[i - 1], widgets[i]);
}

}  // namespace orvo
