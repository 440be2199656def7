/*
 * Maps a command word to a table row, completes the command line and calls the row's handler.
 * selectCommand rejects an empty command, and prepareCommand relies on that because it reads the
 * first letter unchecked. Failures in runCommand go into the error state rather than to the
 * caller.
 */
#include "zup/driver/cmd_dispatch.h"

#include <cstring>

#include "zup/driver/console.h"
#include "zup/driver/error_state.h"

namespace zup {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// True when the last path component of `name` holds no dot.
bool lacksExtension(std::string_view name) {
  // The search runs backwards and stops at the first separator, so a dot in a directory name does
  // not count: "a.b/c" lacks an extension, "c." does not.
  for (std::size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    if (c == '.') return false;
    if (isSeparator(c)) return true;
  }
  return true;
}

// Commands that take no modifier letters after their first letter.
bool takesNoModifiers(char first) { return std::strchr("FUADPXETK", first) != nullptr; }

// Settings implied by the command word itself.
void applyCommandSettings(CommandLine& cl) {
  Settings& s = cl.settings;
  const std::string_view word = cl.command;
  const char second = word.size() > 1 ? word[1] : '\0';
  switch (word[0]) {
    case 'F':
      s.freshen = true;
      break;
    case 'U':
      s.update = true;
      break;
    case 'K':
      s.lockArchive = true;
      break;
    case 'C':
      // A comment file that is already set takes precedence over standard input.
      if (second == '\0' && s.commentFile.empty()) s.commentFile = "stdin";
      break;
    case 'R':
      // The amount is the rest of the word after two letters, so "RR5" passes "5".
      if (second == 'R') s.recoveryRecord = parseRecoveryAmount(word.substr(2), -1);
      if (second == 'V') s.recoveryVolumes = parseRecoveryAmount(word.substr(2), -10);
      break;
    default:
      break;
  }
}

}  // namespace

const CommandEntry* findCommand(std::string_view command, std::span<const CommandEntry> table) {
  if (command.empty()) return nullptr;
  const char second = command.size() > 1 ? command[1] : '\0';
  for (const CommandEntry& entry : table) {
    // The first match wins, so a wildcard row placed before a specific row with the same first
    // letter would hide it.
    if (entry.first == command[0] && (entry.second == kAnySecondLetter || entry.second == second))
      return &entry;
  }
  return nullptr;
}

const CommandEntry& selectCommand(const CommandLine& cl, std::span<const CommandEntry> table) {
  if (cl.archiveName.empty() || cl.command.empty() ||
      (cl.command.size() > 1 && takesNoModifiers(cl.command[0]))) {
    printHelp(cl);
  }
  const CommandEntry* entry = findCommand(cl.command, table);
  // The dereference below relies on printHelp ending the process.
  if (entry == nullptr) printHelp(cl);
  return *entry;
}

void prepareCommand(CommandLine& cl) {
  if (lacksExtension(cl.archiveName)) {
    cl.archiveName += ".zup";
    // The wide name is extended together with the narrow one so that both name the same file; an
    // empty one stays empty.
    if (!cl.archiveNameWide.empty()) cl.archiveNameWide += u".zup";
  }
  applyCommandSettings(cl);
}

bool commandNamesOneArchive(const CommandLine& cl) {
  // The test for an empty word is needed because strchr also finds the terminating zero, which
  // would make an empty command count as a match.
  return !cl.command.empty() && std::strchr("AFUMD", cl.command[0]) != nullptr;
}

void runCommand(CommandLine& cl, const CommandEntry& entry) {
  if (entry.handler != nullptr) {
    entry.handler(cl);
  } else {
    printError("\nThe command %s is not available in this version\n", cl.command.c_str());
    setErrorCode(ExitCode::FatalError);
  }
  // The newline is also printed after the error above, since that branch does not return.
  if (!cl.bareList) printMessage("\n");
}

}  // namespace zup
