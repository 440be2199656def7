#pragma once

#include <QList>
#include <QString>
#include <memory>

class QMessageBox;
class QWidget;

namespace orvo {

// The one way the console's windows ask a modal question or show a message. In normal use every
// call shows a message box and waits for the operator. Tests (and screenshot runs) answer
// instead: an answer queued with setNextAnswer is taken by the next call, and while automatic
// mode is on a call with nothing queued takes the fallback answer; either way nothing is shown,
// nothing blocks, and the prompt is recorded in asked() so the test can check caption and text.
class Prompter {
 public:
  enum class Kind { Question, Information, Warning, Error };
  enum class Answer { Ok, Yes, No };

  struct Prompt {
    Kind kind;
    QString caption;
    QString text;
  };

  // A question with the buttons Yes and No; returns the operator's choice (No when the box is
  // closed otherwise).
  static Answer question(QWidget* parent, const QString& caption, const QString& text);
  // Messages with the single button OK.
  static void information(QWidget* parent, const QString& caption, const QString& text);
  static void warning(QWidget* parent, const QString& caption, const QString& text);
  static void error(QWidget* parent, const QString& caption, const QString& text);

  // Queues the answer of the next prompt (answers are taken in the order they were queued).
  static void setNextAnswer(Answer answer);
  // With automatic on, a prompt with no queued answer returns fallback without showing a box.
  static void setAutomatic(bool on, Answer fallback = Answer::No);
  // Every prompt answered without a box since the last reset, oldest first.
  static const QList<Prompt>& asked();
  // Clears the queue and the record and turns automatic mode off.
  static void reset();

  // The message box a prompt shows (for pictures of a prompt that a test answered).
  static std::unique_ptr<QMessageBox> makeBox(QWidget* parent, const Prompt& prompt);

 private:
  static Answer prompt(QWidget* parent, Kind kind, const QString& caption, const QString& text);
};

}  // namespace orvo
