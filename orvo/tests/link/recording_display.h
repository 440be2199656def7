#pragma once

#include "orvo/link/display.h"

#include <QString>
#include <QStringList>

namespace orvo::test {

// Records every call as one line of text, in the form the console client prints.
class RecordingDisplay : public LinkDisplay {
 public:
  QStringList lines;
  QStringList status;

  void ZobrazCentralniHlasitost(int db) override { add(QStringLiteral("central %1").arg(db)); }
  void ZobrazHlasitostVystupu(int o, int v) override { add(QStringLiteral("volume %1 %2").arg(o).arg(v)); }
  void ZobrazPripojenyVstup(int o, int s) override { add(QStringLiteral("route %1 %2").arg(o).arg(s)); }
  void ZobrazVstupniUroven(int k, int l) override { add(QStringLiteral("level %1 %2").arg(k).arg(l)); }
  void ZobrazEkvalizer(int k, int b, int db) override {
    add(QStringLiteral("eq %1 %2 %3").arg(k).arg(b).arg(db));
  }
  void ZobrazNastaveniPlanovace(bool running, const std::vector<SchedulerDay>& days) override {
    add(running ? QStringLiteral("scheduler running") : QStringLiteral("scheduler stopped"));
    for (const SchedulerDay& d : days) {
      add(QStringLiteral("day %1 %2 %3")
              .arg(d.day)
              .arg(SchedulerTimeText(d.onHour, d.onMinute), SchedulerTimeText(d.offHour, d.offMinute)));
    }
  }
  void ZobrazZapnutoVypnuto(std::uint8_t b) override { add(QStringLiteral("power %1").arg(b)); }
  void ZobrazUlozenePredvolbyRadia(const std::vector<RadioMemory>& memories) override {
    int n = 0;
    for (const RadioMemory& m : memories) {
      add(QStringLiteral("memory %1 %2 %3")
              .arg(++n)
              .arg(FrequencyText(m.megahertz()), m.stereo ? QStringLiteral("stereo") : QStringLiteral("mono")));
    }
  }
  void ZobrazNaladeneRadio(double mhz) override { add(QStringLiteral("frequency ") + FrequencyText(mhz)); }
  void showStatus(StatusPanel panel, const QString& text) override {
    status << QStringLiteral("%1:%2").arg(static_cast<int>(panel)).arg(text);
  }

 private:
  void add(const QString& s) { lines << s; }
};

}  // namespace orvo::test
