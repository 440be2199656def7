// The console against orvo-sim on loopback:
//  1. idle CPU of a running, connected Orvo (the real program, offscreen) beside the simulator's
//     own, over the same seconds;
//     with the live state at its default (every 10 s) and turned off;
//  2. the live state in the real window: frames on the wire per pacing period while it polls
//     every second (the fastest setting) and the amplifier is idle; and what the window does
//     meanwhile at the default rate: redraws from the model, paint events and layout requests;
//  3. a drag of an output's volume slider in the real window: how many frames reach the wire
//     with the overwrite rule, beside the same moves queued without it and a slow drag.
// It reports figures; it never fails on them.
//
//   orvo_console_bench [--idle-seconds N] [--drag-seconds N] [--live-seconds N]


#include <QApplication>
#include <QFileInfo>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "orvo/config/data_module.h"
#include "orvo/console/console_model.h"
#include "orvo/console/orvo_form.h"
#include "orvo/link/command_set.h"
#include "orvo/link/device_link.h"

namespace {

QString bin(const char* name) {
  return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"))
      .filePath(QString::fromLatin1(name));
}

// Runs a nested event loop rather than sleeping, so that timers, sockets and signals go on working
// during the wait. The drags depend on this, because their window and link live in this process.
void runFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Time a process has run on a CPU, in milliseconds: the nanoseconds of /proc/PID/schedstat,
// summed over its threads (finer than the 10 ms ticks of /proc/PID/stat).
double cpuMs(qint64 pid) {
  // The first field of each schedstat file is the time on the CPU. A file that cannot be read adds
  // nothing, so a process that is gone counts as 0.
  double ns = 0;
  const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
  for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile f(tasks.filePath(tid + QStringLiteral("/schedstat")));
    if (f.open(QIODevice::ReadOnly)) ns += f.readAll().split(' ').value(0).toDouble();
  }
  return ns / 1e6;
}

class Sim {
 public:
  // Port 0 asks for a free port, which the simulator names in its first line: "listening on 40123"
  // is cut after 13 characters and gives 40123. With any other first line, or none, port_ stays 0,
  // which main takes as a failed start.
  Sim() {
    process_.start(bin("orvo-sim"), {QStringLiteral("--port"), QStringLiteral("0")});
    process_.waitForStarted(10000);
    // Output can arrive in parts, so this waits until a whole line is there. A wait that fails or
    // passes 10 s ends the loop.
    while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {
    }
    const QString first = QString::fromUtf8(process_.readLine()).trimmed();
    if (first.startsWith(QLatin1String("listening on "))) port_ = first.mid(13).toUShort();
  }
  ~Sim() {
    process_.terminate();
    process_.waitForFinished(10000);
  }
  quint16 port() const { return port_; }
  qint64 pid() const { return process_.processId(); }

 private:
  QProcess process_;
  quint16 port_ = 0;
};

QString writeIni(const QTemporaryDir& dir, quint16 port, int delay, const QString& name = QStringLiteral("Orvo.ini"),
                 const QString& extra = {}) {
  QString text = QStringLiteral("[Orvo]\r\nIPZesE=127.0.0.1\r\nPortZesE=%1\r\nProdlevaE=%2\r\n").arg(port).arg(delay) +
                 extra;
  for (int s = 1; s <= 10; ++s) text += QStringLiteral("Vstup%1En=1\r\n").arg(s);
  for (int n = 1; n <= 16; ++n) text += QStringLiteral("Vystup%1En=1\r\n").arg(n);
  const QString path = dir.filePath(name);
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(text.toUtf8());
  return path;
}

void idleCpu(const Sim& sim, const QString& ini, int seconds, const char* what) {
  QProcess orvo;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("ORVO_INI"), ini);
  env.insert(QStringLiteral("ORVO_INSTANCE"),
             QStringLiteral("OrvoBench-%1").arg(QCoreApplication::applicationPid()));
  orvo.setProcessEnvironment(env);
  orvo.start(bin("Orvo"), {QStringLiteral("--quit-after"), QString::number((seconds + 10) * 1000)});
  if (!orvo.waitForStarted(10000)) {
    std::printf("idle: Orvo did not start\n");
    return;
  }
  // Start-up, first requests and replies; from 5 s on, a window of whole polling periods (10 s
  // by default) holds the same number of whole poll rounds, whatever the phase of the start.
  runFor(5000);
  const double o0 = cpuMs(orvo.processId());
  const double s0 = cpuMs(sim.pid());
  QElapsedTimer wall;
  wall.start();
  runFor(seconds * 1000);
  const double o1 = cpuMs(orvo.processId());
  const double s1 = cpuMs(sim.pid());
  const double ms = static_cast<double>(wall.elapsed());
  std::printf("idle CPU over %.1f s, %s (Orvo %s):\n", ms / 1000, what,
              orvo.state() == QProcess::Running ? "running" : "NOT RUNNING");
  std::printf("  %-10s %8.2f ms  %7.4f %%\n", "Orvo", o1 - o0, 100.0 * (o1 - o0) / ms);
  std::printf("  %-10s %8.2f ms  %7.4f %%\n", "orvo-sim", s1 - s0, 100.0 * (s1 - s0) / ms);
  orvo.terminate();
  orvo.waitForFinished(10000);
}

