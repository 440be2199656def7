// Archive names generated from the current date and time (-ag).

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <string>

#include "zup/driver/command_line.h"
#include "zup/driver/command_line_internal.h"
#include "zup/driver/messages.h"
#include "zup/driver/platform.h"

namespace zup {

namespace {

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Week of the year: weeks start on Monday, and the first week is the one holding the year's
// first Thursday.
int weekOfYear(int yearDay, int weekDay, int year) {
  // Turns the Sunday-based weekday into 0 for Monday to 6 for Sunday, so c below is the zero-based
  // day of the year of this week's Monday. It is negative when that Monday lies in the previous
  // December.
  const int mondayBased = (weekDay + 6) % 7;
  int c = yearDay - mondayBased;
  // Below -3 even the week's Thursday belongs to the old year, so the week is numbered there.
  // Friday 1 January 2021 gives 0 - 4 = -4, plus the 366 days of 2020 = 362; 362 % 7 is 5, so the
  // result is 51 + 2 = 53.
  if (c < -3) {
    c += isLeapYear(year - 1) ? 366 : 365;
  } else if (c < 0) {
    c = 0;
  }
  // c % 7 is the index of the year's first Monday. Above 3, the days before it already hold a
  // Thursday and form week 1, hence the extra one.
  return c % 7 > 3 ? c / 7 + 2 : c / 7 + 1;
}

// The width is a minimum: a longer value keeps all its digits, so expandFormat works from
// value.size() and not from a fixed width.
std::string zeroPadded(long value, int width) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*ld", width, value);
  return buffer;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The text generated from the format for one counter value. `letters` is the upper-cased format with
// the minute and counter letters already substituted.
std::string expandFormat(const std::string& original, const std::string& letters, const GeneratedNameTime& t,
                         long counter) {
  auto valueOf = [&](char letter, std::string& value) {
    switch (letter) {
      case 'Y':
        value = zeroPadded(t.year, 4);
        return true;
      case 'M':
        value = zeroPadded(t.month, 2);
        return true;
      case 'D':
        value = zeroPadded(t.day, 2);
        return true;
      case 'H':
        value = zeroPadded(t.hour, 2);
        return true;
      case 'I':
        value = zeroPadded(t.minute, 2);
        return true;
      case 'S':
        value = zeroPadded(t.second, 2);
        return true;
      case 'W':
        value = zeroPadded(weekOfYear(t.yearDay, t.weekDay, t.year), 2);
        return true;
      case 'A':
        // Monday is 1 and Sunday 7: weekDay 0 gives 6 % 7 + 1 = 7.
        value = zeroPadded((t.weekDay + 6) % 7 + 1, 1);
        return true;
      case 'E':
        value = zeroPadded(t.yearDay + 1, 3);
        return true;
      case 'U':
        value = zeroPadded(counter, 5);
        return true;
      default:
        return false;
    }
  };
  std::string out;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const char letter = letters[i];
    // Must come before the single-letter lookup, which would turn the three letters into digits.
    // Month names lie two message numbers apart.
    if (letter == 'M' && i + 2 < letters.size() && letters[i + 1] == 'M' && letters[i + 2] == 'M') {
      const int month = t.month >= 1 && t.month <= 12 ? t.month : 1;
      out += messageText(msg::MonthJan + 2 * (month - 1));
      i += 2;
      continue;
    }
    std::string value;
    if (!valueOf(letter, value)) {
      out += original[i];
      continue;
    }
    // Digits are dealt out from the right: `ahead` counts this letter from here to the end, even
    // across other characters. For 2024, "yy" gives "24", while the first letter of "yyyyy" finds
    // no digit left and stays, giving "y2024".
    std::size_t ahead = 0;
    for (std::size_t j = i; j < letters.size(); ++j) {
      if (letters[j] == letter) ++ahead;
    }
    out += ahead > value.size() ? original[i] : value[value.size() - ahead];
  }
  return out;
}

}  // namespace

