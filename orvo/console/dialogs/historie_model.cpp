#include "orvo/console/dialogs/historie_model.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace orvo {

namespace {

// The output an entry is about: the console names outputs "... výstupu N".
int vystupZaznamu(const AuditZaznam& z) {
  static const QRegularExpression re(QStringLiteral("výstupu (\\d+)$"));
  const QRegularExpressionMatch m = re.match(z.co);
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QString csvPole(QString text) {
  text.replace(u'"', QStringLiteral("\"\""));
  return u'"' + text + u'"';
}

}  // namespace

QList<AuditZaznam> filtrujHistorii(const QList<AuditZaznam>& vse, const HistorieFiltr& f) {
  // From the end of the file: among entries of the same second the later one comes first.
  QList<AuditZaznam> out;
  for (auto it = vse.crbegin(); it != vse.crend(); ++it) {
    const AuditZaznam& z = *it;
    if (!f.uzivatel.isEmpty() && z.uzivatel != f.uzivatel) continue;
    if (f.vystup != 0 && vystupZaznamu(z) != f.vystup) continue;
    if (f.od.isValid() && z.cas.date() < f.od) continue;
    if (f.do_.isValid() && z.cas.date() > f.do_) continue;
    out << z;
  }
  std::stable_sort(out.begin(), out.end(), [](const AuditZaznam& a, const AuditZaznam& b) { return a.cas > b.cas; });
  return out;
}

QByteArray historieCsv(const QList<AuditZaznam>& zaznamy) {
  QString text = QStringLiteral("Čas;Uživatel;Konzole;Změna;Před;Po\r\n");
  for (const AuditZaznam& z : zaznamy) {
    text += QStringList{csvPole(z.cas.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))), csvPole(z.uzivatel),
                        csvPole(z.konzole), csvPole(z.co), csvPole(z.puvodni), csvPole(z.nova)}
                .join(u';') +
            QStringLiteral("\r\n");
  }
  return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

}  // namespace orvo
