/*
 * Decides what an update does with the files on disk and the blocks of the old archive, and in
 * which order. planUpdate drives it: scanDisk fills plan.items from the disk, openOldArchive opens
 * and checks the old archive, and reconcile walks its blocks once, matching both sides by the name
 * an item gets in the archive. Items refer to old blocks by their index in plan.archived, so that
 * list only grows. The states are settled before the byte total is taken and the list is sorted,
 * because both depend on them.
 */
#include "zup/update/update_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <unordered_map>
#include <cerrno>
#include <map>

#include "zup/archive/block_format.h"
#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/messages.h"
#include "zup/driver/platform.h"
#include "zup/fs/attributes.h"
#include "zup/fs/file_scanner.h"
#include "zup/fs/file_times.h"
#include "zup/fs/mask_match.h"
#include "zup/fs/path_util.h"
#include "zup/update/update_time.h"

namespace zup {

namespace {

constexpr uint32_t kDefaultPriority = 30000;

[[noreturn]] void fail(ExitCode code) {
  exitProcess(code);
  finishProcess();
}

// Empty text counts as plain. archiveNameOf drops a Unicode name that passes this test, and
// archiveKey then falls back on the 8-bit one.
bool allPlain(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= 0x20 && c <= 0x7F; });
}

// Fills the disk-side fields of an item from lstat: links are stored as links, not followed.
bool statItem(UpdateItem& item, struct stat& st) {
  if (lstat(item.name.c_str(), &st) != 0) return false;
  item.mode = st.st_mode;
  item.isDir = S_ISDIR(st.st_mode);
  item.isLink = S_ISLNK(st.st_mode);
  // A directory has no data to pack, so the size lstat gives for it must not enter the totals.
  item.size = item.isDir ? 0 : static_cast<uint64_t>(st.st_size);
  item.mtime = st.st_mtim;
  item.attributes = AttributesFromMode(st.st_mode);
  ArchiveTime t;
  t.FromTimespec(st.st_mtim);
  item.dosTime = t.ToDos();
  item.dev = st.st_dev;
  item.ino = st.st_ino;
  return true;
}

// The name part of the archive agrees exactly with the item's (a trailing '.' of the
// archive's name part ignored) and both are the same file.
bool isArchiveItself(const std::string& archiveName, const struct stat* archiveStat, const UpdateItem& item) {
  if (archiveStat == nullptr) return false;
  std::string_view arcPart = NamePart(archiveName);
  if (!arcPart.empty() && arcPart.back() == '.') arcPart.remove_suffix(1);
  if (NamePart(item.name) != arcPart) return false;
  return item.dev == archiveStat->st_dev && item.ino == archiveStat->st_ino;
}

// True when the name the item gets in the archive is short enough to be read back whole.
bool nameFitsHeader(const CommandLine& cl, const UpdateItem& item) {
  std::string oem;
  std::u16string wide;
  archiveNameOf(cl, item, oem, wide);
  return oem.size() <= kMaxName && wide.size() <= kMaxName;
}

// An item refused here never enters the plan, so reconcile does not know it either: with
// synchronize, an archived entry of that name counts as gone from disk and is deleted.
bool passesFilter(const CommandLine& cl, const UpdateItem& item, const std::string& archiveName,
                  const struct stat* archiveStat) {
  const Settings& s = cl.settings;
  if ((item.attributes & s.excludeAttributes) != 0) return false;
  if (MatchesExclusion(cl, item.name, true)) return false;
  ArchiveTime t;
  t.FromTimespec(item.mtime);
  if (!PassesTimeLimits(t, s.timeBefore, s.timeAfter)) return false;
  if (isArchiveItself(archiveName, archiveStat, item)) return false;
  if (s.onlyArchiveBit && (item.attributes & FILE_ATTR_ARCHIVE) == 0) return false;
  return true;
}

