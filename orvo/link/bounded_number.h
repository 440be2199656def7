#pragma once

#include <QString>

namespace orvo {

// Reads a whole number within lo..hi from command-line text; false (value untouched) for
// anything else. Base 10, or 0 to accept 0x.. and 0.. prefixes as well.
inline bool parseBoundedNumber(const QString& text, int lo, int hi, int& value, int base = 10) {
  bool ok = false;
  const int v = text.toInt(&ok, base);
  if (!ok || v < lo || v > hi) return false;
  value = v;
  return true;
}

}  // namespace orvo
