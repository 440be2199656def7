#pragma once

#include <QDialog>

class QLineEdit;

namespace orvo {

class TData;

// The login dialog (caption "Orvo"): user name and password, one attempt. After it closes,
// SpatneHeslo() tells whether the login failed or was cancelled (the console then ends).
// With command-line parameters 1 and 2 naming a user and its password it logs in by itself
// and closes at once, before the operator can type anything.
class TLoginForm : public QDialog {
  Q_OBJECT

 public:
  TLoginForm(TData& data, QString param1, QString param2, QWidget* parent = nullptr);

  bool SpatneHeslo() const { return spatneHeslo_; }

 public slots:
  void done(int r) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OKClick();

  TData& data_;
  QString param1_;
  QString param2_;
  bool spatneHeslo_ = true;
  QLineEdit* jmeno_;
  QLineEdit* heslo_;
};

}  // namespace orvo
