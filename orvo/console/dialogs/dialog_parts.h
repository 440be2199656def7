#pragma once

#include <QList>
#include <QString>
#include <functional>

class QFormLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace orvo {

class TData;

// Small pieces the dialogs share.

// Runs a store operation that the operator asked for, on a connection made again first if the
// database server was away. When it fails, a message box (caption `titulek`) says what was not
// saved or loaded (`co`) with the store's own error below, and false is returned: the caller
// leaves its dialog open with the values as they are, so nothing typed is lost.
bool ProvedSHlasenim(TData& data, QWidget* parent, const QString& titulek, const QString& co,
                     const std::function<void()>& code);

// A label that gives its buddy the focus (for mnemonics and screen readers).
QLabel* buddyLabel(const QString& text, QWidget* buddy, QWidget* parent);
// A push button with its object name.
QPushButton* tlacitko(const QString& text, const QString& jmeno, QWidget* parent);

// The dialog buttons "&OK" (default) and "&Stormo" (Escape), right-aligned in a row.
struct OkStorno {
  QPushButton* ok;
  QPushButton* storno;
  QHBoxLayout* radek;
};
OkStorno okStorno(QWidget* parent);

// The fields "Uživatelské jméno" (JmenoE) and "Heslo" (HesloE, masked) in a form.
struct JmenoHeslo {
  QLineEdit* jmeno;
  QLineEdit* heslo;
  QFormLayout* form;
};
JmenoHeslo jmenoHeslo(QWidget* parent);

// Chains the widgets in this keyboard order.
void nastavPoradi(const QList<QWidget*>& widgets);

}  // namespace orvo
