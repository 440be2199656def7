#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include "orvo/console/dialogs/nst_reply_router.h"

class QWidget;

namespace orvo {

class TData;
class TNstForm;

// The dialogs as the console window uses them: the login at start and the settings dialog of
// "&Možnosti...". The settings dialog is created once and kept, so the radio and scheduler
// pages keep what they showed between showings.
class ConsoleDialogs : public QObject {
  Q_OBJECT

 public:
  ConsoleDialogs(TData& data, QWidget* window);
  ~ConsoleDialogs() override;

  // Where the console's model sends the scheduler and radio-memory replies: they reach the
  // settings dialog while it is open and are dropped otherwise.
  LinkDisplay* nstDisplay() { return &router_; }

  // The login hook at start: the login dialog, modal, with command-line parameters 1 and 2;
  // true when the login succeeded.
  bool login(const QString& param1, const QString& param2);

  // "&Možnosti...": shows the settings dialog, modal to the window but without blocking the
  // caller; once it has closed (either button), poZavreni runs.
  void nastaveni(std::function<void()> poZavreni);

  TNstForm* nstForm();

  // "&Historie...": the history dialog, read afresh, modal to the window without blocking.
  void historie();

 private:
  TData& data_;
  QWidget* window_;
  NstReplyRouter router_;
  QPointer<TNstForm> nst_;
};

}  // namespace orvo
