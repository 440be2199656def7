#pragma once

// The lines of what the "Historie" dialog exports (the byte order mark taken off; the header
// line first); empty when the export failed.

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "orvo/console/dialogs/historie_form.h"

namespace orvo::test {

inline QStringList exportedCsv(THistorieForm& h) {
  QTemporaryDir dir;
  const QString csv = dir.filePath(QStringLiteral("historie.csv"));
  QFile f(csv);
  if (!h.exportuj(csv) || !f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll().mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

}  // namespace orvo::test
