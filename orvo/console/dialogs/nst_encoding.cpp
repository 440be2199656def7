/*
 * Turns the texts typed for the radio memories and the weekly schedule into the data blocks the
 * amplifier stores, and words the message for a cell that cannot be read. The two builders parse
 * cell by cell with ctiFrekvenci and ctiCas, stop at the first bad one and describe it in a
 * NectenaBunka. The caller passes that to the matching message function.
 */
#include "orvo/console/dialogs/nst_encoding.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <vector>

#include "orvo/link/command_set.h"

namespace orvo {

bool ctiFrekvenci(const QString& text, double& megahertz) {
  bool ok = false;
  const double f = QLocale::c().toDouble(text.trimmed(), &ok);
  // Both range tests are false for NaN, so isfinite is what refuses it.
  if (!ok || !std::isfinite(f) || f < 0.0 || f >= 256.0) return false;
  megahertz = f;
  return true;
}

bool ctiCas(const QString& text, int& hodina, int& minuta) {
  static const QRegularExpression re(QStringLiteral("^(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?$"));
  const QRegularExpressionMatch m = re.match(text.trimmed());
  if (!m.hasMatch()) return false;
  const int h = m.captured(1).toInt();
  const int min = m.captured(2).toInt();
  const int s = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
  if (h > 23 || min > 59 || s > 59) return false;
  hodina = h;
  // Seconds are checked but dropped: "7:45:30" gives hour 7 and minute 45 - 5 = 40.
  minuta = min - min % 10;
  return true;
}

bool pametiData(const RadioPametiText& p, ByteString& data, NectenaBunka* chyba) {
  std::vector<RadioMemory> pameti;
  for (int n = 1; n <= kRadioMemories; ++n) {
    double f = 0;
    if (!ctiFrekvenci(p.frekvence[n - 1], f)) {
      if (chyba) *chyba = {n - 1, 0, p.frekvence[n - 1]};
      return false;
    }
    const auto [whole, hundredths] = EncodeFrequency(f);
    pameti.push_back({n, whole, hundredths, p.stereo[n - 1]});
  }
  // Assigned once all cells are read, so data is untouched after a failure.
  data = RadioMemoriesData(pameti);
  return true;
}

bool planovacData(const PlanovacText& p, ByteString& data, NectenaBunka* chyba) {
  std::vector<SchedulerDay> dny;
  for (int d = 1; d <= kSchedulerDays; ++d) {
    SchedulerDay den;
    den.day = d;
    if (!ctiCas(p.od[d - 1], den.onHour, den.onMinute)) {
      if (chyba) *chyba = {d - 1, 0, p.od[d - 1]};
      return false;
    }
    if (!ctiCas(p.do_[d - 1], den.offHour, den.offMinute)) {
      if (chyba) *chyba = {d - 1, 1, p.do_[d - 1]};
      return false;
    }
    dny.push_back(den);
  }
  data = SchedulerData(p.vProvozu, dny);
  return true;
}

QString zpravaFrekvence(const NectenaBunka& b) {
  return QStringLiteral(
             "Frekvenci paměti %1 „%2“ nelze přečíst jako číslo (např. 104.8).\n"
             "Paměti nebyly uloženy do zesilovače.")
      .arg(b.index + 1)
      .arg(b.text);
}

QString zpravaCasu(const NectenaBunka& b) {
  return QStringLiteral(
             "Čas „%1“ ve sloupci „%2“ dne %3 nelze přečíst jako čas (např. 7:40).\n"
             "Plánovač nebyl uložen do zesilovače.")
      .arg(b.text, b.sloupec == 0 ? QStringLiteral("Zapnuto Od") : QStringLiteral("Zapnuto Do"),
           nazvyDnu()[static_cast<std::size_t>(b.index)]);
}

const std::array<QString, 7>& nazvyDnu() {
  static const std::array<QString, 7> dny = {QStringLiteral("Pondělí"), QStringLiteral("Úterý"),
                                             QStringLiteral("Středa"),  QStringLiteral("Čtvrtek"),
                                             QStringLiteral("Pátek"),   QStringLiteral("Sobota"),
                                             QStringLiteral("Neděle")};
  return dny;
}

}  // namespace orvo
