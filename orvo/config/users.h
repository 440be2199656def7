#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace orvo {

class FbDatabase;
class IniStore;

// The rights of the logged-in user. Rights strings: position n (1-based) holds the letter
// 64 + n when granted and "0" when refused.
struct TUzivPrava {
  int IDUZiv = 0;
  QString Jmeno;
  QString Heslo;          // in clear, as decrypted from the store
  bool HesloPlatne = true;  // false when the stored password did not decrypt
  QString Vstupy;         // 1..10 configure source n, 11..20 route source n-10
  QString VstupyEN;       // derived: position n says whether source n may be routed
  QString Vystupy;        // n: volume of output n
  QString Matice;         // n: source switching of output n
  int Administrace = 0;
  int Hlasitost = 0;
  int Profil = 0;
  int Radio = 0;
  int AktivacePredvoleb = 0;
  int UlozeniPredvoleb = 0;
};

// The longest user name the database's UZIV.Jmeno column holds.
inline constexpr int kDelkaJmena = 60;

// Nobody has any right: the three stored strings are 33 "0", the integers 0.
TUzivPrava zadnaPrava();
// Full rights (NastavVseUzivPrava): empty name and password, every string A..Z, integers 1.
TUzivPrava vsechnaPrava();
// Positions 11..22 of Vstupy followed by 26 "0".
QString odvodVstupyEN(const QString& vstupy);
// The main window's reading: any character other than "0" grants; beyond the end refuses.
bool jePovoleno(const QString& prava, int pozice);
// The editor's reading: checked only when the exact letter 64 + pozice is there.
bool jeZaskrtnuto(const QString& prava, int pozice);
// The editor's writing: the letter when on, "0" when off; positions beyond the end are left alone.
QString nastavPozici(QString prava, int pozice, bool zapnuto);
// Pads with "0" to at least 27 characters, as the editor does before editing.
QString doplnPrava(QString prava);

// Loads the rights of the user of that name into prava (NactiUzivPrava). True when a user
// was found; otherwise prava is left unchanged. An empty name never matches. INI: the name
// is compared exactly and the highest identifier of equal names wins. Database: the row
// whose Jmeno equals the name. Throws DbError.
bool NactiUzivPrava(const IniStore& reg, FbDatabase* db, const QByteArray& passphrase, const QString& jmeno,
                    TUzivPrava& prava);

// The login decision for a user loaded by NactiUzivPrava: the names equal without regard to
// case, the stored password decrypted and equal to the typed one without regard to case.
bool hesloSouhlasi(const TUzivPrava& nalezeny, const QString& jmeno, const QString& heslo);

// One row of the users page.
struct UzivRadek {
  int id = 0;
  QString jmeno;
  QString heslo;  // one "*" per character of the password
  QString administrator;  // "Ano" or empty
};
// Database: every UZIV row ordered by name; INI: identifiers 1..MaxIDUziv, skipping deleted.
QList<UzivRadek> seznamUzivatelu(const IniStore& reg, FbDatabase* db, const QByteArray& passphrase);

// Loads one user by identifier for the editor; false when there is none (or it is deleted).
bool nactiUzivatele(const IniStore& reg, FbDatabase* db, const QByteArray& passphrase, int id, TUzivPrava& u);

enum class EditaceUziv { Novy, Upravit, Kopirovat };

// Saves a user as the editor's "&OK" does and returns its identifier: a new and a copied
// user get a fresh identifier (generator Uziv, or MaxIDUziv + 1), an edited one keeps
// u.IDUZiv. The password goes through Encrypt. Database: delete and insert the row and
// commit (rolled back on failure). Throws DbError or IniError.
int ulozUzivatele(IniStore& reg, FbDatabase* db, const QByteArray& passphrase, EditaceUziv rezim, const TUzivPrava& u);

// Deletes a user: the row (and commit), or the INI name set empty.
void smazUzivatele(IniStore& reg, FbDatabase* db, int id);

}  // namespace orvo
