#pragma once
// The finishing step shared by every command that writes an archive: the end block has been
// written; the new archive is flushed to disk, gets its archive time, and replaces the old
// one with a single rename, so that the archive's name always holds either the complete old
// archive or the complete new one. Then the checks and clean-ups that follow a good archive:
// the test, and deleting the source files when moving.

#include <cstdint>
#include <string>
#include <vector>

#include "zup/driver/file_handle.h"
#include "zup/fs/file_times.h"
#include "zup/update/update_list.h"

namespace zup {

struct CommandLine;
class ArchiveReader;

// The interim archive's name in `workDir` (or the current directory): "__zup_" and six
// digits, the fourth character from the end turned into '.'. Empty when attempts 0 to 1000
// all name existing files.
[[nodiscard]] std::string interimArchiveName(const std::string& workDir);

// Flushes `out` to disk and closes it. False (with the system's reason reported as a write
// error) when the data could not be made durable.
[[nodiscard]] bool flushAndClose(FileHandle& out);

// Sets the modification time of a closed archive file.
void applyArchiveTime(const std::string& name, const ArchiveTime& time);

// Replaces `archiveName` by the complete, flushed, closed `interimName` with one rename in
// the archive's directory. When the interim archive lies on another file system it is first
// copied into a temporary file beside the archive. Keeps the old archive's permission bits.
// False when the archive could not be replaced; the old archive is then untouched and the
// interim archive deleted.
[[nodiscard]] bool replaceArchive(const std::string& interimName, const std::string& archiveName);

// The last steps of writing `archiveName` through `out` (named `outName`): flush and close
// (a failure deletes it and ends with a write error), the archive time, and, when `old` is
// the open old archive, its replacement with breaks held off (a failure ends with "Cannot
// open" and exit code 6).
void installArchive(FileHandle& out, const std::string& outName, const std::string& archiveName,
                    const ArchiveTime& archiveTime, ArchiveReader* old);

// Tests the archive with the test command, carrying over the settings that matter to it
// (percentage, comments, shared opening, password).
void testNewArchive(const CommandLine& cl, const std::string& archiveName);

// The deletion step of m, mf and -df: every packed disk item, deepest first; directories
// only when `removeDirectories`. A file that changed since it was packed is kept.
void deleteSources(std::vector<UpdateItem> items, bool removeDirectories);

}  // namespace zup
