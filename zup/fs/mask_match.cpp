/*
 * Compares names with wildcard masks and applies the command line's file arguments, exclusions,
 * store masks and time limits to them. Text is normally upper-cased with one kind of separator
 * first; maskMatch then settles the path part according to the mode and leaves the name part to
 * wild. MatchArguments puts exclusions and time limits before the arguments, so an excluded name
 * is rejected even when an argument names it exactly.
 */
#include "zup/fs/mask_match.h"

#include <string>

#include "zup/driver/command_line.h"
#include "zup/driver/platform.h"
#include "zup/fs/file_times.h"
#include "zup/fs/path_util.h"

namespace zup {

namespace {

using Text = std::u32string;
using View = std::u32string_view;

constexpr size_t kMaxNameLength = 1024;

// Upper-cased code points with '\' as '/', so both separators compare equal.
Text prepare(std::string_view s) {
  Text t = upperUtf32(s);
  for (char32_t& c : t)
    if (c == U'\\') c = U'/';
  return t;
}

Text prepare(std::u16string_view s) {
  Text t = upperUtf32(s);
  for (char32_t& c : t)
    if (c == U'\\') c = U'/';
  return t;
}

bool hasWild(View s) { return s.find_first_of(U"*?") != View::npos; }

// The path part keeps its trailing separator: "A/B.TXT" splits into "A/" and "B.TXT". Without a
// separator, a drive prefix such as "C:" is the path. Only capitals are tested, so the text must
// be prepared first.
size_t nameStart(View s) {
  const size_t slash = s.rfind(U'/');
  if (slash != View::npos) return slash + 1;
  if (s.size() >= 2 && s[1] == U':' && s[0] >= U'A' && s[0] <= U'Z') return 2;
  return 0;
}
View namePart(View s) { return s.substr(nameStart(s)); }
View pathPart(View s) { return s.substr(0, nameStart(s)); }

// Character equality: prepared (upper-cased) code points compare as they are; plain ASCII
// bytes are upper-cased on the fly, so the common case needs no conversion.
inline bool same(char32_t a, char32_t b) { return a == b; }
inline bool same(char a, char b) {
  auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : (c == '\\' ? '/' : c); };
  return up(a) == up(b);
}

template <typename Char>
bool sameText(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i])) return false;
  return true;
}

// Walks mask and name together and recurses only at a '*', trying the rest of the mask at
// successive positions of the name. It knows nothing of separators, so '*' also runs across '/'
// when given a whole path.
template <typename Char>
bool wild(std::basic_string_view<Char> mask, std::basic_string_view<Char> name) {
  using V = std::basic_string_view<Char>;
  const Char star = Char('*'), quest = Char('?'), dot = Char('.');
  size_t m = 0, n = 0;
  for (;;) {
    if (m == mask.size()) return n == name.size();
    const Char mc = mask[m];
    if (mc == quest) {
      if (n == name.size()) return false;
      ++m;
      ++n;
      continue;
    }
    if (mc == star) {
      ++m;
      if (m == mask.size()) return true;
      size_t from = n;
      if (mask[m] == dot) {
        const V afterDot = mask.substr(m + 1);
        if (afterDot.size() == 1 && afterDot[0] == star) return true;  // "*.*": everything, dot or not
        const V rest = name.substr(n);
        const size_t firstDot = rest.find(dot);
        if (afterDot.empty())  // "*." : names without an extension
          return firstDot == V::npos || firstDot + 1 == rest.size();
        if (firstDot != V::npos) {
          const bool maskWild = afterDot.find(star) != V::npos || afterDot.find(quest) != V::npos;
          // With a single dot left in the name and a plain extension in the mask, one comparison
          // decides: "*.TXT" against "A.TXT" compares "TXT" with "TXT". "A.B.TXT" has two dots and
          // needs the search below.
          if (!maskWild && rest.find(dot, firstDot + 1) == V::npos) return sameText(afterDot, rest.substr(firstDot + 1));
          // The mask goes on with a dot, so no earlier position can match.
          from = n + firstDot;
        }
      }
      for (size_t p = from; p < name.size(); ++p)
        if (wild(mask.substr(m), name.substr(p))) return true;
      return false;
    }
    if (n == name.size()) {
      // The dot is skipped and the loop goes on, so "README." matches "README" and "A.*" matches
      // "A", while "A.B" still fails on the B.
      if (mc == dot) {  // a mask ending in '.' matches the name without it
        ++m;
        continue;
      }
      return false;
    }
    if (!same(mc, name[n])) return false;
    ++m;
    ++n;
  }
}

bool asciiOnly(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 128) return false;
  return true;
}

bool startsWith(View s, View prefix) { return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix; }

bool maskMatch(View mask, View name, int mode) {
  if (mode == kMatchNames) return wild<char32_t>(namePart(mask), namePart(name));
  // The separator test keeps "DOCS" from selecting "DOCS2/A.TXT" while it does select
  // "DOCS/A.TXT".
  if (mode != kMatchExactPath && startsWith(name, mask) &&
      (name.size() == mask.size() || name[mask.size()] == U'/'))
    return true;  // a mask naming a directory selects everything below it
  const View maskPath = pathPart(mask), namePath = pathPart(name);
  // A mask with a trailing separator, such as "DOCS/", selects the names directly in that
  // directory, even in kMatchExactPath mode.
  if (mask == namePath) return true;
  if (mode == kMatchPath || mode == kMatchExactPath) {
    if (maskPath != namePath) return false;
  } else if (mode == kMatchSubPath) {
    // Wildcards in the path part make the whole mask run against the whole name, across directory
    // levels.
    if (hasWild(maskPath)) return wild<char32_t>(mask, name);
    if (hasWild(mask)) {
      if (!maskPath.empty() && !startsWith(namePath, maskPath)) return false;
    } else if (maskPath != namePath) {
      return false;
    }
  }
  return wild<char32_t>(namePart(mask), namePart(name));
}

