/*
 * Turns decoded values into text and passes it to line(), the one function a subclass must supply
 * to choose where the output goes. The scheduler gives a state line and then one line per day, and
 * the radio memories one line per entry, so an empty memory list prints nothing. Values are
 * neither stored nor range-checked here.
 */
#include "orvo/link/text_display.h"

#include "orvo/link/command_set.h"

namespace orvo {

void TextDisplay::ZobrazCentralniHlasitost(int db) { line(QStringLiteral("central %1").arg(db)); }

void TextDisplay::ZobrazHlasitostVystupu(int output, int volume) {
  line(QStringLiteral("volume %1 %2").arg(output).arg(volume));
}

void TextDisplay::ZobrazPripojenyVstup(int output, int source) {
  line(QStringLiteral("route %1 %2").arg(output).arg(source));
}

void TextDisplay::ZobrazVstupniUroven(int channel, int level) {
  line(QStringLiteral("level %1 %2").arg(channel).arg(level));
}

void TextDisplay::ZobrazEkvalizer(int channel, int band, int db) {
  line(QStringLiteral("eq %1 %2 %3").arg(channel).arg(band).arg(db));
}

void TextDisplay::ZobrazNastaveniPlanovace(bool running, const std::vector<SchedulerDay>& days) {
  line(running ? QStringLiteral("scheduler running") : QStringLiteral("scheduler stopped"));
  for (const SchedulerDay& d : days) {
    line(QStringLiteral("day %1 %2 %3")
             .arg(d.day)
             .arg(SchedulerTimeText(d.onHour, d.onMinute), SchedulerTimeText(d.offHour, d.offMinute)));
  }
}

void TextDisplay::ZobrazZapnutoVypnuto(std::uint8_t powerByte) {
  if (powerByte == kPowerOn) {
    line(QStringLiteral("power on"));
  } else if (powerByte == kPowerOff) {
    line(QStringLiteral("power off"));
  } else {
    // Any other byte is shown as two upper-case hex digits, so 10 prints as 0x0A; toUpper applies
    // to the digits alone and leaves the x small.
    line(QStringLiteral("power 0x") + QString::number(powerByte, 16).rightJustified(2, u'0').toUpper());
  }
}

void TextDisplay::ZobrazUlozenePredvolbyRadia(const std::vector<RadioMemory>& memories) {
  int position = 0;
  for (const RadioMemory& m : memories) {
    line(
        QStringLiteral("memory %1 %2 %3")
            .arg(++position)
            .arg(FrequencyText(m.megahertz()), m.stereo ? QStringLiteral("stereo") : QStringLiteral("mono")));
  }
}

void TextDisplay::ZobrazNaladeneRadio(double megahertz) {
  line(QStringLiteral("frequency ") + FrequencyText(megahertz));
}

void TextDisplay::showStatus(StatusPanel, const QString&) {}

}  // namespace orvo
