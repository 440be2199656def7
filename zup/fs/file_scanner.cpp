/*
 * Expands a list of masks into the files and directories they name, one result per call to
 * FileScanner::Next(). The scan goes depth first: finders_ holds a directory reader for each
 * level, depth_ is the current level, and mask_ is rewritten on entering or leaving a directory so
 * that it describes the place being read. DirFinder lists a directory without filtering by name;
 * matching is left to FileScanner. Init() must come first, and Next() returns 0 with an entry or 1
 * when the masks are used up.
 */
#include "zup/fs/file_scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/messages.h"
#include "zup/driver/platform.h"
#include "zup/fs/attributes.h"
#include "zup/fs/mask_match.h"
#include "zup/fs/path_util.h"

namespace zup {

namespace {

constexpr size_t kMaxMaskLength = 1023;
// Each level being read keeps its directory open, so this also bounds the number of open
// directories.
constexpr int kMaxDepth = 510;

// Local time changes its offset only on whole hours, so the broken-down start of the last
// hour seen is kept and the minutes and seconds are added to it.
bool localTimeOf(time_t secs, std::tm& local) {
  // The cache is separate for each thread, so it needs no lock. The marker -1 is not a multiple of
  // 3600 and cannot equal a real hour.
  thread_local time_t cachedHour = -1;
  thread_local std::tm cachedTm{};
  // Rounds down to the hour for times before 1970 too: for -1 the remainder becomes 3599 and the
  // hour -3600.
  const time_t hour = secs - ((secs % 3600) + 3600) % 3600;
  if (hour != cachedHour) {
    if (localtime_r(&hour, &cachedTm) == nullptr || cachedTm.tm_min != 0 || cachedTm.tm_sec != 0) {
      cachedHour = -1;  // an offset that is not whole hours: no shortcut
      return localtime_r(&secs, &local) != nullptr;
    }
    cachedHour = hour;
  }
  local = cachedTm;
  const int within = static_cast<int>(secs - hour);
  local.tm_min = within / 60;
  local.tm_sec = within % 60;
  return true;
}

uint32_t dosTimeOf(const timespec& t) {
  std::tm local{};
  if (!localTimeOf(t.tv_sec, local)) return 0;
  int year = local.tm_year + 1900;
  // The format counts years from 1980, so earlier times become 1 January 1980, 00:00.
  if (year < 1980) return (0u << 25) | (1u << 21) | (1u << 16);
  // Seven bits hold the year, and 1980 + 127 = 2107 is the last that fits.
  if (year > 2107) year = 2107;
  // Seconds are stored halved to fit five bits, so an odd second is lost: 31 is kept as 15 and
  // reads back as 30.
  return (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(local.tm_mon + 1) << 21) |
         (static_cast<uint32_t>(local.tm_mday) << 16) | (static_cast<uint32_t>(local.tm_hour) << 11) |
         (static_cast<uint32_t>(local.tm_min) << 5) | static_cast<uint32_t>(local.tm_sec / 2);
}

// Fills the record from statx of `name` relative to `dirFd`. Symbolic links report what they
// point to; a dangling link reports itself.
bool fillFound(int dirFd, const char* relName, FoundFile& out) {
  struct statx sx{};
  const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
  if (statx(dirFd, relName, AT_STATX_SYNC_AS_STAT, mask, &sx) != 0 &&
      statx(dirFd, relName, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, mask, &sx) != 0)
    return false;
  out.size = sx.stx_size;
  out.mode = sx.stx_mode;
  out.isDir = S_ISDIR(sx.stx_mode);
  out.attributes = AttributesFromMode(static_cast<mode_t>(sx.stx_mode));
  out.mtime = timespec{static_cast<time_t>(sx.stx_mtime.tv_sec), static_cast<long>(sx.stx_mtime.tv_nsec)};
  out.atime = timespec{static_cast<time_t>(sx.stx_atime.tv_sec), static_cast<long>(sx.stx_atime.tv_nsec)};
  // Creation time is used where the file system supplies it; otherwise the time of the last status
  // change takes its place.
  const auto& c = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
  out.ctime = timespec{static_cast<time_t>(c.tv_sec), static_cast<long>(c.tv_nsec)};
  out.dosTime = dosTimeOf(out.mtime);
  return true;
}

void setWideName(FoundFile& out) {
  if (isPlainAscii(out.name))
    out.wideName.clear();
  else
    out.wideName = utf8ToUtf16(out.name);
}

// ENOTDIR belongs here because a file standing where the path needs a directory also means that
// the name does not exist.
bool isMissing(int err) { return err == ENOENT || err == ENOTDIR; }

}  // namespace

bool FindOne(std::string_view name, FoundFile& out) {
  out = FoundFile{};
  // A name with wildcards is turned down without a lookup, and out.error stays false.
  if (HasWildcards(name)) return false;
  out.name = std::string(name);
  if (!fillFound(AT_FDCWD, out.name.c_str(), out)) {
    // The flag separates a name that could not be examined from one that is simply absent.
    out.error = !isMissing(errno);
    return false;
  }
  setWideName(out);
  return true;
}

struct DirFinder::Impl {
  std::string dirPart;  // the mask's path part, prefixed to found names
  DIR* dir = nullptr;
  // The directory is opened by the first Next(), not by SetMask(), so a failure to open shows up
  // there.
  bool first = true;
  bool namesOnly = false;
};

DirFinder::DirFinder() : impl_(std::make_unique<Impl>()) {}
DirFinder::~DirFinder() { Close(); }

void DirFinder::SetMask(std::string_view mask) {
  Close();
  // Only the directory part of the mask is kept; Next() returns the entries whatever the mask's
  // name part says.
  impl_->dirPart = std::string(PathPart(mask));
  impl_->first = true;
}

void DirFinder::SetNamesOnly(bool namesOnly) { impl_->namesOnly = namesOnly; }

void DirFinder::Close() {
  if (impl_->dir != nullptr) closedir(impl_->dir);
  impl_->dir = nullptr;
}

bool DirFinder::Next(FoundFile& out) {
  Impl& d = *impl_;
  out.error = false;
  if (d.first) {
    d.first = false;
    const std::string dirName = d.dirPart.empty() ? "." : d.dirPart;
    d.dir = opendir(dirName.c_str());
    if (d.dir == nullptr) {
      out.error = !isMissing(errno);
      return false;
    }
  }
  if (d.dir == nullptr) return false;
  for (;;) {
    // readdir() returns null both at the end and on failure; only an errno cleared beforehand
    // tells the two apart.
    errno = 0;
    const dirent* e = readdir(d.dir);
    if (e == nullptr) {
      out.error = errno != 0;
      Close();
      return false;
    }
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    FoundFile found;
    found.name = d.dirPart + n;
    const unsigned char type = e->d_type;
    // The type from the listing is enough here and saves a statx per entry, but size, times and
    // real permissions stay unset. Links and unknown types still need the lookup, to learn whether
    // they lead to a directory.
    if (d.namesOnly && (type == DT_DIR || type == DT_REG)) {
      found.isDir = type == DT_DIR;
      found.attributes = found.isDir ? FILE_ATTR_DIRECTORY : FILE_ATTR_ARCHIVE;
    } else if (!fillFound(dirfd(d.dir), n, found)) {
      continue;  // vanished since it was listed
    }
    if (type == DT_LNK) {
      found.isLink = true;
    } else if (type == DT_UNKNOWN) {
      struct stat st{};
      found.isLink = fstatat(dirfd(d.dir), n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    }
    setWideName(found);
    out = std::move(found);
    return true;
  }
}

FileScanner::FileScanner() = default;
FileScanner::~FileScanner() = default;

void FileScanner::Init(std::vector<std::string> masks, Recurse recurse, ReportDirs reportDirs) {
  masks_ = std::move(masks);
  maskIndex_ = 0;
  recurse_ = recurse;
  reportDirs_ = reportDirs;
  finders_.clear();
  // A negative depth means that no mask is loaded, which makes Next() fetch the first one.
  depth_ = -1;
  mask_.clear();
  singleItem_ = false;
  topRecursive_ = false;
  errorCount_ = 0;
}

bool FileScanner::loadNextMask() {
  if (maskIndex_ >= masks_.size()) return false;
  std::string mask = BackslashesToSlashes(masks_[maskIndex_++]);
  const std::string_view name = NamePart(mask);
  if (name.empty())
    mask += "*";
  else if (name == "." || name == "..")
    mask += "/*";
  mask_ = std::move(mask);
  depth_ = 0;
  finders_.clear();
  finders_.resize(1);
  singleItem_ = false;
  return true;
}

int FileScanner::Next(FoundFile& out) {
  for (;;) {
    // Masks are taken up one at a time, the next only after every level of the current one has
    // ended.
    if (depth_ < 0 && !loadNextMask()) return 1;
    const auto level = static_cast<size_t>(depth_);
    if (finders_.size() <= level) finders_.resize(level + 1);

    FoundFile found;
    if (!finders_[level]) {
      // Starting a level.
      const bool wild = HasWildcards(mask_);
      bool exists = false;
      int lookupError = 0;
      if (!wild) {
        exists = FindOne(mask_, found);
        // errno must be saved at once, before another call can overwrite it; it is used for the
        // report below.
        lookupError = exists ? 0 : errno;
      }
      // An existing directory given by name is not searched for by name in its parent; it is
      // entered as a single item further down.
      const bool recursive = !(exists && found.isDir) &&
                             (depth_ > 0 || recurse_ == Recurse::All || (recurse_ == Recurse::WildcardsOnly && wild));
      if (depth_ == 0) topRecursive_ = recursive;
      if (recursive || wild) {
        singleItem_ = false;
        finders_[level] = std::make_unique<DirFinder>();
        finders_[level]->SetNamesOnly(namesOnly_);
        const std::string searchMask = recursive ? std::string(PathPart(mask_)) + "*" : mask_;
        finders_[level]->SetMask(searchMask);
        continue;
      }
      singleItem_ = true;
      depth_ = -1;  // a single item ends this argument, unless it is a directory (below)
      if (!exists) {
        reportOpenError(mask_, lookupError);
        // A missing file is reported but not counted; other lookup failures raise the error count.
        if (!isMissing(lookupError)) ++errorCount_;
        continue;
      }
    } else if (!finders_[level]->Next(found)) {
      // Ending a level.
      if (found.error && mask_.find("System Volume Information/") == std::string::npos) {
        logError("", messageText(msg::CannotReadContents), mask_.c_str());
        ++errorCount_;
      }
      finders_[level].reset();
      const std::string left(PathPart(mask_));
      const std::string name(NamePart(mask_));
      // A directory entered as a single item has no reader at its own level, so empty slots are
      // skipped until a level with a reader, or -1, is reached.
      --depth_;
      while (depth_ >= 0 && !finders_[static_cast<size_t>(depth_)]) --depth_;
      // The mask loses its last directory component.
      std::string_view dirs = left;
      if (!dirs.empty()) dirs.remove_suffix(1);
      mask_ = std::string(PathPart(dirs)) + name;
      // The directory just finished is reported after its contents, in addition to the report made
      // on entering it.
      if (reportDirs_ == ReportDirs::FoundAndLeft && level > 0 && !dirs.empty()) {
        FoundFile dir;
        if (FindOne(dirs, dir) && dir.isDir) {
          out = std::move(dir);
          return 0;
        }
      }
      continue;
    }

    // An entry: a named single item or one found by the level's finder.
    const std::string_view entryName = NamePart(found.name);
    // A single item was named outright and needs no match; found entries must fit the mask and not
    // bear an interim archive name.
    const bool matches = singleItem_ || (!IsInterimArchiveName(entryName) && MaskMatch(mask_, found.name, kMatchNames));
    if (found.isDir) {
      // In a wildcard search without recursion, directories are not entered; they are returned
      // only if the caller asked for them and the mask fits.
      if (level == 0 && !topRecursive_ && !singleItem_) {
        if (reportDirs_ == ReportDirs::TopLevelWildcards && matches) {
          out = std::move(found);
          return 0;
        }
        continue;
      }
      const std::string namePart = singleItem_ ? std::string("*") : std::string(NamePart(mask_));
      const std::string newMask = found.name + "/" + namePart;
      // An over-long or over-deep path costs only this directory: it is reported and counted, and
      // the scan goes on with its neighbours.
      if (newMask.size() > kMaxMaskLength || depth_ + 1 > kMaxDepth) {
        printError(messageText(msg::PathTooLongName), found.name.c_str(), '/', namePart.c_str());
        printError("%s", messageText(msg::PathTooLong));
        ++errorCount_;
        continue;
      }
      // Symbolic links to directories are reported but not entered, so a link loop cannot
      // make the scan run away.
      // A directory named on the command line is entered even through a link.
      if (singleItem_ || !found.isLink) {
        // The deeper level is prepared before the directory is returned, so the next call starts
        // inside it and the directory comes out ahead of its contents.
        mask_ = newMask;
        depth_ = static_cast<int>(level) + 1;
        if (finders_.size() <= static_cast<size_t>(depth_)) finders_.resize(static_cast<size_t>(depth_) + 1);
        // An empty slot is what tells the next round to start this level afresh.
        finders_[static_cast<size_t>(depth_)].reset();
      }
      if (reportDirs_ != ReportDirs::Never && matches) {
        out = std::move(found);
        return 0;
      }
      continue;
    }
    if (matches) {
      out = std::move(found);
      return 0;
    }
  }
}

}  // namespace zup
