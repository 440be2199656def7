#include "zup/driver/error_state.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <new>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "zup/driver/console.h"
#include "zup/driver/console_internal.h"
#include "zup/driver/file_handle.h"
#include "zup/driver/messages.h"
#include "zup/driver/platform.h"
#include "zup/integrity/crypt_context.h"

namespace zup {

namespace {

struct State {
  std::mutex mutex;  // guards exitCode/errorCount updates
  std::atomic<int> exitCode{0};
  std::atomic<uint32_t> errorCount{0};
  std::atomic<bool> breakEnabled{true};
  std::atomic<bool> silent{false};
  std::atomic<bool> shutdownRequested{false};
  std::atomic<bool> breakSeen{false};
  std::atomic<uint32_t> sleepTime{0};
};

State& state() {
  static State s;
  return s;
}

// Held by whichever thread ends the process; never released.
std::mutex& exitMutex() {
  static std::mutex m;
  return m;
}

// Held by the break handler from its look at breakEnabled to the end of the process, and by
// setBreakEnabled: once breaks are disabled no break already under way can clean up beside the
// caller; a disable that meets one waits for it to end the process.
std::mutex& breakGate() {
  static std::mutex m;
  return m;
}

// The argument is copied because a string_view need not end in NUL, which %s requires. The result
// is cut at 4095 bytes, so a very long name shortens the message.
std::string format(int id, std::string_view a) {
  const std::string arg(a);
  char buf[4096];
  std::snprintf(buf, sizeof buf, messageText(id), arg.c_str());
  return buf;
}

// _exit skips static destructors, so the key cache is wiped here on every way out.
[[noreturn]] void endProcess(int code) {
  wipeKeyCache();
  std::fflush(nullptr);
  _exit(code);
}

// Cleanup, power-off and exit, shared by every way out. The caller holds exitMutex.
[[noreturn]] void terminate(int code) {
  cleanupOpenFiles();
  unloadTranslationFile();
  // The files are dealt with first, since the machine may go down while this process is still
  // running.
  if (state().shutdownRequested.load()) powerOff();
  endProcess(code);
}

// The common tail of the fatal reporters: "\n" + message on the error channel (and the log),
// the system's reason, "Program aborted" on the message channel, the bell, and exit.
[[noreturn]] void fatal(ExitCode code, const std::string& message, int sysError, bool showSystemError) {
  // After a break the handler thread is ending the process; give it time to finish first.
  if (state().breakSeen.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5000));
  // A thread that loses the race stays blocked here until _exit ends the process, so two threads
  // cannot both go on to clean up.
  std::unique_lock lock(exitMutex());
  // The line feed is added only when the message does not start with one. Passing the text through
  // "%s" keeps a percent sign in a file name from being read as a conversion.
  logError("", "%s", (message.empty() || message[0] != '\n' ? "\n" + message : message).c_str());
  if (showSystemError && sysError != 0) printSystemError(sysError);
  printMessage("\n%s\n", messageText(msg::ProgramAborted));
  bell();
  setErrorCode(code);
  // The process ends with `code` itself, not the merged verdict: after a recorded CrcError (3), a
  // FatalError leaves exitCode() at 3 but exits with 2.
  terminate(static_cast<int>(code));
}

void breakThread(sigset_t signals) {
  for (;;) {
    int sig = 0;
    if (sigwait(&signals, &sig) != 0) continue;
    std::unique_lock gate(breakGate());
    if (!state().breakEnabled.load()) continue;
    state().breakSeen.store(true);
    std::unique_lock lock(exitMutex());
    restoreTerminal();
    writeBreakMessage(messageText(msg::UserBreak));
    bool clean = cleanupOpenFiles();
    for (int attempt = 0; attempt < 3 && !clean; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      clean = cleanupOpenFiles();
    }
    unloadTranslationFile();
    endProcess(static_cast<int>(ExitCode::UserBreak));
  }
}

}  // namespace

