#pragma once

// Pictures of what a window test leaves on the screen, for looking at the layout without a
// display: with ORVO_SHOT_DIR set, shot() writes NAME.png at the widget's size and
// NAME-small.png at `small` (the smallest size its layout allows when not given); without it,
// nothing happens. The console window's small size is the demo's, 640x420.

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QWidget>

#include "orvo/console/prompter.h"

namespace orvo::test {

inline const QSize kSmallWindow(640, 420);

inline void shot(QWidget& w, const QString& name, QSize small = {}) {
  const QString dir = qEnvironmentVariable("ORVO_SHOT_DIR");
  if (dir.isEmpty() || !QDir().mkpath(dir)) return;
  QApplication::processEvents();
  w.grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
  const QSize size = w.size();
  w.resize(small.isValid() ? small : w.minimumSizeHint().expandedTo(w.minimumSize()));
  QApplication::processEvents();
  w.grab().save(QDir(dir).filePath(name + QStringLiteral("-small.png")));
  w.resize(size);
}

// The message box of a prompt that the test answered without showing it.
inline void shot(const Prompter::Prompt& p, const QString& name) {
  if (qEnvironmentVariable("ORVO_SHOT_DIR").isEmpty()) return;
  const std::unique_ptr<QMessageBox> box = Prompter::makeBox(nullptr, p);
  box->show();
  shot(*box, name);
}

}  // namespace orvo::test
