#pragma once
// The small Linux platform layer: where the program lives, character set conversions and
// locale-aware comparison. Terminal and file system names are UTF-8; the UTF-16 form of a
// name, when present, is the one that reaches the file system (converted to UTF-8).

#include <string>
#include <string_view>
#include <vector>

namespace zup {

// Directory of the running executable with a trailing '/', from /proc/self/exe.
// Empty when it cannot be determined.
const std::string& programDirectory();

// A name without a directory part is placed in the program's directory; others stay as given.
std::string inProgramDirectory(std::string_view name);

// UTF-8 <-> UTF-16 (and UTF-32); the conversion never fails and is reversible for any bytes.
// A byte that does not begin a valid UTF-8 sequence becomes the lone surrogate U+DC00 + byte
// (U+DC80..U+DCFF), and those come back as the byte; U+DC5C comes back as a backslash that is
// part of a name (how names holding `\` are stored). Other lone surrogates become U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);
std::u32string utf8ToUtf32(std::string_view text);
std::string utf32ToUtf8(std::u32string_view text);
// The stand-in for a backslash inside a name, in the UTF-16 form of archive names.
inline constexpr char16_t kNameBackslash = 0xDC5C;
// True when the text is valid UTF-8.
bool isValidUtf8(std::string_view text);
// The text for the terminal: each byte that is not valid UTF-8, and each control character
// (a newline or an escape sequence in a name would break the line or drive the terminal), shown
// as \xNN.
std::string escapedForTerminal(std::string_view text);

// True when every byte (or unit) is in 32..127, so no UTF-16 form is needed for the name.
bool isPlainAscii(std::string_view text);
bool isPlainAscii(std::u16string_view text);

// The 8-bit code page of names stored inside archives ("OEM"). Default "CP437"; any iconv
// charset name may be set. Returns false (and keeps the previous one) for an unknown name.
bool setOemCodePage(std::string_view iconvName);
const std::string& oemCodePage();
// OEM bytes <-> UTF-8. Characters without a mapping become '?' (UTF-8 -> OEM) or U+FFFD.
std::string oemToUtf8(std::string_view text);
std::string utf8ToOem(std::string_view text);

// The name that reaches the file system: the UTF-16 form as UTF-8 when given, else the narrow one.
std::string systemName(std::string_view name, std::u16string_view wideName);

// Locale-aware upper-casing of one character and case-insensitive comparison
// (the process's LC_CTYPE / LC_COLLATE, set up by initLocale()).
void initLocale();
char32_t upperChar(char32_t c);
int compareNoCase(std::string_view a, std::string_view b);     // UTF-8 input
int compareNoCase(std::u16string_view a, std::u16string_view b);
bool equalNoCase(std::string_view a, std::string_view b);
bool equalNoCase(std::u16string_view a, std::u16string_view b);
// The code points of a text, upper-cased.
std::u32string upperUtf32(std::string_view text);
std::u32string upperUtf32(std::u16string_view text);

// Text of a system error code (strerror), possibly several lines.
std::string systemErrorText(int error);

// Runs a program (looked up in PATH) with the given arguments, without a shell, and waits for
// it. The child gets the default signal handling back (zup blocks its break signals and
// ignores SIGPIPE). Returns its exit status, or -1 with errno set when it could not be started
// or did not exit normally. `stdoutFd` >= 0 replaces the child's standard output.
int runProgram(const std::vector<std::string>& argv, int stdoutFd = -1);

}  // namespace zup
