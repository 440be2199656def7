/*
 * Splits, cleans and rebuilds path strings purely by their text; only FullPath asks the system for
 * anything, namely the current directory. The templates in the unnamed namespace hold the logic
 * common to the char and char16_t overloads. namePartStart decides where the directory ends and
 * the name begins, and the name, extension, wildcard and volume number functions all build on that
 * index. Functions returning a string_view give a slice of the caller's buffer, which must outlive
 * the result, while those returning a string work on a copy.
 */
#include "zup/fs/path_util.h"

#include <unistd.h>

#include <cstdint>
#include <type_traits>
#include <vector>

namespace zup {

namespace {

// Only the first two characters count, so "C:foo" qualifies as well as "C:/foo".
template <typename Char>
bool startsWithDrive(std::basic_string_view<Char> p) {
  if (p.size() < 2 || p[1] != Char(':')) return false;
  // The unsigned cast keeps a char above 127 from sign-extending, and setting bit 0x20 folds upper
  // case to lower, so one range test covers 'A' and 'a'.
  const auto c = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(p[0])) | 0x20;
  return c >= 'a' && c <= 'z';
}

// Returns an index from 0 to path.size(): "a/b" gives 2, "C:x" gives 2 and "a/" gives 2, where the
// name part is empty.
template <typename Char>
size_t namePartStart(std::basic_string_view<Char> path) {
  for (size_t i = path.size(); i > 0; --i)
    if (IsPathSeparator(path[i - 1])) return i;
  // Tested only after the separator search fails, since in "C:/x" the name starts at 3, not at 2.
  if (startsWithDrive(path)) return 2;
  return 0;
}

template <typename Char>
bool hasWildcards(std::basic_string_view<Char> path) {
  for (const Char c : path)
    if (c == Char('*') || c == Char('?')) return true;
  return false;
}

// A component made only of dots ("." "..", "...").
template <typename Char>
bool dotsOnly(std::basic_string_view<Char> part) {
  if (part.empty()) return false;
  for (const Char c : part)
    if (c != Char('.')) return false;
  return true;
}

template <typename Char>
std::basic_string<Char> stripPrefix(std::basic_string_view<Char> path) {
  using View = std::basic_string_view<Char>;
  // Everything up to and including the last "<sep>..<sep>" goes.
  for (size_t i = path.size(); i >= 4; --i) {
    // Counting i down to 4 keeps the unsigned index from wrapping. The first hit from the end is
    // the last in the path, so "a/../b/../c" becomes "c".
    const size_t p = i - 4;
    if (IsPathSeparator(path[p]) && path[p + 1] == Char('.') && path[p + 2] == Char('.') &&
        IsPathSeparator(path[p + 3])) {
      path = path.substr(p + 4);
      break;
    }
  }
  // Removing one prefix can expose another, so passes repeat until one changes nothing: "C:/D:x"
  // loses "C:" and "/" in the first pass and "D:" in the second.
  for (bool changed = true; changed;) {
    changed = false;
    if (startsWithDrive(path)) {
      path = path.substr(2);
      changed = true;
    }
    // A UNC prefix: two separators, server, separator, share, separator.
    if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) {
      size_t server = 2;
      while (server < path.size() && !IsPathSeparator(path[server])) ++server;
      // Server and share must both be non-empty and the share must end in a separator.
      // "//srv/share/a" becomes "a", but "//srv/share" only loses its leading separators below.
      if (server > 2 && server < path.size()) {
        size_t share = server + 1;
        while (share < path.size() && !IsPathSeparator(path[share])) ++share;
        if (share > server + 1 && share < path.size()) {
          path = path.substr(share + 1);
          changed = true;
        }
      }
    }
    // Leading separators and dot-only components.
    for (;;) {
      if (!path.empty() && IsPathSeparator(path[0])) {
        path = path.substr(1);
        changed = true;
        continue;
      }
      size_t end = 0;
      while (end < path.size() && !IsPathSeparator(path[end])) ++end;
      if (end < path.size() && dotsOnly(View(path.substr(0, end)))) {
        path = path.substr(end + 1);
        changed = true;
        continue;
      }
      break;
    }
  }
  return std::basic_string<Char>(path);
}

}  // namespace

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }
bool IsPathSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

std::string_view NamePart(std::string_view path) { return path.substr(namePartStart(path)); }
std::u16string_view NamePart(std::u16string_view path) { return path.substr(namePartStart(path)); }
std::string_view PathPart(std::string_view path) { return path.substr(0, namePartStart(path)); }
std::u16string_view PathPart(std::u16string_view path) { return path.substr(0, namePartStart(path)); }

bool HasExtension(std::string_view path) { return NamePart(path).find('.') != std::string_view::npos; }

