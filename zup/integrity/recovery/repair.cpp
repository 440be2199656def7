/*
 * Tries sector recovery on each named archive first and turns to rebuilding the structure when
 * that finds no usable record or leaves sectors damaged. Both passes get the source by name and a
 * target of their own from createTarget, so the rebuild works from the damaged archive and not
 * from the "fixed." copy. Failures are passed on through the error code; the result of repairOne
 * only decides whether the next archive is tried.
 */
#include "zup/integrity/recovery/repair.h"

#include <vector>

#include "zup/archive/create_with_prompt.h"
#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/file_handle.h"
#include "zup/driver/messages.h"
#include "zup/driver/platform.h"
#include "zup/fs/path_util.h"
#include "zup/integrity/recovery/sector_recovery.h"
#include "zup/integrity/recovery/structure_rebuild.h"

namespace zup {

namespace {

// Creates a repair target; false with `declined` when the user would not overwrite it.
bool createTarget(CommandLine& cl, std::string& name, FileHandle& file, bool& declined) {
  std::u16string wide;
  bool skipped = false;
  declined = false;
  file.removeOnAbort = true;
  if (createWithPrompt(cl, name, wide, &file, cl.settings.overwriteMode, &skipped)) return true;
  if (skipped) {
    declined = true;
    return false;
  }
  reportCreateError(name);
  setErrorCode(ExitCode::CreateError);
  return false;
}

// Repairs one archive; false when the command must stop (a target the user kept).
bool repairOne(CommandLine& cl, const std::string& archive) {
  std::string fixedName = repairTargetName(archive, "fixed.", false);
  FileHandle fixed;
  bool declined = false;
  // A declined target ends the whole command, while a failed create, already reported, gives up
  // this archive only.
  if (!createTarget(cl, fixedName, fixed, declined)) return !declined;
  printMessage("\nBuilding %s", fixedName.c_str());
  const SectorOutcome outcome = recoverSectors(cl, archive, fixed);
  // This outcome also covers a source that cannot be opened or a table that cannot be read. It
  // comes before the first write, so the target is still empty.
  if (outcome == SectorOutcome::NoRecord) {
    (void)fixed.removeIfCreated();
  } else {
    (void)fixed.close();
    if (outcome == SectorOutcome::AllGood) return true;
    // Sectors that stayed damaged: the run must not end as a success.
    setErrorCode(ExitCode::CrcError);
    // Reached only with sectors lost: the fixed copy stays, and the rebuild is optional. Without a
    // record it starts unasked.
    if (!cl.settings.assumeYes) {
      printMessage("\nReconstruct archive structure ?");
      if (askMenu(msg::MenuYesNo) != 1) return true;
    }
  }
  std::string rebuiltName = repairTargetName(archive, "rebuilt.", true);
  FileHandle rebuilt;
  if (!createTarget(cl, rebuiltName, rebuilt, declined)) return !declined;
  printMessage("\nReconstructing %s", archive.c_str());
  printMessage("\nBuilding %s", rebuiltName.c_str());
  rebuildStructure(cl, archive, rebuilt);
  if (rebuilt.isOpen()) (void)rebuilt.close();
  return true;
}

}  // namespace

std::string repairTargetName(const std::string& archive, const char* prefix, bool rebuilt) {
  std::string name = prefix + std::string(NamePart(archive));
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '?' || c == '*' || (c == ':' && i > 1)) name[i] = '_';
  }
  if (rebuilt) {
    const size_t dot = name.rfind('.');
    // The prefix's own dot must not count: "setup.exe" becomes "rebuilt.setup.zup", but a file
    // named just "exe" has its last dot at 7, below the prefix size 8, and stays "rebuilt.exe".
    if (dot != std::string::npos && dot >= std::string_view(prefix).size()) {
      const std::string_view extension = std::string_view(name).substr(dot + 1);
      if (equalNoCase(extension, "sfx") || equalNoCase(extension, "exe")) name = name.substr(0, dot + 1) + "zup";
    }
  }
  return name;
}

void runRepair(CommandLine& cl) {
  for (const std::string& archive : cl.archiveNames.names())
    if (!repairOne(cl, archive)) break;
  // Printed even when a declined target ended the loop early.
  printMessage("%s", messageText(msg::Done));
}

}  // namespace zup
