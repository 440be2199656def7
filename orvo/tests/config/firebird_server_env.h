#pragma once

// Where the Firebird test server of the ctest fixture "db" listens, as its start script wrote
// it (the file ORVO_FB_ENV names, else the build's ORVO_FB_ENV_FILE).

#include <QFile>
#include <QString>

#include "orvo/config/fb_database.h"

namespace orvo::test {

// Connection details written by the server script; a missing file fails the test.
inline bool serverParams(DbConnectParams& p) {
  QString path = qEnvironmentVariable("ORVO_FB_ENV");
  if (path.isEmpty()) path = QStringLiteral(ORVO_FB_ENV_FILE);
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  while (!f.atEnd()) {
    const QString line = QString::fromUtf8(f.readLine()).trimmed();
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) continue;
    const QString k = line.left(eq), v = line.mid(eq + 1);
    if (k == "ORVO_FB_HOST") p.host = v;
    if (k == "ORVO_FB_PORT") p.port = v;
    if (k == "ORVO_FB_PATH") p.path = v;
    if (k == "ORVO_FB_USER") p.user = v;
    if (k == "ORVO_FB_PASSWORD") p.password = v;
  }
  return !p.host.isEmpty() && !p.port.isEmpty();
}

}  // namespace orvo::test
