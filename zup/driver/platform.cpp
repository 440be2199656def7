/*
 * Gives the rest of the program its view of the Linux system: where the executable lives, how
 * names convert between UTF-8, UTF-16, UTF-32 and an OEM code page, how they compare without
 * regard to case, and how to run another program. The Unicode conversions and comparisons share
 * two decoders that step through a string one code point at a time, while OEM text goes through
 * iconv. Shared state is the OEM code page name, behind a mutex, and a case-mapping locale chosen
 * once on first use.
 */
#include "zup/driver/platform.h"

#include <iconv.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <locale.h>
#include <wctype.h>
#include <cstring>
#include <cwctype>
#include <mutex>

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that a child gets
// the current environment.
extern char** environ;

namespace zup {

// Worked out once and then reused. The result keeps its trailing slash, so /usr/bin/zup gives
// /usr/bin/ and a file name can be appended directly. It is empty when the link cannot be read.
const std::string& programDirectory() {
  static const std::string dir = [] {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return std::string();
    // readlink writes no terminating zero, so its return value is the only indication of the
    // length.
    path.resize(static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  }();
  return dir;
}

// A name with either kind of slash is taken as a path and left alone. If the program directory is
// unknown, the bare name results, which is relative to the current directory.
std::string inProgramDirectory(std::string_view name) {
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return std::string(name);
  return programDirectory() + std::string(name);
}

namespace {

// Linux names are bytes, not always UTF-8. Each byte that does not start a valid sequence
// becomes the lone surrogate U+DC80..U+DCFF (U+DC00 + the byte) and comes back as that byte,
// so every name survives the trip through UTF-16. U+DC5C stands for a backslash that is part
// of a name, since `\` in an archive name separates directories.
constexpr char32_t kEscapeBase = 0xDC00;
// 0xDC00 + 0x5C. The UTF-8 decoder never yields this value, as a plain backslash decodes to
// itself; appendUtf8 writes it back as a single backslash.
constexpr char32_t kEscapedBackslash = kEscapeBase + '\\';

bool isEscapedByte(char32_t cp) { return (cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF) || cp == kEscapedBackslash; }

char32_t invalidByte(unsigned char b) { return kEscapeBase + b; }

// Decodes one UTF-8 sequence at `i`; an invalid or truncated sequence gives its first byte as
// an escaped byte and advances one byte.
char32_t decodeUtf8(std::string_view s, size_t& i) {
  // The caller must ensure that i is inside the string. Each path advances i by at least one,
  // which is what ends the callers' loops.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
  } else {
    // Reached by a continuation byte without a lead byte and by 0xF8 to 0xFF, which start no
    // sequence.
    ++i;
    return invalidByte(b0);
  }
  // The last byte needed is at i + extra. For E2 82 at the end of a string that is index 2 with a
  // size of 2, so E2 is escaped as U+DCE2 and the next call escapes 82 as U+DC82.
  if (i + static_cast<size_t>(extra) >= s.size()) {
    ++i;
    return invalidByte(b0);
  }
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh and
      // may start a valid one.
      ++i;
      return invalidByte(b0);
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Smallest code point for each number of extra bytes. Overlong forms are refused because they
  // would be written back shorter: C0 AF would turn into a plain slash. Encoded surrogates are
  // refused because ED B2 80 would otherwise look like the escaped byte U+DC80.
  static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return invalidByte(b0);
  }
  i += static_cast<size_t>(extra) + 1;
  return cp;
}

// The inverse of decodeUtf8. Expects at most U+10FFFF; utf32ToUtf8 checks this before calling.
void appendUtf8(std::string& out, char32_t cp) {
  // Must come before the surrogate test, since the escaped values lie in the surrogate range and
  // would be replaced there.
  if (isEscapedByte(cp)) {
    out += static_cast<char>(cp - kEscapeBase);
  } else if (cp >= 0xD800 && cp <= 0xDFFF) {
    // Any other surrogate has no UTF-8 form. The replacement character is outside that range, so
    // the recursion goes one level deep.
    appendUtf8(out, 0xFFFD);
  } else if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Joins a surrogate pair and returns an unpaired unit unchanged, which lets escaped bytes through
// to appendUtf8. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. utf8ToUtf16 writes high
// surrogates only in pairs, so in its output an escaped byte is never taken for a low half.
char32_t decodeUtf16(std::u16string_view s, size_t& i) {
  const char16_t u = s[i++];
  if (u >= 0xD800 && u <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
    const char16_t lo = s[i++];
    return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00);
  }
  return u;
}

// Guards the name returned by oemName().
std::mutex& oemMutex() {
  static std::mutex m;
  return m;
}
std::string& oemName() {
  static std::string name = "CP437";
  return name;
}

// Converts with iconv; unconvertible input is replaced by `replacement` one byte at a time.
std::string convert(const std::string& to, const std::string& from, std::string_view text,
                    std::string_view replacement) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  // With an encoding iconv does not know, the text comes back unconverted.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);
  std::string out;
  out.reserve(text.size() * 2);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buf[1024];
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf, static_cast<size_t>(o - buf));
    if (r == static_cast<size_t>(-1)) {
      // The output buffer was full. Its contents are already appended and iconv has moved the
      // input pointer, so the loop simply goes on.
      if (errno == E2BIG) continue;
      // Invalid or incomplete sequence: substitute and skip one byte.
      out.append(replacement);
      ++in;
      --inLeft;
      // Puts the converter back into its initial state, so the next byte is not read as a
      // continuation of the failed sequence.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = decodeUtf8(text, i);
    // Splits the 20 bits above 0x10000 into two halves: U+1F600 leaves 0xF600, giving 0xD800 +
    // 0x3D and 0xDC00 + 0x200.
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) appendUtf8(out, decodeUtf16(text, i));
  return out;
}

