// orvo-dialog-shots: pictures of every dialog and of every page of the settings dialog, at their
// own size and at the smallest their layout allows, for demos and for checking the layout
// without a screen.
//
//   orvo-dialog-shots [--ini PATH] [--passphrase-file PATH] OUTDIR
//
// It runs against the console's INI file (and its database or amplifier, when they are set):
// the radio and scheduler pages show the amplifier's replies when it answers within a few
// seconds. A store without users or groups gets one sample user ("Ukázka") and one sample group,
// so that the grids and editors have something to show.

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <cstdio>

#include "orvo/config/data_module.h"
#include "orvo/console/dialogs/login_form.h"
#include "orvo/console/dialogs/nst_form.h"
#include "orvo/console/prompter.h"
#include "orvo/link/device_link.h"

namespace {

bool save(QWidget& w, const QString& dir, const QString& name) {
  QApplication::processEvents();
  const QString path = QDir(dir).filePath(name);
  if (!w.grab().save(path)) {
    std::fprintf(stderr, "orvo-dialog-shots: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

// The widget at its own size as NAME.png, then at the smallest size its layout allows as
// NAME-small.png, so that clipped or crowded captions show.
bool saveBoth(QWidget& w, const QString& dir, const QString& name) {
  bool ok = save(w, dir, name + QStringLiteral(".png"));
  const QSize size = w.size();
  w.resize(w.minimumSizeHint().expandedTo(w.minimumSize()));
  ok = save(w, dir, name + QStringLiteral("-small.png")) && ok;
  w.resize(size);
  return ok;
}

void waitUntil(const std::function<bool()>& done, int ms) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 50);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QStringList args = QApplication::arguments().mid(1);
  orvo::DataOptions options;
  QString error;
  if (!orvo::parseDataOptions(args, QProcessEnvironment::systemEnvironment(),
                              QFileInfo(QApplication::applicationFilePath()).absolutePath(), options,
                              &error) ||
      options.params.size() != 1) {
    std::fprintf(stderr, "usage: orvo-dialog-shots [--ini PATH] [--passphrase-file PATH] OUTDIR\n%s\n",
                 qPrintable(error));
    return 64;
  }
  const QString out = options.params.front();
  options.params.clear();
  if (!QDir().mkpath(out)) {
    std::fprintf(stderr, "orvo-dialog-shots: cannot create %s\n", qPrintable(out));
    return 1;
  }
  orvo::Prompter::setAutomatic(true);

  orvo::TData data(options);
  orvo::NstReplyRouter router;
  data.Link().setDisplay(&router);
  data.NastavVseUzivPrava();
  bool ok = true;
  try {
    if (data.SeznamUzivatelu().isEmpty()) {
      orvo::TUzivPrava u = orvo::vsechnaPrava();
      u.Jmeno = QStringLiteral("Ukázka");
      u.Heslo = QStringLiteral("ukazka");
      data.UlozUzivatele(orvo::EditaceUziv::Novy, u);
    }
    if (data.SeznamSkupin().isEmpty()) data.UlozSkupinu(data.NovaSkupina(), {1, 2, 3}, true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvo-dialog-shots: the store cannot be written: %s\n", e.what());
  }

  {
    orvo::TLoginForm login(data, {}, {});
    login.open();
    ok = saveBoth(login, out, QStringLiteral("login")) && ok;
    login.reject();
  }

  orvo::TNstForm nst(data);
  nst.setRouter(&router);
  nst.open();
  auto* frekvence = nst.findChild<QLineEdit*>(QStringLiteral("Frekvence9"));
  auto* planovac = nst.findChild<QTableWidget*>(QStringLiteral("PlanovacGrid"));
  waitUntil([&] { return !frekvence->text().isEmpty() && !planovac->item(6, 1)->text().isEmpty(); }, 5000);
  auto* pages = nst.findChild<QTabWidget*>(QStringLiteral("PageControl"));
  const char* names[] = {"pripojeni", "ovladani",  "vstupy", "vystupy",
                         "skupiny",   "uzivatele", "radio",  "planovac"};
  for (int i = 0; i < pages->count(); ++i) {
    pages->setCurrentIndex(i);
    ok = saveBoth(nst, out, QStringLiteral("nastaveni-%1-%2").arg(i + 1).arg(QLatin1String(names[i]))) && ok;
  }

  pages->setCurrentIndex(5);
  nst.findChild<QPushButton*>(QStringLiteral("UpravitUzivateleBtn"))->click();
  if (orvo::TNstEditUziv* e = nst.editorUzivatelu(); e && e->isVisible()) {
    ok = saveBoth(*e, out, QStringLiteral("editace-uzivatelu")) && ok;
    e->reject();
  }
  pages->setCurrentIndex(4);
  nst.findChild<QPushButton*>(QStringLiteral("UpravitSkupinuBtn"))->click();
  if (orvo::TSkupinyEdit* g = nst.editorSkupin(); g && g->isVisible()) {
    ok = saveBoth(*g, out, QStringLiteral("editace-skupin")) && ok;
    g->reject();
  }
  nst.reject();
  return ok ? 0 : 1;
}
