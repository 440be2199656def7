/*
 * Carries out file input and output on Linux descriptors for one handle object at a time, plus a
 * process-wide registry that lets an abort close open files and delete unfinished ones. Opening or
 * creating first resets the handle, then stores the descriptor and enters the handle in the
 * registry; close takes it out again. Reads and writes pass through a loop that finishes partial
 * transfers, and an outer layer that decides between retrying, bridging damage and reporting. The
 * cached offset pos_ ties reads, writes and seeks together and saves system calls. Sparse writing
 * leaves holes by seeking, so finishSparse has to run before the descriptor is closed.
 */
#include "zup/driver/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "zup/driver/error_state.h"
#include "zup/driver/platform.h"
#include "zup/integrity/crc32.h"

namespace zup {

namespace {

constexpr size_t kStdinPiece = 20000;
constexpr size_t kStdoutPiece = 16384;
constexpr size_t kCopyPiece = 65536;
constexpr size_t kTolerantPiece = 512;
constexpr int64_t kMax32BitSize = 4294967295LL;

}  // namespace

// The open-file registry: up to 32 files open at the same time. The break handler walks it
// from its own thread, so every access holds the mutex.
struct FileRegistry {
  static constexpr size_t kSlots = 32;
  std::mutex mutex;
  std::array<FileHandle*, kSlots> files{};
  int cleaning = 0;  // > 0 while cleanupOpenFiles runs: failed closes keep their entry

  // A function-local static is built on first use, and C++ makes that construction safe when
  // several threads arrive at once.
  static FileRegistry& instance() {
    static FileRegistry r;
    return r;
  }
  void add(FileHandle* f) {
    std::lock_guard lock(mutex);
    for (auto& slot : files)
      if (slot == nullptr) {
        slot = f;
        return;
      }
    // A full registry simply does not record the file.
  }
  void remove(FileHandle* f) {
    std::lock_guard lock(mutex);
    for (auto& slot : files)
      if (slot == f) slot = nullptr;
  }
  bool cleanup() {
    std::lock_guard lock(mutex);
    ++cleaning;
    bool allDone = true;
    for (auto& slot : files) {
      FileHandle* f = slot;
      if (f == nullptr) continue;
      // Standard streams and handles already closed have nothing to release, so their entry is
      // just dropped.
      if (f->stdKind_ != StdKind::None || f->fd_ < 0) {
        slot = nullptr;
        continue;
      }
      // EBADF means the descriptor is already gone, which is the state wanted here, so it counts
      // as closed.
      if (::close(f->fd_) != 0 && errno != EBADF) {
        allDone = false;
        continue;
      }
      // Cleared before the unlink, so that the handle's owner sees a closed file and does not
      // close a descriptor number the system may have given out again.
      f->fd_ = -1;
      // An unnamed file has no path to unlink and disappears with its descriptor. ENOENT also
      // counts as done, since the name is already gone.
      if (f->created_ && f->removeOnAbort && !f->unnamed_ && ::unlink(f->path_.c_str()) != 0 && errno != ENOENT) {
        allDone = false;
        continue;
      }
      slot = nullptr;
    }
    --cleaning;
    return allDone;
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count_if(files.begin(), files.end(), [](FileHandle* f) { return f != nullptr; }));
  }
};

bool cleanupOpenFiles() { return FileRegistry::instance().cleanup(); }
size_t openFileCount() { return FileRegistry::instance().count(); }

FileHandle::FileHandle() = default;

FileHandle::~FileHandle() {
  if (fd_ < 0) return;
  // A created file survives only if it was closed before the handle goes away: close() sets fd_ to
  // -1, and the early return above then leaves the file alone.
  if (created_ && removeOnAbort) {
    removeIfCreated();
  } else {
    reportErrors = false;  // a destructor does not end the process
    close();
  }
}

void FileHandle::setNames(std::string_view name, std::u16string_view wideName) {
  name_ = std::string(name);
  wideName_ = std::u16string(wideName);
  path_ = systemName(name, wideName);
}