void scanDisk(CommandLine& cl, UpdatePlan& plan) {
  Settings& s = cl.settings;
  // Standard input has no lstat record, so a regular file's mode, the current time and the archive
  // attribute stand in for one. The file arguments are not scanned in this case.
  if (!s.stdinName.empty()) {
    UpdateItem item;
    item.name = s.stdinName;
    item.wideName = isPlainAscii(item.name) ? std::u16string() : utf8ToUtf16(item.name);
    item.fromStdin = true;
    item.mode = S_IFREG | 0644;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    item.mtime = now;
    ArchiveTime t;
    t.FromTimespec(now);
    item.dosTime = t.ToDos();
    item.attributes = FILE_ATTR_ARCHIVE;
    item.state = ItemState::AddNew;
    plan.items.push_back(item);
    return;
  }
  struct stat archiveStat {};
  const bool archiveExists = stat(cl.archiveName.c_str(), &archiveStat) == 0;
  uint32_t scanErrors = 0;
  std::string mask;
  std::u16string maskWide;
  for (size_t i = 0; cl.fileArgs.get(i, mask, &maskWide); ++i) {
    if (!maskWide.empty()) mask = utf16ToUtf8(maskWide);
    FileScanner scanner;
    scanner.Init({mask}, static_cast<Recurse>(s.recurse), s.noEmptyDirs ? ReportDirs::Never : ReportDirs::Found);
    const uint16_t baseLength = static_cast<uint16_t>(PathPart(mask).size());
    FoundFile found;
    while (scanner.Next(found) == 0) {
      UpdateItem item;
      item.name = found.name;
      item.wideName = found.wideName;
      struct stat st {};
      if (!statItem(item, st)) continue;
      item.baseLength = baseLength;
      if (!item.isDir && !item.isLink && !S_ISREG(st.st_mode)) {
        // Devices, sockets and pipes have no data an archive can hold.
        printError("\nWARNING: %s is not a file, a directory or a symbolic link: skipped",
                   escapedForTerminal(item.name).c_str());
        setErrorCode(ExitCode::Warning);
        ++plan.errorsSkipped;
        continue;
      }
      if (!passesFilter(cl, item, cl.archiveName, archiveExists ? &archiveStat : nullptr)) continue;
      if (!nameFitsHeader(cl, item)) {
        // A reader keeps only that much of a name: the file would come back under a cut name.
        std::string_view dir = PathPart(item.name);
        if (!dir.empty()) dir.remove_suffix(1);
        printError(messageText(msg::PathTooLongName), escapedForTerminal(dir).c_str(), '/',
                   escapedForTerminal(NamePart(item.name)).c_str());
        printError("%s", messageText(msg::PathTooLong));
        ++scanErrors;
        continue;
      }
      item.storeOnly = MatchesStoreMask(cl, item.name);
      item.state = ItemState::AddNew;
      if (!item.isDir) {
        // A solid run adds up all sizes, any other keeps the largest: files of 10, 30 and 20 bytes
        // give 60 or 30. Only this run's setting is asked, since plan.solid is not set until
        // openOldArchive.
        if (s.solidFlags != 0)
          plan.scanTotal += item.size;
        else
          plan.scanTotal = std::max(plan.scanTotal, item.size);
      }
      plan.items.push_back(std::move(item));
    }
    scanErrors += scanner.ErrorCount();
  }
  // Files the search could not reach are missing from the archive: the run is no success.
  if (scanErrors > 0) setErrorCode(ExitCode::Warning);
  // A file the scan missed, or one refused for its long name, would look deleted from disk, and
  // synchronizing would then remove its archived copy. So the run ends before the old archive is
  // opened.
  if (s.synchronize && scanErrors > 0) {
    printError("\nFile search errors, cannot synchronize archive");
    fail(ExitCode::OpenError);
  }
  // Two names identify the same file only when they are equal byte for byte.
  std::vector<size_t> index(plan.items.size());
  // The place in the scan is recorded before anything is sorted; sortUpdateList falls back on it
  // for new items outside solid order.
  for (size_t i = 0; i < index.size(); ++i) {
    plan.items[i].order = static_cast<uint32_t>(i);
    index[i] = i;
  }
  // Sorting indices leaves the items themselves in scan order. Equal names are ordered by index,
  // so the first one found keeps AddNew and the later ones become Skip, as when "*.txt" and
  // "a.txt" both find a.txt. Three equal names work too, because each is compared with its
  // neighbour by name and not by state.
  std::sort(index.begin(), index.end(), [&](size_t a, size_t b) {
    const int c = plan.items[a].name.compare(plan.items[b].name);
    return c != 0 ? c < 0 : a < b;
  });
  for (size_t k = 1; k < index.size(); ++k) {
    if (plan.items[index[k]].name == plan.items[index[k - 1]].name) plan.items[index[k]].state = ItemState::Skip;
  }
}