// The console window in this process on an INI file, shown and started.
struct Console {
  explicit Console(const QString& ini) : data(options(ini)), model(data), form(data, model) {
    data.Link().setDisplay(&model);
    form.show();
    form.FormShow();
  }
  static orvo::DataOptions options(const QString& ini) {
    orvo::DataOptions o;
    o.programDir = QFileInfo(ini).absolutePath();
    o.iniPath = ini;
    return o;
  }
  orvo::TData data;
  orvo::ConsoleModel model;
  orvo::TOrvoForm form;
};

// The window on the output page, polling every second, the amplifier idle: frames sent in each
// pacing period (the most in one, and all of them).
void liveState(const QString& ini, int seconds, int delay) {
  Console c(ini);
  orvo::TData& data = c.data;
  orvo::ConsoleModel& model = c.model;
  orvo::TOrvoForm& form = c.form;
  form.pages()->setCurrentIndex(1);
  runFor(3000);
  std::vector<int> perPeriod(static_cast<std::size_t>(seconds * 1000 / delay) + 1, 0);
  QElapsedTimer t;
  t.start();
  int total = 0;
  QObject::connect(&data.Link(), &orvo::DeviceLink::frameSent, &form, [&] {
    const auto i = static_cast<std::size_t>(t.elapsed() / delay);
    if (i < perPeriod.size()) ++perPeriod[i];
    ++total;
  });
  runFor(seconds * 1000);
  const int most = *std::max_element(perPeriod.begin(), perPeriod.end());
  std::printf("live state every %d ms for %d s, pacing %d ms: %d frames, at most %d in one pacing period "
              "(%.2f frames a period on average)\n",
              model.pollInterval(), seconds, delay, total, most, total * static_cast<double>(delay) / (seconds * 1000.0));
}

// Counts the paint events and layout requests that widgets of one window receive.
class EventCount : public QObject {
 public:
  explicit EventCount(QWidget& window) : window_(window) { QCoreApplication::instance()->installEventFilter(this); }
  ~EventCount() override { QCoreApplication::instance()->removeEventFilter(this); }
  int paints = 0;        // paint events of any widget of the window
  int windowPaints = 0;  // of the window itself (its whole area, as a rule)
  int layouts = 0;       // layout requests of any widget of the window
  int windowLayouts = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint && event->type() != QEvent::LayoutRequest) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (w == nullptr || w->window() != &window_) return false;
    const bool paint = event->type() == QEvent::Paint;
    ++(paint ? paints : layouts);
    if (w == &window_) ++(paint ? windowPaints : windowLayouts);
    return false;
  }

 private:
  QWidget& window_;
};

// The window at the live state's default rate, on the input page, the amplifier idle: what it
// redraws in `seconds`.
void idleWindow(const QString& ini, int seconds) {
  Console c(ini);
  runFor(3000);
  int syncs = 0;
  QObject::connect(&c.model, &orvo::ConsoleModel::changed, &c.form, [&] { ++syncs; });
  int statusChanges = 0;
  QObject::connect(&c.model, &orvo::ConsoleModel::statusChanged, &c.form, [&] { ++statusChanges; });
  int frames = 0;
  QObject::connect(&c.data.Link(), &orvo::DeviceLink::frameSent, &c.form, [&] { ++frames; });
  const EventCount count(c.form);
  runFor(seconds * 1000);
  std::printf("window idle for %d s, live state every %d ms: %d frames, %d redraws, %d status changes, "
              "%d paint events (%d of the window), %d layout requests (%d of the window)\n",
              seconds, c.model.pollInterval(), frames, syncs, statusChanges, count.paints, count.windowPaints,
              count.layouts, count.windowLayouts);
}

struct DragResult {
  int moves = 0;
  int framesDuringDrag = 0;
  int framesAfter = 0;
  int dropped = 0;
  int lastVolume = -1;
};

