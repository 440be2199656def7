#pragma once

#include <QList>
#include <QString>

#include <array>

namespace orvo {

class FbDatabase;
class IniStore;

// One row of the groups page: the group number and its member outputs as listed.
struct SkupinaRadek {
  int id = 0;
  QList<int> vystupy;
  QString text;  // the "Výstupy" cell
};

// Database: all rows ordered by group and output, one grid row per group, numbers separated
// by two spaces. INI: groups 1..MaxIDSkupiny except deleted or missing ones (count -1), each
// number followed by two spaces; a group with count 0 is listed with an empty cell.
QList<SkupinaRadek> seznamSkupin(const IniStore& reg, FbDatabase* db);

// The stored members of one group with output numbers 1..16, ascending, as the editor checks them.
QList<int> clenoveSkupiny(const IniStore& reg, FbDatabase* db, int skupina);

// The number for a new group: the next value of generator Skupiny, or MaxIDSkupiny + 1
// (written only when the group is saved).
int novaSkupina(const IniStore& reg, FbDatabase* db);

// Saves a group's members as the editor's "&OK" does (outputs outside 1..16 and duplicates
// are dropped). Database: delete the group's rows, insert one per member, commit (rolled
// back on failure). INI: member keys, count, and MaxIDSkupiny for a new group.
void ulozSkupinu(IniStore& reg, FbDatabase* db, int skupina, QList<int> vystupy, bool nova);

// Deletes a group: its rows (and commit), or its INI count set to -1.
void smazSkupinu(IniStore& reg, FbDatabase* db, int skupina);

// Group number of every output (index 1..16; index 0 unused), as the main window reads
// membership: each member output listed gets the number of the group that lists it, the
// last one read winning; outputs not listed keep the number they had; members outside
// 1..16 are ignored. A missing INI count reads as 0.
std::array<int, 17> skupinyVystupu(const IniStore& reg, FbDatabase* db, std::array<int, 17> dosavadni);

}  // namespace orvo
