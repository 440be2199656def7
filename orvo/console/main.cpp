// Orvo: the operator's console of the amplifier.
//
//   Orvo [--ini PATH] [--passphrase-file PATH] [USER [PASSWORD]]
//        [--screenshot FILE [--page vstupy|vystupy1|vystupy2|about] [--size WxH]] [--quit-after MS]
//
// USER and PASSWORD log in at start when the login option is on. --screenshot writes a picture
// of the window (or of the about box) once the page's replies are in, and ends the program;
// --quit-after ends it after MS milliseconds in any case. Both serve demos and offscreen runs.

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>

#include "orvo/config/data_module.h"
#include "orvo/console/dialogs/console_dialogs.h"
#include "orvo/console/console_model.h"
#include "orvo/console/orvo_form.h"
#include "orvo/console/quit_signals.h"
#include "orvo/console/single_instance.h"
#include "orvo/link/device_link.h"

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitLogin = 1;

struct ShotOptions {
  QString file;
  QString page;
  QSize size;
  int quitAfter = 0;
};

int pageIndex(const QString& page) {
  if (page.isEmpty() || page == QLatin1String("vstupy")) return 0;
  if (page == QLatin1String("vystupy1")) return 1;
  if (page == QLatin1String("vystupy2")) return 2;
  return -1;
}

// The screenshot once the start-up is done, the page asked for is shown, the queue has emptied
// (every request of that page answered or given up) and the amplifier's power is known;
// --quit-after bounds the wait.
void arrangeScreenshot(const ShotOptions& shot, orvo::TData& data, orvo::ConsoleModel& model,
                       orvo::TOrvoForm& form) {
  const auto finish = [shot, &form] {
    QWidget* target = &form;
    if (shot.page == QLatin1String("about")) {
      QMessageBox* box = form.makeAboutBox();
      box->show();
      target = box;
    }
    QApplication::processEvents();
    if (!target->grab().save(shot.file)) {
      std::fprintf(stderr, "Orvo: cannot write %s\n", qPrintable(shot.file));
      QApplication::exit(1);
      return;
    }
    std::printf("Orvo: screenshot written to %s\n", qPrintable(shot.file));
    std::fflush(stdout);
    QApplication::exit(0);
  };
  auto* poll = new QTimer(&form);
  auto pageSet = std::make_shared<bool>(false);
  QObject::connect(poll, &QTimer::timeout, &form, [&data, &model, &form, poll, finish, pageSet, shot] {
    if (!form.started()) return;
    if (!*pageSet) {
      *pageSet = true;
      const int page = pageIndex(shot.page);
      if (page >= 0 && form.pages()->isTabVisible(page)) form.pages()->setCurrentIndex(page);
      return;
    }
    // The traffic panel is emptied on the send timer's tick after the last reply.
    if (data.Link().queue().empty() && model.power() != orvo::ConsoleModel::Power::Unknown &&
        model.status(1).isEmpty()) {
      poll->stop();
      finish();
    }
  });
  poll->start(100);
  QTimer::singleShot(shot.quitAfter > 0 ? shot.quitAfter : 30000, &form, [poll, finish] {
    poll->stop();
    finish();
  });
}

