#include "zup/update/update_finish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "zup/archive/archive_reader.h"
#include "zup/archive/extract.h"
#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/messages.h"
#include "zup/fs/path_util.h"

namespace zup {

namespace {

const auto kProgramStart = std::chrono::steady_clock::now();

std::string directoryOf(const std::string& path) {
  const std::string dir(PathPart(path));
  return dir.empty() ? std::string(".") : dir;
}

// Makes a rename in `dir` durable.
void syncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  ::close(fd);
}

// Copies `from` into a new temporary file beside `archiveName`; its name is returned.
std::string copyBeside(const std::string& from, const std::string& archiveName) {
  FileHandle source;
  source.reportErrors = false;
  if (!source.open(from)) return {};
  const std::string name = interimArchiveName(directoryOf(archiveName) + "/");
  if (name.empty()) return {};
  FileHandle target;
  target.reportErrors = false;
  if (!target.create(name)) return {};
  if (source.copyTo(target, kWholeFile) != source.length() || !flushAndClose(target)) {
    (void)target.removeIfCreated();
    (void)unlink(name.c_str());
    return {};
  }
  return name;
}

bool sameFile(const UpdateItem& item) {
  struct stat st {};
  if (lstat(item.name.c_str(), &st) != 0) return false;
  if (st.st_dev != item.dev || st.st_ino != item.ino) return false;
  if (S_ISDIR(st.st_mode)) return true;
  return static_cast<uint64_t>(st.st_size) == item.size && st.st_mtim.tv_sec == item.mtime.tv_sec &&
         st.st_mtim.tv_nsec == item.mtime.tv_nsec;
}

}  // namespace

std::string interimArchiveName(const std::string& workDir) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kProgramStart).count();
  for (int attempt = 0; attempt <= 1000; ++attempt) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>((elapsed + attempt) % 1000000));
    std::string name = workDir + "__zup_" + digits;
    name[name.size() - 4] = '.';
    struct stat st {};
    if (lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
  }
  return {};
}

bool flushAndClose(FileHandle& out) {
  if (out.fd() >= 0 && fsync(out.fd()) != 0 && errno != EINVAL) {
    const int err = errno;
    logError(out.name(), messageText(msg::WriteErrorIn), out.name().c_str());
    printSystemError(err);
    return false;
  }
  return out.close();
}

void applyArchiveTime(const std::string& name, const ArchiveTime& time) {
  if (time.IsSet()) (void)SetTimesByName(name, &time, nullptr, nullptr);
}

bool replaceArchive(const std::string& interimName, const std::string& archiveName) {
  struct stat old {};
  if (stat(archiveName.c_str(), &old) == 0) (void)chmod(interimName.c_str(), old.st_mode & 07777);
  std::string source = interimName;
  if (rename(source.c_str(), archiveName.c_str()) != 0) {
    const int err = errno;
    if (err != EXDEV) {
      reportRenameError(interimName, archiveName, err);
      (void)unlink(interimName.c_str());
      return false;
    }
    // Another file system: a copy beside the archive first, so that the last step is still
    // one rename.
    source = copyBeside(interimName, archiveName);
    if (!source.empty() && old.st_mode != 0) (void)chmod(source.c_str(), old.st_mode & 07777);
    if (source.empty() || rename(source.c_str(), archiveName.c_str()) != 0) {
      reportRenameError(interimName, archiveName, errno);
      if (!source.empty()) (void)unlink(source.c_str());
      (void)unlink(interimName.c_str());
      return false;
    }
    (void)unlink(interimName.c_str());
  }
  syncDirectory(directoryOf(archiveName));
  return true;
}

void installArchive(FileHandle& out, const std::string& outName, const std::string& archiveName,
                    const ArchiveTime& archiveTime, ArchiveReader* old) {
  if (!flushAndClose(out)) {
    (void)unlink(outName.c_str());
    exitProcess(ExitCode::WriteError);
  }
  applyArchiveTime(outName, archiveTime);
  if (old == nullptr) return;
  old->close();
  setBreakEnabled(false);
  const bool replaced = replaceArchive(outName, archiveName);
  setBreakEnabled(true);
  if (!replaced) {
    printError(messageText(msg::CannotOpen), archiveName.c_str());
    exitProcess(ExitCode::OpenError);
  }
}

void testNewArchive(const CommandLine& cl, const std::string& archiveName) {
  CommandLine test;
  test.command.push_back('T');  // assigning a literal trips a false -Wrestrict of GCC 12
  test.archiveName = archiveName;
  test.archiveNames.add(archiveName);
  test.fileArgs.add("*");
  test.settings.noPercentage = cl.settings.noPercentage;
  test.settings.noComments = cl.settings.noComments;
  test.settings.openShared = cl.settings.openShared;
  test.settings.password = cl.settings.password;
  runExtraction(test);
}

void deleteSources(std::vector<UpdateItem> items, bool removeDirectories) {
  sortUpdateList(items, false, true);
  std::vector<const UpdateItem*> directories;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    const UpdateItem& item = *it;
    if (!item.packed || item.fromStdin) continue;
    if (item.changedWhilePacked || !sameFile(item)) {
      printError("\nWARNING: %s changed after it was packed and is not deleted", item.name.c_str());
      setErrorCode(ExitCode::Warning);
      continue;
    }
    if (item.isDir) {
      if (removeDirectories) directories.push_back(&item);
      continue;
    }
    printMessage("\nDeleting %-30s", item.name.c_str());
    if (unlink(item.name.c_str()) == 0) {
      printMessage("    deleted");
    } else {
      const int err = errno;
      printError("%s", messageText(msg::NotDeleted));
      printSystemError(err);
    }
  }
  // A directory can go only once it is empty: deepest first, after every file.
  std::stable_sort(directories.begin(), directories.end(), [](const UpdateItem* a, const UpdateItem* b) {
    return std::count_if(a->name.begin(), a->name.end(), [](char c) { return c == '/'; }) >
           std::count_if(b->name.begin(), b->name.end(), [](char c) { return c == '/'; });
  });
  for (const UpdateItem* dir : directories)
    if (rmdir(dir->name.c_str()) != 0) printMessage("\nDeleting directory %-30s", dir->name.c_str());
}

}  // namespace zup