void printCreating(const char* format, bool solid, const std::string& name) {
  printMessage(format, solid ? messageText(msg::Solid) : "", name.c_str());
}

// Step 3. Returns with plan.old open when the archive exists.
void openOldArchive(CommandLine& cl, UpdatePlan& plan) {
  Settings& s = cl.settings;
  struct stat st {};
  if (stat(cl.archiveName.c_str(), &st) == 0 && (s.solidFlags != 0 || s.volumeSize != 0) && st.st_size == 20) {
    // Marker and an empty main header: rebuilt with the settings of this run, as volumes
    // when they are asked for.
    (void)unlink(cl.archiveName.c_str());
  }
  auto reader = std::make_unique<ArchiveReader>(&cl);
  // A missing archive is an ordinary case here, so the file object stays silent and the code below
  // tells "not found", which means create, from other failures, which end the run. On creation
  // plan.old stays null and planUpdate skips reconcile.
  reader->archiveFile().reportErrors = false;
  if (!reader->open(cl.archiveName, cl.archiveNameWide)) {
    if (!reader->archiveFile().notFound()) {
      reportCreateError(cl.archiveName);
      fail(ExitCode::CreateError);
    }
    // A new archive is solid only when that was asked for and the method is not 0. For an existing
    // archive the reader's own solid flag decides instead, whatever the settings say.
    plan.solid = s.solidFlags != 0 && s.method != 0;
    printCreating("\nCreating %sarchive %s\n", plan.solid, cl.archiveName);
    return;
  }
  // An archive that exists is updated as the one file it is, never turned into volumes.
  s.volumeSize = 0;
  s.nextVolumeSizes.clear();
  if (!reader->isArchive(false)) {
    printError(messageText(msg::BadArchive), cl.archiveName.c_str());
    fail(ExitCode::FatalError);
  }
  if (access(cl.archiveName.c_str(), W_OK) != 0) {
    printError("\n%s is read-only", cl.archiveName.c_str());
    printError(messageText(msg::CannotOpen), cl.archiveName.c_str());
    fail(ExitCode::OpenError);
  }
  if (!s.noComments) {
    std::string comment;
    if (reader->getComment(comment)) {
      printMessage("\n");
      // The comment is shown up to its first 0x1A byte: with that byte at index 6 of a 10-byte
      // comment, 6 bytes are shown.
      const size_t end = comment.find('\x1A');
      showComment(comment.data(), end == std::string::npos ? comment.size() : end);
    }
  }
  modificationGuard(*reader);
  plan.solid = reader->solid;
  plan.oldEncryptedHeaders = reader->encryptedHeaders;
  plan.sfxSize = reader->sfxSize;
  plan.oldMainFlags = reader->mainHead().Flags;
  // Block positions count from the start of the file, so a self-extracting module in front shifts
  // the main header by its size.
  const uint64_t mainPos = reader->sfxSize + kMarkerSize;
  plan.firstBlockPos = mainPos + reader->mainHead().HeadSize;
  if (reader->mainHead().HeadSize > kMainHeadSize) {
    // Bytes of the main header beyond its fixed part are kept as the embedded comment. The file
    // position is saved and put back because reconcile goes on reading blocks from this same
    // reader. If the seek fails or the read comes up short, the comment is dropped whole rather
    // than kept in part.
    const int64_t here = reader->archiveFile().tell();
    plan.oldEmbeddedComment.resize(reader->mainHead().HeadSize - kMainHeadSize);
    if (!reader->archiveFile().seek(static_cast<int64_t>(mainPos + kMainHeadSize)) ||
        reader->archiveFile().read(plan.oldEmbeddedComment.data(), plan.oldEmbeddedComment.size()) !=
            static_cast<int64_t>(plan.oldEmbeddedComment.size()))
      plan.oldEmbeddedComment.clear();
    (void)reader->archiveFile().seek(here);
  }
  printCreating("\nUpdating %sarchive %s\n", plan.solid, cl.archiveName);
  plan.old = std::move(reader);
}

