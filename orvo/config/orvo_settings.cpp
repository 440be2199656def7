/*
 * Moves the settings structs between memory and their store, and turns the texts of the timing
 * fields into milliseconds. The local settings go to the INI file alone; for the shared ones the
 * db pointer picks the store on each call, null meaning the INI file, so a load sees what a save
 * wrote only when both get the same choice. The stores lay the data out differently: the INI file
 * has one key for the flag and another for the name of an input or output, while table Nst has one
 * row holding both. Nothing is cached here between calls.
 */
#include "orvo/config/orvo_settings.h"

#include "orvo/config/config_internal.h"
#include "orvo/config/fb_database.h"
#include "orvo/config/ini_store.h"

#include <QHash>
#include <QVariantList>

namespace orvo {

namespace {

// Numbers in keys count from 1: vstupEnKey(3) gives "Vstup3En". In database mode the En name
// labels the single row that holds flag and caption together, so the Nzv keys are used with the
// INI file alone.
QString vstupEnKey(int n) { return QStringLiteral("Vstup%1En").arg(n); }
QString vstupNzvKey(int n) { return QStringLiteral("Vstup%1Nzv").arg(n); }
QString vystupEnKey(int n) { return QStringLiteral("Vystup%1En").arg(n); }
QString vystupNzvKey(int n) { return QStringLiteral("Vystup%1Nzv").arg(n); }
QString radioKey(int n) { return QStringLiteral("RadioJmeno%1").arg(n); }

// The two value columns of an Nst row, HODNTXT and HODNINT. A setting that needs just one of them
// is saved with the other empty or 0.
struct NstRow {
  QString text;
  qint64 value = 0;
};

}  // namespace

// The fallback for each key is the member's initializer in the struct, taken from the untouched
// def, so a default is changed there and not here.
LokalniNastaveni nactiLokalni(const IniStore& reg) {
  const LokalniNastaveni def;
  LokalniNastaveni n;
  n.DBChb = reg.ReadBool(QStringLiteral("DBChb"), def.DBChb);
  n.DBIPE = reg.ReadString(QStringLiteral("DBIPE"), def.DBIPE);
  n.DBPortE = reg.ReadString(QStringLiteral("DBPortE"), def.DBPortE);
  n.DBCestaE = reg.ReadString(QStringLiteral("DBCestaE"), def.DBCestaE);
  n.DBLoginE = reg.ReadString(QStringLiteral("DBLoginE"), def.DBLoginE);
  n.DBHesloE = reg.ReadString(QStringLiteral("DBHesloE"), def.DBHesloE);
  n.SysTrayChb = reg.ReadBool(QStringLiteral("SysTrayChb"), def.SysTrayChb);
  n.MinimizeChb = reg.ReadBool(QStringLiteral("MinimizeChb"), def.MinimizeChb);
  n.ProdlevaE = reg.ReadString(QStringLiteral("ProdlevaE"), def.ProdlevaE);
  n.ActivePageOrvoForm = reg.ReadInteger(QStringLiteral("ActivePageOrvoForm"), def.ActivePageOrvoForm);
  n.LastLogin = reg.ReadString(QStringLiteral("LastLogin"), def.LastLogin);
  n.Verze = reg.ReadString(QStringLiteral("Verze"), def.Verze);
  n.Datum = reg.ReadString(QStringLiteral("Datum"), def.Datum);
  return n;
}

// Verze and Datum are not among the keys written, so a save leaves their lines in the file as they
// were.
void ulozLokalni(IniStore& reg, const LokalniNastaveni& n) {
  // One save, one write of the file: another console never reads it half-saved.
  reg.update([&] {
    reg.WriteBool(QStringLiteral("DBChb"), n.DBChb);
    reg.WriteString(QStringLiteral("DBIPE"), n.DBIPE);
    reg.WriteString(QStringLiteral("DBPortE"), n.DBPortE);
    reg.WriteString(QStringLiteral("DBCestaE"), n.DBCestaE);
    reg.WriteString(QStringLiteral("DBLoginE"), n.DBLoginE);
    reg.WriteString(QStringLiteral("DBHesloE"), n.DBHesloE);
    reg.WriteBool(QStringLiteral("SysTrayChb"), n.SysTrayChb);
    reg.WriteBool(QStringLiteral("MinimizeChb"), n.MinimizeChb);
    reg.WriteString(QStringLiteral("ProdlevaE"), n.ProdlevaE);
    reg.WriteInteger(QStringLiteral("ActivePageOrvoForm"), n.ActivePageOrvoForm);
    reg.WriteString(QStringLiteral("LastLogin"), n.LastLogin);
  });
}

// A number out of range is clamped, not replaced by the default: "-5" gives 0 and "70000" gives
// 65535. The upper bound matters because the console casts the result to a 16-bit unsigned delay.
int prodlevaMs(const QString& prodlevaE) {
  int v = 0;
  if (!IniStore::parseInteger(prodlevaE, v)) return 800;
  return qBound(0, v, 65535);
}

// A negative number takes the default and is not clamped to 0, since 0 has a meaning of its own.
// The result is therefore never negative, which the console's cast to unsigned relies on.
int maxCekaniMs(const QString& maxCekaniE) {
  int v = 0;
  if (!IniStore::parseInteger(maxCekaniE, v) || v < 0) return 3000;
  return v;
}

// The cap is applied in seconds, before multiplying, so the product stays within int: "7200"
// becomes 3600 s, that is 3600000 ms. "0" passes through as 0.
int obnovaStavuMs(const QString& obnovaStavuE) {
  int v = 0;
  if (!IniStore::parseInteger(obnovaStavuE, v) || v < 0) return 10000;
  return qMin(v, 3600) * 1000;
}

// Numbers shown to the operator count from 1 and the arrays from 0, hence i - 1 here and in the
// loops below.
SdileneNastaveni vychoziSdilene() {
  SdileneNastaveni n;
  for (int i = 1; i <= 10; ++i) n.VstupNzv[i - 1] = QStringLiteral("Vstup %1").arg(i);
  for (int i = 1; i <= 16; ++i) n.VystupNzv[i - 1] = QStringLiteral("Výstup %1").arg(i);
  for (int i = 1; i <= 9; ++i) n.RadioJmeno[i - 1] = QString::number(i);
  return n;
}

SdileneNastaveni nactiSdilene(const IniStore& reg, FbDatabase* db, const SdileneNastaveni& dosavadni) {
  // With the INI file dosavadni plays no part: a missing key reads as the default from
  // vychoziSdilene().
  if (!db) {
    const SdileneNastaveni def = vychoziSdilene();
    SdileneNastaveni n;
    n.IPZesE = reg.ReadString(QStringLiteral("IPZesE"), def.IPZesE);
    n.PortZesE = reg.ReadString(QStringLiteral("PortZesE"), def.PortZesE);
    n.HesloZesE = reg.ReadString(QStringLiteral("HesloZesE"), def.HesloZesE);
    n.VstupyRG = reg.ReadInteger(QStringLiteral("VstupyRG"), def.VstupyRG);
    n.LoginChb = reg.ReadBool(QStringLiteral("LoginChb"), def.LoginChb);
    for (int i = 1; i <= 10; ++i) {
      n.VstupEn[i - 1] = reg.ReadBool(vstupEnKey(i), false);
      n.VstupNzv[i - 1] = reg.ReadString(vstupNzvKey(i), def.VstupNzv[i - 1]);
    }
    for (int i = 1; i <= 16; ++i) {
      n.VystupEn[i - 1] = reg.ReadBool(vystupEnKey(i), false);
      n.VystupNzv[i - 1] = reg.ReadString(vystupNzvKey(i), def.VystupNzv[i - 1]);
    }
    for (int i = 1; i <= 9; ++i) n.RadioJmeno[i - 1] = reg.ReadString(radioKey(i), def.RadioJmeno[i - 1]);
    return n;
  }

  // The whole table is fetched before any setting is filled in. The hash matches names by exact
  // case, and of two rows with the same name the one fetched last counts.
  QHash<QString, NstRow> rows;
  db->DBSQL(QStringLiteral("Select * FROM nst"));
  while (!db->Eof()) {
    rows.insert(db->FieldText(QStringLiteral("Nazev")),
                NstRow{db->FieldText(QStringLiteral("HODNTXT")), db->FieldInt(QStringLiteral("HODNINT"))});
    db->Next();
  }
  SdileneNastaveni n = dosavadni;
  // A row that exists counts even when its text is empty, so it can blank out a value taken from
  // dosavadni.
  if (rows.contains(QStringLiteral("IPZesE"))) n.IPZesE = rows[QStringLiteral("IPZesE")].text;
  if (rows.contains(QStringLiteral("PortZesE"))) n.PortZesE = rows[QStringLiteral("PortZesE")].text;
  if (rows.contains(QStringLiteral("HesloZesE"))) n.HesloZesE = rows[QStringLiteral("HesloZesE")].text;
  if (rows.contains(QStringLiteral("VstupyRG"))) n.VstupyRG = static_cast<int>(rows[QStringLiteral("VstupyRG")].value);
  // Only 1 switches the login on, as in nactiLoginPoSpusteni, whereas the En flags below take any
  // non-zero number.
  if (rows.contains(QStringLiteral("LoginChb"))) n.LoginChb = rows[QStringLiteral("LoginChb")].value == 1;
  for (int i = 1; i <= 10; ++i) {
    // One row gives both halves: HODNINT 0 with the text "CD" switches the input off and still
    // names it "CD".
    if (const auto it = rows.constFind(vstupEnKey(i)); it != rows.constEnd()) {
      n.VstupEn[i - 1] = it->value != 0;
      n.VstupNzv[i - 1] = it->text;
    }
  }
  for (int i = 1; i <= 16; ++i) {
    if (const auto it = rows.constFind(vystupEnKey(i)); it != rows.constEnd()) {
      n.VystupEn[i - 1] = it->value != 0;
      n.VystupNzv[i - 1] = it->text;
    }
  }
  for (int i = 1; i <= 9; ++i) {
    if (const auto it = rows.constFind(radioKey(i)); it != rows.constEnd()) n.RadioJmeno[i - 1] = it->text;
  }
  return n;
}

void ulozSdilene(IniStore& reg, FbDatabase* db, const SdileneNastaveni& n) {
  if (!db) {
    // One save, one write of the file: another console never reads it half-saved.
    reg.update([&] {
      reg.WriteString(QStringLiteral("IPZesE"), n.IPZesE);
      reg.WriteString(QStringLiteral("PortZesE"), n.PortZesE);
      reg.WriteString(QStringLiteral("HesloZesE"), n.HesloZesE);
      reg.WriteInteger(QStringLiteral("VstupyRG"), n.VstupyRG);
      reg.WriteBool(QStringLiteral("LoginChb"), n.LoginChb);
      for (int i = 1; i <= 10; ++i) {
        reg.WriteBool(vstupEnKey(i), n.VstupEn[i - 1]);
        reg.WriteString(vstupNzvKey(i), n.VstupNzv[i - 1]);
      }
      for (int i = 1; i <= 16; ++i) {
        reg.WriteBool(vystupEnKey(i), n.VystupEn[i - 1]);
        reg.WriteString(vystupNzvKey(i), n.VystupNzv[i - 1]);
      }
      for (int i = 1; i <= 9; ++i) reg.WriteString(radioKey(i), n.RadioJmeno[i - 1]);
    });
    return;
  }

  // 10 inputs, 16 outputs, 9 radio names and 5 single settings make 40 rows. The DELETE and the
  // INSERTs both run from this list, so a setting added here is covered by both, but nactiSdilene
  // must then read the same name.
  QList<std::pair<QString, NstRow>> rows;
  for (int i = 1; i <= 10; ++i) rows.append({vstupEnKey(i), {n.VstupNzv[i - 1], n.VstupEn[i - 1] ? 1 : 0}});
  for (int i = 1; i <= 16; ++i) rows.append({vystupEnKey(i), {n.VystupNzv[i - 1], n.VystupEn[i - 1] ? 1 : 0}});
  for (int i = 1; i <= 9; ++i) rows.append({radioKey(i), {n.RadioJmeno[i - 1], 0}});
  rows.append({QStringLiteral("IPZesE"), {n.IPZesE, 0}});
  rows.append({QStringLiteral("PortZesE"), {n.PortZesE, 0}});
  rows.append({QStringLiteral("VstupyRG"), {QString(), n.VstupyRG}});
  rows.append({QStringLiteral("HesloZesE"), {n.HesloZesE, 0}});
  rows.append({QStringLiteral("LoginChb"), {QString(), n.LoginChb ? 1 : 0}});

  inWriteGroup(*db, [&] {
    QStringList marks;
    QVariantList keys;
    // One placeholder per key binds the names as parameters. Deleting by name leaves any other
    // rows of Nst alone.
    for (const auto& r : rows) {
      marks << QStringLiteral("?");
      keys << r.first;
    }
    db->DBSQL(QStringLiteral("DELETE FROM Nst WHERE Nazev IN (%1)").arg(marks.join(u',')), keys);
    for (const auto& r : rows) {
      // No column list is given, so the values must follow the table's column order: identifier,
      // name, text, number. GEN_ID draws a new identifier for each row, so a setting's identifier
      // changes with every save.
      db->DBSQL(QStringLiteral("INSERT INTO Nst VALUES (GEN_ID(Nst, 1), ?, ?, ?)"),
                {r.first, r.second.text, r.second.value});
    }
  });
}

// With the INI file a missing key sets the output to empty; with the database a missing row leaves
// ip or port as the caller passed it.
void nactiAdresuZesilovace(const IniStore& reg, FbDatabase* db, QString& ip, QString& port) {
  if (!db) {
    ip = reg.ReadString(QStringLiteral("IPZesE"), QString());
    port = reg.ReadString(QStringLiteral("PortZesE"), QString());
    return;
  }
  db->DBSQL(QStringLiteral("Select * FROM nst where nazev like 'IPZesE' or nazev like 'PortZesE' "));
  while (!db->Eof()) {
    const QString name = db->FieldText(QStringLiteral("Nazev"));
    // The query sets no order, so the name of the row decides which output gets its text.
    if (name == QLatin1String("IPZesE")) ip = db->FieldText(QStringLiteral("HODNTXT"));
    if (name == QLatin1String("PortZesE")) port = db->FieldText(QStringLiteral("HODNTXT"));
    db->Next();
  }
}

bool nactiLoginPoSpusteni(const IniStore& reg, FbDatabase* db) {
  if (!db) return reg.ReadBool(QStringLiteral("LoginChb"), false);
  // Stays false when the table has no such row; with several rows the last one fetched decides.
  bool on = false;
  db->DBSQL(QStringLiteral("Select * FROM nst where nazev like 'LoginChb'  "));
  while (!db->Eof()) {
    on = db->FieldInt(QStringLiteral("HODNINT")) == 1;
    db->Next();
  }
  return on;
}

}  // namespace orvo
