/*
 * Builds new names for archived entries. renamedName looks for the first pair that matches the
 * entry or a leading directory of it, and applyNameMask rewrites just that matched part. The work
 * is done in UTF-32, so that one step is one character.
 */
#include "zup/update/name_mask.h"

#include <algorithm>

#include "zup/driver/platform.h"
#include "zup/fs/mask_match.h"

namespace zup {

std::u32string applyNameMask(std::u32string_view oldName, std::u32string_view mask) {
  std::u32string out;
  size_t from = 0;
  for (size_t m = 0; m < mask.size() && out.size() < kMaxRenamedLength; ++m) {
    const char32_t c = mask[m];
    if (c == U'*') {
      // "*.bak" on "a.txt": `*` copies "a" up to the dot, the dot is passed, and b, a, k replace
      // t, x, t.
      const char32_t stop = m + 1 < mask.size() ? mask[m + 1] : U'\0';
      while (from < oldName.size() && (stop == U'\0' || oldName[from] != stop)) out += oldName[from++];
    } else if (c == U'?') {
      if (from < oldName.size()) out += oldName[from++];
    } else if (c == U'.') {
      out += U'.';
      const bool moreDots = mask.find(U'.', m + 1) != std::u32string_view::npos;
      const size_t dot = moreDots ? oldName.find(U'.', from) : oldName.rfind(U'.');
      // A last dot before `from` counts as none, so the position never moves back.
      from = dot == std::u32string_view::npos || dot < from ? oldName.size() : dot + 1;
    } else {
      // A character of the mask stands in for one of the old name.
      out += c;
      if (from < oldName.size()) ++from;
    }
  }
  if (out.size() > kMaxRenamedLength) out.resize(kMaxRenamedLength);
  return out;
}

bool renamedName(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& name,
                 std::string& newName) {
  for (const auto& [from, to] : pairs) {
    std::string base = name;
    std::string rest;
    bool matched = MaskMatch(from, name, kMatchExactPath);
    // The shortest leading run wins: "a/b/c" tries "a", then "a/b".
    for (size_t cut = name.find('/'); !matched && cut != std::string::npos; cut = name.find('/', cut + 1)) {
      if (!MaskMatch(from, name.substr(0, cut), kMatchExactPath)) continue;
      matched = true;
      base = name.substr(0, cut);
      rest = name.substr(cut + 1);
    }
    if (!matched) continue;
    // An empty new name ends the search: later pairs are not tried and newName stays unchanged.
    if (to.empty()) return false;
    std::u32string built = applyNameMask(utf8ToUtf32(base), utf8ToUtf32(to));
    const std::u32string tail = utf8ToUtf32(rest);
    if (!rest.empty() && built.size() + 1 + tail.size() < kMaxRenamedLength) built += U'/' + tail;
    newName = utf32ToUtf8(built);
    return true;
  }
  return false;
}

}  // namespace zup
