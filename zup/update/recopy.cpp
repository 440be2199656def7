#include "zup/update/recopy.h"

#include <unistd.h>

#include <memory>
#include <vector>

#include "zup/archive/archive_reader.h"
#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/messages.h"
#include "zup/update/archive_writer.h"
#include "zup/update/interim_archive.h"
#include "zup/update/update_finish.h"
#include "zup/update/update_list.h"

namespace zup {

namespace {

// Keeps the main header's flags except ARCF_RECOVERY, ARCF_ENCHEADERS and bit 0x0020.
constexpr uint16_t kKeptMainFlags = 0xFF1F;

// The blocks after the main header that go into the new archive. A recovery record of either
// form is left out: it would no longer describe the new archive's bytes.
std::vector<ArchivedBlock> blocksToCopy(ArchiveReader& reader) {
  std::vector<ArchivedBlock> blocks;
  for (;;) {
    ArchivedBlock block;
    if (!readArchivedBlock(reader, block)) break;
    const bool skippable = (blockFlags(reader) & BF_SKIP_UNKNOWN) != 0 || block.type == ProtectHead;
    if (block.type == FileHead) {
      if (reader.brokenHeader) {
        printError(messageText(msg::FileHeaderCorrupt), ArchiveReader::displayName(reader.fileHead()).c_str());
        exitProcess(ExitCode::CrcError);
      }
      block.head = reader.fileHead();
      block.head.Flags &= static_cast<uint16_t>(~FF_COMMENT);
    }
    if (!skippable) blocks.push_back(std::move(block));
    if (block.type == EndHead) break;
    reader.seekToNext();
  }
  return blocks;
}

// One archive; false when it was skipped.
bool recopyOne(CommandLine& cl, const std::string& name) {
  const Settings& s = cl.settings;
  printMessage("\n\nProcessing archive %s", name.c_str());
  ArchiveReader reader(&cl);
  if (!reader.openAndCheck(name)) {
    setErrorCode(ExitCode::OpenError);
    return false;
  }
  if (!s.noComments) {
    std::string comment;
    if (reader.getComment(comment)) {
      printMessage("\n");
      const size_t end = comment.find('\x1A');
      showComment(comment.data(), end == std::string::npos ? comment.size() : end);
    }
  }
  modificationGuard(reader);
  if (access(name.c_str(), W_OK) != 0) {
    printError("\n%s is read-only", name.c_str());
    return false;
  }

  const uint64_t mainPos = reader.sfxSize + kMarkerSize;
  std::vector<uint8_t> module(reader.sfxSize), embeddedComment;
  if (reader.mainHead().HeadSize > kMainHeadSize) embeddedComment.resize(reader.mainHead().HeadSize - kMainHeadSize);
  if (!reader.archiveFile().seek(0) ||
      reader.archiveFile().read(module.data(), module.size()) != static_cast<int64_t>(module.size()) ||
      !reader.archiveFile().seek(static_cast<int64_t>(mainPos + kMainHeadSize)) ||
      reader.archiveFile().read(embeddedComment.data(), embeddedComment.size()) !=
          static_cast<int64_t>(embeddedComment.size()))
    reportReadError(name);
  (void)reader.archiveFile().seek(static_cast<int64_t>(mainPos + reader.mainHead().HeadSize));
  const std::vector<ArchivedBlock> blocks = blocksToCopy(reader);

  WriterSettings ws = writerSettingsFrom(s);
  ws.password = s.password;  // the reader may have asked for it
  ws.encryptHeaders = reader.encryptedHeaders;
  ws.solid = reader.solid;
  ws.method = 0;  // nothing is packed: no encoder is needed
  uint16_t flags = static_cast<uint16_t>(reader.mainHead().Flags & kKeptMainFlags);
  if (s.lockArchive) flags |= ARCF_LOCK;
  if (reader.encryptedHeaders) flags |= ARCF_ENCHEADERS;

  InterimArchive interim;
  interim.createOrExit(name, s.workDir);
  ArchiveWriter writer(interim.file(), ws);
  writer.writeStart(module, flags, embeddedComment);
  for (const ArchivedBlock& block : blocks) {
    if (block.type == FileHead)
      writer.copyEntry(reader.archiveFile(), block, block.head);
    else
      writer.copyRawBlock(reader.archiveFile(), block);
  }
  writer.addRecoveryRecord(s.recoveryRecord);
  if (!s.noEndBlock) writer.writeEnd();
  ArchiveTime archiveTime;
  if (s.archiveTimeMode != 0) (void)GetTimesByName(name, &archiveTime, nullptr, nullptr);
  reader.close();
  interim.commitOrExit(archiveTime, true);
  if (flags & ARCF_LOCK) printMessage("\nLocking archive");
  return true;
}

}  // namespace

void runRecopy(CommandLine& cl) {
  const std::vector<std::string> names = cl.archiveNames.names();
  for (const std::string& archive : names) (void)recopyOne(cl, archive);
  printMessage("%s", messageText(msg::Done));
}

}  // namespace zup