// Time of an archived entry against the -ta/-tb/-tn/-to limits (100-ns units since 1970).
bool withinTimeLimits(const CommandLine& cl, const ArchiveTime* mtime) {
  // An entry without a time passes whatever the limits are.
  if (mtime == nullptr || !mtime->IsSet()) return true;
  const auto& s = cl.settings;
  if (!s.timeBefore && !s.timeAfter) return true;
  const auto t = static_cast<int64_t>(mtime->ToFileTime() - kUnixEpochFileTime);
  if (s.timeBefore && !(t < *s.timeBefore)) return false;
  if (s.timeAfter && !(t > *s.timeAfter)) return false;
  return true;
}

}  // namespace

bool WildMatch(std::string_view mask, std::string_view name) {
  // Both sides must be ASCII, because the byte comparison folds only a to z.
  if (asciiOnly(mask) && asciiOnly(name)) return wild<char>(mask, name);
  return wild<char32_t>(prepare(mask), prepare(name));
}
bool WildMatch(std::u16string_view mask, std::u16string_view name) {
  return wild<char32_t>(prepare(mask), prepare(name));
}

bool MaskMatch(std::string_view mask, std::string_view name, int mode) {
  if (mode == kMatchNames) return WildMatch(NamePart(mask), NamePart(name));
  return maskMatch(prepare(mask), prepare(name), mode);
}
bool MaskMatch(std::u16string_view mask, std::u16string_view name, int mode) {
  return maskMatch(prepare(mask), prepare(name), mode);
}

bool IsInterimArchiveName(std::string_view namePart) {
  static constexpr std::string_view kPrefix = "__zup_";
  return namePart.size() >= kPrefix.size() && equalNoCase(namePart.substr(0, kPrefix.size()), kPrefix);
}

int MatchArguments(const CommandLine& cl, std::string_view name, std::u16string_view wideName,
                   const ArchiveTime* mtime, int mode, bool* exactMatch) {
  // Cleared first so that the early returns below leave a defined result.
  if (exactMatch) *exactMatch = false;
  if (name.size() >= kMaxNameLength || wideName.size() >= kMaxNameLength) return 0;
  const std::string narrowForExclusion = wideName.empty() ? std::string(name) : utf16ToUtf8(wideName);
  if (MatchesExclusion(cl, narrowForExclusion, false)) return 0;
  if (!withinTimeLimits(cl, mtime)) return 0;

  const Text nameText = prepare(name);
  Text wideText;  // built on first use
  std::string arg;
  std::u16string argWide;
  for (size_t i = 0; cl.fileArgs.get(i, arg, &argWide); ++i) {
    bool matched = false;
    // If either side has a wide form, both are compared as wide text first, the other side being
    // converted from UTF-8. The narrow forms are still tried when that fails.
    if (!argWide.empty() || !wideName.empty()) {
      if (wideText.empty()) wideText = wideName.empty() ? prepare(utf8ToUtf16(name)) : prepare(wideName);
      const Text argText = argWide.empty() ? prepare(utf8ToUtf16(arg)) : prepare(argWide);
      matched = maskMatch(argText, wideText, mode);
      // Compares prepared text, so case and the kind of separator do not count. A wildcard match
      // normally leaves this false.
      if (matched && exactMatch) *exactMatch = argText == wideText;
    }
    if (!matched) {
      const Text argText = prepare(arg);
      matched = maskMatch(argText, nameText, mode);
      if (matched && exactMatch) *exactMatch = argText == nameText;
    }
    // The first matching argument wins, so their order matters; adding 1 keeps 0 free for no
    // match.
    if (matched) return static_cast<int>(i + 1);
  }
  return 0;
}

bool MatchesExclusion(const CommandLine& cl, std::string_view name, bool fullPathAllowed) {
  std::string mask;
  std::u16string maskWide;
  for (size_t i = 0; cl.exclArgs.get(i, mask, &maskWide); ++i) {
    if (!maskWide.empty()) mask = utf16ToUtf8(maskWide);
    // When full paths are not allowed, a full-path mask takes the other branch and is compared
    // like a relative one, after StripPrefix on both sides.
    if (fullPathAllowed && IsFullPath(mask)) {
      if (MaskMatch(mask, FullPath(name), kMatchSubPath)) return true;
    } else if (MaskMatch(StripPrefix(mask), StripPrefix(name), kMatchSubPath)) {
      return true;
    }
  }
  return false;
}

bool MatchesStoreMask(const CommandLine& cl, std::string_view name) {
  std::string mask;
  // kMatchNames drops the path part of mask and name alike, so a directory written in a store mask
  // has no effect.
  for (size_t i = 0; cl.storeArgs.get(i, mask); ++i)
    if (MaskMatch(mask, name, kMatchNames)) return true;
  return false;
}

}  // namespace zup
