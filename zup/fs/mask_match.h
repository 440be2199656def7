#pragma once
// Wildcard and mask matching of names, and the matching of archived names against the
// command line's file arguments, exclusions and store masks.

#include <string_view>

namespace zup {

struct ArchiveTime;
struct CommandLine;

// Mask modes of MaskMatch.
enum MaskMode : int {
  kMatchNames = 0,    // name parts only
  kMatchPath = 1,     // path parts equal (or the mask names a directory above the name)
  kMatchExactPath = 2,  // path parts equal
  kMatchSubPath = 4,  // wildcard masks also match in deeper directories
};

// '*' and '?' wildcards, case-insensitive (locale-aware), with the dot rules of masks:
// "*.*" matches every name, "*." names without an extension, a trailing '.' may be absent.
bool WildMatch(std::string_view mask, std::string_view name);
bool WildMatch(std::u16string_view mask, std::u16string_view name);

// Path-aware comparison of a mask with a name in one of the MaskMode modes.
bool MaskMatch(std::string_view mask, std::string_view name, int mode);
bool MaskMatch(std::u16string_view mask, std::u16string_view name, int mode);

// Names beginning "__zup_" are the update pipeline's interim archives; disk scans never
// return them for a mask.
bool IsInterimArchiveName(std::string_view namePart);

// Index (1-based) of the first file argument of `cl` that the archived name matches, 0 for
// none. Names of 1024 characters or more, excluded names and names outside the time limits
// never match. `mtime` may be nullptr (no time check). `exactMatch`, when given, tells whether
// the argument equals the name exactly (ignoring case).
int MatchArguments(const CommandLine& cl, std::string_view name, std::u16string_view wideName,
                   const ArchiveTime* mtime, int mode, bool* exactMatch = nullptr);

// The name matches a mask of `exclArgs`; full-path masks are compared with the name's full
// path when `fullPathAllowed`.
bool MatchesExclusion(const CommandLine& cl, std::string_view name, bool fullPathAllowed);
// The name matches a mask of `storeArgs` (names only).
bool MatchesStoreMask(const CommandLine& cl, std::string_view name);

}  // namespace zup
