#pragma once
// The extraction pipeline shared by the commands x (with paths), e (without paths), t (test)
// and p (print to standard output): walks every archive named, selects entries, builds their
// destination names inside the destination, asks about existing files and passwords, decodes
// through PackedDataIO and the decoder, checks the CRC and restores times and permissions.
// Nothing is ever written outside the destination: names are cleaned, and no file is created
// through a symbolic link.

#include <cstdint>
#include <string>

namespace zup {

struct CommandLine;
class TextSearch;

struct ExtractState {
  char command = 'X';  // X, E, T, P or I (find: a test whose output goes to `search`)
  TextSearch* search = nullptr;
  std::string archiveName;
  std::string password;
  bool passwordConfirmed = false;
  uint32_t matchedFiles = 0;    // files whose extraction or test began
  uint32_t processedFiles = 0;  // files handed to the decoder, skipped solid files included
  uint32_t matchedArgs = 0;
  bool allMatchesExact = true;
  bool firstFileInArchive = true;
  bool prevExtracted = false;
  std::string destName;
  uint64_t totalArcSize = 0;
  uint64_t doneArcSize = 0;
  std::string restartName;  // the first volume of a set met at a later volume
  bool restarted = false;   // this name already started over at its first volume
};

// The whole command for every name of cl.archiveNames; the command letter is the first letter
// of cl.command. The verdict is left in the error state ("All OK", "Total errors" or "No files
// to extract" close the run). The add command tests a new archive by calling this with a copy
// of its command line whose command is "T" and whose archiveNames hold the new archive.
void runExtraction(CommandLine& cl);

// One archive: 0 when done, 1 when the caller must start again with the same name.
[[nodiscard]] int extractArchive(CommandLine& cl, ExtractState& state, const std::string& name,
                                 const std::u16string& wideName);

}  // namespace zup
