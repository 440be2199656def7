/*
 * Turns command-line arguments, the ZUP environment variable and zup.ini into the settings, names
 * and masks of one CommandLine. Switches from all three sources end in parseSwitch and write the
 * same Settings, so for plain fields the switch parsed last wins. Arguments that are not switches
 * are told apart by what has been filled in so far: first the command, then the archive name, then
 * files, list files or a destination. finishParsing looks at the finished result and therefore
 * belongs after the last argument. List files, exclusion lists and the configuration file share
 * one reader, which splits text into lines and handles UTF-16.
 */
#include "zup/driver/command_line.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "zup/driver/command_line_internal.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/file_handle.h"
#include "zup/driver/help_text.h"
#include "zup/driver/platform.h"

namespace zup {

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 127 are where char is signed.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Character `i` of `text` upper-cased, or 0 beyond its end.
char upperAt(std::string_view text, std::size_t i) { return i < text.size() ? upper(text[i]) : '\0'; }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (upper(text[i]) != upper(prefix[i])) return false;
  }
  return true;
}

bool equalsNoCaseAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && startsWithNoCase(a, b);
}

// Text cut to a field of `bufferSize` bytes including the terminator.
std::string cut(std::string_view text, std::size_t bufferSize) {
  // One byte of the field is reserved for the terminator, so a bufferSize of 260 keeps at most 259
  // bytes. bufferSize must be at least 1, or the subtraction wraps and nothing is cut.
  return std::string(text.substr(0, std::min(text.size(), bufferSize - 1)));
}

std::u16string cutWide(std::u16string_view text, std::size_t bufferSize) {
  return std::u16string(text.substr(0, std::min(text.size(), bufferSize - 1)));
}

// The UTF-16 form carried next to a name: empty for plain ASCII.
std::u16string wideFormOf(std::string_view name) {
  return isPlainAscii(name) ? std::u16string() : utf8ToUtf16(name);
}

// Leading decimal digits of `text` as an unsigned number, saturating instead of wrapping.
std::uint64_t leadingNumber(std::string_view text, std::size_t* digits = nullptr) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    const unsigned d = static_cast<unsigned>(text[i] - '0');
    // True exactly when value * 10 + d would exceed the maximum. Once saturated, the value stays
    // at the maximum for all further digits, yet the loop still consumes them, so the digit count
    // covers the whole number.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      value = std::numeric_limits<std::uint64_t>::max();
    } else {
      value = value * 10 + d;
    }
  }
  if (digits != nullptr) *digits = i;
  return value;
}

std::uint32_t leadingNumber32(std::string_view text) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(leadingNumber(text), UINT32_MAX));
}

bool pathExists(std::string_view name, std::u16string_view wideName, bool* isDirectory) {
  struct stat st {};
  // Every stat failure counts as "does not exist", a denied directory as well as a missing name.
  // In that case isDirectory is left untouched, so callers set it beforehand.
  if (::stat(systemName(name, wideName).c_str(), &st) != 0) return false;
  if (isDirectory != nullptr) *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

bool hasSeparator(std::string_view name) { return name.find_first_of("/\\") != std::string_view::npos; }

bool hasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

std::string addSeparator(std::string_view path) {
  std::string result(path);
  // An empty path stays empty rather than turning into the root directory. Callers cut the path to
  // kMaxPathLength - 1 first, so that the added separator and a terminator still fit the field.
  if (!result.empty() && result.back() != '/' && result.back() != '\\') result += '/';
  return result;
}

// Reads the password of -p / -hp from the terminal when none was given.
void askSwitchPassword(Settings& s) {
  char buffer[kMaxPasswordLength + 1] = {};
  // When askPassword returns false the password in the settings stays as it was. The buffer has
  // one byte more than the longest password for the terminator.
  if (askPassword(false, buffer, "", sizeof buffer)) s.password = buffer;
  std::memset(buffer, 0, sizeof buffer);
  printMessage("\n");
}

void parseExcludeAttributes(Settings& s, std::string_view rest) {
  // A leading digit selects the numeric form. Base 0 lets strtoul take the base from the prefix,
  // so 32, 0x20 and 040 all give the same mask.
  if (!rest.empty() && isDigit(rest[0])) {
    std::string digits(rest);
    s.excludeAttributes = static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 0));
    return;
  }
  std::uint32_t mask = 0;
  for (const char c : rest) {
    switch (upper(c)) {
      case 'A':
        mask |= 0x20;
        break;
      case 'D':
        mask |= 0x10;
        break;
      case 'H':
        mask |= 0x02;
        break;
      case 'R':
        mask |= 0x01;
        break;
      case 'S':
        mask |= 0x04;
        break;
      default:
        break;
    }
  }
  // The mask is assigned, not merged, so a later switch replaces an earlier one. "RH" gives 0x01 |
  // 0x02 = 0x03, and unknown letters add nothing.
  s.excludeAttributes = mask;
}

