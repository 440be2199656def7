#pragma once

// The amplifier simulator as a process for the Orvo tests: started on a free loopback port,
// stopped through its own process id, every wait bounded.

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStringList>

namespace orvo::test {

inline constexpr int kProcessWaitMs = 30000;

// The programs are in ZUP_BIN, or in bin/ beside the tests/ folder of the test binary.
inline QString programPath(const char* name) {
  QString dir = qEnvironmentVariable("ZUP_BIN");
  if (dir.isEmpty()) dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
  return QDir(dir).filePath(QString::fromLatin1(name));
}

// What a run of orvo-ctl printed and how it ended (rc -1: it did not end in time or crashed).
struct CtlRun {
  int rc = -1;
  QStringList out;  // the lines of standard output
  QString err;
};

inline CtlRun runCtl(const QStringList& args,
                     const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(programPath("orvo-ctl"), args);
  CtlRun r;
  if (!p.waitForFinished(kProcessWaitMs)) {
    p.kill();
    p.waitForFinished(kProcessWaitMs);
    return r;
  }
  r.rc = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

// orvo-sim with the given options on a free loopback port; port() is 0 when it did not start.
class Sim {
 public:
  explicit Sim(const QStringList& options = {}) {
    process_.setProgram(programPath("orvo-sim"));
    process_.setArguments(options);
    process_.start();
    if (!process_.waitForStarted(kProcessWaitMs)) return;
    while (!process_.canReadLine() && process_.waitForReadyRead(kProcessWaitMs)) {
    }
    const QString first = QString::fromUtf8(process_.readLine()).trimmed();
    if (first.startsWith(QLatin1String("listening on "))) port_ = first.mid(13).toUShort();
  }
  ~Sim() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(kProcessWaitMs);
    }
  }
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  quint16 port() const { return port_; }

  // Stops the simulator (SIGTERM to its pid) and returns the state it printed, one item a line.
  QStringList stop() {
    process_.terminate();
    process_.waitForFinished(kProcessWaitMs);
    const QStringList lines = QString::fromUtf8(process_.readAllStandardOutput()).split(QLatin1Char('\n'));
    const qsizetype at = lines.indexOf(QStringLiteral("state"));
    return at < 0 ? QStringList{} : lines.mid(at + 1);
  }

 private:
  QProcess process_;
  quint16 port_ = 0;
};

}  // namespace orvo::test
