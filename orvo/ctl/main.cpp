// orvo-ctl: sends amplifier commands from the command line over the console's device link.

#include "orvo/config/audit_log.h"
#include "orvo/config/data_module.h"
#include "orvo/config/ini_store.h"
#include "orvo/config/orvo_settings.h"
#include "orvo/ctl/ctl_command.h"
#include "orvo/link/command_set.h"
#include "orvo/link/device_link.h"
#include "orvo/link/text_display.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QTimer>

#include <cstdio>
#include <map>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitNoAnswer = 2;
constexpr int kExitUsage = 64;
// Without a connection for this long the amplifier counts as unreachable; it is the link's own
// idle time, after which even an open connection would be closed.
constexpr qint64 kConnectTimeoutMs = 5000;

// Lines decoded from the frame being handled; printed once the frame turns out to answer one of
// our requests, so a late duplicate of a reply (after a retransmission) prints nothing.
QStringList pending;

// With watch, the last value printed for each key: a value is printed again only when it changed.
bool watching = false;
std::map<QString, QString> shown;

void flushPending(bool print) {
  if (print) {
    for (const QString& l : pending) {
      if (watching) {
        QString& last = shown[orvo::ctl::CtlValueKey(l)];
        if (last == l) continue;
        last = l;
      }
      std::printf("%s\n", qPrintable(l));
    }
    std::fflush(stdout);
  }
  pending.clear();
}

void error(const QString& text) {
  std::fprintf(stderr, "orvo-ctl: %s\n", qPrintable(text));
}

QString hex(std::uint8_t b) {
  return QStringLiteral("0x") + QString::number(b, 16).rightJustified(2, QLatin1Char('0')).toUpper();
}

// Prints every decoded value on a line of its own, once the frame is known to be ours.
class PrintingDisplay : public orvo::TextDisplay {
 protected:
  void line(const QString& text) override { pending << text; }
};