// `-mt`: false unless the rest is a plain number from 1 to 64.
bool parseThreadCount(Settings& s, std::string_view rest) {
  // At most two digits are accepted, so values such as "100" or "008" are refused before any
  // conversion.
  if (rest.empty() || rest.size() > 2 || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const std::uint32_t count = leadingNumber32(rest);
  if (count < 1 || count > 64) return false;
  s.threads = count;
  return true;
}

// `-md`: false for a size outside the allowed values.
bool parseDictionarySize(Settings& s, std::string_view rest) {
  std::uint64_t size = 0;
  const std::uint64_t kilobytes = leadingNumber(rest);
  // A number counts kilobytes: "128" becomes 131072. Without a number, a letter doubles from 64
  // KB: 'A' is 65536 and 'G' is 65536 << 6 = 4194304. The shift is limited to 0..15, so other
  // characters leave the size at 0, which the loop below never matches.
  if (kilobytes != 0) {
    size = kilobytes <= (UINT64_MAX >> 10) ? kilobytes * 1024 : 0;
  } else if (!rest.empty()) {
    const int shift = upper(rest[0]) - 'A';
    if (shift >= 0 && shift < 16) size = std::uint64_t{65536} << shift;
  }
  // Only powers of two from 64 KB to 4 MB pass. "100" gives 102400 and fails, and so does 'H',
  // which gives 8 MB.
  for (std::uint64_t allowed = 65536; allowed <= 4194304; allowed <<= 1) {
    if (size == allowed) {
      s.dictionarySize = static_cast<std::uint32_t>(size);
      return true;
    }
  }
  // A refused size still leaves a valid value in the settings, namely the largest one.
  s.dictionarySize = 4194304;
  return false;
}

void parseCompressionParams(Settings& s, std::string_view rest) {
  if (rest == "-") {
    // State 3 is also what a '-' after a single letter sets, so a lone "-" applies that to every
    // entry at once and resets nothing else.
    for (auto& p : s.compressionParams) p.state = 3;
    return;
  }
  std::size_t i = 0;
  // Each pass reads an optional number, an optional ":number", one letter and an optional sign.
  // "10:128t+e-" sets MC_TEXT to {2, 10, 128} and then MC_E8 to {3, 0, 0}. Every pass that does
  // not break consumes at least the letter, so the loop ends; a trailing number without a letter
  // is dropped.
  while (i < rest.size()) {
    std::size_t digits = 0;
    const std::uint32_t p1 = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(leadingNumber(rest.substr(i), &digits), UINT32_MAX));
    i += digits;
    std::uint32_t p2 = 0;
    if (i < rest.size() && rest[i] == ':') {
      ++i;
      p2 = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(leadingNumber(rest.substr(i), &digits), UINT32_MAX));
      i += digits;
    }
    if (i >= rest.size()) break;
    int entry = 0;
    switch (upper(rest[i++])) {
      case 'T':
        entry = MC_TEXT;
        break;
      case 'E':
        entry = MC_E8;
        break;
      case 'L':
        entry = MC_LONG;
        break;
      case 'A':
        entry = MC_AUDIO;
        break;
      case 'C':
        entry = MC_COLOR;
        break;
      case 'D':
        entry = MC_DELTA;
        break;
      case 'I':
        entry = MC_ITANIUM;
        break;
      default:
        entry = 0;
        break;
    }
    int state = 1;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) state = rest[i++] == '+' ? 2 : 3;
    s.compressionParams[static_cast<std::size_t>(entry)] = {state, p1, p2};
  }
}

void parseStoreList(CommandLine& cl, std::string_view rest) {
  std::string list = rest.empty() ? std::string("ace;arj;bz2;cab;gz;jpeg;jpg;lha;lzh;mp3;zup;zip;taz;tgz;z")
                                  : std::string(rest);
  std::size_t start = 0;
  // Walks the items between semicolons. The comparison is <= because the final item ends at
  // list.size() and the next start is then one past it. Empty items, as in "a;;b", add no mask.
  while (start <= list.size()) {
    std::size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string_view item(list.data() + start, end - start);
    // A leading dot is dropped so that "jpg" and ".jpg" both become "*.jpg". An item that still
    // has a dot or a wildcard, such as "data?.bin", is taken as a complete mask.
    if (!item.empty() && item[0] == '.') item.remove_prefix(1);
    if (!item.empty()) {
      const std::string mask =
          item.find_first_of("*?.") != std::string_view::npos ? std::string(item) : "*." + std::string(item);
      cl.storeArgs.add(mask, wideFormOf(mask));
    }
    start = end + 1;
  }
}

// With the floppy suffix, five nominal sizes map to fixed byte counts, for example 1440 to
// 1457664. Any other number is taken as plain bytes, held at INT64_MAX.
std::int64_t floppySize(std::uint64_t number) {
  switch (number) {
    case 360:
      return 362496;
    case 720:
      return 730112;
    case 1200:
      return 1213952;
    case 1440:
      return 1457664;
    case 2880:
      return 2915328;
    default:
      return static_cast<std::int64_t>(std::min<std::uint64_t>(number, INT64_MAX));
  }
}

