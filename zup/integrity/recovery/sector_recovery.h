#pragma once
// Sector recovery: finds an archive's recovery record, works out where bytes were inserted
// into or lost from the protected area, and writes the area with every damaged sector that
// the parity can restore, followed by the record and whatever comes after it, unchanged.

#include <cstdint>
#include <string>

namespace zup {

struct CommandLine;
class FileHandle;

enum class SectorOutcome { NoRecord = 0, SomeLost = 1, AllGood = 2 };

// Reads the archive `archiveName` and writes the fixed copy to `out`.
[[nodiscard]] SectorOutcome recoverSectors(CommandLine& cl, const std::string& archiveName, FileHandle& out);

}  // namespace zup
