/*
 * Derives one volume name from another by editing text alone, with no disk access and no state
 * kept between calls. The width of the part number is worked out first and built into the first
 * name as leading zeros, and stepping then changes the digits in place, so later names keep that
 * width until the number outgrows it. The caller states the scheme: oldStyle in two functions, its
 * opposite partNumbers in firstVolumeName.
 */
#include "zup/archive/volume_names.h"

#include <cctype>
#include <cstdio>

#include "zup/driver/platform.h"
#include "zup/fs/path_util.h"

namespace zup {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The position of the extension's dot in the name part, or npos.
size_t extensionDot(const std::string& name) {
  // A dot before the last slash belongs to a directory, so "dir.d/file" has no extension.
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
  return dot;
}

bool isArchiveExtension(const std::string& ext) {
  return equalNoCase(ext, "zup") || equalNoCase(ext, "exe") || equalNoCase(ext, "sfx");
}

}  // namespace

int volumeNumberWidth(uint64_t total, uint64_t volumeSize) {
  if (total == 0 || volumeSize == 0) return 3;
  // The 128-bit product keeps total * 8 from wrapping for totals of 2^61 and more. With total
  // 100000000 and volumeSize 1000000 this gives 114 + 1 = 115, so the width is 3.
  const uint64_t count = static_cast<uint64_t>(static_cast<unsigned __int128>(total) * 8 / 7 / volumeSize) + 1;
  return static_cast<int>(std::to_string(count).size());
}

std::string firstNewVolumeName(const std::string& archiveName, int width, bool oldStyle) {
  if (oldStyle) return archiveName;
  const std::string suffix = ".part" + std::string(static_cast<size_t>(width > 1 ? width - 1 : 0), '0') + "1";
  const size_t dot = extensionDot(archiveName);
  if (dot != std::string::npos && isArchiveExtension(archiveName.substr(dot + 1)))
    return archiveName.substr(0, dot) + suffix + archiveName.substr(dot);
  return archiveName + suffix + ".zup";
}

void nextVolumeName(std::string& name, bool oldStyle) {
  size_t dot = extensionDot(name);
  if (dot == std::string::npos) {
    name += ".zup";
    dot = name.size() - 4;
  } else if (dot + 1 == name.size() || equalNoCase(name.substr(dot + 1), "exe") ||
             equalNoCase(name.substr(dot + 1), "sfx")) {
    name.replace(dot + 1, std::string::npos, "zup");
  }
  if (oldStyle) {
    // name.zup -> name.z00 -> name.z01 ... name.z99 -> name.{00; the character after the dot
    // becomes 'A' when the carry reaches it.
    if (name.size() >= dot + 4 && isDigit(name[dot + 2]) && isDigit(name[dot + 3])) {
      int number = (name[dot + 2] - '0') * 10 + (name[dot + 3] - '0') + 1;
      if (number == 100) {
        // The carry reaches the character after the dot: the first overflow gives 'A', each
        // later one the next character code (name.z99, name.A00, ..., name.A99, name.B00).
        number = 0;
        char& c = name[dot + 1];
        c = (c == 'z' || c == 'Z' || isDigit(c)) ? 'A' : static_cast<char>(c + 1);
      }
      name[dot + 2] = static_cast<char>('0' + number / 10);
      name[dot + 3] = static_cast<char>('0' + number % 10);
    } else {
      // Only the first letter of the extension stays. An "exe" or "sfx" has already become "zup"
      // above, so name.exe also continues as name.z00.
      name.replace(dot + 2, std::string::npos, "00");
    }
    return;
  }
  size_t pos = volumeNumberPos(name);
  if (pos == std::string::npos) return;
  for (;;) {
    if (name[pos] != '9') {
      ++name[pos];
      return;
    }
    // A 9 turns to 0 and the carry moves left. When no digit is left there, a 1 is inserted and
    // the name grows: part99 becomes part100.
    name[pos] = '0';
    if (pos == 0 || !isDigit(name[pos - 1])) {
      name.insert(pos, 1, '1');
      return;
    }
    --pos;
  }
}

std::string firstVolumeName(const std::string& name, bool partNumbers) {
  std::string first = name;
  if (partNumbers) {
    const size_t pos = volumeNumberPos(first);
    if (pos == std::string::npos) return first;
    // Overwriting the digits keeps the width, so part037 gives part001.
    size_t i = pos;
    first[i] = '1';
    while (i > 0 && isDigit(first[i - 1])) first[--i] = '0';
    return first;
  }
  const size_t dot = extensionDot(first);
  if (dot == std::string::npos) return first + ".zup";
  return first.replace(dot + 1, std::string::npos, "zup");
}

}  // namespace zup
