/*
 * Turns history entries into CSV bytes: a header row, then one row per entry in the order given,
 * separated by semicolons.
 */
#include "orvo/console/dialogs/historie_model.h"

#include <QStringList>

namespace orvo {

namespace {

// Quoting keeps separators and line breaks inside one field, and inner quotes are doubled: a"b;c
// becomes "a""b;c".
QString csvPole(QString text) {
  text.replace(u'"', QStringLiteral("\"\""));
  return u'"' + text + u'"';
}

}  // namespace

QByteArray historieCsv(const QList<AuditZaznam>& zaznamy) {
  QString text = QStringLiteral("Čas;Uživatel;Konzole;Změna;Před;Po\r\n");
  for (const AuditZaznam& z : zaznamy) {
    text += QStringList{csvPole(z.cas.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))), csvPole(z.uzivatel),
                        csvPole(z.konzole), csvPole(z.co), csvPole(z.puvodni), csvPole(z.nova)}
                .join(u';') +
            QStringLiteral("\r\n");
  }
  // The leading UTF-8 byte order mark lets spreadsheet programs recognise the encoding of the
  // accented letters.
  return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

}  // namespace orvo
