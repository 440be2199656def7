/*
 * Translates between MS-DOS attribute bits and POSIX modes, applies the result to paths or open
 * files, creates directories and examines the file system under a path. AttributesFromMode and
 * ModeWithAttributes do the translation without touching the disk, and the setting and restoring
 * functions build on them. Attribute lookups use lstat and so see a link itself, while FreeSpace
 * and IsRemovable follow links from the nearest existing directory. Failures are reported through
 * return values.
 */
#include "zup/fs/attributes.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>

#include "zup/driver/console.h"
#include "zup/driver/messages.h"

namespace zup {
namespace {

// The path itself when it exists, else the nearest existing parent ("." for a bare name).
std::string existingAncestor(const std::string& path) {
  std::string p = path.empty() ? std::string(".") : path;
  struct stat st {};
  // If "/mnt/new/x" and "/mnt/new" are missing, the steps end at "/mnt". This lets a volume be
  // checked before its directory exists.
  while (stat(p.c_str(), &st) != 0) {
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    p.resize(slash);
  }
  return p;
}

// A number in a small system file (stdio, not streams: the self-extracting module links this
// file and must stay small).
bool readFlag(const std::string& file) {
  std::FILE* in = std::fopen(file.c_str(), "r");
  if (in == nullptr) return false;
  int value = 0;
  const bool read = std::fscanf(in, "%d", &value) == 1;
  std::fclose(in);
  return read && value != 0;
}

}  // namespace

// One write bit for owner, group or others is enough to count as writable: a file of mode 0444
// gives 0x21, one of 0644 gives 0x20.
uint32_t AttributesFromMode(mode_t mode) {
  if (S_ISDIR(mode)) return FILE_ATTR_DIRECTORY | ((mode & 0222) == 0 ? FILE_ATTR_READONLY : 0);
  return FILE_ATTR_ARCHIVE | ((mode & 0222) == 0 ? FILE_ATTR_READONLY : 0);
}

mode_t ModeWithAttributes(mode_t mode, uint32_t attributes) {
  if (attributes & FILE_ATTR_READONLY) return mode & ~static_cast<mode_t>(0222);
  // Only a mode with no write bit at all is changed: 0444 becomes 0644, but 0464 stays as it is.
  if ((mode & 0222) == 0) return mode | S_IWUSR;
  return mode;
}

uint32_t GetAttributes(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return kInvalidAttributes;
  return AttributesFromMode(st.st_mode);
}

bool SetAttributes(const std::string& path, uint32_t attributes) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return true;  // a link has no permissions of its own
  const mode_t wanted = ModeWithAttributes(st.st_mode, attributes);
  // Skipping the needless chmod lets the call succeed on a file the user does not own, as long as
  // nothing has to change.
  if (wanted == st.st_mode) return true;
  return chmod(path.c_str(), wanted & 07777) == 0;
}

// Because of lstat, a link whose target is missing still exists here.
bool Exists(const std::string& path) { return GetAttributes(path) != kInvalidAttributes; }

uint32_t HostAttributes(uint8_t hostOS, bool isDirectory, uint32_t fileAttr) {
  if (hostOS <= 2) return fileAttr;
  return isDirectory ? FILE_ATTR_DIRECTORY : FILE_ATTR_ARCHIVE;
}

bool IsUnixLink(uint8_t hostOS, uint32_t fileAttr) {
  // The whole type field is compared, because the bits of S_IFLNK include the one of S_IFREG and a
  // plain bit test would match regular files.
  return hostOS == 3 && (fileAttr & S_IFMT) == S_IFLNK;
}

bool RestoreAttributes(const std::string& path, uint8_t hostOS, uint32_t fileAttr, bool isDirectory) {
  // A writable entry of another system leaves the new file as it was created.
  if (hostOS != 3 && (isDirectory || !(HostAttributes(hostOS, false, fileAttr) & FILE_ATTR_READONLY)))
    return true;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  // chmod follows links, so going on would change the target's permissions.
  if (S_ISLNK(st.st_mode)) return true;
  if (hostOS == 3) return chmod(path.c_str(), static_cast<mode_t>(fileAttr & 0777)) == 0;
  return SetAttributes(path, HostAttributes(hostOS, false, fileAttr));
}

bool RestoreFileAttributes(int fd, uint8_t hostOS, uint32_t fileAttr) {
  if (hostOS == 3) return fchmod(fd, static_cast<mode_t>(fileAttr & 0777)) == 0;
  if (!(HostAttributes(hostOS, false, fileAttr) & FILE_ATTR_READONLY)) return true;
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  const mode_t wanted = ModeWithAttributes(st.st_mode, HostAttributes(hostOS, false, fileAttr));
  return wanted == st.st_mode || fchmod(fd, wanted & 07777) == 0;
}

bool CreatePath(const std::string& path, bool lastIsDirectory, uint32_t attributes) {
  const mode_t mode = ModeWithAttributes(S_IFDIR | 0777, attributes) & 07777;
  bool ok = true;
  // Starting at 1 skips the root slash. "a/b/c" yields "a" and "a/b"; the last component is left
  // to the code after the loop.
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    const std::string part = path.substr(0, pos);
    if (part.empty() || part.back() == '/' || Exists(part)) continue;
    // EEXIST counts as success, since another process may create the directory between the check
    // and mkdir.
    if (mkdir(part.c_str(), mode) == 0 || errno == EEXIST) {
      printMessage(messageText(msg::CreatingFile), part.c_str());
      printMessage("%s", messageText(msg::Ok));
    } else {
      ok = false;
    }
  }
  if (lastIsDirectory && !path.empty() && !Exists(path) && mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
    ok = false;
  return ok;
}

uint64_t FreeSpace(const std::string& path) {
  struct statvfs vfs {};
  if (statvfs(existingAncestor(path).c_str(), &vfs) != 0) return 1457664;
  // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000. The cast makes the
  // product 64 bits wide.
  return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

bool IsRemovable(const std::string& path) {
  struct stat st {};
  if (stat(existingAncestor(path).c_str(), &st) != 0) return false;
  // The device of a partition keeps the flag on its parent disk.
  const std::string base =
      "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  // The /sys/dev/block entry is a symbolic link, so ".." leads to the parent of the real device
  // directory, which for a partition is its disk. A missing flag file reads as false.
  return readFlag(base + "/removable") || readFlag(base + "/../removable");
}

}  // namespace zup