// The archived name of an entry without a version suffix.
std::u16string archivedKey(const FileHeaderRec& head) {
  // Only entries flagged as old versions lose a suffix, and only from the last semicolon on:
  // "a;b;3" becomes "a;b". Without the flag a semicolon is an ordinary part of the name.
  std::u16string key = archiveKey(head.FileName, head.FileNameW);
  if (head.Flags & FF_OLDVERSION) {
    const size_t semicolon = key.rfind(u';');
    if (semicolon != std::u16string::npos) key.resize(semicolon);
  }
  return key;
}

// Step 4.
void reconcile(CommandLine& cl, UpdatePlan& plan) {
  const Settings& s = cl.settings;
  ArchiveReader& old = *plan.old;
  // Several disk items can share one archived name, for instance "a/x" and "b/x" when paths are
  // dropped, hence a multimap. It holds indices and not pointers because plan.items grows during
  // the walk and may move in memory.
  std::multimap<std::u16string, size_t> byName;
  for (size_t i = 0; i < plan.items.size(); ++i) {
    if (plan.items[i].state == ItemState::Skip) continue;
    std::string oem;
    std::u16string wide;
    archiveNameOf(cl, plan.items[i], oem, wide);
    byName.emplace(archiveKey(oem, wide), i);
  }
  const bool encryptNow = s.encryptHeaders && !s.password.empty();
  // These three carry the fate of the blocks already passed to those that follow: what became of
  // the last file entry, whether the last block was left out, and whether a file entry was met at
  // all.
  ItemState lastFileState = ItemState::Skip;
  bool lastLeftOut = false;
  bool seenFile = false;
  for (;;) {
    ArchivedBlock block;
    if (!readArchivedBlock(old, block)) break;
    if (block.type == FileHead) {
      block.head = old.fileHead();
      if (old.brokenHeader) {
        printError(messageText(msg::FileHeaderCorrupt), ArchiveReader::shownName(old.fileHead()).c_str());
        fail(ExitCode::CrcError);
      }
      // Old entries with encrypted data but readable headers cannot be carried into an archive
      // whose headers are to be encrypted now, so the run stops at the first one.
      if ((block.head.Flags & FF_ENCRYPTED) && !old.encryptedHeaders && encryptNow) {
        printError("\nCannot encrypt archive already contained encrypted files");
        fail(ExitCode::FatalError);
      }
      seenFile = true;
      const size_t blockIndex = plan.archived.size();
      plan.archived.push_back(block);
      const std::u16string key = archivedKey(block.head);
      bool matched = false;
      ItemState state = ItemState::KeepArchived;
      auto range = byName.equal_range(key);
      for (auto it = range.first; it != range.second; ++it) {
        UpdateItem& item = plan.items[it->second];
        // An item that an earlier entry of the same name has already settled as Replace or
        // KeepArchived is passed over; if no other item fits, this entry is handled as unmatched
        // below.
        if (item.state != ItemState::AddNew && item.state != ItemState::UpToDate) continue;
        matched = true;
        item.archivePosition = block.pos;
        // Without update or freshen the dates are not compared, and a matching disk file replaces
        // its entry whatever its age.
        const bool notOlder = (s.update || s.freshen) && archivedNotOlder(block.head, item.mtime);
        const bool bothDirs = block.head.isDirectory() && item.isDir;
        // Without version control, one item stands for both sides: it takes the entry's index and
        // either replaces or keeps it. Directories go this way too when both sides are
        // directories, so they gather no versions.
        if (s.versionControl == 0 || bothDirs) {
          item.state = notOlder ? ItemState::KeepArchived : ItemState::Replace;
          item.archived = static_cast<int>(blockIndex);
          state = item.state;
          continue;
        }
        // With version control the old entry stays, as an item of its own, and the disk item
        // remains AddNew. Counting from 0, two older entries of one name get versions 1 and 2 in
        // archive order, and the disk item ends at 2, which also raises maxVersion.
        UpdateItem kept;
        kept.state = ItemState::KeepArchived;
        kept.archived = static_cast<int>(blockIndex);
        kept.archivePosition = block.pos;
        if (notOlder) {
          // UpToDate serves only during this walk: later entries of the same name can still match
          // the item, and the closing loop turns it into Skip. The numbers already handed to
          // entries that refer to it go back to 0.
          item.state = ItemState::UpToDate;
          item.versionNumber = 0;
          for (UpdateItem& other : plan.items)
            if (other.refersTo == static_cast<int>(it->second)) other.versionNumber = 0;
        } else {
          ++item.versionNumber;
          kept.refersTo = static_cast<int>(it->second);
        }
        kept.versionNumber = item.versionNumber;
        plan.maxVersion = std::max(plan.maxVersion, item.versionNumber);
        // This may move plan.items and leave the reference item dangling, so it comes last in the
        // loop body; the next round looks its item up by index again.
        plan.items.push_back(kept);
      }
      if (!matched) {
        UpdateItem kept;
        kept.state = s.synchronize ? ItemState::DeleteArchived : ItemState::KeepArchived;
        kept.archived = static_cast<int>(blockIndex);
        kept.archivePosition = block.pos;
        state = kept.state;
        plan.items.push_back(kept);
      }
      lastFileState = state;
      lastLeftOut = false;
      // In a solid stream each entry is decoded with the state left by those before it, so none
      // can be taken out or exchanged without packing the rest again. A kept entry forces this as
      // well when its UnpVer is below 29 and it is not merely stored.
      if (plan.solid && (state == ItemState::Replace || state == ItemState::DeleteArchived ||
                         (block.head.UnpVer < 29 && block.head.Method != kMethodStored)))
        plan.repack = true;
    } else {
      if (block.type == SubHead) block.head = old.subHead();
      const bool dependent = block.type == OldSubHead || (block.type == SubHead && (block.head.Flags & FF_SOLID));
      bool copy;
      // The archive comment is the CMT block met before the first file entry. It is left out when
      // a new comment file is given; after a file entry, a CMT block follows the ordinary rules.
      const bool replacedComment = block.type == SubHead && block.head.FileName == "CMT" && !s.commentFile.empty() &&
                                   !seenFile;
      if (replacedComment) {
        copy = false;
      } else if (dependent) {
        // A dependent block shares the fate of the file entry before it. If that entry is deleted,
        // the block goes; if it is replaced, only a SubHead block marked SUBF_INHERITED passes to
        // the new entry. A dependent block right after one that was left out is left out as well.
        const bool fileGone = lastFileState == ItemState::Replace || lastFileState == ItemState::DeleteArchived;
        const bool inherited = block.type == SubHead && (block.head.subFlags() & SUBF_INHERITED) &&
                               lastFileState == ItemState::Replace;
        copy = !lastLeftOut && (!fileGone || inherited);
      } else {
        // Blocks a reader may skip (the recovery record, the end block) are made anew.
        copy = (blockFlags(old) & BF_SKIP_UNKNOWN) == 0;
      }
      if (copy) {
        UpdateItem item;
        item.state = ItemState::CopyBlock;
        item.archived = static_cast<int>(plan.archived.size());
        item.archivePosition = block.pos;
        plan.archived.push_back(block);
        plan.items.push_back(item);
      }
      // An independent block ends the hold of the file entry before it: Skip here means that no
      // replaced or deleted file stands in front of the next dependent block.
      if (!dependent) lastFileState = ItemState::Skip;
      lastLeftOut = !copy;
    }
    if (old.curHeaderType() == EndHead) break;
    old.seekToNext();
  }
  if (s.password.size() > 0 && plan.solid) plan.repack = true;
  // With freshen, whatever is still AddNew is dropped as well, which leaves the Replace items as
  // the ones read from disk.
  for (UpdateItem& item : plan.items) {
    if (item.state == ItemState::UpToDate) item.state = ItemState::Skip;
    if (s.freshen && item.state == ItemState::AddNew) item.state = ItemState::Skip;
  }
}

}  // namespace

