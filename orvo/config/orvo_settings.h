#pragma once

#include <QString>

#include <array>

namespace orvo {

class FbDatabase;
class IniStore;

// Settings of this console, always in the INI file.
struct LokalniNastaveni {
  bool DBChb = false;
  QString DBIPE;
  QString DBPortE;
  QString DBCestaE;
  QString DBLoginE;
  QString DBHesloE;
  bool SysTrayChb = false;
  bool MinimizeChb = false;
  QString ProdlevaE = QStringLiteral("800");
  int ActivePageOrvoForm = 0;
  QString LastLogin;
  QString Verze = QStringLiteral("1.2");
  QString Datum = QStringLiteral("14.10.2013");
};

LokalniNastaveni nactiLokalni(const IniStore& reg);
void ulozLokalni(IniStore& reg, const LokalniNastaveni& n);

// The pacing delay in ms that ProdlevaE names: 800 when it is not an integer, limited to
// 0..65535 (the link's range).
int prodlevaMs(const QString& prodlevaE);

// How long in ms a command may wait for a connection to the amplifier before it is dropped
// unsent, from MaxCekaniE (default 3000; 0 keeps commands however long they wait). A command
// that reaches the amplifier seconds after the operator gave it changes the room when nobody
// expects it; within 3 s a working amplifier on the local network has long been reached (the
// pacing delay is 0.8 s), so a longer wait means it is not there.
int maxCekaniMs(const QString& maxCekaniE);

// How often in ms the console reads the shown page's state again, from ObnovaStavuE in seconds
// (default 10; 0 turns it off). Other consoles and scripts change the amplifier too; one
// request round every 10 s keeps the window close to it at a cost of a few frames.
int obnovaStavuMs(const QString& obnovaStavuE);

// Settings shared by all consoles: in the INI file, or in table Nst in database mode.
struct SdileneNastaveni {
  QString IPZesE;
  QString PortZesE;
  QString HesloZesE;
  int VstupyRG = 0;
  bool LoginChb = false;
  std::array<bool, 10> VstupEn{};
  std::array<QString, 10> VstupNzv;
  std::array<bool, 16> VystupEn{};
  std::array<QString, 16> VystupNzv;
  std::array<QString, 9> RadioJmeno;
};

// Defaults of the INI store: nothing in use, names "Vstup n", "Výstup n", radio captions n.
SdileneNastaveni vychoziSdilene();

// Reads every shared key: from the INI file when db is null, else from Nst, where a missing
// row leaves the value of `dosavadni` (by default the neutral value: empty, false, 0) and
// nothing falls back to the INI file. Database errors throw DbError.
SdileneNastaveni nactiSdilene(const IniStore& reg, FbDatabase* db, const SdileneNastaveni& dosavadni = {});

// Writes every shared key. Database: deletes the rows of the shared keys and inserts one row
// per key in one transaction, committed at the end (rolled back on failure). Throws DbError
// or IniError.
void ulozSdilene(IniStore& reg, FbDatabase* db, const SdileneNastaveni& n);

// Amplifier address and port (NactiAdresuZesilovace) and the login option
// (NactiLoginPoSpusteni), each from the store in use. Throw DbError.
void nactiAdresuZesilovace(const IniStore& reg, FbDatabase* db, QString& ip, QString& port);
bool nactiLoginPoSpusteni(const IniStore& reg, FbDatabase* db);

}  // namespace orvo
