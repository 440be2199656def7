#pragma once

#include <QDialog>
#include <array>

class QCheckBox;

namespace orvo {

class TData;
struct SdileneNastaveni;

// The group editor (caption "Editace skupin"): one box per output in the group "Skupiny
// výstupů". Opened without blocking (Otevri); "&OK" stores the checked outputs as the group's
// members and closes with Accepted; "&Stormo" closes without saving. A save that fails
// leaves the editor open.
class TSkupinyEdit : public QDialog {
  Q_OBJECT

 public:
  explicit TSkupinyEdit(TData& data, QWidget* parent = nullptr);

  // Output names on the boxes, enabled only for outputs in use.
  void NastavNazvy(const SdileneNastaveni& s);
  // A new group (its number from the store) or the stored members of group `skupina`.
  void Otevri(bool nova, int skupina);

  int skupina() const { return skupina_; }

 private:
  void OKClick();

  TData& data_;
  bool nova_ = true;
  int skupina_ = 0;
  std::array<QCheckBox*, 16> vystupy_{};
};

}  // namespace orvo