// Disk names and archived names both pass through here, so an entry that has only its 8-bit name
// still meets an item in one common form. The keys are compared exactly, upper and lower case
// apart.
std::u16string archiveKey(const std::string& oemName, const std::u16string& wideName) {
  return wideName.empty() ? utf8ToUtf16(oemToUtf8(oemName)) : wideName;
}

void archiveNameOf(const CommandLine& cl, const UpdateItem& item, std::string& oemName, std::u16string& wideName) {
  const Settings& s = cl.settings;
  // A backslash on disk is part of a name, but in an archive it separates directories: it is
  // carried as a NUL (which no Linux name holds) through the path rules and then stored as
  // U+DC5C in the Unicode name and '_' in the 8-bit one. Extraction here restores it.
  std::string disk = item.name;
  std::replace(disk.begin(), disk.end(), '\\', '\0');
  std::string name;
  // For "src/lib/a.c" with a base length of 4, mode 1 gives "lib/a.c", mode 2 "a.c" and mode 3 the
  // full path; any other mode leaves the name as it is.
  switch (s.pathMode) {
    case 1:
      // The limit matters because substr throws when its start lies past the end, which a name
      // shorter than the base length would cause.
      name = disk.substr(std::min<size_t>(item.baseLength, disk.size()));
      break;
    case 2:
      name = std::string(NamePart(disk));
      break;
    case 3:
      name = FullPath(disk);
      break;
    default:
      name = disk;
      break;
  }
  name = StripPrefix(name);
  if (!s.archivePath.empty()) name = AddSeparator(StripPrefix(s.archivePath)) + name;
  while (!name.empty() && IsPathSeparator(name.back()) && name.size() > 1) name.pop_back();
  // Separators may turn into backslashes only now, after the path rules, which work on slashes.
  // The disk name's own backslashes are still NULs, so the two cannot mix: "d/a\b" ends as "d\a_b"
  // in the 8-bit name.
  name = SlashesToBackslashes(name);
  oemName = utf8ToOem(name);
  std::replace(oemName.begin(), oemName.end(), '\0', '_');
  wideName = utf8ToUtf16(name);
  std::replace(wideName.begin(), wideName.end(), u'\0', kNameBackslash);
  // A name that held a backslash on disk keeps its Unicode form, since U+DC5C is not plain; the
  // '_' in the 8-bit name could not be turned back.
  if (allPlain(wideName)) wideName.clear();
}