// Inserts the generated text after the name part, or before it when the format starts with '+'.
// With "yymmdd" on 5 March 2024, "dir/back.zup" becomes "dir/back240305.zup", and with "+yymmdd"
// "dir/240305back.zup".
std::string generateArchiveNameAt(std::string_view archiveName, std::string_view format,
                                  const GeneratedNameTime& now) {
  bool prefix = false;
  if (!format.empty() && format[0] == '+') {
    prefix = true;
    format.remove_prefix(1);
  }
  std::string original = format.empty() ? std::string("yyyymmddhhmmss") : std::string(format);

  // Split the archive name into path, name part and extension.
  std::size_t nameStart = 0;
  for (std::size_t i = 0; i < archiveName.size(); ++i) {
    if (isSeparator(archiveName[i])) nameStart = i + 1;
  }
  // Without a separator, a drive prefix such as "c:" still counts as path.
  if (nameStart == 0 && archiveName.size() >= 2 && archiveName[1] == ':') nameStart = 2;
  const std::string path(archiveName.substr(0, nameStart));
  std::string namePart(archiveName.substr(nameStart));
  std::string extension;
  const std::size_t dot = namePart.rfind('.');
  if (dot != std::string::npos) {
    extension = namePart.substr(dot);
    namePart.resize(dot);
  } else if (namePart.empty()) {
    extension = ".zup";
  }

  long counter = 0;
  bool counted = false;
  // An N anywhere starts the counter at 1; with U alone it starts at 0. Either one makes the loop
  // below look for a free name.
  for (char c : original) {
    if (std::toupper(static_cast<unsigned char>(c)) == 'N') counter = 1;
    if (std::toupper(static_cast<unsigned char>(c)) == 'N' ||
        std::toupper(static_cast<unsigned char>(c)) == 'U')
      counted = true;
  }

  for (int attempt = 0;; ++attempt) {
    // Upper-case the letters; after the first H the next two M are minutes; N is the counter.
    std::string letters = original;
    bool hourSeen = false;
    int minutesLeft = 2;
    for (char& c : letters) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // In the default format the first "mm" stands before "hh" and stays the month, while the
      // second one becomes minutes.
      if (c == 'H') hourSeen = true;
      if (c == 'M' && hourSeen && minutesLeft > 0) {
        c = 'I';
        --minutesLeft;
      }
      if (c == 'N') c = 'U';
    }
    // A run of U narrower than the counter's digits is widened to fit.
    const int digits = static_cast<int>(std::to_string(counter).size());
    std::string finalLetters;
    std::string finalOriginal;
    for (std::size_t i = 0; i < letters.size();) {
      if (letters[i] != 'U') {
        finalLetters += letters[i];
        finalOriginal += original[i];
        ++i;
        continue;
      }
      std::size_t run = 0;
      while (i + run < letters.size() && letters[i + run] == 'U') ++run;
      const std::size_t width = std::max<std::size_t>(run, static_cast<std::size_t>(digits));
      finalLetters.append(width, 'U');
      finalOriginal.append(width, 'U');
      i += run;
    }
    const std::string generated = expandFormat(finalOriginal, finalLetters, now, counter);
    std::string result =
        prefix ? path + generated + namePart + extension : path + namePart + generated + extension;
    struct stat st {};
    // A failing stat is taken as a free name. The attempt limit ends the search, and then the last
    // name is returned even if it exists.
    if (!counted || attempt >= 1000000 || ::stat(systemName(result, {}).c_str(), &st) != 0) return result;
    ++counter;
  }
}

std::string generateArchiveName(std::string_view archiveName, std::string_view format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Year and month are shifted to calendar numbers, but weekday and day of the year stay
  // zero-based, as weekOfYear and expandFormat expect.
  const GeneratedNameTime t{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                            local.tm_min,         local.tm_sec,     local.tm_wday, local.tm_yday};
  return generateArchiveNameAt(archiveName, format, t);
}

}  // namespace zup
