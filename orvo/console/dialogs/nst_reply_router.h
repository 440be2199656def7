#pragma once

#include "orvo/link/display.h"

namespace orvo {

// What the settings dialog shows of the amplifier's replies while it is open.
class NstZobrazeni {
 public:
  virtual ~NstZobrazeni() = default;
  virtual void ZobrazNastaveniPlanovace(bool running, const std::vector<SchedulerDay>& days) = 0;
  virtual void ZobrazUlozenePredvolbyRadia(const std::vector<RadioMemory>& memories) = 0;
};

// A LinkDisplay in front of the main window's display: every reply goes to the window; the
// scheduler and radio-memory replies go to the settings dialog while one is registered and
// are dropped otherwise (a reply that arrives after the dialog closed changes nothing).
class NstReplyRouter : public LinkDisplay {
 public:
  explicit NstReplyRouter(LinkDisplay* okno = nullptr) : okno_(okno) {}

  void setOkno(LinkDisplay* okno) { okno_ = okno; }
  // The open settings dialog, or null when it closes.
  void setNstForm(NstZobrazeni* nst) { nst_ = nst; }
  NstZobrazeni* nstForm() const { return nst_; }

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

 private:
  LinkDisplay* okno_;
  NstZobrazeni* nst_ = nullptr;
};

}  // namespace orvo
