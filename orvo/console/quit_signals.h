#pragma once

#include <QObject>

class QSocketNotifier;

namespace orvo {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal delivered by the event loop (through a
// socket pair written by the handler), so the console ends cleanly whatever it is doing.
class QuitSignals : public QObject {
  Q_OBJECT

 public:
  explicit QuitSignals(QObject* parent = nullptr);
  ~QuitSignals() override;

 signals:
  void quitRequested(int signal);

 private:
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace orvo