std::int64_t scaled(std::uint64_t number, std::uint64_t factor) {
  // The division tests for overflow before multiplying, so an oversized request becomes INT64_MAX
  // instead of a negative size.
  if (number > static_cast<std::uint64_t>(INT64_MAX) / factor) return INT64_MAX;
  return static_cast<std::int64_t>(number * factor);
}

void parseVolumeSize(Settings& s, std::string_view sw) {
  // The argument is the whole switch including its 'v', hence the substr. A missing or zero number
  // leaves the size at kVolumeSizeDetect.
  const std::uint64_t number = leadingNumber(sw.substr(1));
  std::int64_t size = kVolumeSizeDetect;
  if (number != 0) {
    // Only the last character counts as the unit, and its case matters for m and g: "v5m" is 5 *
    // 1048576 bytes, "v5M" is 5 * 1000000. A plain "v100" ends in a digit, reaches the default and
    // means 100000 bytes.
    switch (sw.back()) {
      case 'B':
      case 'b':
        size = scaled(number, 1);
        break;
      case 'k':
        size = scaled(number, 1024);
        break;
      case 'm':
        size = scaled(number, 1048576);
        break;
      case 'g':
        size = scaled(number, 1073741824);
        break;
      case 'M':
        size = scaled(number, 1000000);
        break;
      case 'G':
        size = scaled(number, 1000000000);
        break;
      case 'F':
      case 'f':
        size = floppySize(number);
        break;
      default:
        size = scaled(number, 1000);
        break;
    }
  }
  // The first size given is the main one and later ones queue up in order: "-v100k -v200k" stores
  // 102400 here and appends 204800 to the list.
  if (s.volumeSize == 0) {
    s.volumeSize = size;
  } else {
    s.nextVolumeSizes.push_back(size);
  }
}

void parseTimePrecision(Settings& s, std::string_view sw) {
  // The switch arrives whole, as "ts" plus its parameters, so the parameters begin at index 2.
  // "ts1" sets modification, creation and access time to 1, while "tsm2" sets only the
  // modification time to 2. '-' means 0; '+', nothing, and the digits 5 to 9 mean 4.
  const char third = sw.size() > 2 ? sw[2] : '\0';
  int precision = 4;
  if (third >= '0' && third <= '4') precision = third - '0';
  if (third == '-') precision = 0;
  if (third == '\0' || isDigit(third) || third == '-' || third == '+') {
    s.mtimeMode = s.ctimeMode = s.atimeMode = precision;
    return;
  }
  const char fourth = sw.size() > 3 ? sw[3] : '\0';
  precision = 4;
  if (fourth >= '0' && fourth <= '4') precision = fourth - '0';
  if (fourth == '-') precision = 0;
  switch (upper(third)) {
    case 'M':
      s.mtimeMode = precision;
      break;
    case 'C':
      s.ctimeMode = precision;
      break;
    case 'A':
      s.atimeMode = precision;
      break;
    // The archive time is reached only through its own letter; the short form above leaves it
    // alone.
    case 'R':
      s.arctimeMode = precision;
      break;
    default:
      break;
  }
}

constexpr std::int64_t kTicksPerSecond = 10000000;  // 100-ns units

