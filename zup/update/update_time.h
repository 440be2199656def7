#pragma once
// Comparing a disk file's modification time with an archived entry's at the precision the
// entry holds: an unchanged file is never packed again because the disk keeps nanoseconds.

#include <ctime>

#include "zup/archive/block_format.h"

namespace zup {

// True when the archived modification time is not earlier than the disk time, both seen at
// the archived entry's precision (two seconds without an extended time; otherwise the
// finest step its stored fraction allows).
[[nodiscard]] bool archivedNotOlder(const FileHeaderRec& archived, const timespec& diskTime);

}  // namespace zup