// Reads the header the reader parsed last, so it must be called before the next readHeader. Types
// not listed give 0, and reconcile therefore copies such blocks, as BF_SKIP_UNKNOWN is not set.
uint16_t blockFlags(const ArchiveReader& old) {
  switch (old.curHeaderType()) {
    case FileHead: return old.fileHead().Flags;
    case SubHead: return old.subHead().Flags;
    case OldSubHead: return old.oldSubHead().Flags;
    case CommentHead: return old.commentHead().Flags;
    case ProtectHead: return old.protectHead().Flags;
    case EndHead: return old.endHead().Flags;
    default: return 0;
  }
}

bool readArchivedBlock(ArchiveReader& old, ArchivedBlock& block) {
  const bool read = old.readHeader() != 0;
  // A header the reader stopped at hides whatever follows it: an archive rewritten from
  // here would lose those files.
  if (!read && !old.brokenHeader) return false;
  // A next position before the current one would send the walk backwards, perhaps for ever, so it
  // ends the run just as a broken header does. Returning false is left for the plain end of the
  // archive. The caller fills block.head itself.
  if (!read || old.nextBlockPos() < old.curBlockPos()) {
    printError("Corrupt archive - use 'Repair' command");
    fail(ExitCode::CrcError);
  }
  block.pos = old.curBlockPos();
  block.next = old.nextBlockPos();
  block.dataPos = old.dataPos();
  block.type = old.curHeaderType();
  block.flags = blockFlags(old);
  return true;
}

void modificationGuard(const ArchiveReader& archive, bool allowVolumes) {
  const char* message = nullptr;
  // The first reason that applies is the one reported, and the process then ends; a return means
  // that the archive may be changed.
  if (archive.oldFormat)
    message = "\n\nERROR: Cannot modify old format archive";
  else if (archive.locked)
    message = "\n\nERROR: Locked archive";
  else if (archive.volume && !allowVolumes)
    message = "\n\nERROR: Cannot modify volume";
  if (message == nullptr) return;
  printError("%s", message);
  fail(ExitCode::LockedArchive);
}

