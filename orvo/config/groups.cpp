/*
 * Keeps numbered groups of outputs in one of two stores: rows of table Skupiny when a database is
 * passed, otherwise numbered keys in the INI file. In the INI form a group has a count key and
 * member keys numbered from 1, and groups are found by trying each number up to MaxIDSkupiny. A
 * new group takes its number from novaSkupina and is then saved by ulozSkupinu with nova set,
 * which is what raises that maximum.
 */
#include "orvo/config/groups.h"

#include "orvo/config/config_internal.h"
#include "orvo/config/fb_database.h"
#include "orvo/config/ini_store.h"

#include <algorithm>

namespace orvo {

namespace {

// For group 3 the count is under Skup_3_SkupinaPocet and the second member under Skup_3_IDVstupu2.
QString pocetKey(int g) { return QStringLiteral("Skup_%1_SkupinaPocet").arg(g); }
QString clenKey(int g, int k) { return QStringLiteral("Skup_%1_IDVstupu%2").arg(g).arg(k); }

bool platnyVystup(int o) { return o >= 1 && o <= 16; }

}  // namespace

QList<SkupinaRadek> seznamSkupin(const IniStore& reg, FbDatabase* db) {
  QList<SkupinaRadek> out;
  if (db) {
    db->DBSQL(QStringLiteral("Select * from skupiny order by idskupiny, IDVstupu"));
    while (!db->Eof()) {
      const int g = static_cast<int>(db->FieldInt(QStringLiteral("IDSkupiny")));
      const int o = static_cast<int>(db->FieldInt(QStringLiteral("IDVstupu")));
      // The rows come sorted by group, so a change of number starts a new entry: rows (1,2),
      // (1,5), (3,4) give group 1 with "2  5" and group 3 with "4".
      if (out.isEmpty() || out.back().id != g) out.append(SkupinaRadek{g, {}, {}});
      SkupinaRadek& r = out.back();
      if (!r.vystupy.isEmpty()) r.text += QStringLiteral("  ");
      r.vystupy.append(o);
      r.text += QString::number(o);
      db->Next();
    }
    return out;
  }
  const int maxId = reg.ReadInteger(QStringLiteral("MaxIDSkupiny"), 0);
  for (int g = 1; g <= maxId; ++g) {
    // The default -1 makes a group without a count key look deleted, while a stored 0 goes on as
    // an empty group.
    const int pocet = reg.ReadInteger(pocetKey(g), -1);
    if (pocet == -1) continue;
    SkupinaRadek r{g, {}, {}};
    for (int k = 1; k <= pocet; ++k) {
      const int o = reg.ReadInteger(clenKey(g, k), 0);
      r.vystupy.append(o);
      r.text += QString::number(o) + QStringLiteral("  ");
    }
    out.append(r);
  }
  return out;
}

QList<int> clenoveSkupiny(const IniStore& reg, FbDatabase* db, int skupina) {
  QList<int> out;
  if (db) {
    db->DBSQL(QStringLiteral("Select * from skupiny where IDSkupiny = ? order by IDVstupu"), {skupina});
    while (!db->Eof()) {
      out.append(static_cast<int>(db->FieldInt(QStringLiteral("IDVstupu"))));
      db->Next();
    }
  } else {
    const int pocet = reg.ReadInteger(pocetKey(skupina), 0);
    for (int k = 1; k <= pocet; ++k) out.append(reg.ReadInteger(clenKey(skupina, k), 0));
  }
  // A missing member key was read as 0 and falls out here. Sorting must come before std::unique,
  // which removes only neighbouring duplicates: 5, 0, 2, 5 becomes 2, 5.
  out.removeIf([](int o) { return !platnyVystup(o); });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

int novaSkupina(const IniStore& reg, FbDatabase* db) {
  if (db) {
    // RDB$DATABASE holds exactly one row, so one value comes back. Each call advances the
    // generator, even when the group is not saved afterwards.
    db->DBSQL(QStringLiteral("select Gen_ID(Skupiny,1) as MaxID from RDB$DATABASE"));
    if (db->Eof()) throw DbError("generator Skupiny gave no value");
    return static_cast<int>(db->FieldInt(QStringLiteral("MAXID")));
  }
  return reg.ReadInteger(QStringLiteral("MaxIDSkupiny"), 0) + 1;
}

void ulozSkupinu(IniStore& reg, FbDatabase* db, int skupina, QList<int> vystupy, bool nova) {
  vystupy.removeIf([](int o) { return !platnyVystup(o); });
  std::sort(vystupy.begin(), vystupy.end());
  vystupy.erase(std::unique(vystupy.begin(), vystupy.end()), vystupy.end());
  if (db) {
    inWriteGroup(*db, [&] {
      db->DBSQL(QStringLiteral("DELETE FROM Skupiny WHERE IDSkupiny = ?"), {skupina});
      // An empty list inserts no row, so the group is then gone from the database, whereas the INI
      // file keeps it with count 0.
      for (const int o : vystupy) db->DBSQL(QStringLiteral("INSERT INTO Skupiny VALUES (?, ?)"), {skupina, o});
    });
    return;
  }
  // One group, one write of the file.
  reg.update([&] {
    // Shrinking a group from 4 members to 2 leaves member keys 3 and 4 in the file; the count
    // written next keeps readers from reaching them.
    for (int k = 1; k <= vystupy.size(); ++k) reg.WriteInteger(clenKey(skupina, k), vystupy[k - 1]);
    reg.WriteInteger(pocetKey(skupina), static_cast<int>(vystupy.size()));
    // Written for a new group only: saving an older, lower number here would hide the groups above
    // it.
    if (nova) reg.WriteInteger(QStringLiteral("MaxIDSkupiny"), skupina);
  });
}

void smazSkupinu(IniStore& reg, FbDatabase* db, int skupina) {
  if (db) {
    inWriteGroup(*db, [&] { db->DBSQL(QStringLiteral("DELETE FROM Skupiny WHERE IDSkupiny = ?"), {skupina}); });
    return;
  }
  // The member keys and MaxIDSkupiny stay, so novaSkupina does not hand out this number again.
  reg.WriteInteger(pocetKey(skupina), -1);
}

std::array<int, 17> skupinyVystupu(const IniStore& reg, FbDatabase* db, std::array<int, 17> dosavadni) {
  if (db) {
    db->DBSQL(QStringLiteral("Select * FROM Skupiny"));
    while (!db->Eof()) {
      const int g = static_cast<int>(db->FieldInt(QStringLiteral("IDSkupiny")));
      const int o = static_cast<int>(db->FieldInt(QStringLiteral("IDVstupu")));
      // The check also guards the index: the array has 17 slots, so 16 is the last valid one.
      if (platnyVystup(o)) dosavadni[static_cast<size_t>(o)] = g;
      db->Next();
    }
    return dosavadni;
  }
  const int maxId = reg.ReadInteger(QStringLiteral("MaxIDSkupiny"), 0);
  for (int g = 1; g <= maxId; ++g) {
    // A deleted group needs no test of its own, since a count of -1 gives the loop below no pass.
    const int pocet = reg.ReadInteger(pocetKey(g), 0);
    for (int k = 1; k <= pocet; ++k) {
      const int o = reg.ReadInteger(clenKey(g, k), 0);
      if (platnyVystup(o)) dosavadni[static_cast<size_t>(o)] = g;
    }
  }
  return dosavadni;
}

}  // namespace orvo
