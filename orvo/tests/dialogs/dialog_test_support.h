#pragma once

// Shared by the dialog tests: a console (temporary INI file and its data module), the
// amplifier simulator as a process on a loopback port, bounded waits, and the connection
// details of the Firebird test server.

#include "orvo/config/codepage_1250.h"
#include "orvo/config/data_module.h"
#include "orvo/config/fb_database.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include <ostream>

// Readable QStrings in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace orvo::test {

inline constexpr int kWaitMs = 20000;

// Lets events run until the condition holds or the time is up; returns the condition.
inline bool waitFor(const std::function<bool()>& cond, int ms = kWaitMs) {
  QDeadlineTimer deadline(ms);
  while (!cond()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// One console: its own INI file in a temporary directory and the data module over it.
class Console {
 public:
  explicit Console(const QString& ini = {}) {
    if (!ini.isEmpty()) write(ini);
  }
  // A second console on the same INI file (two consoles sharing one store).
  struct SameIni {};
  Console(SameIni, const Console& other) : iniPath_(other.iniPath()) {}

  QString iniPath() const { return iniPath_.isEmpty() ? dir_.filePath(QStringLiteral("Orvo.ini")) : iniPath_; }
  void write(const QString& text) const {
    QFile f(iniPath());
    if (f.open(QIODevice::WriteOnly)) f.write(toCp1250(QStringLiteral("[Orvo]\r\n") + text));
  }
  // The data module, started afresh (as at a program start).
  TData& start() {
    data_.reset();
    DataOptions o;
    o.programDir = dir_.path();
    o.iniPath = iniPath();
    data_ = std::make_unique<TData>(o);
    return *data_;
  }
  TData& data() { return *data_; }

 private:
  QTemporaryDir dir_;
  QString iniPath_;
  std::unique_ptr<TData> data_;
};

// orvo-sim on a free loopback port, stopped through its own process id.
class Sim {
 public:
  explicit Sim(const QStringList& options = {}) {
    QString dir = qEnvironmentVariable("ZUP_BIN");
    if (dir.isEmpty()) dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
    process_.setProgram(QDir(dir).filePath(QStringLiteral("orvo-sim")));
    process_.setArguments(options);
    process_.start();
    if (!process_.waitForStarted(kWaitMs)) return;
    while (!process_.canReadLine() && process_.waitForReadyRead(kWaitMs)) {
    }
    const QString first = QString::fromUtf8(process_.readLine()).trimmed();
    if (first.startsWith(QLatin1String("listening on "))) port_ = first.mid(13).toUShort();
  }
  ~Sim() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(kWaitMs);
    }
  }
  quint16 port() const { return port_; }
  // INI lines that point a console at this simulator without pacing.
  QString ini() const {
    return QStringLiteral("IPZesE=127.0.0.1\r\nPortZesE=%1\r\nProdlevaE=0\r\n").arg(port_);
  }
  // Stops the simulator and returns the state it printed, one item a line.
  QStringList stop() {
    process_.terminate();
    process_.waitForFinished(kWaitMs);
    const QStringList lines = QString::fromUtf8(process_.readAllStandardOutput()).split(QLatin1Char('\n'));
    const qsizetype at = lines.indexOf(QStringLiteral("state"));
    return at < 0 ? QStringList{} : lines.mid(at + 1);
  }

 private:
  QProcess process_;
  quint16 port_ = 0;
};

}  // namespace orvo::test