// The login password of parameter 2 is blanked in the process's own argument list once it
// has been read, so other users cannot see it in the process list.
void hidePasswordArgument(int argc, char** argv, const QString& password) {
  if (password.isEmpty()) return;
  const QByteArray text = password.toLocal8Bit();
  for (int i = argc - 1; i > 0; --i) {
    if (text == argv[i]) {
      std::memset(argv[i], 0, std::strlen(argv[i]));
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvo"));
  QApplication::setQuitOnLastWindowClosed(false);

  QStringList args = QApplication::arguments().mid(1);
  QString problem;
  ShotOptions shot;
  QString size;
  QString quitAfter;
  orvo::takeOption(args, QStringLiteral("--screenshot"), &shot.file, &problem);
  orvo::takeOption(args, QStringLiteral("--page"), &shot.page, &problem);
  orvo::takeOption(args, QStringLiteral("--size"), &size, &problem);
  orvo::takeOption(args, QStringLiteral("--quit-after"), &quitAfter, &problem);
  if (problem.isEmpty() && !quitAfter.isEmpty()) {
    bool ok = false;
    shot.quitAfter = quitAfter.toInt(&ok);
    if (!ok || shot.quitAfter <= 0) problem = QStringLiteral("--quit-after needs a number of milliseconds");
  }
  if (problem.isEmpty() && !size.isEmpty()) {
    const QStringList wh = size.split(u'x');
    shot.size = wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
    if (shot.size.width() <= 0 || shot.size.height() <= 0)
      problem = QStringLiteral("--size needs WIDTHxHEIGHT");
  }
  if (problem.isEmpty() && shot.page != QLatin1String("about") && pageIndex(shot.page) < 0) {
    problem = QStringLiteral("--page is one of vstupy, vystupy1, vystupy2, about");
  }
  orvo::DataOptions options;
  if (problem.isEmpty()) {
    (void)orvo::parseDataOptions(args, QProcessEnvironment::systemEnvironment(),
                                 QFileInfo(QApplication::applicationFilePath()).absolutePath(), options,
                                 &problem);
  }
  if (!problem.isEmpty()) {
    std::fprintf(stderr, "Orvo: %s\n", qPrintable(problem));
    return kExitUsage;
  }
  hidePasswordArgument(argc, argv, options.params.value(1));

  // A second start brings the running console to the front and ends.
  orvo::SingleInstance instance;
  if (!instance.acquire()) return 0;
  orvo::QuitSignals quitSignals;

  options.connectLater = true;
  orvo::TData data(options);
  orvo::ConsoleModel model(data);
  data.Link().setDisplay(&model);
  orvo::TOrvoForm form(data, model);
  form.setLoginParams(options.params.value(0), options.params.value(1));

  QObject::connect(&instance, &orvo::SingleInstance::activationRequested, &form,
                   &orvo::TOrvoForm::showToFront);
  QObject::connect(&form, &orvo::TOrvoForm::finished, &app, [] { QApplication::quit(); });
  // SIGTERM, SIGINT and SIGHUP end the console as "&Konec" does, at any moment.
  QObject::connect(&quitSignals, &orvo::QuitSignals::quitRequested, &form, [&form] { form.Konec(); });
  // The login at start and the settings dialog of "&Možnosti...".
  orvo::ConsoleDialogs dialogs(data, &form);
  model.setNstDisplay(dialogs.nstDisplay());
  form.setLoginHandler([&dialogs](const QString& p1, const QString& p2) { return dialogs.login(p1, p2); });
  QObject::connect(form.historieAction(), &QAction::triggered, &form, [&dialogs] { dialogs.historie(); });
  QObject::connect(form.moznostiAction(), &QAction::triggered, &form,
                   [&dialogs, &form] { dialogs.nastaveni([&form] { form.PoZavreniNastaveni(); }); });
  // The window shows first; the start-up (login, names, rights) waits for the database, whose
  // connection is made in the background with a time limit.
  QObject::connect(&data, &orvo::TData::databaseReady, &form, [&form](bool) { form.FormShow(); });

  if (shot.size.isValid()) form.resize(shot.size);
  form.show();
  data.DBInitAsync();
  if (!shot.file.isEmpty()) {
    arrangeScreenshot(shot, data, model, form);
  } else if (shot.quitAfter > 0) {
    QTimer::singleShot(shot.quitAfter, &form, [&form] { form.Konec(); });
  }

  int rc = QApplication::exec();
  // A failed login ends the program as a failure, so a script that starts it can tell.
  if (form.loginFailed()) rc = kExitLogin;
  if (data.databaseConnecting()) {
    // The database server holds the connect: end without waiting for it.
    std::fflush(nullptr);
    std::_Exit(rc);
  }
  return rc;
}