// Counts 100-ns units from the Unix epoch, the same scale that parseAbsoluteTime produces from
// mktime, so absolute and relative limits can be compared with each other.
std::int64_t nowTicks() {
  using namespace std::chrono;
  return duration_cast<duration<std::int64_t, std::ratio<1, kTicksPerSecond>>>(
             system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Absolute date of -ta/-tb: digits only, YYYY MM DD hh mm ss, local time.
std::optional<std::int64_t> parseAbsoluteTime(std::string_view text) {
  // Separators are ignored, so "2024-01-15" and "20240115" give the same result. Text without a
  // single digit yields no limit at all.
  std::string digits;
  for (const char c : text) {
    if (isDigit(c)) digits += c;
  }
  if (digits.empty()) return std::nullopt;
  // Fields past the end of the digits read as 0, which allows short dates: "2024" alone becomes
  // midnight on 1 January 2024, since a month or day of 0 is raised to 1 below.
  auto field = [&](std::size_t pos, std::size_t len) -> int {
    if (pos >= digits.size()) return 0;
    return std::atoi(digits.substr(pos, len).c_str());
  };
  std::tm tm{};
  tm.tm_year = field(0, 4) - 1900;
  const int month = field(4, 2);
  const int day = field(6, 2);
  tm.tm_mon = (month == 0 ? 1 : month) - 1;
  tm.tm_mday = day == 0 ? 1 : day;
  tm.tm_hour = field(8, 2);
  tm.tm_min = field(10, 2);
  tm.tm_sec = field(12, 2);
  // A negative value makes mktime work out whether daylight saving time applies on that date. Left
  // at 0, it would treat the fields as standard time and summer dates could be an hour off.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  return static_cast<std::int64_t>(t) * kTicksPerSecond;
}

// Relative time of -tn/-to: numbers followed by d, h, m or s; the current time minus their sum.
std::int64_t parseRelativeTime(std::string_view text, std::int64_t now) {
  // Durations beyond any representable time are held at this bound instead of overflowing.
  constexpr std::int64_t kMaxTotal = INT64_MAX / 4;
  std::int64_t total = 0;
  std::uint64_t number = 0;
  for (const char c : text) {
    if (isDigit(c)) {
      // The cap keeps the next multiplication by ten far from overflow, however many digits
      // follow.
      number = std::min<std::uint64_t>(number * 10 + static_cast<unsigned>(c - '0'), 1000000000000ULL);
      continue;
    }
    std::int64_t unit = 0;
    switch (upper(c)) {
      case 'D':
        unit = 86400 * kTicksPerSecond;
        break;
      case 'H':
        unit = 3600 * kTicksPerSecond;
        break;
      case 'M':
        unit = 60 * kTicksPerSecond;
        break;
      case 'S':
        unit = kTicksPerSecond;
        break;
      default:
        break;
    }
    if (unit != 0) {
      // Dividing the bound by the unit finds an overflow before it happens. Both total and amount
      // are at most INT64_MAX / 4, so their sum below fits as well. "1d12h" adds 86400 and 43200
      // seconds, 129600 in all.
      const std::int64_t amount = static_cast<std::int64_t>(number) > kMaxTotal / unit
                                      ? kMaxTotal
                                      : static_cast<std::int64_t>(number) * unit;
      total = std::min(kMaxTotal, total + amount);
    }
    // Any non-digit ends the number, so one followed by an unknown letter is discarded. Digits at
    // the very end without a unit are not counted either.
    number = 0;
  }
  return now - total;
}

std::string resolveSfxModule(std::string_view name) {
  // A name with a separator, or one found relative to the current directory, is used as given.
  // Anything else is placed in the program's directory without testing that it exists there, so a
  // missing module shows up only when it is opened.
  if (hasSeparator(name) || pathExists(name, wideFormOf(name), nullptr)) return std::string(name);
  return programDirectory() + std::string(name);
}

std::vector<std::string> splitSwitchLine(std::string_view text) {
  std::vector<std::string> switches;
  // Text before the first '-' is skipped. A switch ends only at a space followed by '-', so values
  // may hold spaces: "-r -xmy file -y" yields "r", "xmy file" and "y". A value containing " -" is
  // split there.
  std::size_t i = text.find('-');
  while (i != std::string_view::npos && i < text.size()) {
    std::size_t end = i + 1;
    while (end < text.size() && !(text[end] == ' ' && end + 1 < text.size() && text[end + 1] == '-')) ++end;
    std::string_view sw = text.substr(i + 1, end - i - 1);
    while (!sw.empty() && (sw.back() == ' ' || sw.back() == '\t')) sw.remove_suffix(1);
    switches.emplace_back(sw);
    // Steps over the space onto the '-' of the next switch, which the top of the loop expects at
    // i.
    i = end < text.size() ? end + 1 : std::string_view::npos;
  }
  return switches;
}

void parseListData(std::string_view data, NameList& list, bool stripComments, bool unquote, bool oemToAnsi) {
  std::vector<std::string> lines;
  std::vector<std::u16string> wideLines;
  // The byte order mark alone does not decide. Some later byte must also be below 32, as the zero
  // high bytes of Latin text in UTF-16 are.
  const bool utf16 =
      data.size() > 3 && static_cast<unsigned char>(data[0]) == 0xFF &&
      static_cast<unsigned char>(data[1]) == 0xFE &&
      std::any_of(data.begin() + 2, data.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });

  // Exactly one of the two forms is filled in, as chosen by utf16. The steps depend on their
  // order: the comment goes first, then trailing blanks, then the quotes, so that a quoted name
  // followed by blanks and a comment still ends in its quote when tested. A "//" inside quotes
  // also starts a comment.
  auto addLine = [&](std::string narrow, std::u16string wide) {
    if (utf16) {
      std::size_t end = wide.size();
      if (stripComments) {
        const std::size_t comment = wide.find(u"//");
        if (comment != std::u16string::npos) end = comment;
      }
      while (end > 0 && (wide[end - 1] == u' ' || wide[end - 1] == u'\t')) --end;
      wide.resize(end);
      if (unquote && wide.size() >= 2 && wide.front() == u'"' && wide.back() == u'"')
        wide = wide.substr(1, wide.size() - 2);
      if (wide.empty()) return;
      list.add(utf16ToUtf8(wide), isPlainAscii(std::u16string_view(wide)) ? std::u16string() : wide);
      return;
    }
    std::size_t end = narrow.size();
    if (stripComments) {
      const std::size_t comment = narrow.find("//");
      if (comment != std::string::npos) end = comment;
    }
    while (end > 0 && (narrow[end - 1] == ' ' || narrow[end - 1] == '\t')) --end;
    narrow.resize(end);
    if (unquote && narrow.size() >= 2 && narrow.front() == '"' && narrow.back() == '"') {
      narrow = narrow.substr(1, narrow.size() - 2);
    }
    if (narrow.empty()) return;
    // Text files here are UTF-8; a line that is not valid UTF-8 comes from an OEM code page.
    if (oemToAnsi && !isValidUtf8(narrow)) narrow = oemToUtf8(narrow);
    list.add(narrow, wideFormOf(narrow));
  };

  if (utf16) {
    std::u16string line;
    // Starts behind the two-byte mark and reads little-endian pairs. An odd byte at the end is
    // ignored by the i + 1 test.
    for (std::size_t i = 2; i + 1 < data.size(); i += 2) {
      const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(data[i]) |
                                               (static_cast<unsigned char>(data[i + 1]) << 8));
      if (c == u'\r' || c == u'\n') {
        if (!line.empty()) addLine({}, line);
        line.clear();
      } else {
        line += c;
      }
    }
    if (!line.empty()) addLine({}, line);
    return;
  }
  std::string line;
  for (const char c : data) {
    // CR and LF each end a line. The pair CR LF therefore produces an empty line in between, which
    // is skipped like any blank one.
    if (c == '\r' || c == '\n') {
      if (!line.empty()) addLine(line, {});
      line.clear();
    } else {
      line += c;
    }
  }
  // The last line need not end in a line break.
  if (!line.empty()) addLine(line, {});
}

