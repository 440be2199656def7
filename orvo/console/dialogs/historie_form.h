#pragma once

#include <QDialog>

class QComboBox;
class QDateEdit;
class QTableWidget;

namespace orvo {

class TData;

// The dialog "Historie": the latest entries of the history (from the database in database mode,
// else from the console's history file), newest first, with
// filters by user, output and date, and "Exportovat CSV..." of what is shown. Opened from
// "&Nastavení" for users with the right Administrace.
class THistorieForm : public QDialog {
  Q_OBJECT

 public:
  // At most this many entries are listed (the newest); the export takes the same.
  static constexpr int kMaxRadku = 5000;

  explicit THistorieForm(TData& data, QWidget* parent = nullptr);

  // Reads the users and the oldest date again, then the entries that pass the filters (read
  // again on every change of a filter).
  void nacti();
  // Writes what the table shows to a CSV file; false (with a message) when it cannot be written.
  bool exportuj(const QString& soubor);

 private:
  void zobraz();

  TData& data_;
  QComboBox* uzivatel_;
  QComboBox* vystup_;
  QDateEdit* od_;
  QDateEdit* do_;
  QTableWidget* tabulka_;
  bool chybaHlasena_ = false;
};

}  // namespace orvo
