#pragma once

// Where the Firebird test server of the ctest fixture "db" listens, as its start script wrote
// it (the file ORVO_FB_ENV names, else the build's ORVO_FB_ENV_FILE).

#include <QFile>
#include <QFileInfo>
#include <QProcess>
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

#ifdef ORVO_FB_SCRIPT
// Takes the test server away ("pause") or brings it back on the same port with the same
// database ("resume"), through the script that started it; true when the script succeeded.
inline bool serverControl(const char* command) {
  QString env = qEnvironmentVariable("ORVO_FB_ENV");
  if (env.isEmpty()) env = QStringLiteral(ORVO_FB_ENV_FILE);
  QProcess p;
  p.start(QStringLiteral("bash"), {QStringLiteral(ORVO_FB_SCRIPT), QString::fromLatin1(command),
                                   QFileInfo(env).absolutePath()});
  return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
#endif

}  // namespace orvo::test
