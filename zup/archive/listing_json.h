#pragma once
// The listing for scripts: `zup l -json arc.zup` (also v, lt, vt) writes one JSON document
// to standard output and nothing else; messages and warnings go to the error channel.

#include <cstdint>
#include <string>
#include <string_view>

namespace zup {

struct CommandLine;

// Lists every archive of cl.archiveNames as one JSON document; the verdict is left in the
// error state.
void listArchivesJson(CommandLine& cl);

// A JSON string literal (with its quotes) of UTF-8 text. Control characters are escaped;
// a byte that is not part of valid UTF-8 becomes the lone surrogate \udcXX (XX the byte),
// the escape that Python's surrogateescape and os.fsencode map back to the same byte.
[[nodiscard]] std::string jsonString(std::string_view utf8);
// The same for UTF-16 text: a lone surrogate is written as its \uXXXX escape.
[[nodiscard]] std::string jsonString(std::u16string_view utf16);

}  // namespace zup
