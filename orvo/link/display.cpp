#include "orvo/link/display.h"

#include <QLocale>

namespace orvo {

QString FrequencyText(double megahertz) {
  // 'g' with the shortest precision gives the shortest text that reads back as the same value
  // and never uses an exponent for frequencies of a radio band.
  return QString::number(megahertz, 'g', QLocale::FloatingPointShortest);
}

QString SchedulerTimeText(int hour, int minute) {
  return QString::number(hour) + QLatin1Char(':') +
         QStringLiteral("%1").arg(minute, 2, 10, QLatin1Char('0'));
}

}  // namespace orvo
