#pragma once

#include <QString>
#include <array>
#include <functional>

#include "orvo/console/dialogs/nst_encoding.h"
#include "orvo/config/orvo_settings.h"

namespace orvo {

class TData;

// Which controls of the settings dialog are enabled (PovolZakazPrvky).
struct PovoleniPrvku {
  bool databaze = false;               // DBIPE, DBPortE, DBLoginE, DBHesloE, DBCestaE
  std::array<bool, 16> vystupRadek{};  // label and enable box of each output row
  std::array<bool, 10> vstupNazev{};   // name edit of each source
  std::array<bool, 16> vystupNazev{};  // name edit of each output
};

// The enabling rules: the database fields follow DBChb; the rows of outputs 9..16 follow
// "16 vstupů" (vstupyRG = 1); every name edit follows its own enable box, which decides for
// outputs 9..16 as well, since it is applied last.
PovoleniPrvku povolZakazPrvky(bool dbChb, int vstupyRG, const std::array<bool, 10>& vstupEn,
                              const std::array<bool, 16>& vystupEn);

// The database fields are complete enough to try a connection: address longer than 6
// characters, port an integer, path longer than 9, login and password longer than 2.
bool udajeDBUplne(const LokalniNastaveni& n);

// Where "&OK" wrote the shared settings.
enum class UlozenoDo { Databaze, Ini, Nikam };

// The settings dialog without its widgets: what opening reads, what the database switch and
// "&OK" do and write where, and the radio memory and scheduler commands. The window copies
// its controls into lokalni and sdilene before calling OK() and shows them after Otevri().
// Store reads and writes raise DbError or IniError; the window discards them, which abandons
// the operation.
class NstModel {
 public:
  using Hlaseni = std::function<void(const QString& titulek, const QString& text)>;

  // chyba and varovani show an error and a warning (the window passes the prompter).
  NstModel(TData& data, Hlaseni chyba, Hlaseni varovani);

  // Opening: local keys (DBChb sets UseDB), shared keys from the store in use, the two
  // requests to the amplifier; ZmenaPovolenychPrvku := false, DbConnect := UseDB.
  void Otevri();
  // Shared keys from the store in use into sdilene and ulozene.
  void NactiSdilene();

  // Clicking DBChb: UseDB := checked; connects when checked and the fields are complete,
  // closes an open connection when unchecked, warns when checked.
  void KlikDBChb(bool checked);

  // Enabling rules on the current values; marks enable flags as changed.
  PovoleniPrvku PovolZakazPrvky();

  // "&OK": database checks, local keys, shared keys where the rules say. The caller closes
  // the dialog when this returns (an error raised here leaves it open).
  UlozenoDo OK();

  // Shared keys written where "&OK" would write them, then read back (the answer Yes to
  // "Přejete si uložit změněná nastavení ?").
  UlozenoDo UlozSdileneAZnovuNacti();

  // Requests to the amplifier.
  void NactiPameti();
  void NactiPlanovac();
  // Store commands; false (nothing sent) with the unreadable cell in *chyba.
  bool UlozPameti(const RadioPametiText& p, NectenaBunka* chyba);
  bool UlozPlanovac(const PlanovacText& p, NectenaBunka* chyba);

  TData& data() { return data_; }

  LokalniNastaveni lokalni;  // "Připojení" (database) and "Ovládání" as shown
  SdileneNastaveni sdilene;  // shared keys as shown
  SdileneNastaveni ulozene;  // shared keys as last read from the store: the editors' names
  bool ZmenaPovolenychPrvku = false;
  bool DbConnect = false;

 private:
  UlozenoDo ulozSdilene();

  TData& data_;
  Hlaseni chyba_;
  Hlaseni varovani_;
};

}  // namespace orvo
