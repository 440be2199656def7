#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QLockFile;

namespace orvo {

// One console per user session: the first start holds a lock file and listens on a local
// socket of the same name; a later start finds the lock taken, tells the first one to come to
// the front through the socket, and ends.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // The name is "OrvoMutex" unless ORVO_INSTANCE names another (tests run their own).
  static QString defaultName();

  explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this process is the first: it now holds the lock and listens. Otherwise the
  // running instance was asked to come to the front (best effort) and false is returned.
  bool acquire();

 signals:
  // Another start asked this instance to show its window.
  void activationRequested();

 private:
  QString name_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
};

}  // namespace orvo