// Moves output 1's slider every `stepMs` for `seconds`, then waits 3 s for the queue to drain.
// Without overwrite, every move is queued as a frame of its own (what the rule prevents).
DragResult drag(const QString& ini, int seconds, int stepMs, bool overwrite) {
  Console c(ini);
  orvo::TData& data = c.data;
  orvo::ConsoleModel& model = c.model;
  orvo::TOrvoForm& form = c.form;
  runFor(2500);
  if (!model.ZapnutyZesilovac()) model.togglePower();
  runFor(1500);
  form.pages()->setCurrentIndex(1);
  runFor(2500);

  DragResult r;
  bool dragging = true;
  QObject::connect(&data.Link(), &orvo::DeviceLink::frameSent, &form, [&](const QByteArray& f) {
    if (static_cast<std::uint8_t>(f[orvo::kFrame97InstOffset]) != orvo::InstSetOutputVolume) return;
    ++(dragging ? r.framesDuringDrag : r.framesAfter);
    r.lastVolume = static_cast<std::uint8_t>(f[orvo::kFrame97DataOffset + 1]);
  });
  QObject::connect(&data.Link(), &orvo::DeviceLink::frameDropped, &form, [&] { ++r.dropped; });
  auto* slider = form.findChild<QSlider*>(QStringLiteral("vystupSlider0"));
  QTimer step;
  QElapsedTimer t;
  t.start();
  QObject::connect(&step, &QTimer::timeout, &form, [&] {
    ++r.moves;
    const int pos = r.moves % 158 < 79 ? r.moves % 79 : 79 - r.moves % 79;
    if (overwrite) {
      slider->setValue(pos == slider->value() ? (pos + 1) % 80 : pos);
    } else {
      std::uint8_t sig = data.Link().Signature;
      const orvo::ByteString frame =
          orvo::BuildCommand(sig, orvo::InstSetOutputVolume, orvo::OutputVolumeData({{1, pos}}));
      data.Link().Signature = sig;
      data.Link().AddSendPaket(frame, orvo::InstSetOutputVolume, false);
    }
  });
  step.start(stepMs);
  runFor(seconds * 1000);
  step.stop();
  dragging = false;
  runFor(3000);
  return r;
}

// The pacing periods give the scale for the frame counts: 10 s at 800 ms are 12.5 periods.
void report(const char* what, const DragResult& r, int seconds, int delay) {
  std::printf(
      "  %-34s %5d moves  %4d frames during  %3d after  %3d dropped  (%.1f pacing periods of %d ms)\n", what,
      r.moves, r.framesDuringDrag, r.framesAfter, r.dropped, seconds * 1000.0 / delay, delay);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  int idleSeconds = 10;
  int dragSeconds = 10;
  int liveSeconds = 10;
  const QStringList args = QApplication::arguments();
  for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == QLatin1String("--idle-seconds")) idleSeconds = qMax(1, args[i + 1].toInt());
    if (args[i] == QLatin1String("--drag-seconds")) dragSeconds = qMax(1, args[i + 1].toInt());
    if (args[i] == QLatin1String("--live-seconds")) liveSeconds = qMax(1, args[i + 1].toInt());
  }
  Sim sim;
  if (sim.port() == 0) {
    std::printf("orvo-sim did not start\n");
    return 0;
  }
  QTemporaryDir dir;
  const int delay = 800;
  const QString ini = writeIni(dir, sim.port(), delay);

  idleCpu(sim, ini, idleSeconds, "live state every 10 s (the default), idle close after 5 s");
  idleCpu(sim, writeIni(dir, sim.port(), delay, QStringLiteral("Orvo-off.ini"), QStringLiteral("ObnovaStavuE=0\r\n")),
          idleSeconds, "live state off, idle-closed after 5 s");
  liveState(writeIni(dir, sim.port(), delay, QStringLiteral("Orvo-live.ini"), QStringLiteral("ObnovaStavuE=1\r\n")),
            liveSeconds, delay);
  idleWindow(ini, idleSeconds);

  std::printf("drag of output 1's volume slider for %d s against orvo-sim, pacing %d ms:\n", dragSeconds,
              delay);
  report("every 20 ms, overwrite (console)", drag(ini, dragSeconds, 20, true), dragSeconds, delay);
  report("every 1000 ms, overwrite (console)", drag(ini, dragSeconds, 1000, true), dragSeconds, delay);
  report("every 20 ms, no overwrite (peer)", drag(ini, dragSeconds, 20, false), dragSeconds, delay);
  return 0;
}