int exitCode() { return state().exitCode.load(); }
uint32_t errorCount() { return state().errorCount.load(); }

void resetErrorState() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.exitCode = 0;
  s.errorCount = 0;
  s.breakEnabled = true;
  s.silent = false;
  s.shutdownRequested = false;
  s.breakSeen = false;
  s.sleepTime = 0;
}

// Old code, then new: 1 then 2 gives 2, 2 then 1 stays 2, 3 then 2 stays 3, 3 then 5 gives 5. The
// lock makes testing the old code and storing the new one a single step; the atomics alone would
// let another thread's code slip in between.
void setErrorCode(ExitCode code) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const int current = s.exitCode.load();
  switch (code) {
    case ExitCode::Warning:
    case ExitCode::UserBreak:
      if (current == 0) s.exitCode = static_cast<int>(code);
      break;
    case ExitCode::FatalError:
      if (current == 0 || current == 1) s.exitCode = static_cast<int>(code);
      break;
    case ExitCode::Success:
      break;
    default:
      s.exitCode = static_cast<int>(code);
      break;
  }
  ++s.errorCount;
}

void setSilent(bool silent) { state().silent = silent; }
bool isSilent() { return state().silent.load(); }
void setShutdownRequested(bool requested) { state().shutdownRequested = requested; }
bool breakSeen() { return state().breakSeen.load(); }

void installBreakHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A write to a closed pipe is reported as an error (EPIPE) instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // A new thread inherits the mask of its creator. One started earlier would keep these signals
    // unblocked, and their default action would end the process without any cleanup.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(breakThread, signals).detach();
  });
}

void setBreakEnabled(bool enabled) {
  std::lock_guard gate(breakGate());
  state().breakEnabled = enabled;
}
bool breakEnabled() { return state().breakEnabled.load(); }

void exitProcess(ExitCode code) {
  if (code == ExitCode::UserBreak && !state().breakEnabled.load()) return;
  std::unique_lock lock(exitMutex());
  bell();
  setErrorCode(code);
  terminate(static_cast<int>(code));
}

void finishProcess() {
  std::unique_lock lock(exitMutex());
  terminate(exitCode());
}

// Splits the text at line feeds and strips trailing CRs and spaces. "Disk full\r\n" prints "\nDisk
// full"; the empty rest after the last line feed is skipped.
void printSystemError(int sysError) {
  if (sysError == 0) return;
  const std::string text = systemErrorText(sysError);
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) logError("", "\n%s", line.c_str());
    pos = end + 1;
  }
}

void reportMemoryError() { fatal(ExitCode::MemoryError, messageText(msg::NotEnoughMemory), 0, false); }

void reportOpenError(std::string_view name, int sysError) {
  logError("", "%s", format(msg::CannotOpen, name).c_str());
  bell();
  printSystemError(sysError);
}

// reportOpenError has already rung the bell, so this goes straight to terminate; exitProcess would
// ring it again.
void reportOpenErrorAndExit(std::string_view name, int sysError) {
  reportOpenError(name, sysError);
  std::unique_lock lock(exitMutex());
  setErrorCode(ExitCode::OpenError);
  terminate(static_cast<int>(ExitCode::OpenError));
}

void reportCreateError(std::string_view name, int sysError) {
  logError("", "%s", format(msg::CannotCreate, name).c_str());
  bell();
  // Linux refuses names longer than its path limit with ENAMETOOLONG.
  if (sysError == ENAMETOOLONG) logError("", messageText(msg::PathLengthLimit), PATH_MAX - 1);
  printSystemError(sysError);
}

void reportReadError(std::string_view name, int sysError) {
  fatal(ExitCode::FatalError, format(msg::ReadErrorIn, name), sysError, true);
}

void reportWriteError(std::string_view name, int sysError) {
  fatal(ExitCode::WriteError, format(msg::WriteErrorIn, name), sysError, true);
}

