#include "orvo/console/dialogs/nst_model.h"

#include "orvo/config/data_module.h"
#include "orvo/link/command_set.h"
#include "orvo/link/device_link.h"

namespace orvo {

PovoleniPrvku povolZakazPrvky(bool dbChb, int vstupyRG, const std::array<bool, 10>& vstupEn,
                              const std::array<bool, 16>& vystupEn) {
  PovoleniPrvku p;
  p.databaze = dbChb;
  for (int n = 1; n <= 16; ++n) p.vystupRadek[n - 1] = n <= 8 || vstupyRG == 1;
  p.vstupNazev = vstupEn;
  p.vystupNazev = vystupEn;
  return p;
}

bool udajeDBUplne(const LokalniNastaveni& n) {
  bool portOk = false;
  n.DBPortE.trimmed().toInt(&portOk);
  return n.DBIPE.size() > 6 && portOk && n.DBCestaE.size() > 9 && n.DBLoginE.size() > 2 &&
         n.DBHesloE.size() > 2;
}

NstModel::NstModel(TData& data, Hlaseni chyba, Hlaseni varovani)
    : data_(data), chyba_(std::move(chyba)), varovani_(std::move(varovani)) {}

void NstModel::Otevri() {
  // 1. Local keys; the database switch is taken without its click handler.
  lokalni = data_.NactiLokalni();
  data_.UseDB = lokalni.DBChb;
  // 4. (before the reads, which may fail: the dialog must still know how it was opened)
  DbConnect = data_.UseDB;
  // 3. The requests go out first: a database that cannot be read must not keep the radio
  //    and scheduler pages from being refreshed.
  NactiPameti();
  NactiPlanovac();
  // 2. Shared keys.
  NactiSdilene();
  ZmenaPovolenychPrvku = false;
}

void NstModel::NactiSdilene() {
  ulozene = data_.NactiSdilene();
  sdilene = ulozene;
}

void NstModel::KlikDBChb(bool checked) {
  lokalni.DBChb = checked;
  data_.UseDB = checked;
  if (checked && udajeDBUplne(lokalni)) {
    data_.DBInit(lokalni);
  } else if (!checked && data_.Db().isConnected()) {
    data_.DBClose();
  }
  if (checked) {
    varovani_(QStringLiteral("Nastavení"),
              QStringLiteral("Při nastavení použití databáze je nutné restartovat program.\n"
                             "Nyní se uloží pouze použití a přístup k databázi.\n"
                             "Případné další nastavení je nutné provést po restartu programu."));
  }
}

PovoleniPrvku NstModel::PovolZakazPrvky() {
  ZmenaPovolenychPrvku = true;
  return povolZakazPrvky(lokalni.DBChb, sdilene.VstupyRG, sdilene.VstupEn, sdilene.VystupEn);
}

UlozenoDo NstModel::OK() {
  // 1. Database use needs a connection; without one it is switched off (and so is the box,
  //    so that the local keys say what the message announced).
  if (data_.UseDB) {
    const QString titulek = QStringLiteral("Nastavení databáze");
    if (udajeDBUplne(lokalni)) {
      if (!data_.Db().isConnected() && !data_.DBInit(lokalni)) {
        data_.VypniDB();
        lokalni.DBChb = false;
        chyba_(titulek, QStringLiteral("Nepodařilo se připojit k databázi, ruším užívání databáze."));
      }
    } else {
      data_.VypniDB();
      lokalni.DBChb = false;
      chyba_(titulek,
             QStringLiteral("Nejsou zadány údaje pro připojení k databázi, ruším užívání databáze."));
    }
  }
  // 2. Local keys (the rest of the local keys are written back as they stand in the file).
  LokalniNastaveni n = data_.NactiLokalni();
  n.DBChb = lokalni.DBChb;
  n.DBIPE = lokalni.DBIPE;
  n.DBPortE = lokalni.DBPortE;
  n.DBCestaE = lokalni.DBCestaE;
  n.DBLoginE = lokalni.DBLoginE;
  n.DBHesloE = lokalni.DBHesloE;
  n.SysTrayChb = lokalni.SysTrayChb;
  n.MinimizeChb = lokalni.MinimizeChb;
  n.ProdlevaE = lokalni.ProdlevaE;
  data_.UlozLokalni(n);
  // 3., 4. Shared keys.
  const UlozenoDo kam = ulozSdilene();
  data_.ZapisHistorie(QStringLiteral("uložení nastavení"), QString(),
                      kam == UlozenoDo::Databaze ? QStringLiteral("databáze")
                      : kam == UlozenoDo::Ini    ? QStringLiteral("soubor INI")
                                                 : QStringLiteral("jen místní nastavení"));
  return kam;
}

UlozenoDo NstModel::ulozSdilene() {
  UlozenoDo kam = UlozenoDo::Nikam;
  if (data_.UseDB && data_.Db().isConnected() && DbConnect) {
    kam = UlozenoDo::Databaze;
  } else if (!data_.UseDB) {
    kam = UlozenoDo::Ini;
  }
  // Database use switched on while the dialog is open: the shared keys are written nowhere,
  // as the warning of the switch said.
  if (kam == UlozenoDo::Nikam) return kam;
  data_.UlozSdilene(sdilene);
  ZmenaPovolenychPrvku = false;
  ulozene = sdilene;
  // The console talks to the amplifier at the address just stored.
  data_.NactiAdresuZesilovace();
  return kam;
}

UlozenoDo NstModel::UlozSdileneAZnovuNacti() {
  const UlozenoDo kam = ulozSdilene();
  NactiSdilene();
  return kam;
}

void NstModel::NactiPameti() {
  data_.Link().sendCommand(InstGetRadioMemories, RequestData(InstGetRadioMemories));
}

void NstModel::NactiPlanovac() { data_.Link().sendCommand(InstGetScheduler, RequestData(InstGetScheduler)); }

bool NstModel::UlozPameti(const RadioPametiText& p, NectenaBunka* chyba) {
  ByteString data;
  if (!pametiData(p, data, chyba)) return false;
  data_.Link().sendCommand(InstStoreRadioMemories, data);
  return true;
}

bool NstModel::UlozPlanovac(const PlanovacText& p, NectenaBunka* chyba) {
  ByteString data;
  if (!planovacData(p, data, chyba)) return false;
  data_.Link().sendCommand(InstStoreScheduler, data);
  return true;
}

}  // namespace orvo