// The console's INI file, found as the console finds it.
QString iniPath() {
  return orvo::iniFilePath(QString(), QProcessEnvironment::systemEnvironment(),
                           QCoreApplication::applicationDirPath());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  QString problem;
  const std::optional<orvo::ctl::CtlCommand> cmd = orvo::ctl::ParseCtlCommand(args, problem);
  if (!cmd) {
    error(problem);
    std::fprintf(stderr, "\n%s", qPrintable(orvo::ctl::CtlUsage()));
    return kExitUsage;
  }
  if (cmd->help) {
    std::printf("%s", qPrintable(orvo::ctl::CtlUsage()));
    return kExitOk;
  }

  if (cmd->history) {
    // From the store the console uses: the database with DBChb (and the entries still waiting in
    // the console's spool), else the history file.
    const orvo::IniStore reg(iniPath());
    orvo::HistorieFiltr f;
    if (!cmd->historyUser.isEmpty()) f.uzivatel = cmd->historyUser;
    QList<orvo::AuditZaznam> entries;
    if (reg.ReadBool(QStringLiteral("DBChb"), false)) {
      orvo::FbDatabase db;
      if (!db.DBInit(orvo::dbConnectParams(orvo::nactiLokalni(reg)))) {
        error(QStringLiteral("cannot connect to the database: %1").arg(db.lastError()));
        return kExitNoAnswer;
      }
      try {
        entries = orvo::readAuditTrail(db, orvo::AuditSpool(orvo::auditSpoolPath(iniPath())), f);
      } catch (const orvo::DbError& e) {
        error(QStringLiteral("cannot read the history from the database: %1").arg(QString::fromStdString(e.what())));
        return kExitNoAnswer;
      }
    } else {
      entries = orvo::filtrujHistorii(orvo::AuditLog(orvo::auditLogPath(iniPath())).nacti(), f);
    }
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
      std::printf("%s", qPrintable(orvo::AuditLog::radek(*it)));
    }
    return kExitOk;
  }

  const orvo::IniStore reg(iniPath());
  const QString host = cmd->host ? *cmd->host : reg.ReadString(QStringLiteral("IPZesE"), QString());
  quint16 port = 0;
  if (cmd->port) {
    port = *cmd->port;
  } else {
    const QString text = reg.ReadString(QStringLiteral("PortZesE"), QString());
    bool ok = false;
    const uint v = text.toUInt(&ok);
    if (ok && v >= 1 && v <= 65535) port = static_cast<quint16>(v);
  }
  const int delay = cmd->delay ? *cmd->delay
                               : orvo::prodlevaMs(reg.ReadString(QStringLiteral("ProdlevaE"),
                                                                 QStringLiteral("800")));
  if (host.isEmpty() || port == 0) {
    error(QStringLiteral("no amplifier address: set IPZesE and PortZesE in %1 or use --host and --port")
              .arg(iniPath()));
    return kExitNoAnswer;
  }

  PrintingDisplay display;
  orvo::DeviceLink link;
  link.setHost(host);
  link.setPort(port);
  link.setDelay(static_cast<std::uint16_t>(delay));
  // The watchdog below bounds the wait for a connection and says why it ended; frames are not
  // dropped for waiting.
  link.setMaxWait(0);
  link.setDisplay(&display);

  std::map<std::uint8_t, QString> waiting;  // signature -> frame name
  int result = kExitOk;
  watching = cmd->watch;
  // Queues the command's frames; false (and the program ends) when the queue refuses one.
  const auto queueFrames = [&] {
    for (const orvo::ctl::CtlFrame& f : cmd->frames) {
      const orvo::ByteString frame = orvo::BuildCommand(link.Signature, f.inst, f.data);
      waiting[static_cast<std::uint8_t>(frame[orvo::kFrame97SigOffset])] = f.name;
      if (!link.AddSendPaket(frame, f.inst, orvo::QueuedWithOverwrite(f.inst))) {
        error(QStringLiteral("the send queue refused \"%1\"").arg(f.name));
        QCoreApplication::exit(kExitNoAnswer);
        return false;
      }
    }
    return true;
  };
  const auto finishIfDone = [&] {
    if (!waiting.empty()) return;
    // Watching, a round that was answered is followed by the next; a refusal or a frame left
    // unanswered ends the watch as it ends any command.
    if (watching && result == kExitOk) {
      queueFrames();
      return;
    }
    QCoreApplication::exit(result);
  };

  QObject::connect(&link, &orvo::DeviceLink::frameReceived, &app, [&](const QByteArray& frame) {
    if (frame.size() < static_cast<qsizetype>(orvo::kFrame97Overhead) || frame[1] != 'a') {
      flushPending(false);
      return;
    }
    const auto sig = static_cast<std::uint8_t>(frame[orvo::kFrame97SigOffset]);
    const auto ack = static_cast<std::uint8_t>(frame[orvo::kFrame97InstOffset]);
    const auto it = waiting.find(sig);
    flushPending(it != waiting.end());
    if (it == waiting.end()) return;
    if (ack != orvo::kAckAccepted) {
      error(QStringLiteral("the amplifier answered \"%1\" with acknowledge %2").arg(it->second, hex(ack)));
      if (result == kExitOk) result = kExitRefused;
    }
    waiting.erase(it);
    finishIfDone();
  });
  QObject::connect(&link, &orvo::DeviceLink::frameDropped, &app, [&](const QByteArray& frame) {
    const auto sig = static_cast<std::uint8_t>(frame[orvo::kFrame97SigOffset]);
    const auto it = waiting.find(sig);
    if (it == waiting.end()) return;
    error(QStringLiteral("no answer to \"%1\" after five transmissions").arg(it->second));
    result = kExitNoAnswer;
    waiting.erase(it);
    finishIfDone();
  });

  QElapsedTimer sinceConnected;
  sinceConnected.start();
  QTimer watchdog;
  watchdog.setInterval(orvo::DeviceLink::kSendInterval);
  QObject::connect(&watchdog, &QTimer::timeout, &app, [&] {
    if (link.isConnected()) {
      sinceConnected.restart();
    } else if (sinceConnected.elapsed() > kConnectTimeoutMs) {
      error(QStringLiteral("no connection to %1:%2").arg(host).arg(port));
      QCoreApplication::exit(kExitNoAnswer);
    }
  });

  QTimer::singleShot(0, &app, [&] {
    if (!queueFrames()) return;
    watchdog.start();
  });
  return QCoreApplication::exec();
}
