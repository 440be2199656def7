/*
 * Keeps the latest amplifier values for reading while the link writes them through the LinkDisplay
 * overrides. Numeric and power values are optional and stay empty until a reply brings them, so a
 * reader can tell an unheard value from a real 0. Readers connect to changed(), which carries no
 * detail, and then query the getters.
 */
#pragma once

#include "orvo/link/display.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace orvo {

// The amplifier's state as the console last heard it: every decoded reply lands here, and the
// window redraws from it. Holds no widget, so it is tested without a screen.
class AmplifierState : public QObject, public LinkDisplay {
  Q_OBJECT

 public:
  struct Output {
    std::optional<int> volume;
    std::optional<int> source;
  };
  struct Input {
    std::optional<int> level;
    // Band n is at index n - 1.
    std::array<std::optional<int>, 5> bands;
  };

  using QObject::QObject;

  std::optional<bool> power() const { return power_; }
  std::optional<int> central() const { return central_; }
  // Outputs count from 1. Both 0 and 17 throw std::out_of_range, as 0 - 1 becomes a huge unsigned
  // index that at() rejects; input() and its channels behave the same way.
  const Output& output(int n) const { return outputs_.at(static_cast<std::size_t>(n - 1)); }
  const Input& input(int channel) const { return inputs_.at(static_cast<std::size_t>(channel - 1)); }
  std::optional<double> frequency() const { return frequency_; }
  QString status(StatusPanel panel) const { return status_.at(static_cast<std::size_t>(panel)); }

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

 signals:
  void changed();

 private:
  std::optional<bool> power_;
  std::optional<int> central_;
  std::array<Output, 16> outputs_{};
  std::array<Input, 5> inputs_{};
  std::optional<double> frequency_;
  // Indexed by StatusPanel; the first text reads as disconnected until the link reports otherwise.
  std::array<QString, 2> status_{QStringLiteral("Odpojeno"), QString()};
};

}  // namespace orvo
