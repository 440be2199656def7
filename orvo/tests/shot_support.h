#pragma once

// Pictures of what a window test leaves on the screen, for looking at the layout without a
// display: with ORVO_SHOT_DIR set, shot() writes NAME.png at the widget's size and
// NAME-small.png at `small` (the smallest size its layout allows when not given); without it,
// nothing happens. The console window's small size is the demo's, 640x420.

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QToolTip>
#include <QWidget>
#include <functional>

#include "orvo/console/prompter.h"

namespace orvo::test {

inline const QSize kSmallWindow(640, 420);

// `over` draws on each picture before it is saved (a tooltip, say).
inline void shot(QWidget& w, const QString& name, QSize small = {},
                 const std::function<void(QPixmap&)>& over = {}) {
  const QString dir = qEnvironmentVariable("ORVO_SHOT_DIR");
  if (dir.isEmpty() || !QDir().mkpath(dir)) return;
  const auto save = [&](const QString& file) {
    // A resize sets off layouts that post further layouts: they settle before the grab.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    QPixmap picture = w.grab();
    if (over) over(picture);
    picture.save(QDir(dir).filePath(file));
  };
  save(name + QStringLiteral(".png"));
  const QSize size = w.size();
  w.resize(small.isValid() ? small : w.minimumSizeHint().expandedTo(w.minimumSize()));
  save(name + QStringLiteral("-small.png"));
  w.resize(size);
}

// The window with the tooltip of one of its widgets shown beside it, as hovering would show it.
inline void shotWithTip(QWidget& w, QWidget& target, const QString& name, QSize small = {}) {
  shot(w, name, small, [&](QPixmap& picture) {
    const QPoint at(target.width(), target.height() / 2);
    QToolTip::showText(target.mapToGlobal(at), target.toolTip(), &target);
    QApplication::processEvents();
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible()) {
        QPainter p(&picture);
        p.drawPixmap(target.mapTo(&w, at), top->grab());
      }
    }
    QToolTip::hideText();
  });
}

// The message box of a prompt that the test answered without showing it.
inline void shot(const Prompter::Prompt& p, const QString& name) {
  if (qEnvironmentVariable("ORVO_SHOT_DIR").isEmpty()) return;
  const std::unique_ptr<QMessageBox> box = Prompter::makeBox(nullptr, p);
  box->show();
  shot(*box, name);
}

}  // namespace orvo::test
