#pragma once
// The repair command: damaged sectors of an archive are restored from its recovery record
// into "fixed." plus the archive's name; when that is impossible (no record, or more damage
// than the record covers), the archive structure is rebuilt from the file headers that can
// be found into "rebuilt." plus the name. The damaged archive itself is never changed, and
// both copies are made in the current directory.

#include <string>

namespace zup {

struct CommandLine;

void runRepair(CommandLine& cl);

// The name of a repair target: `prefix` and the archive's file name, with `?`, `*` and any
// `:` after the second character replaced by "_"; `rebuilt` turns an "sfx" or "exe"
// extension into "zup".
[[nodiscard]] std::string repairTargetName(const std::string& archive, const char* prefix, bool rebuilt);

}  // namespace zup
