// Orvo: the console window of the amplifier.
//
//   Orvo [--ini PATH] [--passphrase-file PATH] [--screenshot FILE] [--quit-after MS] [USER [PASSWORD]]
//
// --screenshot writes a picture of the window once the first replies are in (or when
// --quit-after runs out) and ends the program; it serves demos and offscreen runs.

#include "orvo/config/data_module.h"
#include "orvo/console/amplifier_state.h"
#include "orvo/console/orvo_form.h"
#include "orvo/link/command_set.h"
#include "orvo/link/device_link.h"

#include <QApplication>
#include <QFileInfo>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

namespace {

// Removes "--name VALUE" or "--name=VALUE" from args; returns the value (empty when absent).
QString takeOption(QStringList& args, const QString& name, bool* missingValue) {
  for (int i = 0; i < args.size(); ++i) {
    if (args[i] == name) {
      if (i + 1 >= args.size()) {
        *missingValue = true;
        return {};
      }
      const QString value = args[i + 1];
      args.remove(i, 2);
      return value;
    }
    if (args[i].startsWith(name + QLatin1Char('='))) {
      const QString value = args[i].mid(name.size() + 1);
      args.removeAt(i);
      return value;
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvo"));

  QStringList args = QApplication::arguments().mid(1);
  bool missing = false;
  const QString screenshot = takeOption(args, QStringLiteral("--screenshot"), &missing);
  const QString quitAfter = takeOption(args, QStringLiteral("--quit-after"), &missing);
  orvo::DataOptions options;
  QString error;
  if (missing || !orvo::parseDataOptions(args, QProcessEnvironment::systemEnvironment(),
                                         QFileInfo(QApplication::applicationFilePath()).absolutePath(), options,
                                         &error)) {
    std::fprintf(stderr, "Orvo: %s\n", missing ? "an option lacks its value" : qPrintable(error));
    return 64;
  }

  orvo::TData data(options);
  orvo::AmplifierState state;
  data.Link().setDisplay(&state);
  orvo::TOrvoForm form(state);
  form.show();

  // The state of every page, as the console asks for it when a page is shown.
  for (const std::uint8_t inst : {orvo::InstGetPower, orvo::InstGetCentralVolume, orvo::InstGetOutputVolumes,
                                  orvo::InstGetRouting, orvo::InstGetInputConfiguration,
                                  orvo::InstGetTunedFrequency}) {
    data.Link().sendCommand(inst, orvo::RequestData(inst));
  }

  if (!screenshot.isEmpty() || !quitAfter.isEmpty()) {
    const auto finish = [&] {
      if (!screenshot.isEmpty()) {
        if (!form.grab().save(screenshot)) {
          std::fprintf(stderr, "Orvo: cannot write %s\n", qPrintable(screenshot));
          QApplication::exit(1);
          return;
        }
        std::printf("Orvo: screenshot written to %s\n", qPrintable(screenshot));
      }
      QApplication::quit();
    };
    // With a screenshot wanted, take it as soon as the queue has emptied (every request was
    // answered or given up); --quit-after bounds the wait either way.
    auto* poll = new QTimer(&app);
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
      if (!screenshot.isEmpty() && data.Link().queue().size() == 0 && state.frequency()) {
        poll->stop();
        finish();
      }
    });
    poll->start(100);
    QTimer::singleShot(quitAfter.isEmpty() ? 30000 : quitAfter.toInt(), &app, [&, poll] {
      poll->stop();
      finish();
    });
  }
  return QApplication::exec();
}