std::u32string utf8ToUtf32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) out += decodeUtf8(text, i);
  return out;
}

std::string utf32ToUtf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) appendUtf8(out, c > 0x10FFFF ? 0xFFFD : c);
  return out;
}

bool isValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();)
    if (isEscapedByte(decodeUtf8(text, i))) return false;
  return true;
}

// Makes a name printable on one line: control characters, DEL and invalid bytes become \x and two
// hex digits, so an ESC shows as \x1B instead of reaching the terminal. Other characters are
// copied with their original bytes.
std::string escapedForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t cp = decodeUtf8(text, i);
    const bool invalidByte = cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF;
    if (invalidByte || cp < 0x20 || cp == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      // An escaped byte holds the original value in its low 8 bits, so U+DCFF prints as FF with
      // the same shifts as a control character.
      out += kHex[(cp >> 4) & 0xF];
      out += kHex[cp & 0xF];
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

// Accepts 32 to 127. Tabs and line breaks do not count as plain, while an empty string does.
bool isPlainAscii(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b > 127) return false;
  }
  return true;
}

bool isPlainAscii(std::u16string_view text) {
  for (const char16_t c : text)
    if (c < 32 || c > 127) return false;
  return true;
}

bool setOemCodePage(std::string_view iconvName) {
  const std::string name(iconvName);
  // Opens a converter only to find out whether iconv knows the name; on failure the previous code
  // page stays set.
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  std::lock_guard lock(oemMutex());
  oemName() = name;
  return true;
}

const std::string& oemCodePage() {
  std::lock_guard lock(oemMutex());
  return oemName();
}

std::string oemToUtf8(std::string_view text) {
  // Plain text skips iconv altogether and is returned byte for byte.
  if (isPlainAscii(text)) return std::string(text);
  return convert("UTF-8", oemCodePage(), text, "\xEF\xBF\xBD");
}

std::string utf8ToOem(std::string_view text) {
  if (isPlainAscii(text)) return std::string(text);
  // The suffix asks iconv to approximate characters the code page lacks; what it still refuses
  // becomes a question mark.
  return convert(oemCodePage() + "//TRANSLIT", "UTF-8", text, "?");
}

// The UTF-16 form takes precedence whenever it is present; the 8-bit name is used as it stands.
std::string systemName(std::string_view name, std::u16string_view wideName) {
  if (!wideName.empty()) return utf16ToUtf8(wideName);
  return std::string(name);
}

void initLocale() {
  // Only character classes and collation follow the user's locale; numbers stay in "C".
  if (!std::setlocale(LC_CTYPE, "") || MB_CUR_MAX == 1) std::setlocale(LC_CTYPE, "C.UTF-8");
  // compareNoCase depends on this through wcscoll. A process that has not set a locale runs in
  // "C", where names order by character value.
  std::setlocale(LC_COLLATE, "");
}

