// The zup program: reads its settings, prints its title, runs one command and ends with the
// exit code the command left in the error state.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zup/archive/archive_reader.h"
#include "zup/archive/extract.h"
#include "zup/archive/listing.h"
#include "zup/driver/cmd_dispatch.h"
#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/file_handle.h"
#include "zup/driver/messages.h"
#include "zup/driver/platform.h"
#include "zup/fs/file_scanner.h"
#include "zup/update/archive_edit.h"
#include "zup/integrity/recovery/recovery_volumes.h"
#include "zup/integrity/recovery/repair.h"
#include "zup/update/recopy.h"
#include "zup/update/run_update.h"

namespace zup {
namespace {

// The commands, by their first letter (and second letter where it picks another command).
// A row without a handler names a command that this build does not provide yet.
constexpr CommandEntry kCommands[] = {
    // Add, update, freshen and move.
    {'A', kAnySecondLetter, runUpdate},
    {'F', kAnySecondLetter, runUpdate},
    {'M', kAnySecondLetter, runUpdate},
    {'U', kAnySecondLetter, runUpdate},
    // Comments.
    {'C', '\0', runRecopy},
    {'C', 'F', addFileComments},
    {'C', 'W', writeComment},
    // Delete, lock, self-extractor conversion.
    {'D', kAnySecondLetter, deleteFiles},
    {'K', kAnySecondLetter, runRecopy},
    {'S', kAnySecondLetter, convertSfx},
    // Extraction, test, print and find.
    {'E', kAnySecondLetter, runExtraction},
    {'I', kAnySecondLetter, runExtraction},
    {'P', kAnySecondLetter, runExtraction},
    {'T', kAnySecondLetter, runExtraction},
    {'X', kAnySecondLetter, runExtraction},
    // Listing: l, lt, lb, v, vt, vb.
    {'L', kAnySecondLetter, listArchives},
    {'V', kAnySecondLetter, listArchives},
    // Repair, recovery volumes, rename, recovery record.
    {'R', '\0', runRepair},
    {'R', 'C', runReconstructVolumes},
    {'R', 'N', renameFiles},
    {'R', 'R', runRecopy},
    {'R', 'V', runCreateRecoveryVolumes},
};

// The archives a command works on: the name as it stands for commands that create or change one
// archive, otherwise every archive the name matches as a mask ("zup x *.zup").
void fillArchiveNames(CommandLine& cl) {
  cl.archiveNames.clear();
  if (commandNamesOneArchive(cl)) {
    cl.archiveNames.add(cl.archiveName, cl.archiveNameWide);
    return;
  }
  const std::string mask = cl.archiveNameWide.empty() ? cl.archiveName : utf16ToUtf8(cl.archiveNameWide);
  FileScanner scanner;
  scanner.Init({mask}, static_cast<Recurse>(cl.settings.recurse), ReportDirs::Never);
  FoundFile found;
  while (scanner.Next(found) == 0) {
    if (!found.isDir) cl.archiveNames.add(found.name, found.wideName);
  }
  // The scanner has said "Cannot open" for a named archive that is not there; the run must not
  // end as a success. A named directory that holds no files is said to be one here.
  if (cl.archiveNames.empty() && mask.find_first_of("*?") == std::string::npos) {
    FoundFile named;
    if (FindOne(mask, named) && named.isDir) reportOpenError(mask, EISDIR);
    setErrorCode(ExitCode::OpenError);
  }
}

void run(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  installBreakHandler();
  resetErrorState();
  initLocale();
  (void)loadTranslationFile("zup.lng");

  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine cl;
  if (!detectNoConfig(args)) {
    readConfigFile(cl);
    readEnvironment(cl);
  }
  for (const std::string& arg : args) {
    parseArgument(cl, arg, isPlainAscii(arg) ? std::u16string() : utf8ToUtf16(arg));
  }
  finishParsing(cl);
  hideSecretArguments(argc, argv);

  const Settings& s = cl.settings;
  configureConsole(ConsoleSettings{s.messageStream, s.sound, s.noPercentage, cl.bareList, s.logFile});
  setSleepTime(s.sleepTime);
  setSilent(s.assumeYes || s.messageStream == 2);
  setShutdownRequested(s.shutdown);

  printTitle();

  const CommandEntry& command = selectCommand(cl, kCommands);
  prepareCommand(cl);
  fillArchiveNames(cl);
  // A volume found missing while a set is read is rebuilt from recovery volumes when there
  // are any.
  ArchiveReader::setMissingVolumeHandler(
      [&cl](const std::string& open, const std::string&) { return ReconstructVolumes(cl, open, true); });
  runCommand(cl, command);
}

}  // namespace
}  // namespace zup

int main(int argc, char** argv) {
  // With TZ unset, mktime looks the local time zone up again on every call (a stat of
  // /etc/localtime per file time); naming that same default zone lets it keep what it read.
  // Set before any other thread starts.
  if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
  zup::runProgramBody(zup::run, argc, argv);
}
