#pragma once
// Finding files on disk: one directory at a time (DirFinder), one name (FindOne), and the
// recursive scanner behind adding files and wildcard archive names (FileScanner).

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zup {

struct FoundFile {
  std::string name;        // with the directory part as searched (UTF-8)
  std::u16string wideName; // empty when the name holds only characters 32..127
  uint64_t size = 0;
  uint32_t attributes = 0; // 0x10 directory, 0x01 read-only, 0x20 archive
  uint32_t mode = 0;       // st_mode
  timespec mtime{}, ctime{}, atime{};  // ctime: the birth time where reported, else the change time
  uint32_t dosTime = 0;    // mtime in MS-DOS form (local time)
  bool isDir = false;
  bool isLink = false;     // a symbolic link (the other fields describe its target)
  bool error = false;      // the search failed for another reason than finding nothing
};

// Looks up one name without wildcards (a name with '*' or '?' is never found this way).
bool FindOne(std::string_view name, FoundFile& out);

class DirFinder {
public:
  DirFinder();
  ~DirFinder();
  DirFinder(const DirFinder&) = delete;
  DirFinder& operator=(const DirFinder&) = delete;
  // "dir/mask": the directory to list and the mask for the name part (matched by the caller).
  void SetMask(std::string_view mask);
  // Names only: size, attributes and times are not read where the directory listing already
  // tells files from directories (much faster on large trees).
  void SetNamesOnly(bool namesOnly);
  // The next entry (skipping "." and ".."); false when no more or on failure (out.error set then).
  bool Next(FoundFile& out);
  void Close();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

enum class Recurse : int { None = 0, All = 1, WildcardsOnly = 2 };
// 0 directories never returned; 1 returned when found; 2 also after their contents when left;
// 3 as 1, and directories matched by a top-level non-recursive wildcard search are returned.
enum class ReportDirs : int { Never = 0, Found = 1, FoundAndLeft = 2, TopLevelWildcards = 3 };

class FileScanner {
public:
  FileScanner();
  ~FileScanner();
  FileScanner(const FileScanner&) = delete;
  FileScanner& operator=(const FileScanner&) = delete;

  // Masks as on the command line (UTF-8; '\' and '/' both separate).
  void Init(std::vector<std::string> masks, Recurse recurse, ReportDirs reportDirs);
  // Return names and the directory flag only (for callers that need no size or times, such as
  // the expansion of wildcard archive names). Call after Init.
  void SetNamesOnly(bool namesOnly) { namesOnly_ = namesOnly; }
  // 0 found (out filled), 1 no more.
  int Next(FoundFile& out);
  // Errors met so far (unreadable directories, inaccessible names, paths too long).
  uint32_t ErrorCount() const { return errorCount_; }
  // The last mask name part when the mask named a single item (not a wildcard search).
  bool SingleItem() const { return singleItem_; }

private:
  struct Level;
  bool loadNextMask();
  bool startLevel(FoundFile& out, bool& returned);

  std::vector<std::string> masks_;
  size_t maskIndex_ = 0;
  Recurse recurse_ = Recurse::None;
  ReportDirs reportDirs_ = ReportDirs::Never;
  std::vector<std::unique_ptr<DirFinder>> finders_;
  int depth_ = -1;
  std::string mask_;
  bool singleItem_ = false;
  bool topRecursive_ = false;
  bool namesOnly_ = false;
  uint32_t errorCount_ = 0;
};

}  // namespace zup
