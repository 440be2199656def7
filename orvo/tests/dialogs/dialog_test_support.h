#pragma once

// Shared by the dialog tests: a console (temporary INI file and its data module), the
// simulator's INI lines, and bounded waits.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <ostream>

#include "orvo/config/codepage_1250.h"
#include "orvo/config/data_module.h"
#include "orvo/config/fb_database.h"
#include "orvo/tests/sim_process.h"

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

  QString iniPath() const {
    return iniPath_.isEmpty() ? dir_.filePath(QStringLiteral("Orvo.ini")) : iniPath_;
  }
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

// INI lines that point a console at the simulator without pacing.
inline QString simIni(const Sim& sim) {
  return QStringLiteral("IPZesE=127.0.0.1\r\nPortZesE=%1\r\nProdlevaE=0\r\n").arg(sim.port());
}

}  // namespace orvo::test
