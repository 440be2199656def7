#pragma once
// One archive copied block by block into an interim archive that then replaces it: the frame
// of every command that changes an archive without adding files from disk (delete, rename,
// comments, lock, self-extractor conversion). The old archive is never modified; until the
// final rename its name holds the whole old archive, and a run that stops early leaves it as
// it was.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zup/archive/archive_reader.h"
#include "zup/driver/file_handle.h"
#include "zup/update/archive_writer.h"
#include "zup/update/interim_archive.h"
#include "zup/update/update_list.h"

namespace zup {

struct CommandLine;
struct Settings;

// Which volumes of a set a command may change.
enum class VolumePolicy : uint8_t { Refused, FirstVolume, Any };

// How a read-only archive ends the command: skipped, or "Cannot open" and exit code 6.
enum class ReadOnlyPolicy : uint8_t { Skip, Fatal };

class ArchiveCopy {
 public:
  ArchiveCopy(CommandLine& cl, std::string name, std::u16string wideName);
  ~ArchiveCopy();
  ArchiveCopy(const ArchiveCopy&) = delete;
  ArchiveCopy& operator=(const ArchiveCopy&) = delete;

  // Opens the archive for change: shows its comment (unless -c-), then the modification guard
  // (old format, locked, volume: exit code 4) and the read-only check, in the order the
  // command asks. A missing file or one that is not an archive is reported and false is
  // returned; so is a read-only archive under ReadOnlyPolicy::Skip.
  [[nodiscard]] bool openForChange(VolumePolicy volumes, ReadOnlyPolicy readOnly, bool guardFirst);
  // Opens the archive only to read it (cw, s): false, reported, when it is not one.
  [[nodiscard]] bool openForReading();

  // Reads every block after the main header into `blocks`; the end block's flags are kept.
  // A damaged header ends the run with exit code 3.
  // A damaged file header ends the run with exit code 3.
  void readBlocks();

  // Creates the interim archive (unnamed beside the old one, or in -w) and writes its start: `module`,
  // the marker and a main header with `mainFlags`; the old-style comment of the old main
  // header is kept when `keepEmbeddedComment`.
  void start(const std::vector<uint8_t>& module, uint16_t mainFlags, bool keepEmbeddedComment);
  // Starts a new archive `name` instead, for output that does not replace the archive: the
  // overwrite question first (an existing file the user lets go is deleted), then an interim
  // file that takes the name once complete. False when the user declined or, with "Cannot
  // create" and exit code 9 recorded, the question's deletion failed.
  [[nodiscard]] bool startNew(const std::string& name, const std::vector<uint8_t>& module, uint16_t mainFlags);

  // The main header flags an edited copy starts from: the old ones without the recovery
  // record's flag, with the old header encryption kept.
  [[nodiscard]] uint16_t keptMainFlags() const;
  // The old archive's leading module (empty without one).
  [[nodiscard]] std::vector<uint8_t> oldModule();

  // The file header rewritten (old-style comment dropped), the packed data unchanged.
  void copyFile(const ArchivedBlock& block, FileHeaderRec head);
  // Any other block as it is.
  void copyBlock(const ArchivedBlock& block);
  // A block that is not a file header, unless it is left out: dependent blocks follow the
  // fate of the block they belong to, and blocks a reader may skip (a recovery record, the
  // end block) are made anew. `lastLeftOut` tells whether the owner was left out.
  void copyOther(const ArchivedBlock& block, bool& lastLeftOut);

  // A file entry of the new archive, for the archive time of -tl.
  void noteKept(const FileHeaderRec& head);

  // Writes the recovery record that -rr asks for and the end block (the old one's
  // next-volume flag kept), flushes and closes the new
  // archive, gives it the archive time of -tk (the old archive's) or -tl (its newest file)
  // and puts it in place (replacing the old archive, or under the new name). A failure ends the run
  // (write error 5, open error 6).
  void finish();
  // Drops the interim (or new) archive; the old one stays as it is.
  void discard();

  ArchiveReader& reader() { return *reader_; }
  ArchiveWriter& writer() { return *writer_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  // The file the new archive goes to (the archive's target, or the new name).
  [[nodiscard]] const std::string& outputPath() const { return interim_.target(); }
  [[nodiscard]] bool encryptedHeaders() const { return reader_->encryptedHeaders; }

  std::vector<ArchivedBlock> blocks;
  uint16_t oldEndFlags = 0;
  // Set before start when entries are packed again (a solid delete): the writer then gets an
  // encoder; a plain copy needs none.
  bool repacks = false;

 private:
  [[nodiscard]] bool openArchive();
  void createWriter(uint16_t mainFlags);

  CommandLine& cl_;
  std::string name_;
  std::u16string wideName_;
  std::unique_ptr<ArchiveReader> reader_;
  InterimArchive interim_;
  bool replacing_ = false;
  ArchiveTime newest_;
  std::unique_ptr<ArchiveWriter> writer_;
};

// Every archive of cl.archiveNames, in order.
[[nodiscard]] std::vector<std::pair<std::string, std::u16string>> archivesOf(CommandLine& cl);

// Sub-blocks that belong to the block before them (NTFS data, a file's comment).
[[nodiscard]] bool isDependentBlock(const ArchivedBlock& block);
// A "CMT" sub-block: the archive's comment, or with FF_SOLID a file's.
[[nodiscard]] bool isCommentBlock(const ArchivedBlock& block);

// The bytes of a self-extracting module file; a file that cannot be read ends the run with
// exit code 6.
[[nodiscard]] std::vector<uint8_t> readModule(const std::string& name);

// Gives a file that starts with a self-extracting module the execute bits wherever it may be
// read.
void makeExecutable(const std::string& path);

// Creates an output file with the overwrite question; `name` becomes the name chosen. False
// when the user declined or, with "Cannot create" and exit code 9 recorded, it failed.
[[nodiscard]] bool createTarget(CommandLine& cl, std::string& name, FileHandle& out);

// The writer settings of an edited copy: those of the command line (with the password a
// reader may have asked for), the archive's solidity and header encryption.
[[nodiscard]] WriterSettings editWriterSettings(const Settings& s, bool solid, bool encryptHeaders);

// "\nDone" after the last archive of a command that changed archives.
void printDone();

}  // namespace zup