// A name ending in a dot gives an empty view just as a name without one does; HasExtension tells
// the two apart.
std::string_view Extension(std::string_view path) {
  const std::string_view name = NamePart(path);
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

std::string SetExtension(std::string_view path, std::string_view ext) {
  std::string out(path);
  const std::string_view name = NamePart(path);
  const size_t dot = name.rfind('.');
  // dot is relative to the name, so the directory length is added back: "dir.d/file.txt" gives 14
  // - 8 + 4 = 10, leaving "dir.d/file". Searching the name alone keeps the dot in "dir.d" out of
  // it.
  if (dot != std::string_view::npos) out.resize(path.size() - name.size() + dot);
  if (!ext.empty()) {
    out += '.';
    out += ext;
  }
  return out;
}

std::string AddSeparator(std::string_view path) {
  std::string out(path);
  if (!out.empty() && !IsPathSeparator(out.back())) out += '/';
  return out;
}

std::string StripPrefix(std::string_view path) { return stripPrefix(path); }
std::u16string StripPrefix(std::u16string_view path) { return stripPrefix(path); }

bool IsFullPath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return true;
  if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) return true;
  if (path.size() >= 3 && IsDriveLetter(path) && IsPathSeparator(path[2])) return true;
  return HasWildcards(PathPart(path));
}

// An empty path gives the current directory with a trailing slash.
std::string FullPath(std::string_view path) {
  std::string joined;
  if (!path.empty() && IsPathSeparator(path[0])) {
    joined = std::string(path);
  } else {
    std::vector<char> cwd(4096);
    if (getcwd(cwd.data(), cwd.size()) == nullptr) return std::string(path);
    joined = std::string(cwd.data()) + "/" + std::string(path);
  }
  // Resolve "." and ".." textually; the result keeps a trailing separator if the input had one.
  std::vector<std::string> parts;
  size_t pos = 0;
  // The bound is inclusive so that the last component is handled even without a separator after
  // it; pos then becomes size + 1 and ends the loop.
  while (pos <= joined.size()) {
    size_t end = pos;
    while (end < joined.size() && !IsPathSeparator(joined[end])) ++end;
    const std::string part = joined.substr(pos, end - pos);
    if (part == "..") {
      // At the root there is nothing to pop, so "/../x" becomes "/x".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string out;
  for (const auto& p : parts) {
    out += '/';
    out += p;
  }
  if (out.empty()) out.push_back('/');
  // joined holds at least one character on either branch above, so back() is valid. "/a/./b/../c/"
  // ends up as "/a/c/".
  if (IsPathSeparator(joined.back()) && out.back() != '/') out += '/';
  return out;
}

bool HasWildcards(std::string_view path) { return hasWildcards(path); }
bool HasWildcards(std::u16string_view path) { return hasWildcards(path); }

bool IsDriveLetter(std::string_view path) {
  return startsWithDrive(path);
}

std::string SlashesToBackslashes(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

std::string BackslashesToSlashes(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string MakeValidName(std::string_view name, bool strict) {
  std::string out(name);
  for (size_t i = 0; i < out.size(); ++i) {
    // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char and pass the c
    // < 32 test.
    const auto c = static_cast<unsigned char>(out[i]);
    if (c == '?' || c == '*') out[i] = '_';
    if (strict && (c == '<' || c == '>' || c == '|' || c == '"' || c < 32)) out[i] = '_';
    // Index 1 is exempt so that the colon of a drive prefix such as "C:" survives.
    if (c == ':' && i >= 2) out[i] = '_';
  }
  return out;
}

size_t volumeNumberPos(std::string_view name) {
  const size_t base = namePartStart(name);
  auto isDigit = [&](size_t i) { return name[i] >= '0' && name[i] <= '9'; };
  size_t last = name.size();
  while (last > base && !isDigit(last - 1)) --last;
  if (last == base) return std::string_view::npos;
  size_t pos = last - 1;  // the last digit of the last group
  // start moves to the first digit of the last group, so the scan below begins before that group
  // and cannot find its own digits.
  size_t start = pos;
  while (start > base && isDigit(start - 1)) --start;
  const size_t firstDot = name.find('.', base);
  for (size_t i = start; i > base; --i) {
    const char c = name[i - 1];
    if (c == '.') break;
    if (isDigit(i - 1)) {
      // Scanning backwards meets the last digit of the earlier group first. "a.part2of5.zup" gives
      // 6, the '2', as the first dot at 1 precedes it; "part2of5.zup" keeps 7, the '5', as its
      // first dot comes later.
      if (firstDot != std::string_view::npos && firstDot < i - 1) pos = i - 1;
      break;
    }
  }
  return pos;
}

}  // namespace zup
