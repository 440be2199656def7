/*
 * Sends text to the message channel, the error channel and the log file, and reads menu answers,
 * lines and passwords from the input descriptor. The formatting functions build a string with
 * vformat() and pass it to writeMessageText() or writeErrorText(), which drop it after a break and
 * otherwise write it under one output mutex. Settings, descriptors, the last percentage and the
 * end-of-input flag share one process-wide state, so configureConsole() has to run before the
 * output it should affect. Input is taken byte by byte through readInputByte(). The terminal modes
 * saved for a password have their own mutex, so a break can bring echo back while a read is
 * waiting.
 */
#include "zup/driver/console.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "zup/driver/console_internal.h"
#include "zup/driver/error_state.h"
#include "zup/driver/messages.h"
#include "zup/driver/platform.h"

namespace zup {

namespace {

struct ConsoleState {
  ConsoleSettings settings;
  int inFd = 0, outFd = 1, errFd = 2;
  std::string lastLogArchive;
  bool logHeadingWritten = false;
  bool titlePrinted = false;
  // No percentage equals -1, so the first figure after a start or resetPercent() is printed, even
  // 0%.
  int lastPercent = -1;
  // Stays set once a read hits the end or fails; setConsoleDescriptors() clears it.
  bool inputEnded = false;
};

ConsoleState& state() {
  static ConsoleState s;
  return s;
}

// Not recursive: code that holds it must call writeAll() directly, because writeMessageText() and
// writeErrorText() lock it themselves.
std::mutex& outputMutex() {
  static std::mutex m;
  return m;
}

// Terminal modes saved while a password is read with echo off, so a break can restore them.
struct SavedTerminal {
  std::mutex mutex;
  bool saved = false;
  int fd = -1;
  termios modes{};
};
SavedTerminal& savedTerminal() {
  static SavedTerminal t;
  return t;
}

// A write may accept just part of the text, so the loop goes on from where it stopped. A negative
// descriptor means the channel is switched off.
void writeAll(int fd, std::string_view text) {
  if (fd < 0) return;
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed terminal or pipe: output is lost, the work goes on
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

int messageFd() {
  const ConsoleState& s = state();
  switch (s.settings.messageStream) {
    case 0: return s.outFd;
    case 1: return s.errFd;
    default: return -1;
  }
}

// Errors go to errFd for message streams 0 and 1 alike; stream 2 silences them together with the
// messages.
int errorFd() {
  const ConsoleState& s = state();
  return s.settings.messageStream == 2 ? -1 : s.errFd;
}

std::string vformat(const char* format, va_list args) {
  va_list copy;
  // The first vsnprintf uses up its argument list, and a long text needs a second pass, so the
  // measuring pass works on a copy.
  va_copy(copy, args);
  char small[512];
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  // One byte more than the text, for the terminating NUL that vsnprintf writes; the resize below
  // drops it. A text of 511 bytes still fits `small`, one of 512 comes here.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

// The caller holds outputMutex(), which guards the heading fields and keeps the entries whole.
void writeLog(std::string_view archiveName, std::string_view text) {
  ConsoleState& s = state();
  if (s.settings.logFile.empty()) return;
  const std::string path = inProgramDirectory(s.settings.logFile);
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) {
    std::string msg = std::string(messageText(msg::CannotOpen));
    char buf[1200];
    std::snprintf(buf, sizeof buf, msg.c_str(), path.c_str());
    writeAll(errorFd(), buf);
    return;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // A heading is written when the archive changes. Entries for "a", "" and "a" share one heading,
  // since an empty name neither writes one nor replaces the remembered name.
  if (!archiveName.empty() && (!s.logHeadingWritten || archiveName != s.lastLogArchive)) {
    // The month names lie two message ids apart: March has tm_mon 2 and so uses MonthJan + 4.
    std::fprintf(f, messageText(msg::LogHeading), local.tm_mday, messageText(msg::MonthJan + 2 * local.tm_mon),
                 local.tm_year + 1900, std::string(archiveName).c_str());
    s.lastLogArchive = std::string(archiveName);
    s.logHeadingWritten = true;
  }
  // Messages often carry line feeds of their own for the screen; they are trimmed because the
  // entry format starts its own line.
  size_t begin = 0;
  while (begin < text.size() && (text[begin] == '\n' || text[begin] == '\r')) ++begin;
  size_t end = text.size();
  while (end > begin && std::strchr(" \t\r\n", text[end - 1]) != nullptr) --end;
  const std::string entry(text.substr(begin, end - begin));
  std::fprintf(f, "\n%02d:%02d:%02d  %s", local.tm_hour, local.tm_min, local.tm_sec, entry.c_str());
  std::fclose(f);
}

// Reads one byte from standard input; false at its end (or on a read error).
bool readInputByte(char& c) {
  for (;;) {
    const ssize_t n = ::read(state().inFd, &c, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    // A read error counts as the end of input, so callers that repeat a question have a reason to
    // stop.
    state().inputEnded = true;
    return false;
  }
}

// Reads a line of at most `maxKept` bytes (the rest of a longer line is dropped).
bool readLine(std::string& line, size_t maxKept) {
  line.clear();
  char c = 0;
  // Tells an empty line from the end of input. A last line without a line feed still returns true;
  // the call after it returns false.
  bool any = false;
  while (readInputByte(c)) {
    any = true;
    if (c == '\n') return true;
    // Bytes beyond the limit are still read, so they can't turn up as the answer to the next
    // question.
    if (line.size() < maxKept) line += c;
  }
  return any;
}

}  // namespace

void configureConsole(const ConsoleSettings& settings) { state().settings = settings; }
const ConsoleSettings& consoleSettings() { return state().settings; }

void setConsoleDescriptors(int inputFd, int outputFd, int errorFd) {
  ConsoleState& s = state();
  s.inFd = inputFd;
  s.outFd = outputFd;
  s.errFd = errorFd;
  s.inputEnded = false;
}

// Once a break arrived, the break handler ends the process: what other threads still report
// (read or write errors on files it closed, CRC failures of data cut short) is a consequence
// of the break, not news, and stays unsaid. Only the handler's "User break" is written.
bool quietAfterBreak() { return breakSeen(); }

void writeMessageText(std::string_view text) {
  if (quietAfterBreak()) return;
  std::lock_guard lock(outputMutex());
  writeAll(messageFd(), text);
}

// Also skips quietAfterBreak(): the break handler sets that flag before it calls here, and the
// check would swallow its own message.
void writeBreakMessage(std::string_view text) {
  // No lock: the main thread may be blocked in a write while holding it.
  writeAll(messageFd(), text);
}

void writeErrorText(std::string_view text) {
  if (quietAfterBreak()) return;
  std::lock_guard lock(outputMutex());
  writeAll(errorFd(), text);
}

void printMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  writeMessageText(text);
}

void printError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  writeErrorText(text);
}

void logError(std::string_view archiveName, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  if (quietAfterBreak()) return;
  // Locks and releases the output mutex itself, so the lock for the log entry may be taken only
  // afterwards; holding it across this call would deadlock.
  writeErrorText(text);
  std::lock_guard lock(outputMutex());
  writeLog(archiveName, text);
}

void bell() {
  if (state().settings.sound && !quietAfterBreak()) {
    std::lock_guard lock(outputMutex());
    // Goes straight to outFd, so the choice of message stream does not affect the bell.
    writeAll(state().outFd, "\a");
  }
}

void printTitle() {
  ConsoleState& s = state();
  if (s.titlePrinted || s.settings.bareList) return;
  s.titlePrinted = true;
  printMessage(messageText(msg::TitleFormat), 3, 30, 22, messageText(msg::MonthJan), 2004);
}

int askMenu(int menuId) { return askMenu(messageText(menuId)); }

int askMenu(const char* menuText) {
  // Split into choices and find each choice's hot key.
  std::vector<std::u32string> choices;
  {
    const std::u32string all = utf8ToUtf32(menuText);
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] != U'_') continue;
      size_t j = i + 1;
      while (j < all.size() && all[j] != U'_') ++j;
      choices.push_back(all.substr(i + 1, std::min<size_t>(j - i - 1, 40)));
      // The loop's ++i then lands on the next '_'. In "_Yes_No" the first choice ends at j = 4, i
      // becomes 3, and the next round starts at 4.
      i = j - 1;
    }
  }
  std::vector<char32_t> keys;
  std::string shown = choices.size() > 4 ? "\n" : " ";
  for (size_t k = 0; k < choices.size(); ++k) {
    const std::u32string& choice = choices[k];
    // The hot key is the first character that is neither a blank nor taken by an earlier choice.
    // For "_Rename_Retry" the keys are R and E, shown as "[R]ename, R[e]try".
    size_t pos = 0;
    for (; pos < choice.size(); ++pos) {
      const char32_t up = upperChar(choice[pos]);
      bool used = choice[pos] == U' ';
      for (const char32_t key : keys) used = used || key == up;
      if (!used) break;
    }
    // 0 marks a choice with no free character left; it is shown without brackets and can't be
    // picked.
    keys.push_back(pos < choice.size() ? upperChar(choice[pos]) : 0);
    auto toUtf8 = [](std::u32string_view s) { return utf32ToUtf8(s); };
    if (k > 0) shown += ", ";
    if (pos < choice.size()) {
      shown += toUtf8(std::u32string_view(choice).substr(0, pos));
      // Appended piece by piece: "[" + std::string&& trips a false -Wrestrict of GCC 12 at -O3.
      shown += '[';
      shown += toUtf8(std::u32string_view(choice).substr(pos, 1));
      shown += ']';
      shown += toUtf8(std::u32string_view(choice).substr(pos + 1));
    } else {
      shown += toUtf8(choice);
    }
  }
  shown += " ";
  writeErrorText(shown);

  std::string line;
  if (!readLine(line, 80) || line.empty()) return 0;
  // Only the first character counts, in either case: "yes" picks the choice whose key is Y.
  const std::u32string answer = upperUtf32(line);
  if (answer.empty()) return 0;
  for (size_t k = 0; k < keys.size(); ++k)
    if (keys[k] != 0 && keys[k] == answer[0]) return static_cast<int>(k + 1);
  return 0;
}

