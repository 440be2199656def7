#pragma once

#include <QMainWindow>

class QLabel;
class QTableWidget;

namespace orvo {

class AmplifierState;

// The console window as far as it is built: it shows the amplifier's state (power, central
// volume, outputs, input channels, radio) read-only, with the link's status in the status bar.
class TOrvoForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit TOrvoForm(const AmplifierState& state, QWidget* parent = nullptr);

 public slots:
  void refresh();

 private:
  const AmplifierState& state_;
  QLabel* power_;
  QLabel* central_;
  QLabel* radio_;
  QTableWidget* outputs_;
  QTableWidget* inputs_;
  QLabel* statusConnection_;
  QLabel* statusTraffic_;
  QLabel* statusPower_;
};

}  // namespace orvo
