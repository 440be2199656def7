#pragma once
// Structure reconstruction: a new archive made of every file header found by testing each
// byte offset of a damaged archive, with the packed data that follows each header.

#include <string>

namespace zup {

struct CommandLine;
class FileHandle;

// Reads `archiveName` and writes the rebuilt archive to `out`.
void rebuildStructure(CommandLine& cl, const std::string& archiveName, FileHandle& out);

}  // namespace zup