bool readListFile(std::string_view name, bool searchProgramDir, NameList& list, bool stripComments,
                  bool unquote, bool oemToAnsi, bool abortOnFailure) {
  FileHandle file;
  std::string path(name);
  // An empty name means standard input, which is how "@" and "-x@" without a name come to read
  // their list from there.
  if (name.empty()) {
    file.useStandard(StdKind::InOut);
  } else {
    if (searchProgramDir) path = inProgramDirectory(name);
    file.reportErrors = false;
    if (!file.open(path, wideFormOf(path))) {
      if (abortOnFailure) reportOpenErrorAndExit(path);
      return false;
    }
  }
  file.reportErrors = false;
  std::string data;
  char buffer[16384];
  for (;;) {
    const std::int64_t n = file.read(buffer, sizeof buffer);
    // A read error ends the loop just as the end of the file does, and the lines collected so far
    // are used.
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  (void)file.close();
  parseListData(data, list, stripComments, unquote, oemToAnsi);
  return true;
}

bool detectNoConfig(const std::vector<std::string>& args) {
  // Takes the raw arguments, so it can be asked before any switch is parsed and before the
  // configuration file is read. parseSwitch itself accepts "cfg-" without acting on it.
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    return !arg.empty() && arg[0] == '-' && equalsNoCaseAscii(std::string_view(arg).substr(1), "cfg-");
  });
}

void readConfigFile(CommandLine& cl) {
  NameList lines;
  // A missing zup.ini is normal and passes silently. Comment stripping and unquoting are off, so
  // "//" and quotes in a switch value reach parseSwitchLine unchanged.
  if (!readListFile("zup.ini", true, lines, false, false, false, false)) return;
  std::string line;
  while (lines.next(line)) {
    if (startsWithNoCase(line, "switches=")) {
      parseSwitchLine(cl, std::string_view(line).substr(9));
    } else if (startsWithNoCase(line, "oemcp=")) {
      // The 8-bit code page of names stored without a Unicode form (default CP437).
      const std::string name = line.substr(6);
      if (!setOemCodePage(name)) printError("\nUnknown code page %s in zup.ini", name.c_str());
    }
  }
}

void readEnvironment(CommandLine& cl) {
  const char* value = std::getenv("ZUP");
  if (value != nullptr) parseSwitchLine(cl, value);
}

void parseSwitchLine(CommandLine& cl, std::string_view text) {
  for (const std::string& sw : splitSwitchLine(text)) parseSwitch(cl, sw);
}

std::int32_t parseRecoveryAmount(std::string_view text, std::int32_t defaultValue) {
  // An empty text takes the switch's default, and '-' turns the feature off with 0.
  if (text.empty()) return defaultValue;
  if (text[0] == '-') return 0;
  const std::uint64_t n = std::min<std::uint64_t>(leadingNumber(text), INT32_MAX);
  const bool percent = text.find_first_of("%pP") != std::string_view::npos;
  // Percentages are returned as negative numbers to tell them from plain counts: "5%" and "5p"
  // give -5, "5" gives 5. Above 100 the percent sign has no effect and the number counts as plain.
  return n <= 100 && percent ? -static_cast<std::int32_t>(n) : static_cast<std::int32_t>(n);
}

