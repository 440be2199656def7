// The self-extracting module: a program that zup puts in front of an archive (zup s, zup a
// -sfx). Run, it reads the archive behind itself through /proc/self/exe and extracts it with
// zup's own extraction: into the current directory or the directory given, names cleaned,
// nothing written through a link, permissions and links restored, the overwrite question,
// the password question, the archive comment and zup's exit codes.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zup/archive/extract.h"
#include "zup/archive/listing.h"
#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/platform.h"

namespace zup {
namespace {

constexpr const char* kSelf = "/proc/self/exe";

void printUsage(const char* program) {
  std::printf(
      "Self-extracting ZUP archive\n"
      "\n"
      "Usage: %s [-l | -t | -h] [switches] [directory]\n"
      "\n"
      "  (none)     extract every file into the directory (default: the current one)\n"
      "  -l         list the archive\n"
      "  -t         test the archive: decode every file and check its CRC\n"
      "  -h         this help\n"
      "\n"
      "Switches of zup's x command also apply, e.g. -o+ (overwrite all), -o- (overwrite none),\n"
      "-y (yes to every question), -p<password>.\n",
      program);
}

// The name the messages show: the program as it was started.
std::string shownName(const char* argv0) {
  const char* slash = std::strrchr(argv0, '/');
  return slash != nullptr ? slash + 1 : argv0;
}

void run(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  installBreakHandler();
  resetErrorState();
  initLocale();

  std::string command = "X";
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help" || arg == "-?") {
      printUsage(argv[0]);
      return;
    }
    if (arg == "-l")
      command = "L";
    else if (arg == "-t")
      command = "T";
    else
      rest.push_back(arg);
  }

  CommandLine cl;
  parseArgument(cl, command, {});
  parseArgument(cl, kSelf, {});
  std::string destination;
  for (const std::string& arg : rest) {
    if (arg.size() > 1 && arg[0] == '-') {
      parseArgument(cl, arg, isPlainAscii(arg) ? std::u16string() : utf8ToUtf16(arg));
    } else if (destination.empty()) {
      destination = arg;
    } else {
      printError("\nOnly one destination directory may be given");
      setErrorCode(ExitCode::UserError);
      return;
    }
  }
  if (command == "X" && !destination.empty()) {
    if (destination.back() != '/') destination += '/';
    parseArgument(cl, destination, isPlainAscii(destination) ? std::u16string() : utf8ToUtf16(destination));
  }
  finishParsing(cl);
  hideSecretArguments(argc, argv);

  const Settings& s = cl.settings;
  configureConsole(ConsoleSettings{s.messageStream, s.sound, s.noPercentage, cl.bareList, s.logFile});
  setSilent(s.assumeYes || s.messageStream == 2);
  printTitle();

  // The archive is this very file: opened through /proc/self/exe, shown by the program's name.
  cl.archiveNames.clear();
  cl.archiveNames.add(shownName(argv[0]), utf8ToUtf16(kSelf));
  if (command == "L")
    listArchives(cl);
  else
    runExtraction(cl);
  printMessage("\n");
}

}  // namespace
}  // namespace zup

int main(int argc, char** argv) { zup::runProgramBody(zup::run, argc, argv); }

// An exception that escapes ends the module without the default handler's message, which
// would link the name demangler (40 KB) into a program that must stay small.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
