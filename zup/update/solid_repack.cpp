/*
 * Walks the old block list forward once: decodeThrough() hands each file block up to the wanted
 * one to decodeOne(), and only the wanted one gets a file to write to. Position, count and decoder
 * state carry over between calls, so the indexes must rise from call to call.
 */
#include "zup/update/solid_repack.h"

#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/messages.h"

namespace zup {

SolidStreamReader::SolidStreamReader(ArchiveReader& old, const std::vector<ArchivedBlock>& blocks,
                                     std::string password)
    : old_(old), blocks_(blocks), password_(std::move(password)), decoder_(io_) {
  io_.show_progress = false;
}

void SolidStreamReader::decodeOne(const ArchivedBlock& block, FileHandle* dest) {
  const FileHeaderRec& head = block.head;
  ++count_;
  if (head.isDirectory()) return;
  // Stored entries pass with versions 13 to 29; compressed ones need exactly kCurrentUnpVer.
  if (head.UnpVer < 13 || head.UnpVer >= 30 || (head.Method != kMethodStored && head.UnpVer != kCurrentUnpVer)) {
    logError(old_.archiveName(), messageText(msg::UnknownMethod), ArchiveReader::displayName(head).c_str());
    exitProcess(ExitCode::FatalError);
  }
  if (!ready_) {
    if (!decoder_.init()) reportMemoryError();
    ready_ = true;
  }
  io_.set_files(&old_.file, dest);
  io_.test_mode = dest == nullptr;
  io_.output_crc = 0xFFFFFFFF;
  io_.set_packed_left(head.FullPackSize);
  const bool encrypted = (head.Flags & FF_ENCRYPTED) != 0;
  (void)io_.set_encryption(PackedDataIO::Direction::Decrypt, encrypted ? head.UnpVer : 0, password_,
                           (head.Flags & FF_SALT) ? head.Salt.data() : nullptr);
  (void)old_.file.seek(static_cast<int64_t>(block.dataPos));
  bool ok = true;
  if (head.Method == kMethodStored) {
    io_.copy_stored(head.FullUnpSize);
  } else {
    decoder_.set_dest_size(head.FullUnpSize);
    ok = decoder_.decode_file(head.UnpVer, (head.Flags & FF_SOLID) != 0);
  }
  // The running CRC starts at 0xFFFFFFFF and is kept inverted, hence the complement. Entries
  // decoded without output are checked too, because an error there would spoil those that follow.
  if (!ok || ~io_.output_crc != head.FileCRC) {
    logError(old_.archiveName(), messageText(msg::CrcFailed), ArchiveReader::displayName(head).c_str());
    exitProcess(ExitCode::CrcError);
  }
}

void SolidStreamReader::decodeThrough(size_t index, FileHandle& dest) {
  for (; next_ <= index && next_ < blocks_.size(); ++next_) {
    const ArchivedBlock& block = blocks_[next_];
    if (block.type != FileHead) continue;
    decodeOne(block, next_ == index ? &dest : nullptr);
  }
}

}  // namespace zup