// Takes one switch without its leading '-'. Letters are matched in upper case, but values are cut
// from the original text and so keep their case. For a missing letter, second is '\0', which
// several cases use to recognise the bare switch.
void parseSwitch(CommandLine& cl, std::string_view sw) {
  Settings& s = cl.settings;
  const char first = upperAt(sw, 0);
  const char second = upperAt(sw, 1);
  // Clamping the position makes rest() empty for a short switch; substr alone would throw beyond
  // the end.
  auto rest = [&](std::size_t from) { return sw.substr(std::min(from, sw.size())); };

  switch (first) {
    case '?':
      printHelp(cl);
    case 'A':
      // AG and AP carry a value and accept any length. The remaining two-letter switches must
      // match exactly, and other lengths are ignored without an error.
      if (second == 'G') {
        if (rest(2) == "-") {
          s.generateName = false;
        } else {
          s.generateName = true;
          s.generateFormat = cut(rest(2), kMaxGenerateFormatLength);
        }
      } else if (second == 'P') {
        s.archivePath = cut(rest(2), kMaxPathLength);
      } else if (sw.size() == 2) {
        if (second == 'C') s.resetArchiveBit = true;
        if (second == 'D') s.appendArcName = true;
        if (second == 'O') s.onlyArchiveBit = true;
        if (second == 'S') s.synchronize = true;
      }
      return;
    case 'C':
      if (sw.size() == 2) {
        if (second == '-') s.noComments = true;
        if (second == 'L') s.nameCase = 2;
        if (second == 'U') s.nameCase = 1;
      }
      return;
    case 'D':
      if (sw.size() == 2) {
        if (second == 'F') s.deleteAfter = true;
        if (second == 'H') s.openShared = true;
        if (second == 'S') s.noSolidSort = true;
      }
      return;
    case 'E':
      switch (second) {
        case 'D':
          s.noEmptyDirs = true;
          return;
        case 'E':
          s.processEA = false;
          return;
        case 'N':
          s.noEndBlock = true;
          return;
        case 'P':
          if (sw.size() == 2) s.pathMode = 2;
          if (sw.size() == 3 && sw[2] == '1') s.pathMode = 1;
          if (sw.size() == 3 && sw[2] == '2') s.pathMode = 3;
          return;
        default:
          // Reached only when the second letter is not D, E, N or P. "-ed" therefore means
          // noEmptyDirs, and D counts as an attribute only after another letter, as in "-ehd".
          parseExcludeAttributes(s, rest(1));
          return;
      }
    case 'F':
      if (sw.size() != 1) reportUnknownOption(sw);
      s.freshen = true;
      return;
    case 'H':
      if (second != 'P') reportUnknownOption(sw);
      s.encryptHeaders = true;
      if (!rest(2).empty()) {
        s.password = cut(rest(2), kMaxPasswordLength + 1);
      } else if (s.password.empty()) {
        askSwitchPassword(s);
      }
      return;
    case 'I':
      if (startsWithNoCase(sw, "ilog")) {
        s.logFile = rest(4).empty() ? std::string("zup.log") : cut(rest(4), kMaxPathLength);
      } else if (startsWithNoCase(sw, "isnd")) {
        s.sound = true;
      } else if (startsWithNoCase(sw, "ierr")) {
        s.messageStream = 1;
      } else if (startsWithNoCase(sw, "ieml")) {
        s.emailAddress = rest(4).empty() ? std::string("@") : cut(rest(4), kMaxPathLength);
      } else if (startsWithNoCase(sw, "inul")) {
        s.messageStream = 2;
      } else if (startsWithNoCase(sw, "idp")) {
        s.noPercentage = true;
      } else if (startsWithNoCase(sw, "ioff")) {
        s.shutdown = true;
      }
      return;
    case 'J':
      if (!equalNoCase(sw, "json")) reportUnknownOption(sw);
      s.jsonList = true;
      return;
    case 'K':
      if (sw.size() == 1) s.lockArchive = true;
      if (sw.size() == 2 && second == 'B') s.keepBroken = true;
      return;
    case 'M':
      switch (second) {
        case 'C':
          parseCompressionParams(s, rest(2));
          return;
        case 'D':
          if (!parseDictionarySize(s, rest(2))) reportUnknownOption(sw);
          return;
        case 'M':
          return;
        case 'S':
          parseStoreList(cl, rest(2));
          return;
        case 'T':
          if (!parseThreadCount(s, rest(2))) reportUnknownOption(sw);
          return;
        case 'X':
          // The maximum mode packs as -m5 does and then spends more time on size.
          if (sw.size() != 2) reportUnknownOption(sw);
          s.method = 5;
          s.maxMode = true;
          return;
        default:
          if (second < '0' || second > '5') reportUnknownOption(sw);
          s.method = second - '0';
          // Resetting the flag lets the last method switch win: after "-mx -m3" the method is 3
          // without the maximum mode.
          s.maxMode = false;
          return;
      }
    case 'O':
      switch (second) {
        case '+':
          s.overwriteMode = 1;
          return;
        case '-':
          s.overwriteMode = 2;
          return;
        case 'S':
          s.saveStreams = true;
          return;
        case 'W':
          s.saveOwner = true;
          return;
        default:
          reportUnknownOption(sw);
      }
    case 'P':
      s.password = cut(rest(1), kMaxPasswordLength + 1);
      if (s.password.empty()) askSwitchPassword(s);
      return;
    case 'R':
      switch (second) {
        case '\0':
          s.recurse = 1;
          return;
        case '-':
          s.recurse = 0;
          return;
        case '0':
          s.recurse = 2;
          return;
        case 'I': {
          const std::string_view value = rest(2);
          // The number stops at the colon, so "-ri5:100" gives priority 5 and a sleep time of 100.
          // The priority takes effect at once, while later arguments are still being parsed.
          s.priority = static_cast<int>(std::min<std::uint32_t>(leadingNumber32(value), 1000));
          const std::size_t colon = value.find(':');
          s.sleepTime = colon == std::string_view::npos ? 0 : leadingNumber32(value.substr(colon + 1));
          setPriority(s.priority);
          return;
        }
        case 'R':
          // The default of -1 is what "1%" would give; for recovery volumes, -10 likewise
          // corresponds to "10%".
          s.recoveryRecord = parseRecoveryAmount(rest(2), -1);
          return;
        case 'V':
          s.recoveryVolumes = parseRecoveryAmount(rest(2), -10);
          return;
        default:
          return;
      }
    case 'S':
      if (startsWithNoCase(sw, "sfx")) {
        s.sfxModule = cut(resolveSfxModule(rest(3).empty() ? std::string_view("default.sfx") : rest(3)),
                          kMaxPathLength);
      }
      // A switch starting with "sfx" has 'F' as its second letter and falls through this chain
      // unchanged. The flags accumulate, so "-s10 -se" sets both SOLID_COUNT and SOLID_FILEEXT,
      // and only "-s-" clears them.
      if (second == '\0') {
        s.solidFlags |= SOLID_NORMAL;
      } else if (second == '-') {
        s.solidFlags = 0;
      } else if (isDigit(second)) {
        s.solidFlags |= SOLID_COUNT;
        s.solidCount = leadingNumber32(rest(1));
      } else if (second == 'E') {
        s.solidFlags |= SOLID_FILEEXT;
      } else if (second == 'D') {
        s.solidFlags |= SOLID_VOLUME_DEPENDENT;
      } else if (second == 'V') {
        s.solidFlags |= upperAt(sw, 2) == '-' ? SOLID_VOLUME_DEPENDENT : SOLID_VOLUME_INDEPENDENT;
      } else if (second == 'I') {
        s.stdinName = rest(2).empty() ? std::string("stdin") : cut(rest(2), kMaxPathLength);
      }
      return;
    case 'T':
      switch (second) {
        case '\0':
          s.testAfter = true;
          return;
        case '-':
          s.testAfter = false;
          return;
        case 'A':
          s.timeAfter = parseAbsoluteTime(rest(2));
          return;
        case 'B':
          s.timeBefore = parseAbsoluteTime(rest(2));
          return;
        case 'N':
          s.timeAfter = parseRelativeTime(rest(2), nowTicks());
          return;
        case 'O':
          s.timeBefore = parseRelativeTime(rest(2), nowTicks());
          return;
        case 'K':
          s.archiveTimeMode = 1;
          return;
        case 'L':
          s.archiveTimeMode = 2;
          return;
        case 'S':
          parseTimePrecision(s, sw);
          return;
        default:
          reportUnknownOption(sw);
      }
    case 'U':
      if (sw.size() != 1) reportUnknownOption(sw);
      s.update = true;
      return;
    case 'V':
      if (second == '-') {
        s.volumeSize = 0;
      } else if (second == 'D') {
        s.eraseDisk = true;
      } else if (second == 'N') {
        s.oldVolumeNames = true;
      } else if (second == 'P') {
        s.pauseVolumes = true;
      } else if (second == 'E') {
        // Stores the number plus one: "-ver" gives 1 and "-ver3" gives 4. The bound of UINT32_MAX
        // - 1 keeps the addition from wrapping to 0.
        if (upperAt(sw, 2) == 'R')
          s.versionControl = std::min<std::uint32_t>(leadingNumber32(rest(3)), UINT32_MAX - 1) + 1;
      } else {
        parseVolumeSize(s, sw);
      }
      return;
    case 'W':
      s.workDir = addSeparator(cut(rest(1), kMaxPathLength - 1));
      return;
    case 'X':
      if (sw.size() == 1) return;
      // With a wildcard, the text after -x is a mask that happens to start with '@', as in
      // "-x@*.tmp", and not the name of a list file.
      if (second == '@' && !hasWildcard(sw)) {
        (void)readListFile(rest(2), false, cl.exclArgs, true, true, true, true);
      } else {
        const std::string mask = cut(rest(1), kMaxPathLength);
        cl.exclArgs.add(mask, wideFormOf(mask));
      }
      return;
    case 'Y':
      if (sw.size() != 1) reportUnknownOption(sw);
      s.assumeYes = true;
      return;
    case 'Z':
      s.commentFile = rest(1).empty() ? std::string("stdin") : cut(rest(1), kMaxPathLength);
      return;
    default:
      reportUnknownOption(sw);
  }
}

