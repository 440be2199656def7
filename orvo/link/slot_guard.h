#pragma once

#include <QDebug>

#include <exception>

namespace orvo {

// Runs code that an event-loop slot calls and that may raise: an error that reached the event
// loop would be undefined behaviour, so it is discarded here, logged at debug level, and the
// interrupted operation is simply abandoned.
template <typename F>
void RunDiscardingErrors(const char* where, F&& code) {
  try {
    code();
  } catch (const std::exception& e) {
    qDebug("%s: error discarded: %s", where, e.what());
  } catch (...) {
    qDebug("%s: error discarded", where);
  }
}

}  // namespace orvo
