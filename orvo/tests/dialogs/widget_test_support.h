#pragma once

// Driving the real dialogs: the application object of the widget tests and the finding,
// clicking and typing into controls by their object names.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

namespace orvo::test {

// One application object for the whole test program. It is never destroyed: at exit Qt's own
// statics may already be gone, and tearing the GUI down then crashes.
inline QApplication& app() {
  static int argc = 1;
  static char name[] = "orvo_dialogs_test";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = new QApplication(argc, argv);
  return *instance;
}

template <typename T>
T* child(QWidget& w, const QString& name) {
  T* c = w.findChild<T*>(name);
  EXPECT_NE(c, nullptr) << name.toStdString();
  return c;
}

// A click on a button: on its label's left end, where a check box with a short label in a
// wide cell still takes it.
inline void click(QWidget& w, const QString& name) {
  if (auto* b = child<QAbstractButton>(w, name)) {
    const bool box = qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b);
    QTest::mouseClick(b, Qt::LeftButton, {}, box ? QPoint(6, b->height() / 2) : QPoint());
  }
}

inline void type(QWidget& w, const QString& name, const QString& text) {
  if (auto* e = child<QLineEdit>(w, name)) {
    e->clear();
    // QTest types ASCII only; other letters are inserted as an input method would.
    bool ascii = true;
    for (const QChar ch : text) ascii = ascii && ch.unicode() < 128;
    if (ascii)
      QTest::keyClicks(e, text);
    else
      e->insert(text);
  }
}

inline QString text(QWidget& w, const QString& name) {
  auto* e = child<QLineEdit>(w, name);
  return e ? e->text() : QString();
}

}  // namespace orvo::test
