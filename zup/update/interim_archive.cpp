#include "zup/update/interim_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/messages.h"
#include "zup/fs/path_util.h"

namespace zup {

namespace {

const auto kProgramStart = std::chrono::steady_clock::now();
constexpr int kMaxLinks = 40;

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

// The errors by which a file system says it has no unnamed files.
bool noUnnamedFiles(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// An unnamed file in `dir`, or a named one in `namedDir` where the file system has none.
bool createIn(FileHandle& f, const std::string& dir, const std::string& namedDir, const std::string& shownName) {
  if (f.createUnnamed(dir, shownName)) return true;
  if (!noUnnamedFiles(errno)) return false;
  const std::string name = interimArchiveName(namedDir);
  if (name.empty()) {
    errno = EEXIST;
    return false;
  }
  return f.create(name);
}

bool durable(FileHandle& f) { return fsync(f.fd()) == 0 || errno == EINVAL; }

// The owner and group of the archive being replaced where the system lets this process give
// them (the group alone when only that is allowed), then its permission bits: a change of
// owner clears setuid and setgid, so the mode comes last.
void takeOwnerAndMode(int fd, const std::string& target) {
  struct stat old {};
  if (stat(target.c_str(), &old) != 0) {
    const mode_t mask = umask(0);
    umask(mask);
    (void)fchmod(fd, 0666 & ~mask);
    return;
  }
  struct stat mine {};
  if (fstat(fd, &mine) == 0 && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
      fchown(fd, old.st_uid, old.st_gid) != 0)
    (void)fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  (void)fchmod(fd, old.st_mode & 07777);
}

void finishAttributes(FileHandle& f, const std::string& target, const ArchiveTime& time) {
  if (time.IsSet()) (void)SetTimes(f.fd(), &time, nullptr, nullptr);
  takeOwnerAndMode(f.fd(), target);
}

// Gives `f` a name in `dir`, by a link of the unnamed file or a rename of the named one.
bool nameIn(FileHandle& f, const std::string& dir) {
  const std::string name = interimArchiveName(AddSeparator(dir));
  if (name.empty()) {
    errno = EEXIST;
    return false;
  }
  return f.unnamed() ? f.linkAs(name) : f.renameTo(name);
}

}  // namespace

std::string interimArchiveName(const std::string& dir) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kProgramStart).count();
  for (int attempt = 0; attempt <= 1000; ++attempt) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>((elapsed + attempt) % 1000000));
    std::string name = dir + "__zup_" + digits;
    name[name.size() - 4] = '.';
    struct stat st {};
    if (lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
  }
  return {};
}

std::string followLinks(const std::string& path) {
  std::string current = path;
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = readlink(current.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return current;
    const std::string link(buffer.data(), static_cast<size_t>(n));
    const std::string dir(PathPart(current));
    current = link[0] == '/' || dir.empty() ? link : dir + link;
  }
  return current;
}

void InterimArchive::createOrExit(const std::string& archiveName, const std::string& workDir) {
  archiveName_ = archiveName;
  target_ = followLinks(archiveName);
  file_.reportErrors = true;
  if (createIn(file_, workDir.empty() ? directoryOf(target_) : workDir, workDir, archiveName)) return;
  reportCreateError(workDir.empty() ? archiveName : workDir + "__zup_", errno);
  exitProcess(ExitCode::CreateError);
}

void InterimArchive::retarget(const std::string& archiveName) {
  archiveName_ = archiveName;
  target_ = followLinks(archiveName);
}

InterimArchive::Outcome InterimArchive::commit(const ArchiveTime& time) {
  if (!durable(file_)) {
    const int err = errno;
    logError(file_.name(), messageText(msg::WriteErrorIn), file_.name().c_str());
    printSystemError(err);
    discard();
    return Outcome::WriteFailed;
  }
  finishAttributes(file_, target_, time);
  const std::string dir = directoryOf(target_);
  FileHandle copy;
  copy.reportErrors = false;
  FileHandle* placed = &file_;
  setBreakEnabled(false);
  bool ok = nameIn(file_, dir);
  if (!ok && errno == EXDEV) {
    // On another file system: a copy beside the archive first, so that the last step is still
    // one rename.
    ok = createIn(copy, dir, AddSeparator(dir), file_.name()) && file_.seek(0) &&
         file_.copyTo(copy, kWholeFile) == file_.length() && durable(copy);
    if (ok) {
      finishAttributes(copy, target_, time);
      ok = nameIn(copy, dir);
      placed = &copy;
    }
  }
  if (ok) ok = rename(placed->systemPath().c_str(), target_.c_str()) == 0;
  const int err = errno;
  if (!ok) {
    reportRenameError(placed->name(), target_, err);
    (void)copy.removeIfCreated();
    discard();
    setBreakEnabled(true);
    return Outcome::ReplaceFailed;
  }
  // The archive's name now holds the new archive: closing must not delete it.
  placed->removeOnAbort = false;
  placed->reportErrors = false;
  (void)placed->close();
  if (placed != &file_) discard();
  syncDirectory(dir);
  setBreakEnabled(true);
  return Outcome::Done;
}

void InterimArchive::commitOrExit(const ArchiveTime& time, bool replacing) {
  switch (commit(time)) {
    case Outcome::Done:
      return;
    case Outcome::WriteFailed:
      exitProcess(ExitCode::WriteError);
      return;
    case Outcome::ReplaceFailed:
      if (!replacing) exitProcess(ExitCode::CreateError);
      printError(messageText(msg::CannotOpen), archiveName_.c_str());
      exitProcess(ExitCode::OpenError);
      return;
  }
}

void InterimArchive::discard() {
  const bool saved = file_.reportErrors;
  file_.reportErrors = false;
  if (!file_.removeIfCreated() && file_.isOpen()) (void)file_.close();
  file_.reportErrors = saved;
}

}  // namespace zup