// Follows the steps of fatal, except that the system's reason comes before the message.
void reportWriteBeyond4GB(std::string_view /*name*/, int sysError) {
  if (state().breakSeen.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5000));
  std::unique_lock lock(exitMutex());
  printSystemError(sysError);
  logError("", "%s", messageText(msg::Only4GBFiles));
  printMessage("\n%s\n", messageText(msg::ProgramAborted));
  bell();
  setErrorCode(ExitCode::WriteError);
  terminate(static_cast<int>(ExitCode::WriteError));
}

void reportSeekError(std::string_view name, int sysError) {
  // After a break the handler may have closed the descriptor under this thread, and the resulting
  // EBADF would explain nothing, so the system's reason is left out.
  fatal(ExitCode::FatalError, format(msg::SeekErrorIn, name), sysError, !breakSeen());
}

void reportCloseError(std::string_view name, int sysError) {
  fatal(ExitCode::FatalError, format(msg::CannotClose, name), sysError, !breakSeen());
}

void reportUnknownOption(std::string_view switchText) {
  printMessage("%s", format(msg::UnknownOption, switchText).c_str());
  std::unique_lock lock(exitMutex());
  setErrorCode(ExitCode::UserError);
  terminate(static_cast<int>(ExitCode::UserError));
}

void reportRenameError(std::string_view from, std::string_view to, int sysError) {
  const std::string a(from), b(to);
  logError("", messageText(msg::CannotRename), a.c_str(), b.c_str());
  printSystemError(sysError);
}

namespace {

bool askRetry(int messageId, std::string_view name) {
  // After a break the failure comes from files the handler closed: nothing to retry.
  if (isSilent() || breakSeen()) return false;
  printMessage("\n");
  logError("", "%s", format(messageId, name).c_str());
  return askMenu(msg::MenuRetryAbort) == 1;
}

}  // namespace

bool askRetryRead(std::string_view name) { return askRetry(msg::ReadErrorIn, name); }
bool askRetryWrite(std::string_view name) { return askRetry(msg::WriteErrorIn, name); }

void setPriority(int priority) {
  // Nice values for the levels 1 (lowest) to 15 (highest); 9 is the normal level.
  static constexpr int kNice[16] = {0, 19, 18, 17, 16, 15, 14, 2, 1, 0, -1, -6, -7, -8, -9, -10};
  // Level 7 gives nice 2 and level 15 gives -10. Level 0 and values out of range change nothing,
  // and this test also keeps the table index in bounds.
  if (priority < 1 || priority > 15) return;
  if (setpriority(PRIO_PROCESS, 0, kNice[priority]) != 0) {
    // Saved first, because printing may overwrite errno.
    const int err = errno;
    printError("%s", messageText(msg::CannotSetPriority));
    printSystemError(err);
  }
}

void setSleepTime(uint32_t milliseconds) { state().sleepTime = milliseconds; }
uint32_t sleepTime() { return state().sleepTime.load(); }

void pauseStep() {
  const uint32_t ms = sleepTime();
  if (ms != 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool powerOff() {
  // The system manager decides whether this user may power off; "-i" overrides inhibitors,
  // as a forced shutdown would.
  const int status = runProgram({"systemctl", "poweroff", "-i"});
  if (status == 0) return true;
  // A positive status is the program's own exit code and comes with no errno, so EPERM supplies
  // the reason to print.
  const int err = status < 0 ? errno : EPERM;
  printError("%s", messageText(msg::CannotPowerOff));
  printSystemError(err);
  return false;
}

void runProgramBody(void (*body)(int, char**), int argc, char** argv) {
#if defined(__cpp_exceptions)
  try {
    body(argc, argv);
  } catch (const std::bad_alloc&) {
    reportMemoryError();
  }
#else
  // Built without exceptions (the self-extracting module): an allocation that fails ends the
  // program right there, with the same message and exit code.
  std::set_new_handler([] { reportMemoryError(); });
  body(argc, argv);
#endif
  // Closes what is still registered, turns the machine off when asked, exits with the verdict.
  finishProcess();
}

}  // namespace zup