void FileHandle::startOver(std::string_view name, std::u16string_view wideName) {
  // Closing comes before the new names are set, so a close error is reported under the old file's
  // name. The public option flags and closeCount_ carry over to the next file.
  if (isOpen()) close();
  setNames(name, wideName);
  stdKind_ = StdKind::None;
  created_ = false;
  unnamed_ = false;
  notFound_ = false;
  readErrorSeen_ = false;
  written_ = false;
  holeAtEnd_ = false;
  pos_ = -1;
}

// A failed lseek returns -1, which is also the "not known" mark of pos_, so one assignment covers
// both outcomes.
off_t FileHandle::rawSeek(off_t offset, int whence) {
  const off_t at = lseek(fd_, offset, whence);
  pos_ = at;
  return at;
}

bool FileHandle::open(std::string_view name, std::u16string_view wideName, bool update, bool /*shared*/) {
  // Linux has no share modes: other processes may always read and write the file.
  startOver(name, wideName);
  const int fd = ::open(path_.c_str(), (update ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR means that a part of the path before the last one is not a directory, so the file
    // cannot exist either.
    notFound_ = errno == ENOENT || errno == ENOTDIR;
    return false;
  }
  struct stat st{};
  // Linux lets a directory be opened read-only and fails only at the first read, so directories
  // are turned away here.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    // Set after the descriptor is closed, because that call may change errno and openOrWarn and
    // openOrExit report the value left here.
    errno = EISDIR;
    return false;
  }
  // Length 0 means up to the end of the file. This is only a read-ahead hint, so its result does
  // not matter.
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  fd_ = fd;
  pos_ = 0;
  FileRegistry::instance().add(this);
  return true;
}

bool FileHandle::openOrWarn(std::string_view name, std::u16string_view wideName) {
  if (open(name, wideName)) return true;
  reportOpenError(name, errno);
  return false;
}

void FileHandle::openOrExit(std::string_view name, std::u16string_view wideName) {
  if (!open(name, wideName)) reportOpenErrorAndExit(name, errno);
}

bool FileHandle::create(std::string_view name, std::u16string_view wideName) {
  startOver(name, wideName);
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  fd_ = fd;
  pos_ = 0;
  // Set before the handle is registered, so that a cleanup from the break handler's thread already
  // knows to delete the file.
  created_ = true;
  FileRegistry::instance().add(this);
  return true;
}

