/*
 * Loads, lists, checks and saves users, each call working on table UZIV when db is given and
 * otherwise on INI keys numbered 1 to MaxIDUziv. Both loaders fill the same TUzivPrava, decrypting
 * the password and deriving VstupyEN on the way, so callers need not know which store was used. A
 * login takes two steps: NactiUzivPrava finds the user by name, then hesloSouhlasi compares the
 * typed password. In the INI file an empty name marks an identifier as deleted, and the lookups
 * skip it.
 */
#include "orvo/config/users.h"

#include "orvo/config/codepage_1250.h"
#include "orvo/config/config_internal.h"
#include "orvo/config/fb_database.h"
#include "orvo/config/ini_store.h"
#include "orvo/config/password_cipher.h"

#include <QVariantList>

namespace orvo {

namespace {

// The letter at position n is 64 + n, so this string passes both jePovoleno and jeZaskrtnuto at
// positions 1 to 26.
const QString kAbeceda = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");

// key(3, "Jmeno") gives "Uziv_3_Jmeno".
QString key(int id, const char* field) { return QStringLiteral("Uziv_%1_%2").arg(id).arg(QLatin1String(field)); }
// The central-volume right is stored without the underscore before the field name.
QString keyHlasitost(int id) { return QStringLiteral("Uziv_%1Hlasitost").arg(id); }

// The stored text is Base64, plain ASCII, so Latin-1 carries it unchanged. The caller must look at
// ok, because a failure also comes back as empty text.
QString desifruj(const QString& stored, const QByteArray& passphrase, bool& ok) {
  return fromCp1250(Decrypt(stored.toLatin1(), passphrase, &ok));
}

QString sifruj(const QString& heslo, const QByteArray& passphrase) {
  return QString::fromLatin1(Encrypt(toCp1250(heslo), passphrase));
}

// Does not check that user i exists; callers test the name first. Flags become exactly 0 or 1
// here, while nactiRadek keeps the database's integer.
void nactiIni(const IniStore& reg, const QByteArray& passphrase, int i, TUzivPrava& p) {
  p.IDUZiv = i;
  p.Jmeno = reg.ReadString(key(i, "Jmeno"), QString());
  p.Heslo = desifruj(reg.ReadString(key(i, "Heslo"), QString()), passphrase, p.HesloPlatne);
  p.Vstupy = reg.ReadString(key(i, "Vstupy"), QString());
  p.VstupyEN = odvodVstupyEN(p.Vstupy);
  p.Vystupy = reg.ReadString(key(i, "Vystupy"), QString());
  p.Matice = reg.ReadString(key(i, "Matice"), QString());
  p.Administrace = reg.ReadBool(key(i, "Administrace"), false) ? 1 : 0;
  p.Hlasitost = reg.ReadBool(keyHlasitost(i), false) ? 1 : 0;
  p.Profil = reg.ReadBool(key(i, "Profil"), false) ? 1 : 0;
  p.Radio = reg.ReadBool(key(i, "Radio"), false) ? 1 : 0;
  p.AktivacePredvoleb = reg.ReadBool(key(i, "AktivacePredvoleb"), false) ? 1 : 0;
  p.UlozeniPredvoleb = reg.ReadBool(key(i, "UlozeniPredvoleb"), false) ? 1 : 0;
}

// Reads the row the cursor stands on, so callers check Eof() first.
void nactiRadek(const FbDatabase& db, const QByteArray& passphrase, TUzivPrava& p) {
  p.IDUZiv = static_cast<int>(db.FieldInt(QStringLiteral("ID")));
  p.Jmeno = db.FieldText(QStringLiteral("Jmeno"));
  p.Heslo = desifruj(db.FieldText(QStringLiteral("Heslo")), passphrase, p.HesloPlatne);
  p.Vstupy = db.FieldText(QStringLiteral("VSTUPY"));
  p.VstupyEN = odvodVstupyEN(p.Vstupy);
  p.Vystupy = db.FieldText(QStringLiteral("Vystupy"));
  p.Matice = db.FieldText(QStringLiteral("Matice"));
  p.Administrace = static_cast<int>(db.FieldInt(QStringLiteral("Administrace")));
  p.Hlasitost = static_cast<int>(db.FieldInt(QStringLiteral("Hlasitost")));
  p.Profil = static_cast<int>(db.FieldInt(QStringLiteral("Profil")));
  p.Radio = static_cast<int>(db.FieldInt(QStringLiteral("Radio")));
  p.AktivacePredvoleb = static_cast<int>(db.FieldInt(QStringLiteral("AktivacePredvoleb")));
  p.UlozeniPredvoleb = static_cast<int>(db.FieldInt(QStringLiteral("UlozeniPredvoleb")));
}

int noveId(FbDatabase& db) {
  // RDB$DATABASE is Firebird's one-row system table, so the generator advances once. Generators
  // stand outside transactions: a save that is rolled back leaves a gap in the identifiers.
  db.DBSQL(QStringLiteral("select Gen_ID(Uziv,1) as MaxID from RDB$DATABASE"));
  if (db.Eof()) throw DbError("generator Uziv gave no value");
  return static_cast<int>(db.FieldInt(QStringLiteral("MAXID")));
}

}  // namespace

TUzivPrava zadnaPrava() {
  TUzivPrava p;
  const QString nuly(33, u'0');
  p.Vstupy = nuly;
  p.VstupyEN = odvodVstupyEN(nuly);
  p.Vystupy = nuly;
  p.Matice = nuly;
  return p;
}

TUzivPrava vsechnaPrava() {
  TUzivPrava p;
  // VstupyEN is set directly here; deriving it from the alphabet would grant only positions 1 to
  // 12.
  p.Vstupy = p.VstupyEN = p.Vystupy = p.Matice = kAbeceda;
  p.Administrace = p.Hlasitost = p.Profil = p.Radio = p.AktivacePredvoleb = p.UlozeniPredvoleb = 1;
  return p;
}

// Position n of the result is position n + 10 of Vstupy, so the letters no longer fit their
// places: "M" from position 13 lands on 3, where "C" would belong. Read the result with
// jePovoleno, not jeZaskrtnuto. The added zeros make a short Vstupy read as refused.
QString odvodVstupyEN(const QString& vstupy) { return vstupy.mid(10, 12) + QString(26, u'0'); }

// In "A0C" position 3 is granted, 2 is refused, and 4 lies past the end.
bool jePovoleno(const QString& prava, int pozice) {
  return pozice >= 1 && pozice <= prava.size() && prava[pozice - 1] != u'0';
}

// Stricter than jePovoleno: a "K" at position 1 grants there but is not checked here.
bool jeZaskrtnuto(const QString& prava, int pozice) {
  return pozice >= 1 && pozice <= prava.size() && prava[pozice - 1] == QChar(64 + pozice);
}

// Works on its own copy, so the caller must take the returned string. Position 27 gets "[",
// character 91, which jeZaskrtnuto expects there too.
QString nastavPozici(QString prava, int pozice, bool zapnuto) {
  if (pozice >= 1 && pozice <= prava.size()) prava[pozice - 1] = zapnuto ? QChar(64 + pozice) : QChar(u'0');
  return prava;
}

// Needed before nastavPozici, which cannot lengthen a string. Longer strings are kept whole.
QString doplnPrava(QString prava) {
  if (prava.size() < 27) prava += QString(27 - prava.size(), u'0');
  return prava;
}

bool NactiUzivPrava(const IniStore& reg, FbDatabase* db, const QByteArray& passphrase, const QString& jmeno,
                    TUzivPrava& prava) {
  // Deleted INI users have an empty name, so without this test an empty login name would match one
  // of them.
  if (jmeno.isEmpty()) return false;
  if (db) {
    // No stored name is longer than its column; comparing a longer one would make the server
    // refuse the parameter instead of finding no user.
    if (jmeno.size() > kDelkaJmena) return false;
    db->DBSQL(QStringLiteral("Select * from UZIV where Jmeno = ?"), {jmeno});
    if (db->Eof()) return false;
    // Filled aside and copied at the end, so an error while reading the row leaves prava as it
    // was.
    TUzivPrava p;
    nactiRadek(*db, passphrase, p);
    prava = p;
    return true;
  }
  bool nalezen = false;
  const int maxId = reg.ReadInteger(QStringLiteral("MaxIDUziv"), 0);
  for (int i = 1; i <= maxId; ++i) {
    // No early exit after a match: with the same name at identifiers 2 and 5, user 5 overwrites
    // user 2.
    if (reg.ReadString(key(i, "Jmeno"), QString()) != jmeno) continue;
    TUzivPrava p;
    nactiIni(reg, passphrase, i, p);
    prava = p;
    nalezen = true;
  }
  return nalezen;
}

bool hesloSouhlasi(const TUzivPrava& nalezeny, const QString& jmeno, const QString& heslo) {
  // HesloPlatne must be tested, since a password that failed to decrypt is empty and would equal
  // an empty typed one.
  return !jmeno.isEmpty() && nalezeny.HesloPlatne && nalezeny.Jmeno.compare(jmeno, Qt::CaseInsensitive) == 0 &&
         nalezeny.Heslo.compare(heslo, Qt::CaseInsensitive) == 0;
}

QList<UzivRadek> seznamUzivatelu(const IniStore& reg, FbDatabase* db, const QByteArray& passphrase) {
  QList<UzivRadek> out;
  const auto radek = [](const TUzivPrava& p) {
    return UzivRadek{p.IDUZiv, p.Jmeno, QString(p.Heslo.size(), u'*'),
                     p.Administrace == 1 ? QStringLiteral("Ano") : QString()};
  };
  if (db) {
    db->DBSQL(QStringLiteral("Select * from uziv order by jmeno"));
    while (!db->Eof()) {
      TUzivPrava p;
      nactiRadek(*db, passphrase, p);
      out.append(radek(p));
      db->Next();
    }
    return out;
  }
  const int maxId = reg.ReadInteger(QStringLiteral("MaxIDUziv"), 0);
  for (int i = 1; i <= maxId; ++i) {
    // Deleting clears just the name, so the other keys may still be there. The list follows the
    // identifiers, not the names.
    if (reg.ReadString(key(i, "Jmeno"), QString()).isEmpty()) continue;
    TUzivPrava p;
    nactiIni(reg, passphrase, i, p);
    out.append(radek(p));
  }
  return out;
}

bool nactiUzivatele(const IniStore& reg, FbDatabase* db, const QByteArray& passphrase, int id, TUzivPrava& u) {
  if (id <= 0) return false;
  if (db) {
    db->DBSQL(QStringLiteral("Select * from UZIV where ID = ?"), {id});
    if (db->Eof()) return false;
    nactiRadek(*db, passphrase, u);
    return true;
  }
  // An identifier above MaxIDUziv counts as absent even if keys for it exist, in line with the
  // loops above.
  if (id > reg.ReadInteger(QStringLiteral("MaxIDUziv"), 0)) return false;
  if (reg.ReadString(key(id, "Jmeno"), QString()).isEmpty()) return false;
  nactiIni(reg, passphrase, id, u);
  return true;
}

int ulozUzivatele(IniStore& reg, FbDatabase* db, const QByteArray& passphrase, EditaceUziv rezim, const TUzivPrava& u) {
  // A copy counts as new, so the original's identifier in u is not used for it.
  const bool novy = rezim != EditaceUziv::Upravit;
  const QString heslo = sifruj(u.Heslo, passphrase);
  if (db) {
    int id = u.IDUZiv;
    inWriteGroup(*db, [&] {
      // id is captured by reference, so the new number reaches both statements and the return
      // value.
      if (novy) id = noveId(*db);
      // A fixed identifier makes the delete and insert act as a replace. If the edited row has
      // vanished meanwhile, the insert creates it again.
      db->DBSQL(QStringLiteral("DELETE FROM UZIV WHERE ID = ?"), {id});
      // Without a column list the 13 values must keep the order of UZIV's columns. A flag other
      // than 1 is saved as 0.
      db->DBSQL(QStringLiteral("INSERT INTO UZIV VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                {id, u.Jmeno, heslo, u.Vstupy, u.Vystupy, u.Matice, u.Administrace == 1 ? 1 : 0,
                 u.Hlasitost == 1 ? 1 : 0, u.Profil == 1 ? 1 : 0, u.Radio == 1 ? 1 : 0,
                 u.AktivacePredvoleb == 1 ? 1 : 0, u.UlozeniPredvoleb == 1 ? 1 : 0, QString(26, u'0')});
    });
    return id;
  }
  int id = u.IDUZiv;
  // One user, one write of the file.
  reg.update([&] {
    if (novy) {
      // The counter is raised in the same update() as the user's keys, so both reach the file or
      // neither does. Deleting does not lower it, so identifiers are not reused.
      id = reg.ReadInteger(QStringLiteral("MaxIDUziv"), 0) + 1;
      reg.WriteInteger(QStringLiteral("MaxIDUziv"), id);
    }
    reg.WriteString(key(id, "Jmeno"), u.Jmeno);
    reg.WriteString(key(id, "Heslo"), heslo);
    reg.WriteString(key(id, "Vstupy"), u.Vstupy);
    reg.WriteString(key(id, "Vystupy"), u.Vystupy);
    reg.WriteString(key(id, "Matice"), u.Matice);
    reg.WriteBool(key(id, "Administrace"), u.Administrace == 1);
    reg.WriteBool(keyHlasitost(id), u.Hlasitost == 1);
    reg.WriteBool(key(id, "Profil"), u.Profil == 1);
    reg.WriteBool(key(id, "Radio"), u.Radio == 1);
    reg.WriteBool(key(id, "AktivacePredvoleb"), u.AktivacePredvoleb == 1);
    reg.WriteBool(key(id, "UlozeniPredvoleb"), u.UlozeniPredvoleb == 1);
  });
  return id;
}

void smazUzivatele(IniStore& reg, FbDatabase* db, int id) {
  if (db) {
    inWriteGroup(*db, [&] { db->DBSQL(QStringLiteral("DELETE FROM UZIV WHERE ID = ?"), {id}); });
    return;
  }
  // Only the name is emptied; MaxIDUziv and the user's other keys stay, so the remaining users
  // keep their numbers.
  reg.WriteString(key(id, "Jmeno"), QString());
}

}  // namespace orvo