bool inputAtEnd() { return state().inputEnded; }

bool readInputLine(std::string& line) {
  if (!readLine(line, 1023)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool readPassword(char* out, size_t size) {
  if (size == 0) return false;
  out[0] = '\0';
  const int fd = state().inFd;
  SavedTerminal& term = savedTerminal();
  bool echoOff = false;
  if (isatty(fd)) {
    std::lock_guard lock(term.mutex);
    if (tcgetattr(fd, &term.modes) == 0) {
      termios quiet = term.modes;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // ICANON keeps line editing by the terminal, and ECHONL still echoes the line feed, so later
      // output starts on a new line.
      quiet.c_lflag |= ICANON | ECHONL;
      term.fd = fd;
      term.saved = true;
      // TCSAFLUSH discards input typed before the prompt, so it does not become part of the
      // password.
      echoOff = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
  }
  size_t len = 0;
  char c = 0;
  bool any = false;
  while (readInputByte(c)) {
    any = true;
    if (c == '\n') break;
    // Keeps one byte for the NUL: with a size of 128, at most 127 characters are stored and the
    // rest of the line is read and dropped.
    if (len + 1 < size) out[len++] = c;
  }
  while (len > 0 && (out[len - 1] == '\r' || out[len - 1] == '\n')) --len;
  out[len] = '\0';
  if (echoOff) restoreTerminal();
  return any;
}

void restoreTerminal() {
  SavedTerminal& term = savedTerminal();
  std::lock_guard lock(term.mutex);
  // Both the password reader and the break handler call this; whoever comes second finds nothing
  // saved and leaves the terminal alone.
  if (!term.saved) return;
  tcsetattr(term.fd, TCSAFLUSH, &term.modes);
  term.saved = false;
}

bool askPassword(bool forFile, char* out, std::string_view fileName, size_t size) {
  if (size == 0) return false;
  std::vector<char> second(size, '\0');
  bool result = false;
  for (;;) {
    bell();
    std::string prompt = messageText(msg::EnterPassword);
    if (forFile) {
      prompt += messageText(msg::PasswordFor);
      const size_t slash = fileName.find_last_of("/\\");
      prompt += std::string(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1));
    }
    printError("\n%s: ", prompt.c_str());
    const bool gotFirst = readPassword(out, size);
    if (forFile) {
      // A file's password is accepted as typed, even empty; only the end of input fails.
      result = gotFirst;
      break;
    }
    // An empty first entry ends the dialogue without a second prompt, which also covers the end of
    // input.
    if (out[0] == '\0') {
      result = false;
      break;
    }
    writeErrorText(messageText(msg::ReenterPassword));
    const bool gotSecond = readPassword(second.data(), size);
    if (second[0] != '\0' && std::strcmp(out, second.data()) == 0) {
      result = true;
      break;
    }
    writeErrorText(messageText(msg::PasswordsDontMatch));
    // Both entries are wiped before the next round; explicit_bzero is used because a plain memset
    // may be optimized away.
    explicit_bzero(out, size);
    explicit_bzero(second.data(), size);
    // Without this check the loop would go on to prompt again although no more input can come.
    if (!gotSecond || inputAtEnd()) {
      result = false;
      break;
    }
  }
  explicit_bzero(second.data(), size);
  return result;
}

void showPercent(uint64_t part, uint64_t total) {
  ConsoleState& s = state();
  int value = 0;
  if (total == 0)
    value = 0;
  else if (part > total)
    value = 100;
  else
    value = static_cast<int>(static_cast<unsigned __int128>(part) * 100 / total);
  if (s.settings.noPercentage || value == s.lastPercent) return;
  s.lastPercent = value;
  // The figure is four columns wide, as in "  7%" or "100%", so four backspaces put the new one
  // exactly over the old one.
  printMessage("\b\b\b\b%3d%%", value);
}

void resetPercent() { state().lastPercent = -1; }

void erasePercent() {
  // Ends with the cursor behind four blanks, the position from which showPercent() backs up.
  if (!state().settings.noPercentage) writeMessageText("\b\b\b\b    ");
}

void showComment(const char* text, size_t length) {
  // A comment carrying a terminal key-redefinition sequence (ESC '[' digits ';' ... '"') is not shown.
  for (size_t i = 0; i + 1 < length; ++i) {
    if (text[i] != '\x1B' || text[i + 1] != '[') continue;
    size_t j = i + 2;
    bool semicolon = false;
    while (j < length && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) {
      semicolon = semicolon || text[j] == ';';
      ++j;
    }
    // A colour sequence such as ESC "[1;31m" stops at 'm' rather than '"', so it does not suppress
    // the comment.
    if (semicolon && j < length && text[j] == '"') return;
  }
  // Each piece goes through the break check again, so a long comment stops soon after a break.
  for (size_t pos = 0; pos < length; pos += 1024)
    writeMessageText(std::string_view(text + pos, std::min<size_t>(1024, length - pos)));
  writeMessageText("\n");
}

}  // namespace zup
