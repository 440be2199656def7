#include "zup/update/solid_repack.h"

#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/messages.h"
#include "zup/update/interim_archive.h"

namespace zup {

SolidStreamReader::SolidStreamReader(ArchiveReader& old, const std::vector<ArchivedBlock>& blocks,
                                     std::string password)
    : old_(old), blocks_(blocks), password_(std::move(password)) {}

void SolidStreamReader::decodeOne(const ArchivedBlock& block, FileHandle* dest) {
  const FileHeaderRec& head = block.head;
  ++count_;
  if (head.isDirectory()) return;
  const auto unknownMethod = [&]() {
    logError(old_.archiveName(), messageText(msg::UnknownMethod), ArchiveReader::shownName(head).c_str());
    exitProcess(ExitCode::FatalError);
  };
  if (!EntryDecoder::decodable(head.UnpVer)) unknownMethod();
  EntryDescription entry = old_.dataOf(head);
  // The block list holds the positions; the reader stands elsewhere by now.
  entry.dataPos = block.dataPos;
  entry.password = password_;
  entry.file = dest;
  const EntryResult result = decoder_.decode(entry);
  if (result.status == DecodeStatus::Unsupported || result.status == DecodeStatus::CipherUnsupported) unknownMethod();
  if (!result.ok()) {
    logError(old_.archiveName(), messageText(msg::CrcFailed), ArchiveReader::shownName(head).c_str());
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

void SolidStreamReader::decodeRest(bool quiet) {
  for (; next_ < blocks_.size(); ++next_) {
    if (blocks_[next_].type != FileHead) continue;
    decodeOne(blocks_[next_], nullptr);
    if (!quiet) printMessage("%5d\b\b\b\b\b", count_);
  }
}

FileHandle& DecodedEntryFile::rewound() {
  if (!file_.isOpen()) {
    const std::string name = interimArchiveName(workDir_);
    if (name.empty() || !file_.create(name)) {
      reportCreateError(name);
      exitProcess(ExitCode::CreateError);
    }
  }
  (void)file_.seek(0);
  (void)file_.truncateHere();
  return file_;
}

void DecodedEntryFile::release() {
  if (file_.isOpen()) (void)file_.removeIfCreated();
}

}  // namespace zup