void parseArgument(CommandLine& cl, std::string_view arg, std::u16string_view wideArg) {
  if (arg.empty() && wideArg.empty()) return;
  // Any argument starting with "--" ends switch parsing and is itself dropped. From then on
  // "-name" is handled as a command, archive or file name.
  if (!cl.switchesStopped && !arg.empty() && arg[0] == '-') {
    if (arg.size() > 1 && arg[1] == '-') {
      cl.switchesStopped = true;
    } else {
      parseSwitch(cl, arg.substr(1));
    }
    return;
  }
  if (cl.command.empty()) {
    cl.command = cut(arg, kMaxCommandLength);
    cl.commandWide = cutWide(wideArg, kMaxCommandLength);
    const char first = upper(cl.command[0]);
    // The command word S may carry a module name, so "sdefault.sfx" selects that module and a bare
    // "s" takes the default. This happens before upper-casing, which for S touches only the first
    // letter.
    if (first == 'S') {
      const std::string_view module = std::string_view(cl.command).substr(1);
      cl.settings.sfxModule =
          cut(resolveSfxModule(module.empty() ? std::string_view("default.sfx") : module), kMaxPathLength);
    }
    // 'I' and 'S' carry case-sensitive parameters after their letter.
    const std::size_t upTo = (first == 'I' || first == 'S') ? 1 : cl.command.size();
    for (std::size_t i = 0; i < upTo; ++i) cl.command[i] = upper(cl.command[i]);
    for (std::size_t i = 0; i < std::min(upTo, cl.commandWide.size()); ++i) {
      if (cl.commandWide[i] < 128)
        cl.commandWide[i] = static_cast<char16_t>(upper(static_cast<char>(cl.commandWide[i])));
    }
    return;
  }
  if (cl.archiveName.empty()) {
    cl.archiveName = cut(arg, kMaxPathLength);
    cl.archiveNameWide = cutWide(wideArg, kMaxPathLength);
    return;
  }
  const char command = cl.command[0];
  const bool addType = command == 'A' || command == 'F' || command == 'U' || command == 'M';
  const char last = arg.back();
  // A trailing separator marks the destination directory, except for commands that add files,
  // where "dir/" names something to pack.
  if ((last == '\\' || last == '/' || last == ':') && !addType) {
    cl.destPath = cut(arg, kMaxPathLength);
    return;
  }
  if ((!addType && command != 'T') || arg[0] == '@') {
    bool isDirectory = false;
    // An existing file whose name begins with '@' is taken as that file. Only when there is none
    // does the argument name a list file.
    const bool exists = pathExists(arg, wideArg, &isDirectory);
    if (!exists && arg[0] == '@' && !hasWildcard(arg)) {
      (void)readListFile(arg.substr(1), false, cl.fileArgs, true, true, true, true);
      cl.listFileRead = true;
      return;
    }
    // An existing directory becomes the destination of an extraction only while none is set; a
    // second one is added to the file arguments below.
    if (exists && isDirectory && (cl.command == "X" || cl.command == "E") && cl.destPath.empty()) {
      cl.destPath = addSeparator(cut(arg, kMaxPathLength - 1));
      return;
    }
  }
  cl.fileArgs.add(cut(arg, kMaxPathLength), cutWide(wideArg, kMaxPathLength));
}

