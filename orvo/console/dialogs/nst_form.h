#pragma once

#include <QDialog>
#include <QPointer>
#include <array>

#include "orvo/console/dialogs/nst_edit_uziv.h"
#include "orvo/console/dialogs/nst_model.h"
#include "orvo/console/dialogs/nst_reply_router.h"
#include "orvo/console/dialogs/skupiny_edit.h"
#include "orvo/config/users.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableWidget;
class QWidget;

namespace orvo {

class TData;

// The settings dialog (caption "Nastavení") with its eight pages. The main window creates it
// once and shows it modally from "&Možnosti..."; each showing runs the opening (local and
// shared keys, users and groups, the two requests to the amplifier), so the radio and
// scheduler pages keep what they showed last until a reply replaces it. While it is shown it
// registers with the router so that scheduler and radio-memory replies reach it. "&OK" saves
// by the dialog's rules and closes with Accepted; "&Stormo" closes with Rejected. The user
// and group editors are created with each showing and released when it closes; they open
// without blocking, so tests can drive them.
class TNstForm : public QDialog, public NstZobrazeni {
  Q_OBJECT

 public:
  explicit TNstForm(TData& data, QWidget* parent = nullptr);
  ~TNstForm() override;

  // Where the link's replies come through (may be null: no replies reach the dialog).
  void setRouter(NstReplyRouter* router) { router_ = router; }

  NstModel& model() { return model_; }
  // The editors of the current showing (null while the dialog is closed).
  TNstEditUziv* editorUzivatelu() const { return editUziv_; }
  TSkupinyEdit* editorSkupin() const { return editSkupiny_; }

  void ZobrazNastaveniPlanovace(bool running, const std::vector<SchedulerDay>& days) override;
  void ZobrazUlozenePredvolbyRadia(const std::vector<RadioMemory>& memories) override;

 public slots:
  void done(int r) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* stranaPripojeni();
  QWidget* stranaOvladani();
  // A page of rows "label, enable box "Povolen", name edit", named klic + n + "En" / "Nzv".
  QWidget* stranaPovolenNazev(const QString& jmeno, const QString& klic, const QStringList& popisy,
                              QLabel** l, QCheckBox** en, QLineEdit** nzv);
  QWidget* stranaVstupy();
  QWidget* stranaVystupy();
  QWidget* stranaSkupiny();
  QWidget* stranaUzivatele();
  QWidget* stranaRadio();
  QWidget* stranaPlanovac();

  void otevri();
  void doControlu();
  void zControlu();
  void povol();
  void KlikDBChb();
  void OKClick();
  void predEditaci();
  void nactiUzivatele();
  void nactiSkupiny();
  // The grids reloaded; a store that cannot be read is reported.
  void nactiUzivateleSHlasenim();
  void nactiSkupinySHlasenim();
  int vybraneId(QTableWidget* grid) const;
  void uzivatel(EditaceUziv rezim);
  void smazUzivatele();
  void skupina(bool nova);
  void smazSkupinu();
  void ulozPameti();
  void ulozPlanovac();

  TData& data_;
  NstModel model_;
  NstReplyRouter* router_ = nullptr;
  QPointer<TNstEditUziv> editUziv_;
  QPointer<TSkupinyEdit> editSkupiny_;
  QList<QWidget*> poradi_;  // keyboard order of the pages' controls

  QTabWidget* strany_;
  // Připojení
  QCheckBox* DBChb;
  QLineEdit* DBIPE;
  QLineEdit* DBPortE;
  QLineEdit* DBLoginE;
  QLineEdit* DBHesloE;
  QLineEdit* DBCestaE;
  QLineEdit* IPZesE;
  QLineEdit* PortZesE;
  QRadioButton* vstupy8_;
  QRadioButton* vstupy16_;
  QLineEdit* HesloZesE;
  // Ovládání
  QLineEdit* ProdlevaE;
  QCheckBox* SysTrayChb;
  QCheckBox* MinimizeChb;
  QCheckBox* LoginChb;
  // Vstupy, Výstupy
  std::array<QCheckBox*, 10> vstupEn_{};
  std::array<QLineEdit*, 10> vstupNzv_{};
  std::array<QLabel*, 16> vystupL_{};
  std::array<QCheckBox*, 16> vystupEn_{};
  std::array<QLineEdit*, 16> vystupNzv_{};
  // Skupiny, Uživatelé
  QTableWidget* skupinyGrid_;
  QTableWidget* uzivateleGrid_;
  QMenu* uzivateleMenu_;
  int uzivateleIndex_ = -1;
  // Rádio
  std::array<QLineEdit*, 9> frekvence_{};
  std::array<QCheckBox*, 9> stereo_{};
  std::array<QLineEdit*, 9> radioJmeno_{};
  // Plánovač
  QTableWidget* planovacGrid_;
  QCheckBox* planovacChb_;
};

}  // namespace orvo
