/*
 * Rewrites an archive by copying its blocks into an interim file that takes the archive's name at
 * the end. ArchiveCopy opens the old archive for reading or for change, and readBlocks lists its
 * blocks and remembers the flags of its end block. start or startNew then creates the interim file
 * and the writer, which must exist before the copy methods are used. finish writes the closing
 * blocks, closes the old archive and commits, while discard gives the interim file up. The free
 * functions serve commands that edit archives.
 */
#include "zup/update/archive_copy.h"

#include <sys/stat.h>

#include <algorithm>
#include <unistd.h>

#include "zup/archive/create_with_prompt.h"
#include "zup/driver/command_line.h"
#include "zup/driver/name_list.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/messages.h"
#include "zup/driver/platform.h"
#include "zup/fs/file_times.h"
#include "zup/update/interim_archive.h"

namespace zup {

namespace {

// The old main header flags an edited archive keeps: the recovery flag, header encryption and
// bit 0x0020 start cleared, as for every rewritten archive.
constexpr uint16_t kKeptMainFlags = 0xFF1F;

// Read-only as the file's mode says (no owner write bit, as the read-only attribute maps),
// even for a user whom the system would let write it, or as the system refuses writing.
bool isReadOnly(const std::string& path) {
  struct stat st {};
  return access(path.c_str(), W_OK) != 0 || (stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0);
}

}  // namespace

std::vector<std::pair<std::string, std::u16string>> archivesOf(CommandLine& cl) {
  std::vector<std::pair<std::string, std::u16string>> names;
  std::string name;
  std::u16string wide;
  // Starts from the first name whatever was read before, and leaves the list at its end.
  cl.archiveNames.rewind();
  while (cl.archiveNames.next(name, wide)) names.emplace_back(name, wide);
  return names;
}

// A block that belongs to the one before it and must not outlive it. On a SubHead the FF_SOLID
// flag marks this.
bool isDependentBlock(const ArchivedBlock& block) {
  return block.type == OldSubHead || (block.type == SubHead && (block.flags & FF_SOLID));
}

bool isCommentBlock(const ArchivedBlock& block) { return block.type == SubHead && block.head.FileName == "CMT"; }

std::vector<uint8_t> readModule(const std::string& name) {
  FileHandle source;
  source.reportErrors = false;
  // The module is the user's own file, so an aborted run must not delete it.
  source.removeOnAbort = false;
  if (!source.open(name)) reportOpenErrorAndExit(name);
  // A negative length would turn into a huge size. An empty module is accepted, while a short read
  // ends the program.
  std::vector<uint8_t> module(static_cast<size_t>(std::max<int64_t>(source.length(), 0)));
  if (source.read(module.data(), module.size()) != static_cast<int64_t>(module.size())) reportOpenErrorAndExit(name);
  return module;
}

void makeExecutable(const std::string& path) {
  struct stat st {};
  // Whoever may read the file may then also run it: 0640 gives 0640 | 0110 = 0750. The mask drops
  // the file type bits, and a failing chmod is ignored.
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    (void)chmod(path.c_str(), (st.st_mode | ((st.st_mode & 0444) >> 2)) & 07777);
}

bool createTarget(CommandLine& cl, std::string& name, FileHandle& out) {
  std::u16string noWide;
  bool skipped = false;
  if (createWithPrompt(cl, name, noWide, &out, cl.settings.overwriteMode, &skipped)) return true;
  // Declining the overwrite question is a choice and sets no error code; only a real failure does.
  if (!skipped) {
    reportCreateError(name);
    setErrorCode(ExitCode::CreateError);
  }
  return false;
}

WriterSettings editWriterSettings(const Settings& s, bool solid, bool encryptHeaders) {
  WriterSettings ws = writerSettingsFrom(s);
  // These two come from the caller and replace whatever the command line asked for.
  ws.solid = solid;
  ws.encryptHeaders = encryptHeaders;
  ws.dictionary = s.dictionarySize;
  return ws;
}

void printDone() { printMessage("%s", messageText(msg::Done)); }

ArchiveCopy::ArchiveCopy(CommandLine& cl, std::string name, std::u16string wideName)
    : cl_(cl), name_(std::move(name)), wideName_(std::move(wideName)), reader_(std::make_unique<ArchiveReader>(&cl)) {}

ArchiveCopy::~ArchiveCopy() = default;

bool ArchiveCopy::openArchive() {
  // The failure is reported once, by reportOpenError below, together with the exit code.
  reader_->archiveFile().reportErrors = false;
  if (!reader_->open(name_, wideName_)) {
    reportOpenError(name_);
    setErrorCode(ExitCode::OpenError);
    return false;
  }
  if (!reader_->isArchive(false)) {
    printError(messageText(msg::NotZupArchive), name_.c_str());
    setErrorCode(ExitCode::Warning);
    reader_->close();
    return false;
  }
  return true;
}

bool ArchiveCopy::openForReading() { return openArchive(); }

bool ArchiveCopy::openForChange(VolumePolicy volumes, ReadOnlyPolicy readOnly, bool guardFirst) {
  if (!openArchive()) return false;
  if (!cl_.settings.noComments) {
    std::string comment;
    if (reader_->getComment(comment)) {
      printMessage("\n");
      // Text from the first 0x1A on is not shown: with "abc", 0x1A, "def" only 3 characters are
      // printed.
      const size_t end = comment.find('\x1A');
      showComment(comment.data(), end == std::string::npos ? comment.size() : end);
    }
  }
  const bool volumeAllowed =
      volumes == VolumePolicy::Any || (volumes == VolumePolicy::FirstVolume && !reader_->notFirstVolume);
  // guardFirst decides which refusal wins when an archive is both read-only and not open to
  // modification.
  if (guardFirst) modificationGuard(*reader_, volumeAllowed);
  if (isReadOnly(systemName(name_, wideName_))) {
    printError("\n%s is read-only", name_.c_str());
    // Fatal ends the program; otherwise the caller gets false with the reader closed and can go on
    // to the next archive.
    if (readOnly == ReadOnlyPolicy::Fatal) {
      printError(messageText(msg::CannotOpen), name_.c_str());
      exitProcess(ExitCode::OpenError);
    }
    reader_->close();
    return false;
  }
  if (!guardFirst) modificationGuard(*reader_, volumeAllowed);
  return true;
}

void ArchiveCopy::readBlocks() {
  ArchiveReader& old = *reader_;
  blocks.clear();
  // Stays 0 when the archive has no end block.
  oldEndFlags = 0;
  for (;;) {
    ArchivedBlock block;
    if (!readArchivedBlock(old, block)) break;
    if (block.type == FileHead) {
      if (old.brokenHeader) {
        printError(messageText(msg::FileHeaderCorrupt), ArchiveReader::shownName(old.fileHead()).c_str());
        exitProcess(ExitCode::CrcError);
      }
      block.head = old.fileHead();
    } else if (block.type == SubHead) {
      block.head = old.subHead();
    }
    if (block.type == EndHead) {
      // The end block is not put in the list, because finish writes a new one. Only its flags are
      // remembered.
      oldEndFlags = old.endHead().Flags;
      break;
    }
    blocks.push_back(block);
    old.seekToNext();
  }
}

uint16_t ArchiveCopy::keptMainFlags() const {
  // The mask clears 0x0020, 0x0040 and 0x0080: 0x01E1 becomes 0x0101. Header encryption is then
  // set again from what the reader found.
  uint16_t flags = static_cast<uint16_t>(reader_->mainHead().Flags & kKeptMainFlags);
  if (reader_->encryptedHeaders) flags |= ARCF_ENCHEADERS;
  return flags;
}

std::vector<uint8_t> ArchiveCopy::oldModule() {
  std::vector<uint8_t> module(reader_->sfxSize);
  if (module.empty()) return module;
  // The position is restored afterwards, so a walk through the blocks can go on where it was.
  const int64_t here = reader_->archiveFile().tell();
  if (!reader_->archiveFile().seek(0) ||
      reader_->archiveFile().read(module.data(), module.size()) != static_cast<int64_t>(module.size()))
    reportReadError(name_);
  (void)reader_->archiveFile().seek(here);
  return module;
}

void ArchiveCopy::createWriter(uint16_t mainFlags) {
  WriterSettings ws = editWriterSettings(cl_.settings, reader_->solid, (mainFlags & ARCF_ENCHEADERS) != 0);
  // Without repacking, entries are copied with their data already packed, so the writer needs no
  // packing method.
  if (!repacks) ws.method = 0;
  writer_ = std::make_unique<ArchiveWriter>(interim_.file(), ws);
  if (!writer_->init()) reportMemoryError();
}

void ArchiveCopy::start(const std::vector<uint8_t>& module, uint16_t mainFlags, bool keepEmbeddedComment) {
  interim_.createOrExit(systemName(name_, wideName_), cl_.settings.workDir);
  replacing_ = true;
  createWriter(mainFlags);
  std::vector<uint8_t> embedded;
  const uint64_t mainPos = reader_->sfxSize + kMarkerSize;
  if (keepEmbeddedComment && reader_->mainHead().HeadSize > kMainHeadSize) {
    // The old comment sits inside the main header, behind its fixed part, so its length is
    // whatever HeadSize has beyond kMainHeadSize. If it cannot be read it is dropped and the
    // rewrite goes on.
    embedded.resize(reader_->mainHead().HeadSize - kMainHeadSize);
    const int64_t here = reader_->archiveFile().tell();
    if (!reader_->archiveFile().seek(static_cast<int64_t>(mainPos + kMainHeadSize)) ||
        reader_->archiveFile().read(embedded.data(), embedded.size()) != static_cast<int64_t>(embedded.size()))
      embedded.clear();
    (void)reader_->archiveFile().seek(here);
  }
  // The flag must agree with the bytes written: set without a comment, it would announce data that
  // is not there.
  if (embedded.empty()) mainFlags &= static_cast<uint16_t>(~ARCF_COMMENT);
  writer_->writeStart(module, mainFlags, embedded);
}

bool ArchiveCopy::startNew(const std::string& name, const std::vector<uint8_t>& module, uint16_t mainFlags) {
  // The overwrite question comes first; the new file takes its name only once complete.
  std::string target = name;
  std::u16string noWide;
  bool skipped = false;
  // Asks only when the target exists, and passes no file handle, so nothing is opened under the
  // final name yet.
  if (access(target.c_str(), F_OK) == 0 &&
      !createWithPrompt(cl_, target, noWide, nullptr, cl_.settings.overwriteMode, &skipped)) {
    if (!skipped) {
      reportCreateError(target);
      setErrorCode(ExitCode::CreateError);
    }
    return false;
  }
  interim_.createOrExit(target, cl_.settings.workDir);
  replacing_ = false;
  createWriter(mainFlags);
  writer_->writeStart(module, static_cast<uint16_t>(mainFlags & ~ARCF_COMMENT), {});
  return true;
}

void ArchiveCopy::copyFile(const ArchivedBlock& block, FileHeaderRec head) {
  // `head` is a copy the caller may have changed, while `block` still tells where the old data
  // lies.
  head.Flags &= static_cast<uint16_t>(~FF_COMMENT);
  noteKept(head);
  writer_->copyEntry(reader_->archiveFile(), block, head);
}

void ArchiveCopy::noteKept(const FileHeaderRec& head) {
  // Directories do not count towards the newest time, which finish can give to the archive.
  if (!head.isDirectory() && head.mtime.IsAfter(newest_)) newest_ = head.mtime;
}

void ArchiveCopy::copyBlock(const ArchivedBlock& block) {
  writer_->copyRawBlock(reader_->archiveFile(), block);
}

void ArchiveCopy::copyOther(const ArchivedBlock& block, bool& lastLeftOut) {
  const bool dependent = isDependentBlock(block);
  if ((dependent && lastLeftOut) || (block.flags & BF_SKIP_UNKNOWN) || block.type == ProtectHead) {
    // A dropped independent block takes its dependents along: after a ProtectHead, a dependent
    // SubHead is dropped too, and the next block that is copied and independent resets the flag. A
    // caller that leaves out a file sets the flag to true itself.
    lastLeftOut = lastLeftOut || !dependent;
    return;
  }
  copyBlock(block);
  if (!dependent) lastLeftOut = false;
}

void ArchiveCopy::finish() {
  ArchiveTime archiveTime;
  // Mode 1 reads the old archive's time, which must happen before the commit replaces that file.
  // Mode 2 takes the newest kept file, and other modes leave the time unset.
  if (cl_.settings.archiveTimeMode == 1)
    (void)GetTimesByName(systemName(name_, wideName_), &archiveTime, nullptr, nullptr);
  else if (cl_.settings.archiveTimeMode == 2)
    archiveTime = newest_;
  // The recovery record goes in ahead of the end block, which closes the archive.
  writer_->addRecoveryRecord(cl_.settings.recoveryRecord);
  if (!cl_.settings.noEndBlock) writer_->writeEnd(static_cast<uint16_t>(oldEndFlags & EF_NEXT_VOLUME));
  reader_->close();
  interim_.commitOrExit(archiveTime, replacing_);
}

void ArchiveCopy::discard() {
  // The writer was built on the interim file, so it goes first.
  writer_.reset();
  interim_.discard();
}

}  // namespace zup
