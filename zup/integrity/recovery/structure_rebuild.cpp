#include "zup/integrity/recovery/structure_rebuild.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "zup/archive/archive_reader.h"
#include "zup/archive/block_format.h"
#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/file_handle.h"
#include "zup/driver/messages.h"
#include "zup/integrity/crc32.h"
#include "zup/integrity/recovery/repair_internal.h"

namespace zup {

namespace {

// The scan reads the archive in pieces that overlap by more than the largest file header
// (32 fixed bytes, 8 of large sizes, a 1023-byte name field, the salt, the extended times and
// an embedded comment), so every offset is tested with its whole header in the buffer.
constexpr size_t kPiece = size_t{1} << 20;
constexpr size_t kOverlap = 65536 + 16;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

struct Candidate {
  FileHeaderRec head;
  size_t checked = 0;      // bytes the header check covers
  size_t fieldsEnd = 0;    // where the fields end (an embedded comment follows)
};

// Decodes a file header at `p` (`available` bytes readable). False when it cannot be one.
bool decodeCandidate(const uint8_t* p, size_t available, Candidate& c) {
  if (available < kFileHeadFixedSize || p[2] != FileHead) return false;
  const uint16_t nameSize = get16(p + 26);
  const uint16_t headSize = get16(p + 5);
  if (nameSize < 1 || nameSize > 1023 || headSize > available) return false;
  if (!decodeFileHeader(p, headSize, c.head, &c.checked)) return false;
  // The same bytes read as a header with an embedded comment tell where the fields end.
  std::vector<uint8_t> probe(p, p + headSize);
  probe[3] |= FF_COMMENT;
  FileHeaderRec ignored;
  if (!decodeFileHeader(probe.data(), probe.size(), ignored, &c.fieldsEnd)) return false;
  return true;
}

bool plausible(const Candidate& c) {
  const FileHeaderRec& h = c.head;
  if (!(h.Flags & FF_COMMENT) && h.HeadSize != c.fieldsEnd) return false;
  return h.UnpVer >= 15 && h.UnpVer <= 40 && h.Method >= '0' && h.Method <= '8' && h.NameSize < 1025 &&
         h.HeadSize >= c.fieldsEnd && h.HostOS < 33;
}

// An embedded comment must fill the header exactly after the fields.
bool commentFits(const uint8_t* p, const Candidate& c) {
  if (!(c.head.Flags & FF_COMMENT)) return true;
  CommentHeaderRec comment;
  if (!decodeCommentHeader(p + c.fieldsEnd, c.head.HeadSize - c.fieldsEnd, comment)) return false;
  return comment.HeadType == CommentHead && c.fieldsEnd + comment.HeadSize == c.head.HeadSize;
}

class Rebuild {
 public:
  Rebuild(CommandLine& cl, FileHandle& in, FileHandle& out) : cl_(cl), in_(in), out_(out) {}

  void run(const std::string& archiveName);

 private:
  void writeStart();
  void scan();
  void take(const uint8_t* p, Candidate& c, uint64_t pos);
  // Asks about a header whose check is wrong; true to take it.
  bool askSuspicious(const Candidate& c);

