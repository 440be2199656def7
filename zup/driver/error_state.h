#pragma once
// The one process-wide error state, the exit codes, the error reporters and the single way
// out of the process. Nothing in zup throws: operations return flags or counts, and the first
// caller outside the codec records a failure here.

#include <cerrno>
#include <cstdint>
#include <string_view>

namespace zup {

enum class ExitCode : int {
  Success = 0,
  Warning = 1,
  FatalError = 2,
  CrcError = 3,
  LockedArchive = 4,
  WriteError = 5,
  OpenError = 6,
  UserError = 7,
  MemoryError = 8,
  CreateError = 9,
  UserBreak = 255,
};

// Current verdict: the code the process ends with and the number of errors recorded.
int exitCode();
uint32_t errorCount();

// Back to the start state (exit code 0, no errors, breaks enabled, no flags).
void resetErrorState();

// Records an error. Warning and UserBreak are kept only while the code is 0; FatalError only
// while it is 0 or 1; every other code replaces the current one. The count always grows.
void setErrorCode(ExitCode code);

// No retry questions (set after parsing for -y or -inul).
void setSilent(bool silent);
bool isSilent();
// Turn the machine off when the process ends (-ioff).
void setShutdownRequested(bool requested);
// Set by the break handler once Ctrl+C (or SIGTERM/SIGHUP) arrived.
bool breakSeen();

// Starts the thread that waits for SIGINT, SIGTERM and SIGHUP (they are blocked in every
// thread of the process; call before any other thread is created). On a signal it prints
// "User break", cleans up the open-file registry (deleting files still being created) and
// ends the process with 255. Safe to call more than once.
void installBreakHandler();
// While false, breaks are ignored and exitProcess(UserBreak) has no effect.
void setBreakEnabled(bool enabled);
bool breakEnabled();

// The single way out: bell, setErrorCode(code), registry cleanup (closes every registered file,
// deletes those marked remove-on-abort), power-off when requested, exit with `code`.
// Returns only for UserBreak while breaks are disabled.
void exitProcess(ExitCode code);
// The same, without the bell and without setErrorCode: the normal end of main, exit with exitCode().
[[noreturn]] void finishProcess();

// Error reporters. Each prints on the error channel (and the log file); `sysError` is the errno
// of the failure, whose text follows the message line by line.
[[noreturn]] void reportMemoryError();
// The body of a program's main: runs `body`, turns memory exhaustion into "Not enough memory"
// and exit code 8, then ends as finishProcess does.
[[noreturn]] void runProgramBody(void (*body)(int, char**), int argc, char** argv);
void reportOpenError(std::string_view name, int sysError = errno);
[[noreturn]] void reportOpenErrorAndExit(std::string_view name, int sysError = errno);
// The caller records CreateError (or exits).
void reportCreateError(std::string_view name, int sysError = errno);
[[noreturn]] void reportReadError(std::string_view name, int sysError = errno);
[[noreturn]] void reportWriteError(std::string_view name, int sysError = errno);
[[noreturn]] void reportWriteBeyond4GB(std::string_view name, int sysError = errno);
[[noreturn]] void reportSeekError(std::string_view name, int sysError = errno);
[[noreturn]] void reportCloseError(std::string_view name, int sysError = errno);
// "Unknown option" on the message channel, exit 7. `switchText` is without its leading '-'.
[[noreturn]] void reportUnknownOption(std::string_view switchText);
// The caller decides the exit (9).
void reportRenameError(std::string_view from, std::string_view to, int sysError = errno);
// The system's text for `sysError`, each line as "\n" + line on the error channel.
void printSystemError(int sysError);

// Retry questions after a failed read or write; false without a question when silent.
[[nodiscard]] bool askRetryRead(std::string_view name);
[[nodiscard]] bool askRetryWrite(std::string_view name);

// -ri<P>[:<S>]: process priority (1..15, 0 = unchanged) and the pause between data blocks.
void setPriority(int priority);
void setSleepTime(uint32_t milliseconds);
uint32_t sleepTime();
// Sleeps for the configured pause (nothing when it is 0). Called after every block of data.
void pauseStep();

// Asks the system to power off. False (with the system's reason printed) when it refused.
bool powerOff();

}  // namespace zup
