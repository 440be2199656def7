#pragma once

#include "orvo/link/text_display.h"

#include <QString>
#include <QStringList>

namespace orvo::test {

// Records every call as one line of text, in the form the console client prints.
class RecordingDisplay : public TextDisplay {
 public:
  QStringList lines;
  QStringList status;

  void showStatus(StatusPanel panel, const QString& text) override {
    status << QStringLiteral("%1:%2").arg(static_cast<int>(panel)).arg(text);
  }

 protected:
  void line(const QString& text) override { lines << text; }
};

}  // namespace orvo::test