void assignSolidPriorities(std::vector<UpdateItem>& items) {
  NameList lines;
  // Without a "$default" line, unmatched files get 30000 and so come after those matched by any
  // shorter list. With one, they take its line index and sort between the lines around it.
  uint32_t defaultPriority = kDefaultPriority;
  const bool haveList = readListFile("zupfiles.lst", true, lines, false, false, false, false);
  const std::vector<std::string> text = haveList ? lines.names() : std::vector<std::string>{};
  for (size_t i = 0; i < text.size(); ++i) {
    if (equalNoCase(text[i], "$default")) {
      defaultPriority = static_cast<uint32_t>(i);
      break;
    }
  }
  for (UpdateItem& item : items) {
    item.solidPriority = defaultPriority;
    int chosen = -1;
    for (size_t i = 0; i < text.size(); ++i) {
      const std::string& line = text[i];
      // Skipped lines still use up an index, so a priority is always a position in the list, and
      // lower ones are packed first.
      if (line.empty() || line[0] == ';') continue;
      if (line.size() > 2 && line[0] == '*' && line[1] == '.' && line.find_first_of("*?", 1) == std::string::npos) {
        if (!equalNoCase(Extension(item.name), std::string_view(line).substr(2))) continue;
        item.solidPriority = static_cast<uint32_t>(i);
        chosen = static_cast<int>(i);
      }
      if (MaskMatch(line, item.name, kMatchNames)) {
        // A later mask takes over only if the chosen one also matches the mask's own text, that
        // is, if the later one is narrower. With "*.txt" at index 0 and "read*.txt" at index 1,
        // readme.txt first gets 0 and then 1.
        if (chosen >= 0 && !MaskMatch(text[static_cast<size_t>(chosen)], line, kMatchNames)) continue;
        item.solidPriority = static_cast<uint32_t>(i);
        chosen = static_cast<int>(i);
      }
    }
  }
}

namespace {

size_t depthOf(const std::string& name) { return static_cast<size_t>(std::count(name.begin(), name.end(), '/')); }

// Moves every new directory right after the last new item below it (of two directories placed
// after the same item, the deeper first) and leaves every other item where it is, so that a
// directory's entry never comes before its contents whatever the other rules put first.
void directoriesAfterContents(std::vector<UpdateItem>& items) {
  // Relies on sortUpdateList having just gathered the AddNew items into one unbroken run; the
  // items around that run are not touched. Names in it are unique, because scanDisk has marked
  // duplicates Skip, so a name can serve as the key for its directory.
  const auto first = std::find_if(items.begin(), items.end(), [](const UpdateItem& i) { return i.state == ItemState::AddNew; });
  const auto end = std::find_if(first, items.end(), [](const UpdateItem& i) { return i.state != ItemState::AddNew; });
  const size_t base = static_cast<size_t>(first - items.begin());
  const size_t count = static_cast<size_t>(end - first);
  std::unordered_map<std::string, size_t> lastBelow;  // directory name -> last index at or below it
  for (size_t i = 0; i < count; ++i)
    if (items[base + i].isDir) lastBelow.emplace(items[base + i].name, i);
  if (lastBelow.empty()) return;
  // Looks up each leading directory of a name, so "a/b/f" raises the anchors of both "a" and
  // "a/b". A directory with nothing below it keeps its own index and stays in place.
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = items[base + i].name;
    for (size_t cut = name.find('/'); cut != std::string::npos; cut = name.find('/', cut + 1)) {
      const auto it = lastBelow.find(name.substr(0, cut));
      if (it != lastBelow.end()) it->second = std::max(it->second, i);
    }
  }
  struct Key {
    size_t anchor;
    size_t deeperFirst;  // 0 for files; directories after them, deepest first
    size_t index;
  };
  std::vector<Key> keys(count);
  for (size_t i = 0; i < count; ++i) {
    const UpdateItem& item = items[base + i];
    // For "a", "a/b", "a/b/f", "g" at indices 0 to 3, both directories are anchored at 2. The file
    // sorts first there, then the deeper directory, as one more slash makes SIZE_MAX minus the
    // depth smaller: "a/b/f", "a/b", "a", "g".
    keys[i] = item.isDir ? Key{lastBelow[item.name], SIZE_MAX - depthOf(item.name), i} : Key{i, 0, i};
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    return std::tie(a.anchor, a.deeperFirst, a.index) < std::tie(b.anchor, b.deeperFirst, b.index);
  });
  std::vector<UpdateItem> sorted;
  sorted.reserve(count);
  for (const Key& k : keys) sorted.push_back(std::move(items[base + k.index]));
  std::move(sorted.begin(), sorted.end(), first);
}

}  // namespace

