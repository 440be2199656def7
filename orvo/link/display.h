#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace orvo {

// One day of the amplifier's weekly scheduler as a reply carries it. The values are the raw
// bytes; whoever shows them checks that the day names a row it has (1 = Monday .. 7 = Sunday).
struct SchedulerDay {
  int day = 0;
  int onHour = 0;
  int onMinute = 0;
  int offHour = 0;
  int offMinute = 0;
};

// One radio memory as the amplifier reports it. `number` is the number byte of the entry;
// only memory 1's is checked by the decoder, the others are taken by position.
struct RadioMemory {
  int number = 0;
  int whole = 0;       // whole megahertz
  int hundredths = 0;  // hundredths of a megahertz
  bool stereo = false;

  double megahertz() const { return whole + hundredths / 100.0; }
};

// Status bar panels that the device link writes.
enum class StatusPanel { Connection = 0, Traffic = 1 };

// What the device link shows. The main window implements it (and forwards to the settings
// dialog while that is open); the console client prints. The link calls these from the
// thread that owns it, once per decoded value, in the order the reply carries them.
// Implementations move their controls with change suppression on, so nothing is sent back.
class LinkDisplay {
 public:
  virtual ~LinkDisplay() = default;

  // 0x50: central volume in dB.
  virtual void ZobrazCentralniHlasitost(int db) = 0;
  // 0x51: one output (1..16) and its volume value (0..255 as received; 0..79 in use).
  virtual void ZobrazHlasitostVystupu(int output, int volume) = 0;
  // 0x52: one output (1..16) and its selected source (as received; 1..10 in use).
  virtual void ZobrazPripojenyVstup(int output, int source) = 0;
  // 0x53, parameter 1: the level of input channel 1..5 (signed dB byte as received).
  virtual void ZobrazVstupniUroven(int channel, int level) = 0;
  // 0x53, parameters 2..6: equaliser band 1..5 (60 Hz .. 10 kHz) of input channel 1..5, in dB.
  virtual void ZobrazEkvalizer(int channel, int band, int db) = 0;
  // 0xAA: the scheduler's running flag and its whole entries.
  virtual void ZobrazNastaveniPlanovace(bool running, const std::vector<SchedulerDay>& days) = 0;
  // 0xAB: the power byte as received: 0x00 off, 0xFF on, anything else "not on".
  virtual void ZobrazZapnutoVypnuto(std::uint8_t powerByte) = 0;
  // 0xAC: the nine radio memories; only called for a reply that holds all nine.
  virtual void ZobrazUlozenePredvolbyRadia(const std::vector<RadioMemory>& memories) = 0;
  // 0xAD: the tuned frequency in MHz; FrequencyText() renders it.
  virtual void ZobrazNaladeneRadio(double megahertz) = 0;

  // A status bar text of the link (connection or traffic panel).
  virtual void showStatus(StatusPanel panel, const QString& text) = 0;
};

// The shortest decimal text of a frequency with a full stop: 98.5, 104, 87.55.
QString FrequencyText(double megahertz);
// A scheduler time as shown in the grid: hour without padding, minute with two digits (7:05).
QString SchedulerTimeText(int hour, int minute);

}  // namespace orvo
