#pragma once
// Comment texts read for an archive or a file: from a named file or from standard input, at
// most 65536 bytes, as UTF-8 for the comment writer.

#include <string>

namespace zup {

inline constexpr size_t kMaxCommentSize = 65536;

// The comment of -z and of the command c: the file `source`, or standard input for "stdin".
// Prints "Reading comment from ..."; a file that cannot be opened ends the run (exit code 6).
[[nodiscard]] std::string readComment(const std::string& source);

// Reads up to kMaxCommentSize bytes from standard input until its end; `atEnd` tells whether
// the input reached an end that later reads cannot pass (a pipe or a file, not a terminal).
[[nodiscard]] std::string readCommentFromInput(bool& atEnd);

// Text that is not valid UTF-8 is taken as 8-bit text in the archive code page and converted.
[[nodiscard]] std::string commentAsUtf8(std::string text);

}  // namespace zup