void sortUpdateList(std::vector<UpdateItem>& items, bool solidOrder, bool forDeletion) {
  // Items tied to the old archive come first, in its own order, since a solid stream can only be
  // decoded from front to back; a Replace item holds the place of the entry it replaces. New items
  // follow, and Skip items go last.
  const auto before = [&](const UpdateItem& a, const UpdateItem& b) {
    const bool skipA = a.state == ItemState::Skip, skipB = b.state == ItemState::Skip;
    if (skipA != skipB) return skipB;
    const bool newA = a.state == ItemState::AddNew, newB = b.state == ItemState::AddNew;
    if (!newA && !newB) return a.archivePosition < b.archivePosition;
    if (newA != newB) return newB;
    if (!solidOrder || forDeletion) return a.order < b.order;
    if (a.solidPriority != b.solidPriority) return a.solidPriority < b.solidPriority;
    // Similar files next to each other compress better in a solid stream, so files are grouped by
    // extension, those without one first. At equal priority the order is Makefile, a.c, z.C, b.h.
    const bool extA = HasExtension(a.name), extB = HasExtension(b.name);
    if (extA != extB) return extB;
    if (const int c = compareNoCase(Extension(a.name), Extension(b.name)); c != 0) return c < 0;
    if (const int c = NamePart(a.name).compare(NamePart(b.name)); c != 0) return c < 0;
    if (a.size != b.size) return a.size < b.size;
    return a.name < b.name;
  };
  std::stable_sort(items.begin(), items.end(), before);
  // The rule that a directory follows its contents is not a strict weak order beside the
  // others, so it is applied as a pass of its own.
  if (!forDeletion) directoriesAfterContents(items);
}

void planUpdate(CommandLine& cl, UpdatePlan& plan) {
  Settings& s = cl.settings;
  if (s.generateName) {
    cl.archiveName = generateArchiveName(cl.archiveName, s.generateFormat);
    cl.archiveNameWide.clear();
  }
  if (!s.stdinName.empty()) s.volumeSize = 0;
  if (!s.sfxModule.empty()) {
    // ext points into cl.archiveName, so the new name is built in a copy and assigned last.
    // "data.zup" becomes "data.exe"; any other name first gets a spare extension for SetExtension
    // to replace, so "data.tar" becomes "data.tar.exe" and keeps its ".tar".
    const std::string_view ext = Extension(cl.archiveName);
    if (!equalNoCase(ext, "sfx") && !equalNoCase(ext, "exe")) {
      std::string name = cl.archiveName;
      if (!equalNoCase(ext, "zup")) name += ".ext";
      cl.archiveName = SetExtension(name, "exe");
      cl.archiveNameWide.clear();
    }
  }
  // These bits must go before the calls below, which take any nonzero solidFlags as a request for
  // a solid archive.
  s.solidFlags &= ~(SOLID_VOLUME_DEPENDENT | SOLID_VOLUME_INDEPENDENT);
  scanDisk(cl, plan);
  openOldArchive(cl, plan);
  if (plan.old) reconcile(cl, plan);
  // Counted only after reconcile, when it is settled which items are read from disk.
  for (const UpdateItem& item : plan.items)
    if (item.state == ItemState::AddNew || item.state == ItemState::Replace) plan.byteTotal += item.size;
  const bool solidOrder = plan.solid && !s.noSolidSort;
  if (solidOrder) assignSolidPriorities(plan.items);
  sortUpdateList(plan.items, solidOrder, false);
}

}  // namespace zup
