#pragma once
// Console output channels, the log file, menus, password entry and the progress figure.
// Messages go to the message channel (stdout, stderr or nothing); errors to the error channel
// (stderr, or nothing under -inul) and, for logError, also to the log file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zup {

// 0: messages on stdout, 1: on stderr (-ierr), 2: no messages and no errors (-inul).
struct ConsoleSettings {
  int messageStream = 0;
  bool sound = false;         // -isnd: bell() rings
  bool noPercentage = false;  // -idp: no progress figure
  bool bareList = false;      // no title line
  std::string logFile;        // -ilog: empty = no log; a name without '/' lives beside the program
};
void configureConsole(const ConsoleSettings& settings);
const ConsoleSettings& consoleSettings();

// printf-style output. Line feeds reach the terminal as they are (no CR is added on Linux).
void printMessage(const char* format, ...);
void printError(const char* format, ...);
// printError, and the text is appended to the log file under the heading of `archiveName`.
void logError(std::string_view archiveName, const char* format, ...);
// Raw text on a channel, without formatting.
void writeMessageText(std::string_view text);
void writeErrorText(std::string_view text);

void bell();
void printTitle();

// Shows a menu such as "_Yes_No_All" on the error channel and reads one line from standard
// input. Returns the 1-based number of the chosen item, 0 when the key matches none. At the
// end of standard input the answer is 0 and inputAtEnd() becomes true: callers that repeat a
// question on 0 must stop then.
int askMenu(const char* menuText);
int askMenu(int menuId);
bool inputAtEnd();
// Reads one line (at most 1023 bytes kept) from standard input, without the line end.
// False at the end of input.
bool readInputLine(std::string& line);

// Reads a line from the terminal with echo off (stdin when it is not a terminal), at most
// size - 1 characters, without CR/LF. False when nothing could be read.
bool readPassword(char* out, size_t size);
// The password dialogue: for a file one prompt (an empty answer is accepted); otherwise the
// password is asked twice until both agree and are not empty. False for an empty password
// (not for a file) or at the end of input.
bool askPassword(bool forFile, char* out, std::string_view fileName, size_t size);

// Progress figure "\b\b\b\b%3d%%", printed only when its value changes.
void showPercent(uint64_t part, uint64_t total);
// Forget the last value (a new operation starts).
void resetPercent();
// "\b\b\b\b    ".
void erasePercent();

void showComment(const char* text, size_t length);

// Tests: route both channels and standard input through the given descriptors.
void setConsoleDescriptors(int inputFd, int outputFd, int errorFd);

}  // namespace zup
