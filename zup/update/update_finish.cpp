/*
 * Covers the last steps of an update: reading the new archive back in test mode, and removing the
 * disk files that went into it. deleteSources works on its own sorted copy of the item list,
 * checks packed items against the disk with sameFile, unlinks files as it goes and leaves
 * directories for a second pass.
 */
#include "zup/update/update_finish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "zup/archive/extract.h"
#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/messages.h"
#include "zup/driver/platform.h"

namespace zup {

namespace {

// Compares what lstat says now with the values recorded in the item, so a link is judged as the
// link itself. Device and inode are enough for a directory: unlinking its files has by then
// changed its modification time.
bool sameFile(const UpdateItem& item) {
  struct stat st {};
  if (lstat(item.name.c_str(), &st) != 0) return false;
  if (st.st_dev != item.dev || st.st_ino != item.ino) return false;
  if (S_ISDIR(st.st_mode)) return true;
  return static_cast<uint64_t>(st.st_size) == item.size && st.st_mtim.tv_sec == item.mtime.tv_sec &&
         st.st_mtim.tv_nsec == item.mtime.tv_nsec;
}

}  // namespace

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
  // The pointers collected here stay valid because items is neither resized nor reordered after
  // this sort.
  std::vector<const UpdateItem*> directories;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    const UpdateItem& item = *it;
    if (!item.packed || item.fromStdin) continue;
    if (item.changedWhilePacked || !sameFile(item)) {
      printError("\nWARNING: %s changed after it was packed and is not deleted",
                 escapedForTerminal(item.name).c_str());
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
      // errno is saved first, since printing can overwrite it before printSystemError needs it.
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
