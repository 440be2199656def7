#pragma once

#include "orvo/link/display.h"

namespace orvo {

// Shows every decoded value as one line of text, in the forms orvo-ctl prints:
//   central DB | volume OUTPUT VALUE | route OUTPUT SOURCE | level CHANNEL VALUE |
//   eq CHANNEL BAND DB | scheduler running|stopped, then day D H:MM H:MM per day |
//   power on|off|0xNN | memory N MHZ stereo|mono | frequency MHZ
// Status texts are ignored unless a subclass wants them.
class TextDisplay : public LinkDisplay {
 public:
  void ZobrazCentralniHlasitost(int db) override;
  void ZobrazHlasitostVystupu(int output, int volume) override;
  void ZobrazPripojenyVstup(int output, int source) override;
  void ZobrazVstupniUroven(int channel, int level) override;
  void ZobrazEkvalizer(int channel, int band, int db) override;
  void ZobrazNastaveniPlanovace(bool running, const std::vector<SchedulerDay>& days) override;
  void ZobrazZapnutoVypnuto(std::uint8_t powerByte) override;
  void ZobrazUlozenePredvolbyRadia(const std::vector<RadioMemory>& memories) override;
  void ZobrazNaladeneRadio(double megahertz) override;
  void showStatus(StatusPanel panel, const QString& text) override;

 protected:
  // One line of output.
  virtual void line(const QString& text) = 0;
};

}  // namespace orvo
