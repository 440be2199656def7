#pragma once
// The new names of the rename command: pairs of an old name (or mask) and a new-name mask.

#include <string>
#include <utility>
#include <vector>

namespace zup {

// Longest name the new-name mask builds, in characters.
inline constexpr size_t kMaxRenamedLength = 1023;

// The new name that the mask `mask` makes of `oldName` (characters, not bytes): `*` copies
// characters of the old name up to the next character of the mask; `?` copies one; `.` puts
// a dot and moves in the old name past its next dot when the rest of the mask holds another
// dot, otherwise past its last dot (to an empty rest without one); any other character is
// copied from the mask in place of one of the old name, so that a mask with the old name's
// directory ("dir/*.bak") renames within it. At most kMaxRenamedLength characters.
[[nodiscard]] std::u32string applyNameMask(std::u32string_view oldName, std::u32string_view mask);

// The new name of the archived `name` (UTF-8, '/' separators) under the first pair whose old
// name matches: the whole name (wildcards allowed), else a leading run of its path
// components, whose rest is kept after the new name. False when no pair renames it.
[[nodiscard]] bool renamedName(const std::vector<std::pair<std::string, std::string>>& pairs,
                               const std::string& name, std::string& newName);

}  // namespace zup
