#pragma once
// Path helpers. Both '\' and '/' are separators; names are UTF-8 (separators and the
// characters looked for are ASCII, so stepping byte by byte is safe).

#include <cstddef>
#include <string>
#include <string_view>

namespace zup {

bool IsPathSeparator(char c);
bool IsPathSeparator(char16_t c);

// The part after the last separator, or after a leading "X:" when there is none.
std::string_view NamePart(std::string_view path);
std::u16string_view NamePart(std::u16string_view path);
// Everything before the name part (with its trailing separator).
std::string_view PathPart(std::string_view path);
std::u16string_view PathPart(std::u16string_view path);
// The extension without its dot, or std::nullopt-like empty view with hasExtension() false.
bool HasExtension(std::string_view path);
std::string_view Extension(std::string_view path);
// Replaces (or adds) the extension; an empty `ext` removes it together with the dot.
std::string SetExtension(std::string_view path, std::string_view ext);
// Appends '/' unless the path is empty or already ends in a separator.
std::string AddSeparator(std::string_view path);
// Drops drive letters, UNC server/share, leading dot-only components and everything up to the
// last "../" so that a name cannot leave the directory it is placed in.
std::string StripPrefix(std::string_view path);
std::u16string StripPrefix(std::u16string_view path);
// Starts with "\\" or "//", with "X:" and a separator, or with '/'; or its path part has wildcards.
bool IsFullPath(std::string_view path);
// The absolute form of a name (the current directory prepended, "." and ".." resolved
// textually); the name unchanged when the current directory cannot be read.
std::string FullPath(std::string_view path);
bool HasWildcards(std::string_view path);
bool HasWildcards(std::u16string_view path);
bool IsDriveLetter(std::string_view path);
std::string SlashesToBackslashes(std::string_view path);
std::string BackslashesToSlashes(std::string_view path);
// Replaces '?' and '*' (strict: also '<', '>', '|', '"' and characters below 32) by '_', and
// any ':' after the second character by '_'.
std::string MakeValidName(std::string_view name, bool strict);
// Index of the last digit of the volume number in a part-number volume name ("arc.part07.zup"
// gives the index of '7'): the last group of digits in the name part, unless a digit comes
// before it (scanning back, before any '.') while the name part's first '.' lies before that
// digit; then that earlier group. std::string_view::npos when the name part has no digit.
size_t volumeNumberPos(std::string_view name);

}  // namespace zup