namespace {

// The user's character classes when they are Unicode-aware, else those of C.UTF-8, so case
// mapping of non-ASCII names works whether or not the program has called setlocale.
locale_t caseLocale() {
  static const locale_t loc = [] {
    locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    // Tests whether the locale really maps a non-ASCII letter, here U+00E1 to U+00C1. The plain
    // "C" locale, for one, does not pass.
    if (user != static_cast<locale_t>(nullptr) && towupper_l(0xE1, user) == 0xC1) return user;
    if (user != static_cast<locale_t>(nullptr)) freelocale(user);
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // May be null when neither locale is usable; upperChar then falls back to the process-wide
    // towupper.
    return utf8 != static_cast<locale_t>(nullptr) ? utf8 : static_cast<locale_t>(nullptr);
  }();
  return loc;
}

}  // namespace

char32_t upperChar(char32_t c) {
  // ASCII bypasses the locale, so i always maps to I, even where the user's language has other
  // rules.
  if (c < 128) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  const locale_t loc = caseLocale();
  if (loc == static_cast<locale_t>(nullptr)) return static_cast<char32_t>(std::towupper(static_cast<wint_t>(c)));
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
}

namespace {

std::wstring upperWide(std::string_view s) {
  std::wstring w;
  w.reserve(s.size());
  // On Linux wchar_t has 32 bits, so each code point fits in one element.
  for (size_t i = 0; i < s.size();) w += static_cast<wchar_t>(upperChar(decodeUtf8(s, i)));
  return w;
}

std::wstring upperWide(std::u16string_view s) {
  std::wstring w;
  w.reserve(s.size());
  for (size_t i = 0; i < s.size();) w += static_cast<wchar_t>(upperChar(decodeUtf16(s, i)));
  return w;
}

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

std::u32string upperUtf32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) out += upperChar(decodeUtf8(text, i));
  return out;
}

std::u32string upperUtf32(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) out += upperChar(decodeUtf16(text, i));
  return out;
}

// Orders names by the locale's collation after upper-casing and reduces the result to -1, 0 or 1.
// equalNoCase compares code points instead, so the two need not agree on what is equal.
int compareNoCase(std::string_view a, std::string_view b) {
  return sign(std::wcscoll(upperWide(a).c_str(), upperWide(b).c_str()));
}

int compareNoCase(std::u16string_view a, std::u16string_view b) {
  return sign(std::wcscoll(upperWide(a).c_str(), upperWide(b).c_str()));
}

bool equalNoCase(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    // Two ASCII bytes are compared without decoding. As soon as either is not ASCII both sides are
    // decoded, and the separate indexes allow characters of different byte lengths to match.
    if (ca < 128 && cb < 128) {
      if (upperChar(ca) != upperChar(cb)) return false;
      ++i;
      ++j;
      continue;
    }
    if (upperChar(decodeUtf8(a, i)) != upperChar(decodeUtf8(b, j))) return false;
  }
  // Both strings must be used up, so a name does not equal a longer one that begins with it.
  return i == a.size() && j == b.size();
}

bool equalNoCase(std::u16string_view a, std::u16string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size())
    if (upperChar(decodeUtf16(a, i)) != upperChar(decodeUtf16(b, j))) return false;
  return i == a.size() && j == b.size();
}

std::string systemErrorText(int error) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in `buf`.
  const char* text = strerror_r(error, buf, sizeof buf);
  return text ? std::string(text) : std::string();
}

// Runs a program and waits for it to end. Returns its exit status, 0 to 255, or -1 with errno set
// if it could not be started or waited for, or did not exit normally. A negative stdoutFd leaves
// the child's standard output as inherited.
int runProgram(const std::vector<std::string>& argv, int stdoutFd) {
  if (argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  std::vector<char*> args;
  // The pointers refer to the caller's strings, which stay alive throughout the call. The list
  // must end in a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Blocked and ignored signals are inherited across exec, so the child gets an empty mask and
  // default handling for these four whatever this process has set up.
  for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these flags the mask and the default set stored above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  pid_t pid = 0;
  // Searches PATH when the program name has no slash. The error code is the return value, so it is
  // copied to errno below.
  const int err = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) {
    errno = err;
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal handled in this process may interrupt the wait; the child is still running then, so
    // the wait is repeated.
    if (errno != EINTR) return -1;
  }
  // A child killed by a signal has no exit status and is reported as EINTR.
  if (!WIFEXITED(status)) {
    errno = EINTR;
    return -1;
  }
  return WEXITSTATUS(status);
}

}  // namespace zup
