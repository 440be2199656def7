#pragma once
// Dispatch of the command word to the handler of the command.

#include <span>

#include "zup/driver/command_line.h"

namespace zup {

// A command handler leaves its verdict in the error state; it does not return one.
using CommandHandler = void (*)(CommandLine& cl);

// One row of the dispatch table. A command word selects the first row whose `first` equals its
// first letter and whose `second` equals its second letter; `second` is '\0' for a word of one
// letter and kAnySecondLetter for a row that takes every word with that first letter.
struct CommandEntry {
  char first;
  char second;
  CommandHandler handler;  // nullptr while the command is not available in this build
};
inline constexpr char kAnySecondLetter = '*';

// The row for a command word (upper-cased as CommandLine keeps it), nullptr when none matches.
const CommandEntry* findCommand(std::string_view command, std::span<const CommandEntry> table);

// The row for the command of `cl`. Prints the help and ends the process (exit code 0) for a word
// that takes no modifiers (such as "XY"), for a missing archive name and for an unknown word.
const CommandEntry& selectCommand(const CommandLine& cl, std::span<const CommandEntry> table);

// Appends ".zup" to an archive name whose last component holds no dot, and applies the settings
// the command word implies (F: freshen, U: update, K: lock, C: comment from stdin, RR/RV amounts).
void prepareCommand(CommandLine& cl);

// True when the archive name is the archive to create or change rather than a mask of archives
// to read (commands A, F, U, M and D).
[[nodiscard]] bool commandNamesOneArchive(const CommandLine& cl);

// Calls the handler of `entry`; a command without one ends with an error message and exit code
// 2. Then prints the final newline unless the listing is bare.
void runCommand(CommandLine& cl, const CommandEntry& entry);

}  // namespace zup
