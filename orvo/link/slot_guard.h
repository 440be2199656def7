#pragma once

#include <QDebug>
#include <QString>

#include <exception>
#include <utility>

namespace orvo {

// Runs code that an event-loop slot calls and that may raise: an error that reached the event
// loop would be undefined behaviour, so it is handed to `report` instead (its text, or nullptr
// for an error that carries none), and the interrupted operation is simply abandoned.
template <typename F, typename R>
void RunReportingErrors(F&& code, R&& report) {
  try {
    code();
  } catch (const std::exception& e) {
    report(e.what());
  } catch (...) {
    report(nullptr);
  }
}

// The message the operator sees for a failed operation: what was not done, in the program's
// words, then the error's own text (a server's message, say) for whoever looks into it.
inline QString ErrorMessage(const QString& what, const char* detail) {
  if (detail == nullptr || *detail == '\0') return what;
  return what + QStringLiteral("\n\nPodrobnosti: ") + QString::fromUtf8(detail);
}

// The same, with the error logged at debug level and otherwise discarded.
template <typename F>
void RunDiscardingErrors(const char* where, F&& code) {
  RunReportingErrors(std::forward<F>(code), [where](const char* what) {
    if (what != nullptr)
      qDebug("%s: error discarded: %s", where, what);
    else
      qDebug("%s: error discarded", where);
  });
}

}  // namespace orvo
