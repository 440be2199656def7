#pragma once
// The file a new or changed archive is written into before it takes the archive's name. It is
// made without a name where the file system allows (O_TMPFILE), so a process killed at any
// moment leaves nothing behind; elsewhere it is a named "__zup_NN.NNN" file. Once complete it
// is flushed to disk, takes the old archive's times, mode and owner, gets a name beside the
// archive and replaces it with one rename: the archive's name always holds the whole old or
// the whole new archive. An archive name that is a symbolic link keeps the link; its target
// gets the new archive. Every command that writes an archive goes through this class.

#include <string>

#include "zup/driver/file_handle.h"
#include "zup/fs/file_times.h"

namespace zup {

// The named interim file's name in `dir` (with its separator; empty for the current
// directory): "__zup_" and six digits, the fourth character from the end turned into '.'.
// Empty when attempts 0 to 1000 all name existing files.
[[nodiscard]] std::string interimArchiveName(const std::string& dir);

// `path` with every symbolic link of its last component followed (at most 40): the file an
// update through the link must replace. `path` itself when it is not a link.
[[nodiscard]] std::string followLinks(const std::string& path);

class InterimArchive {
 public:
  InterimArchive() = default;
  InterimArchive(const InterimArchive&) = delete;
  InterimArchive& operator=(const InterimArchive&) = delete;

  // Creates the interim file of `archiveName`: unnamed in `workDir` (with its separator) or,
  // without one, in the directory of the archive's target; named in `workDir` or the current
  // directory where the file system has no unnamed files. On failure "Cannot create" and
  // exit code 9.
  void createOrExit(const std::string& archiveName, const std::string& workDir);

  FileHandle& file() { return file_; }
  // The archive is to take another name (the first volume of a set once it is full).
  void retarget(const std::string& archiveName);
  // The path that gets the new archive: the archive name with its links followed.
  const std::string& target() const { return target_; }

  enum class Outcome { Done, WriteFailed, ReplaceFailed };
  // Flushes the complete archive to disk, gives it `time` (when set) and the mode and owner
  // of the file it replaces (a new archive: 0666 less the umask), and puts it in place with
  // one rename, breaks held off meanwhile. WriteFailed: a write error was reported;
  // ReplaceFailed: the rename error was reported. Either way the old archive is untouched and
  // the interim archive gone.
  [[nodiscard]] Outcome commit(const ArchiveTime& time);

  // commit, ending the process when it fails: a write error with exit code 5; a failed
  // replacement of an old archive (`replacing`) with "Cannot open" and exit code 6, of a new
  // one with exit code 9.
  void commitOrExit(const ArchiveTime& time, bool replacing);

  // Drops the interim archive; the old one stays as it was.
  void discard();

 private:
  FileHandle file_;
  std::string archiveName_;
  std::string target_;
};

}  // namespace zup