// Overwrites the passwords inside argv itself, so it must run after the arguments have been
// parsed; before that, the switches would deliver only 'x' characters. The length stays the same.
void hideSecretArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    if (arg[0] != '-') continue;
    if (arg[1] == '-') return;  // the rest are names
    std::size_t secretStart = 0;
    if (upper(arg[1]) == 'P') secretStart = 2;
    if (upper(arg[1]) == 'H' && upper(arg[2]) == 'P') secretStart = 3;
    if (secretStart == 0) continue;
    for (char* c = arg + secretStart; *c != '\0'; ++c) *c = 'x';
  }
}

void finishParsing(CommandLine& cl) {
  // Without file arguments everything is meant. listFileRead keeps an empty list file from being
  // widened to "*" in the same way.
  if (cl.fileArgs.empty() && !cl.listFileRead) cl.fileArgs.add("*");
  const char first = cl.command.empty() ? '\0' : cl.command[0];
  if (first == 'X' || first == 'E') cl.settings.testAfter = false;
  // Matches the listing commands with B as their second letter, such as "LB" and "VB".
  cl.bareList = (first == 'L' || first == 'V') && cl.command.size() > 1 && cl.command[1] == 'B';
  if (cl.settings.jsonList && (first == 'L' || first == 'V')) {
    // Standard output carries the document alone: no title, messages on the error channel.
    cl.bareList = true;
    if (cl.settings.messageStream == 0) cl.settings.messageStream = 1;
  }
}

void printHelp(const CommandLine& cl) {
  // `-?` is met while parsing: the channel switches given before it already apply.
  const Settings& s = cl.settings;
  configureConsole(ConsoleSettings{s.messageStream, s.sound, s.noPercentage, cl.bareList, s.logFile});
  printTitle();
  printHelpText();
  printMessage("\n");
  exitProcess(ExitCode::Success);
  std::exit(0);  // exitProcess returns only for a disabled user break, never for success
}

CommandLine::~CommandLine() {
  // The password must not linger in freed memory.
  std::fill(settings.password.begin(), settings.password.end(), '\0');
}

}  // namespace zup