  CommandLine& cl_;
  FileHandle& in_;
  FileHandle& out_;
  MainHeaderRec main_;
  std::vector<uint8_t> embeddedComment_;
  bool mainRead_ = false;
  bool takeAll_ = false;
  bool anySplit_ = false;
  uint64_t taken_ = 0;
  uint64_t fileLength_ = 0;
};

void Rebuild::writeStart() {
  const std::vector<uint8_t> marker = encodeMarker();
  std::vector<uint8_t> head;
  MainHeaderRec main = main_;
  if (!encodeMainHeader(main, embeddedComment_, head)) {
    main.Flags &= static_cast<uint16_t>(~ARCF_COMMENT);
    (void)encodeMainHeader(main, {}, head);
  }
  (void)out_.write(marker.data(), marker.size());
  (void)out_.write(head.data(), head.size());
}

bool Rebuild::askSuspicious(const Candidate& c) {
  if (takeAll_ || cl_.settings.assumeYes) return true;
  printMessage("\n\nSuspicious entry %s", ArchiveReader::displayName(c.head).c_str());
  if (c.head.isDirectory())
    printMessage("\nDirectory");
  else
    printMessage("\nSize %ld  Packed %ld", static_cast<long>(c.head.FullUnpSize), static_cast<long>(c.head.FullPackSize));
  printMessage("\nAdd it to archive ?");
  const int answer = askMenu(msg::MenuYesNoAll);
  if (answer == 3) takeAll_ = true;
  return answer == 1 || answer == 3;
}

void Rebuild::take(const uint8_t* p, Candidate& c, uint64_t pos) {
  printMessage("\nFound  %s", ArchiveReader::displayName(c.head).c_str());
  std::vector<uint8_t> header(p, p + c.head.HeadSize);
  // The packed size as far as the file still holds data after the header.
  const uint64_t dataStart = pos + c.head.HeadSize;
  const uint64_t available = fileLength_ > dataStart ? fileLength_ - dataStart : 0;
  const uint64_t packed = std::min<uint64_t>(c.head.FullPackSize, available);
  put32(&header[7], static_cast<uint32_t>(packed));
  if (c.head.Flags & FF_LARGE) put32(&header[32], static_cast<uint32_t>(packed >> 32));
  put16(&header[0], HeaderCrc16(header.data() + 2, c.checked - 2));
  (void)out_.write(header.data(), header.size());
  const int64_t back = in_.tell();
  (void)in_.seek(static_cast<int64_t>(dataStart));
  (void)in_.copyTo(out_, static_cast<int64_t>(packed));
  (void)in_.seek(back);
  if (c.head.Flags & (FF_SPLIT_BEFORE | FF_SPLIT_AFTER)) anySplit_ = true;
  ++taken_;
}

void Rebuild::scan() {
  std::vector<uint8_t> buffer(kPiece + kOverlap);
  for (uint64_t pos = 0; pos < fileLength_; pos += kPiece) {
    if (!in_.seek(static_cast<int64_t>(pos))) break;
    const int64_t got = in_.read(buffer.data(), buffer.size());
    if (got <= 0) break;
    const size_t n = static_cast<size_t>(got);
    const size_t last = std::min(n, kPiece);
    for (size_t i = 0; i < last; ++i) {
      if (i + 2 >= n || buffer[i + 2] != FileHead) continue;
      Candidate c;
      if (!decodeCandidate(&buffer[i], n - i, c) || !plausible(c)) continue;
      if (!commentFits(&buffer[i], c)) continue;
      const bool checkRight = HeaderCrc16(&buffer[i] + 2, c.checked - 2) == c.head.HeadCRC;
      if (!checkRight && !askSuspicious(c)) continue;
      take(&buffer[i], c, pos + i);
    }
    pauseStep();
  }
}

void Rebuild::run(const std::string& archiveName) {
  {
    ArchiveReader reader(&cl_);
    reader.quiet = true;
    reader.archiveFile().tolerateReadErrors = true;
    if (reader.open(archiveName) && reader.isArchive(false)) {
      if (reader.oldFormat) {
        printMessage("\nCannot repair archive with old format");
        (void)out_.removeIfCreated();
        return;
      }
      mainRead_ = true;
      main_ = reader.mainHead();
      if (main_.HeadSize > kMainHeadSize) {
        embeddedComment_.resize(main_.HeadSize - kMainHeadSize);
        const uint64_t at = reader.sfxSize + kMarkerSize + kMainHeadSize;
        FileHandle& f = reader.archiveFile();
        if (!f.seek(static_cast<int64_t>(at)) ||
            f.read(embeddedComment_.data(), embeddedComment_.size()) != static_cast<int64_t>(embeddedComment_.size()))
          embeddedComment_.clear();
      }
    }
  }
  main_.HeadType = MainHead;
  main_.Flags &= static_cast<uint16_t>(~(ARCF_RECOVERY | 0x0020));
  if (embeddedComment_.empty()) main_.Flags &= static_cast<uint16_t>(~ARCF_COMMENT);
  fileLength_ = static_cast<uint64_t>(std::max<int64_t>(in_.length(), 0));
  writeStart();
  scan();
  if (taken_ == 0) {
    printMessage("\nNo files found");
    setErrorCode(ExitCode::Warning);
    return;
  }
  if (anySplit_) main_.Flags |= ARCF_VOLUME;
  if (!mainRead_ && !cl_.settings.assumeYes) {
    printMessage("\nThe archive header is corrupt. Mark archive as solid ?");
    if (askMenu(msg::MenuYesNo) == 1) main_.Flags |= ARCF_SOLID;
  }
  // An end block, so that the rebuilt archive reads to its end without a warning; a volume's
  // end block would have to say whether another follows, so a volume gets none.
  if (!(main_.Flags & ARCF_VOLUME)) {
    EndHeaderRec end;
    end.HeadType = EndHead;
    end.Flags = BF_SKIP_UNKNOWN;
    std::vector<uint8_t> bytes;
    (void)encodeEndHeader(end, 0, bytes);
    (void)out_.write(bytes.data(), bytes.size());
  }
  (void)out_.seek(0);
  writeStart();
  (void)out_.seek(0, SeekOrigin::End);
}

}  // namespace

void rebuildStructure(CommandLine& cl, const std::string& archiveName, FileHandle& out) {
  FileHandle in;
  if (!openDamaged(in, archiveName)) return;
  Rebuild rebuild(cl, in, out);
  rebuild.run(archiveName);
}

}  // namespace zup
