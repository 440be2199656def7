#include "orvo/console/single_instance.h"

#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace orvo {

namespace {

constexpr int kWaitMs = 2000;
const QByteArray kShow = QByteArrayLiteral("show\n");

// Per user: the lock lives in the user's runtime directory and the socket name carries the
// user id, so two users of one machine each get their console.
QString lockPath(const QString& name) {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  return QDir(dir).filePath(name + QStringLiteral("-%1.lock").arg(::getuid()));
}

QString socketName(const QString& name) { return name + QStringLiteral("-%1").arg(::getuid()); }

}  // namespace

QString SingleInstance::defaultName() {
  const QString fromEnv = qEnvironmentVariable("ORVO_INSTANCE");
  return fromEnv.isEmpty() ? QStringLiteral("OrvoMutex") : fromEnv;
}

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::acquire() {
  lock_ = std::make_unique<QLockFile>(lockPath(name_));
  // A lock left by a crashed console is taken over (QLockFile checks whether its owner lives).
  lock_->setStaleLockTime(0);
  if (!lock_->tryLock(0)) {
    QLocalSocket socket;
    socket.connectToServer(socketName(name_));
    if (socket.waitForConnected(kWaitMs)) {
      socket.write(kShow);
      socket.waitForBytesWritten(kWaitMs);
      socket.disconnectFromServer();
    }
    return false;
  }
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // A socket file left by a crashed console would block listening.
  QLocalServer::removeServer(socketName(name_));
  if (!server_->listen(socketName(name_))) {
    qWarning("Orvo: cannot listen on %s: %s", qPrintable(socketName(name_)),
             qPrintable(server_->errorString()));
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        if (peer->readAll().contains(kShow)) emit activationRequested();
      });
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    }
  });
  return true;
}

}  // namespace orvo
