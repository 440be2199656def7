/*
 * Puts a question or message to the operator in a modal box, or answers in the operator's place
 * from state shared by the whole process. The four public calls all end in prompt(): a queued
 * answer or automatic mode settles the call and records it; otherwise makeBox() builds the box and
 * the button clicked becomes the answer. Queued answers and the automatic mode last from call to
 * call until used, changed or reset.
 */
#include "orvo/console/prompter.h"

#include <QMessageBox>
#include <QPushButton>

namespace orvo {
namespace {

struct PrompterState {
  QList<Prompter::Answer> queued;
  QList<Prompter::Prompt> asked;
  bool automatic = false;
  Prompter::Answer fallback = Prompter::Answer::No;
};

PrompterState& state() {
  static PrompterState s;
  return s;
}

QMessageBox::Icon iconOf(Prompter::Kind kind) {
  switch (kind) {
    case Prompter::Kind::Question:
      return QMessageBox::Question;
    case Prompter::Kind::Information:
      return QMessageBox::Information;
    case Prompter::Kind::Warning:
      return QMessageBox::Warning;
    case Prompter::Kind::Error:
      return QMessageBox::Critical;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

Prompter::Answer Prompter::prompt(QWidget* parent, Kind kind, const QString& caption, const QString& text) {
  PrompterState& s = state();
  if (!s.queued.isEmpty() || s.automatic) {
    s.asked.append({kind, caption, text});
    // The queue goes before automatic mode, and its answer is returned as it stands whatever the
    // kind, so a message that comes first uses up an answer meant for a later question.
    if (!s.queued.isEmpty()) return s.queued.takeFirst();
    // A message has only OK; the fallback is meant for questions.
    return kind == Kind::Question ? s.fallback : Answer::Ok;
  }

  const std::unique_ptr<QMessageBox> box = makeBox(parent, {kind, caption, text});
  box->exec();
  // Only a question has a YesRole button. Esc on a question counts as its escape button "&Ne" and
  // gives No, while a message gives Ok however it is closed.
  return box->clickedButton() != nullptr && box->buttonRole(box->clickedButton()) == QMessageBox::YesRole
             ? Answer::Yes
             : kind == Kind::Question ? Answer::No : Answer::Ok;
}

std::unique_ptr<QMessageBox> Prompter::makeBox(QWidget* parent, const Prompt& p) {
  auto box = std::make_unique<QMessageBox>(iconOf(p.kind), p.caption, p.text, QMessageBox::NoButton, parent);
  if (p.kind == Kind::Question) {
    QPushButton* yes = box->addButton(QStringLiteral("&Ano"), QMessageBox::YesRole);
    QPushButton* no = box->addButton(QStringLiteral("&Ne"), QMessageBox::NoRole);
    box->setDefaultButton(yes);
    box->setEscapeButton(no);
  } else {
    QPushButton* ok = box->addButton(QStringLiteral("&OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
  }
  return box;
}

Prompter::Answer Prompter::question(QWidget* parent, const QString& caption, const QString& text) {
  return prompt(parent, Kind::Question, caption, text);
}

void Prompter::information(QWidget* parent, const QString& caption, const QString& text) {
  prompt(parent, Kind::Information, caption, text);
}

void Prompter::warning(QWidget* parent, const QString& caption, const QString& text) {
  prompt(parent, Kind::Warning, caption, text);
}

void Prompter::error(QWidget* parent, const QString& caption, const QString& text) {
  prompt(parent, Kind::Error, caption, text);
}

void Prompter::setNextAnswer(Answer answer) { state().queued.append(answer); }

void Prompter::setAutomatic(bool on, Answer fallback) {
  state().automatic = on;
  state().fallback = fallback;
}

const QList<Prompter::Prompt>& Prompter::asked() { return state().asked; }

// Replacing the whole state also empties the list that asked() returned by reference, so a caller
// that still needs the record must copy it first.
void Prompter::reset() { state() = PrompterState{}; }

}  // namespace orvo
