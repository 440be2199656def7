#pragma once
// The update list of the add, update, freshen and move commands: what goes into the new
// archive and in which order. Built by planUpdate (scan, filters, the old archive, its
// reconciliation with the disk files, the packing order) and walked by the archive writer.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "zup/archive/archive_reader.h"
#include "zup/archive/block_format.h"

namespace zup {

struct CommandLine;

enum class ItemState : uint8_t {
  Skip = 0,
  UpToDate = 1,        // version control: the archived copy is not older; nothing is added
  AddNew = 2,          // pack the disk file as a new entry
  Replace = 3,         // pack the disk file in place of the archived entry
  KeepArchived = 4,    // copy the archived entry (renamed when versionNumber is set)
  DeleteArchived = 5,  // leave the archived entry out
  CopyBlock = 6,       // copy a block of the old archive that is not a file entry
};

// A block of the old archive that the list refers to.
struct ArchivedBlock {
  uint64_t pos = 0;   // first byte of the block (of its salt with encrypted headers)
  uint64_t next = 0;  // first byte after its data
  uint64_t dataPos = 0;
  uint8_t type = 0;
  uint16_t flags = 0;  // the block's header flags
  FileHeaderRec head;  // FileHead and SubHead blocks
};

struct UpdateItem {
  std::string name;          // the name on disk (UTF-8, path as typed or scanned)
  std::u16string wideName;   // empty when every character lies between 0x20 and 0x7F
  uint64_t size = 0;
  uint32_t attributes = 0;   // Windows attribute bits derived from the mode (filters only)
  uint32_t mode = 0;         // st_mode: what the entry's FileAttr stores
  uint32_t dosTime = 0;
  timespec mtime{};
  bool isDir = false;
  bool isLink = false;
  bool fromStdin = false;
  uint16_t baseLength = 0;   // the path typed on the command line, removed by -ep1
  ItemState state = ItemState::Skip;
  uint32_t solidPriority = 0;
  uint32_t order = 0;
  uint64_t archivePosition = 0;
  int archived = -1;         // index into UpdatePlan::archived
  bool storeOnly = false;
  uint32_t versionNumber = 0;
  int refersTo = -1;         // version control: the disk item an old version belongs to
  // Filled while packing: what the disk file was when it was read, so that a move does not
  // delete a file that changed meanwhile.
  bool packed = false;
  bool changedWhilePacked = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

struct UpdatePlan {
  std::vector<UpdateItem> items;
  std::vector<ArchivedBlock> archived;
  std::unique_ptr<ArchiveReader> old;  // the open old archive, or none
  bool solid = false;                  // the new archive is solid
  bool repack = false;                 // solid: kept entries must be decoded and packed again
  bool oldEncryptedHeaders = false;
  uint64_t scanTotal = 0;              // sum of sizes (solid) or largest size
  uint64_t byteTotal = 0;              // bytes to pack, for the percentage
  uint32_t maxVersion = 0;
  uint64_t sfxSize = 0;                // leading module of the old archive
  uint64_t firstBlockPos = 0;          // first block after the old main header
  std::vector<uint8_t> oldEmbeddedComment;  // old-style comment inside the old main header
  uint16_t oldMainFlags = 0;
  uint32_t errorsSkipped = 0;          // items skipped as neither file, directory nor link
};

// The archive name of an item: in the OEM code page with `\` separators, and its UTF-16 form
// (empty when every character lies between 0x20 and 0x7F).
void archiveNameOf(const CommandLine& cl, const UpdateItem& item, std::string& oemName,
                   std::u16string& wideName);

// The name key that identifies an entry: the UTF-16 form of its archive name, compared exactly.
[[nodiscard]] std::u16string archiveKey(const std::string& oemName, const std::u16string& wideName);

// Steps 1 to 5 of planning. Fatal conditions end the process with their exit codes.
void planUpdate(CommandLine& cl, UpdatePlan& plan);

// The packing order; `forDeletion` drops the directory rule and solid ordering.
void sortUpdateList(std::vector<UpdateItem>& items, bool solidOrder, bool forDeletion);

// Solid priorities from "zupfiles.lst" beside the program.
void assignSolidPriorities(std::vector<UpdateItem>& items);

// The flags of the block the reader stands on.
[[nodiscard]] uint16_t blockFlags(const ArchiveReader& old);

// Reads the next block header of `old` and fills in where the block lies, its type and its
// flags (not its header record). False at the end; a header that stops the reader or a block that
// points backwards ends the process ("Corrupt archive", exit code 3).
[[nodiscard]] bool readArchivedBlock(ArchiveReader& old, ArchivedBlock& block);

// The modification-guard checks (old format, locked, volume unless `allowVolumes`): exit code 4.
void modificationGuard(const ArchiveReader& archive, bool allowVolumes = false);

}  // namespace zup
