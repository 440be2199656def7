#pragma once
// Creating a file that may already exist: the overwrite question and its answers, shared by
// extraction and by every command that writes files out of an archive.

#include <string>

namespace zup {

struct CommandLine;
class FileHandle;

// True when `file` was created under `name` (which the Rename answer may change). While a
// file of that name exists: overwriteMode 2 skips it, 1 or -y overwrites, 0 asks "Overwrite
// it ?" (Yes, No, All, nEver, Rename, Quit; Quit ends the process with 255). `skipped` is set
// when the user (or the mode) declined. At the end of standard input the question is not
// repeated: the file is kept, a message says so and a warning is recorded. An existing
// symbolic link is removed first, so the new file never lands where the link points. Without
// a `file` the existing file is only deleted (callers that create something else).
[[nodiscard]] bool createWithPrompt(CommandLine& cl, std::string& name, std::u16string& wideName,
                                    FileHandle* file, int& overwriteMode, bool* skipped);

}  // namespace zup