bool FileHandle::createUnnamed(std::string_view dir, std::string_view name) {
  startOver(name, {});
  const std::string where(dir.empty() ? std::string_view(".") : dir);
  // O_TMPFILE is used without O_EXCL, because O_EXCL would forbid giving the file a name later in
  // linkAs.
  const int fd = ::open(where.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  fd_ = fd;
  pos_ = 0;
  created_ = true;
  unnamed_ = true;
  path_.clear();
  FileRegistry::instance().add(this);
  return true;
}

bool FileHandle::linkAs(std::string_view path) {
  if (!unnamed_ || fd_ < 0) {
    errno = EINVAL;
    return false;
  }
  const std::string target(path);
  // Linking by descriptor needs a capability; the /proc form of the descriptor does not.
  if (::linkat(fd_, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) != 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    // The /proc entry is a symbolic link, so AT_SYMLINK_FOLLOW is needed to link the file behind
    // it. linkat does not replace an existing target; it fails with EEXIST.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
  }
  // cleanup() reads unnamed_ and path_ together to decide on the unlink. Changing both under the
  // mutex keeps it from seeing a named file with an empty path.
  std::lock_guard lock(FileRegistry::instance().mutex);
  unnamed_ = false;
  path_ = target;
  return true;
}

void FileHandle::createOrExit(std::string_view name, std::u16string_view wideName) {
  if (create(name, wideName)) return;
  reportCreateError(name, errno);
  exitProcess(ExitCode::CreateError);
}

void FileHandle::useStandard(StdKind kind) {
  if (isOpen()) close();
  stdKind_ = kind;
  fd_ = -1;
  created_ = false;
  name_ = kind == StdKind::Error ? "stderr" : "stdout";
  wideName_.clear();
  path_ = name_;
}

bool FileHandle::close() {
  // Only the handle lets go of a standard stream; descriptors 0, 1 and 2 stay open for the rest of
  // the process.
  if (stdKind_ != StdKind::None) {
    stdKind_ = StdKind::None;
    ++closeCount_;
    return true;
  }
  if (fd_ < 0) return true;
  FileRegistry& registry = FileRegistry::instance();
  // Needs the open descriptor to set the size of a file ending in a hole, so it must come before
  // ::close.
  bool ok = finishSparse();
  int err = 0;
  {
    // The lock covers both the close and the reset of fd_, so cleanup() cannot close the same
    // number in between. The slot is cleared directly because remove() would lock this
    // non-recursive mutex a second time and hang.
    std::lock_guard lock(registry.mutex);
    // On Linux the descriptor is released even when close reports EINTR, so that case is a success
    // and must not be repeated.
    if (::close(fd_) != 0 && errno != EINTR) {
      ok = false;
      err = errno;
    }
    fd_ = -1;
    for (auto& slot : registry.files)
      if (slot == this && (ok || registry.cleaning == 0)) slot = nullptr;
  }
  ++closeCount_;
  if (!ok && reportErrors) reportCloseError(name_, err);
  return ok;
}

bool FileHandle::removeIfCreated() {
  if (!created_ || stdKind_ != StdKind::None || !removeOnAbort || fd_ < 0) return false;
  const bool saved = reportErrors;
  // With reporting off, a failed close cannot end the process before the file is deleted.
  reportErrors = false;
  close();
  reportErrors = saved;
  // An unnamed file is gone with its last descriptor.
  if (unnamed_) return true;
  return ::unlink(path_.c_str()) == 0;
}

bool FileHandle::renameTo(std::string_view newName) {
  if (newName == name_) return true;
  const std::string target(newName);
  // rename replaces an existing file of the target name without asking.
  if (::rename(path_.c_str(), target.c_str()) != 0) return false;
  name_ = target;
  wideName_.clear();
  path_ = target;
  return true;
}

bool FileHandle::deleteFile() {
  if (fd_ >= 0 || unnamed_) return false;
  return ::unlink(path_.c_str()) == 0;
}

int64_t FileHandle::readOnce(void* buffer, size_t size) {
  const bool standard = stdKind_ != StdKind::None;
  const int fd = standard ? 0 : fd_;
  auto* out = static_cast<char*>(buffer);
  size_t total = 0;
  while (total < size) {
    size_t piece = size - total;
    if (standard) piece = std::min(piece, kStdinPiece);
    const ssize_t n = ::read(fd, out + total, piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (standard && errno == EPIPE) break;  // the writer went away: end of input
      // Example: 3000 of 8000 bytes arrive and then an error follows. This call returns 3000, and
      // the error shows up when the next call fails with nothing read.
      if (total > 0) break;                   // report what was read; the next call fails again
      return -1;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  if (!standard && pos_ >= 0) pos_ += static_cast<off_t>(total);
  return static_cast<int64_t>(total);
}

// Reads around damage in 512-byte pieces. For size 1300 the pieces are 512, 512 and 276; if the
// middle one fails, its part of the buffer is left untouched and the total is still 1300. A short
// or empty piece marks the end of the file.
int64_t FileHandle::readTolerant(void* buffer, size_t size) {
  auto* out = static_cast<char*>(buffer);
  const off_t start = rawSeek(0, SEEK_CUR);
  int64_t total = 0;
  for (size_t k = 0; k * kTolerantPiece < size; ++k) {
    const size_t offset = k * kTolerantPiece;
    const size_t piece = std::min(kTolerantPiece, size - offset);
    const ssize_t n = pread(fd_, out + offset, piece, start + static_cast<off_t>(offset));
    if (n == 0) break;
    // An unreadable piece still counts as read: the caller bridges the damage.
    total += n < 0 ? static_cast<int64_t>(piece) : n;
    if (n >= 0 && static_cast<size_t>(n) < piece) break;
  }
  // pread does not move the descriptor's offset, so it is moved here past everything counted,
  // including the unreadable pieces.
  rawSeek(start + static_cast<off_t>(total), SEEK_SET);
  return total;
}

int64_t FileHandle::read(void* buffer, size_t size) {
  if (size == 0) return 0;
  for (;;) {
    const int64_t n = readOnce(buffer, size);
    if (n >= 0) return n;
    const int err = errno;
    // A failed read delivered nothing, so the file is still where this call found it: the
    // position for a retry is asked for only now, not before every read.
    const off_t position = stdKind_ == StdKind::None ? rawSeek(0, SEEK_CUR) : 0;
    readErrorSeen_ = true;
    // Checked before tolerateReadErrors, so bridging damage works only while reportErrors is on.
    if (!reportErrors) return -1;
    if (tolerateReadErrors && stdKind_ == StdKind::None) {
      rawSeek(position, SEEK_SET);
      return readTolerant(buffer, size);
    }
    if (stdKind_ == StdKind::None && askRetryRead(name_)) {
      rawSeek(position, SEEK_SET);
      continue;
    }
    reportReadError(name_, err);
  }
}

bool FileHandle::writeOnce(const void* buffer, size_t size, size_t& done) {
  const bool standard = stdKind_ != StdKind::None;
  const int fd = standard ? (stdKind_ == StdKind::Error ? 2 : 1) : fd_;
  const auto* in = static_cast<const char*>(buffer);
  done = 0;
  while (done < size) {
    size_t piece = size - done;
    if (standard) piece = std::min(piece, kStdoutPiece);
    const ssize_t n = ::write(fd, in + done, piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      pos_ = -1;
      return false;
    }
    if (n == 0) {
      // A write of 0 bytes sets no errno, so the callers get "no space" to report instead of a
      // stale value.
      errno = ENOSPC;
      pos_ = -1;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (!standard && pos_ >= 0) pos_ += static_cast<off_t>(done);
  return true;
}

bool FileHandle::write(const void* buffer, size_t size) {
  if (size == 0) return true;
  if (sparseWrites && stdKind_ == StdKind::None) return writeSparse(static_cast<const uint8_t*>(buffer), size);
  return writePlain(buffer, size);
}

namespace {

bool allZero(const uint8_t* p, size_t size) {
  uint64_t any = 0;
  // Compares eight bytes at a time; memcpy makes the load valid at any alignment. The loop below
  // takes the rest: for size 13 it starts at 13 & ~7 = 8 and checks bytes 8 to 12.
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    any |= word;
    if (any != 0) return false;
  }
  for (size_t i = size & ~size_t{7}; i < size; ++i) any |= p[i];
  return any == 0;
}

}  // namespace

bool FileHandle::writeSparse(const uint8_t* buffer, size_t size) {
  // Zero runs are found in blocks of the buffer. A run of kMinHole bytes, or a write that is
  // all zeros (the decoder hands over a long zero stretch piece by piece), is skipped with a
  // seek; the file system leaves out every whole block of it.
  size_t i = 0;
  // Bytes from dataStart up to i are scanned but not yet written. Example: 4096 data bytes, 65536
  // zeros, 4096 data bytes. The run spans 4096 to 69632 and reaches kMinHole, so the first 4096
  // bytes are written, the offset skips 65536, and dataStart becomes 69632. The final write sends
  // the last 4096 bytes.
  size_t dataStart = 0;
  while (i < size) {
    const size_t block = std::min(kHoleBlock, size - i);
    if (!allZero(buffer + i, block)) {
      i += block;
      continue;
    }
    size_t end = i + block;
    while (end < size && allZero(buffer + end, std::min(kHoleBlock, size - end))) end += std::min(kHoleBlock, size - end);
    // A shorter zero run between data stays part of the pending data and is written out as
    // ordinary zeros.
    if (end - i >= kMinHole || (i == 0 && end == size)) {
      if (i > dataStart && !writePlain(buffer + dataStart, i - dataStart)) return false;
      // Where the target cannot seek, the zeros and everything after them are written normally.
      if (rawSeek(static_cast<off_t>(end - i), SEEK_CUR) < 0) {
        holeAtEnd_ = false;
        return writePlain(buffer + i, size - i);
      }
      written_ = true;
      dataStart = end;
    }
    i = end;
  }
  holeAtEnd_ = dataStart == size;
  return holeAtEnd_ || writePlain(buffer + dataStart, size - dataStart);
}

bool FileHandle::finishSparse() {
  if (!sparseWrites || !holeAtEnd_ || stdKind_ != StdKind::None || fd_ < 0) return true;
  const off_t pos = rawSeek(0, SEEK_CUR);
  struct stat st{};
  if (pos < 0 || fstat(fd_, &st) != 0) return false;
  // Seeking past the end does not grow a file. If data ends at 4096 and the hole at 69632, st_size
  // is still 4096 and ftruncate extends it to 69632.
  if (st.st_size < pos && ftruncate(fd_, pos) != 0) return false;
  holeAtEnd_ = false;
  return true;
}

bool FileHandle::writePlain(const void* buffer, size_t size) {
  for (;;) {
    size_t done = 0;
    if (writeOnce(buffer, size, done)) {
      written_ = true;
      return true;
    }
    // Saved at once, because the lseek and fstatvfs calls below may overwrite errno.
    const int err = errno;
    // Where this write started, for the retry: found only after a failure, not before every
    // write.
    const off_t position =
        stdKind_ == StdKind::None ? rawSeek(0, SEEK_CUR) - static_cast<off_t>(done) : 0;
    if (!reportErrors) return false;
    if (stdKind_ == StdKind::None) {
      struct statvfs fs{};
      if (fstatvfs(fd_, &fs) == 0 && position >= 0) {
        // The 128-bit product cannot overflow. If there is room for the data but its end passes
        // 4294967295, the file system's size limit is the likely cause: position 4294967000 plus
        // 1000 bytes gives 4294968000.
        const unsigned __int128 freeBytes = static_cast<unsigned __int128>(fs.f_bavail) * fs.f_frsize;
        if (freeBytes > size && static_cast<int64_t>(position) + static_cast<int64_t>(size) > kMax32BitSize)
          reportWriteBeyond4GB(name_, err);
      }
      if (askRetryWrite(name_)) {
        // The retry sends the whole buffer again, so the offset goes back to where it began:
        // standing at 1300 with 300 bytes done means 1000.
        rawSeek(position, SEEK_SET);
        continue;
      }
    }
    reportWriteError(name_, err);
  }
}

bool FileHandle::seek(int64_t offset, SeekOrigin origin) {
  if (stdKind_ != StdKind::None) return true;
  const int whence = origin == SeekOrigin::Start ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  // The archive is read header by header and file by file: a seek to where the file already
  // stands is common and needs no call.
  if (pos_ >= 0 && ((whence == SEEK_SET && offset == pos_) || (whence == SEEK_CUR && offset == 0))) return true;
  // A seek may leave the offset beyond the end of the data, so finishSparse() has to compare it
  // with the file's size.
  holeAtEnd_ = true;
  if (rawSeek(static_cast<off_t>(offset), whence) >= 0) return true;
  if (reportErrors) reportSeekError(name_, errno);
  return false;
}

int64_t FileHandle::tell() {
  if (stdKind_ != StdKind::None || fd_ < 0) return 0;
  if (pos_ >= 0) return pos_;
  const off_t pos = rawSeek(0, SEEK_CUR);
  if (pos < 0 && reportErrors) reportSeekError(name_, errno);
  return pos;
}

int64_t FileHandle::length() {
  if (stdKind_ != StdKind::None || fd_ < 0) return 0;
  struct stat st{};
  if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) return st.st_size;
  // For anything but a regular file, st_size may say nothing about the length, so it is measured
  // by seeking to the end and back. What cannot seek gives 0.
  const off_t here = rawSeek(0, SEEK_CUR);
  const off_t end = rawSeek(0, SEEK_END);
  if (here >= 0) rawSeek(here, SEEK_SET);
  return end < 0 ? 0 : end;
}

bool FileHandle::truncateHere() {
  if (stdKind_ != StdKind::None || fd_ < 0) return false;
  const off_t pos = rawSeek(0, SEEK_CUR);
  return pos >= 0 && ftruncate(fd_, pos) == 0;
}

bool FileHandle::preallocate(int64_t size) {
  if (stdKind_ != StdKind::None || fd_ < 0) return false;
  // Sets the size exactly, so a smaller value cuts the file. The offset then returns to 0, ready
  // for writing from the start.
  const bool ok = ftruncate(fd_, static_cast<off_t>(size)) == 0;
  rawSeek(0, SEEK_SET);
  return ok;
}

bool FileHandle::isDevice() const {
  const int fd = stdKind_ == StdKind::None ? fd_ : (stdKind_ == StdKind::Error ? 2 : 1);
  struct stat st{};
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

bool FileHandle::setTimes(const timespec* /*creation*/, const timespec* modification, const timespec* access) {
  if (modification == nullptr && access == nullptr) return true;
  timespec times[2];
  times[0] = access ? *access : timespec{0, UTIME_OMIT};
  times[1] = modification ? *modification : timespec{0, UTIME_OMIT};
  // An open file is addressed by its descriptor, which also works for an unnamed file, whose path_
  // is empty. A closed one is found by its path.
  if (fd_ >= 0) return futimens(fd_, times) == 0;
  return utimensat(AT_FDCWD, path_.c_str(), times, 0) == 0;
}

void FileHandle::writeFormatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // vsnprintf uses up the argument list it is given, so the measuring pass takes a copy and the
  // real pass keeps the original. The extra byte in the buffer holds the terminating NUL, which is
  // not written.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    std::vector<char> text(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    // Text files on Linux end lines with LF alone, so no CR is inserted.
    write(text.data(), static_cast<size_t>(n));
  }
  va_end(args);
}

uint8_t FileHandle::getByte() {
  uint8_t b = 0;
  // A zero byte in the file and a failed read both give 0, so the caller cannot tell them apart
  // here.
  return read(&b, 1) == 1 ? b : 0;
}

int64_t FileHandle::copyTo(FileHandle& target, int64_t count) {
  std::vector<char> buffer(kCopyPiece);
  const bool all = count == kWholeFile;
  int64_t copied = 0;
  while (all || copied < count) {
    pauseStep();
    size_t piece = kCopyPiece;
    // For a count of 150000 the pieces are 65536, 65536 and 18928. A source that ends early stops
    // the loop, and the result is then below count.
    if (!all) piece = static_cast<size_t>(std::min<int64_t>(piece, count - copied));
    const int64_t n = read(buffer.data(), piece);
    if (n <= 0) break;
    target.write(buffer.data(), static_cast<size_t>(n));
    copied += n;
  }
  return copied;
}

uint32_t FileHandle::crcOfRange(int64_t count) {
  seek(0, SeekOrigin::Start);
  std::vector<char> buffer(kCopyPiece);
  const bool all = count == kWholeFile;
  uint32_t crc = 0xFFFFFFFFu;
  int64_t done = 0;
  for (int pieces = 1; all || done < count; ++pieces) {
    size_t piece = kCopyPiece;
    if (!all) piece = static_cast<size_t>(std::min<int64_t>(piece, count - done));
    const int64_t n = read(buffer.data(), piece);
    if (n <= 0) break;
    crc = Crc32(crc, buffer.data(), static_cast<size_t>(n));
    done += n;
    // Pauses once per 16 full pieces, which is every 1 MiB.
    if (pieces % 16 == 0) pauseStep();
  }
  // The inversion undoes the all-ones start value when nothing was read, so an empty range gives
  // 0.
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace zup
