#include "zup/update/update_time.h"

#include <cstdint>

#include "zup/fs/file_times.h"

namespace zup {

namespace {

// Seconds of a broken-down time, for ordering only (no calendar arithmetic is needed).
uint64_t orderKey(const ArchiveTime& t) {
  return ((((static_cast<uint64_t>(t.Year) * 13 + t.Month) * 32 + t.Day) * 24 + t.Hour) * 60 + t.Minute) * 60 +
         t.Second;
}

// The 100-ns step of a stored fraction: the extended field keeps 0 to 3 of its high bytes.
uint32_t fractionStep(uint32_t fraction) {
  if (fraction == 0) return 10000000;  // whole seconds
  if (fraction % 65536 == 0) return 65536;
  if (fraction % 256 == 0) return 256;
  return 1;
}

}  // namespace

bool archivedNotOlder(const FileHeaderRec& archived, const timespec& diskTime) {
  ArchiveTime disk;
  disk.FromTimespec(diskTime);
  if (!(archived.Flags & FF_EXTTIME) || !archived.mtime.IsSet()) {
    ArchiveTime stored;
    stored.FromDos(archived.FileTime);
    return stored.ToDos() >= disk.ToDos();
  }
  const ArchiveTime& stored = archived.mtime;
  const uint64_t a = orderKey(stored), d = orderKey(disk);
  if (a != d) return a > d;
  const uint32_t step = fractionStep(stored.Fraction);
  if (step >= 10000000) return true;
  return stored.Fraction >= disk.Fraction / step * step;
}

}  // namespace zup
