#pragma once

#include <QDialog>
#include <array>

#include "orvo/config/users.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace orvo {

class TData;
struct SdileneNastaveni;

// The user editor (caption "Editace uživatelů"): name, password, the four groups of rights
// boxes and the six rights. Opened without blocking (Otevri); "&OK" saves the user in the
// store in use and closes with Accepted, "&Stormo" closes without saving. A save that fails
// leaves the editor open.
class TNstEditUziv : public QDialog {
  Q_OBJECT

 public:
  explicit TNstEditUziv(TData& data, QWidget* parent = nullptr);

  // Names of the sources and outputs on their boxes, enabled only for those in use.
  void NastavNazvy(const SdileneNastaveni& s);
  // Loads the user (edit, copy: id) or starts empty (new) and shows the editor.
  void Otevri(EditaceUziv rezim, int id);

  EditaceUziv rezim() const { return rezim_; }
  // The identifier the last save gave (0 before any save).
  int ulozeneId() const { return ulozeneId_; }

 private:
  void zobraz();
  void OKClick();
  void vybratVse(bool zapnout);

  TData& data_;
  EditaceUziv rezim_ = EditaceUziv::Novy;
  int ulozeneId_ = 0;
  TUzivPrava u_;

  QLineEdit* jmeno_;
  QLineEdit* heslo_;
  std::array<QCheckBox*, 10> konfigurace_{};  // tags 1..10 of Vstupy
  std::array<QCheckBox*, 10> povolene_{};     // tags 11..20 of Vstupy
  std::array<QCheckBox*, 16> matice_{};       // tags 1..16 of Matice
  std::array<QCheckBox*, 16> hlasitost_{};    // tags 1..16 of Vystupy
  std::array<QCheckBox*, 6> prava_{};         // Administrace .. UlozeniPredvoleb
  bool nastavuji_ = false;
};

}  // namespace orvo
