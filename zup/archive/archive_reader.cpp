/*
 * Finds an archive inside a file, steps through its blocks and unpacks the small pieces of data
 * wanted as a whole, such as comments. isArchive comes first: it settles the format, the archive's
 * offset and the flags that readHeader relies on. readHeader then decodes one header at the file
 * position, fills the record of its kind and sets the positions; seekToNext moves over the data to
 * the next block. Positions, type and headerCRC_ describe only the last header read, and dataOf
 * and readSubData build on them, so call these before reading on.
 */
#include "zup/archive/archive_reader.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "zup/codec/packed_data_io.h"
#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/messages.h"
#include "zup/driver/platform.h"
#include "zup/integrity/crc32.h"

namespace zup {
namespace {

// The marker search reads one buffer of this many bytes after the first seven.
constexpr size_t kSfxSearchSize = 262128;
// Encrypted headers start after the marker and a main header of 13 bytes.
constexpr uint64_t kPlainPrefix = kMarkerSize + kMainHeadSize;

// Encrypted headers are padded to whole 16-byte cipher blocks: 13 becomes 16, 16 stays 16 and 17
// becomes 32.
uint64_t roundUp16(uint64_t n) { return (n + 15) & ~uint64_t{15}; }

// The length tests keep memcmp inside the buffer, so this may be called right up to its last byte.
// `old` is written only on a hit.
bool isMarkerAt(const uint8_t* p, size_t available, bool& old) {
  if (available >= kMarkerSize && std::memcmp(p, kMarker, kMarkerSize) == 0) {
    old = false;
    return true;
  }
  if (available >= sizeof kOldMarker && std::memcmp(p, kOldMarker, sizeof kOldMarker) == 0) {
    old = true;
    return true;
  }
  return false;
}

// How sure a marker hit at `p` is to start the archive, as the marker search's passes take
// them: 0 a current-format marker followed by a main header whose checksum is right, 1 an
// oldest-format marker with a plausible main header (7 bytes, more only with a comment), 2
// any hit. A module's own code or data may hold the markers' bytes.
int markerPass(const uint8_t* p, size_t available, bool old) {
  if (old) {
    constexpr size_t kOldMarkerSize = sizeof kOldMarker;
    // Two size bytes and one flag byte must follow the marker before they can be judged.
    if (available < kOldMarkerSize + 3) return 2;
    const size_t headSize = p[kOldMarkerSize] | (p[kOldMarkerSize + 1] << 8);
    const uint8_t flags = p[kOldMarkerSize + 2];
    const bool plausible = (flags & 0xC0) == 0 && (headSize == 7 || (headSize > 9 && (flags & 0x02)));
    return plausible ? 1 : 2;
  }
  // Seven bytes reach just past the size field in head[5] and head[6], which is low byte first: 13
  // and 0 give 13.
  if (available < kMarkerSize + 7) return 2;
  const uint8_t* head = p + kMarkerSize;
  const size_t headSize = head[5] | (head[6] << 8);
  if (head[2] != MainHead || headSize < kMainHeadSize || available < kMarkerSize + headSize) return 2;
  const uint16_t stored = static_cast<uint16_t>(head[0] | (head[1] << 8));
  // The stored checksum may cover the whole header or only its fixed part, so a match with either
  // one is enough for pass 0.
  return headerCrc(head, headSize) == stored || headerCrc(head, kMainHeadSize) == stored ? 0 : 2;
}

// Converts one UTF-16 unit at a time, so the length never changes. A character made of two
// surrogate units is not converted as one. 1 means upper case; any other value means lower case,
// so callers filter the value first.
std::u16string caseConverted(std::u16string_view text, int nameCase) {
  std::u16string out(text);
  for (char16_t& c : out) {
    const wint_t w = static_cast<wint_t>(c);
    c = static_cast<char16_t>(nameCase == 1 ? std::towupper(w) : std::towlower(w));
  }
  return out;
}

void toBackslashes(std::string& s) { std::replace(s.begin(), s.end(), '/', '\\'); }
void toBackslashes(std::u16string& s) { std::replace(s.begin(), s.end(), u'/', u'\\'); }

}  // namespace

ArchiveReader::ArchiveReader(CommandLine* cl) : cl_(cl) {
  mainHead_.HeadType = MainHead;
  mainHead_.HeadSize = kMainHeadSize;
}

bool ArchiveReader::open(std::string_view name, std::u16string_view wideName) {
  close();
  file_.reportErrors = false;
  return file_.open(name, wideName);
}

void ArchiveReader::close() {
  if (file_.isOpen()) file_.close();
}

std::string ArchiveReader::displayName(const FileHeaderRec& head) {
  if (head.FileNameW.empty()) {
    std::string name = oemToUtf8(head.FileName);
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
  }
  // The separators become '/' before the conversion, which turns a backslash that is part
  // of a name back into '\\'.
  std::u16string wide = head.FileNameW;
  std::replace(wide.begin(), wide.end(), u'\\', u'/');
  return utf16ToUtf8(wide);
}

std::string ArchiveReader::shownName(const FileHeaderRec& head) { return escapedForTerminal(displayName(head)); }

// Reads until `count` bytes have arrived or the file gives no more, and keeps what the buffer held
// before `offset`. After a short read the buffer is cut to what came in, so with offset 0 callers
// can tell a clean end (empty buffer) from a header cut in the middle.
bool ArchiveReader::readBytes(std::vector<uint8_t>& buffer, size_t offset, size_t count) {
  buffer.resize(offset + count);
  size_t got = 0;
  while (got < count) {
    const int64_t n = file_.read(buffer.data() + offset + got, count - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  buffer.resize(offset + got);
  return got == count;
}

// Works in three steps: find the marker, read the main header through readHeader, then look ahead
// at the next blocks and return to the position behind the main header. The properties are reset
// first, so the same reader can be used for another file.
bool ArchiveReader::isArchive(bool allowBroken) {
  const std::string& name = file_.name();
  if (!file_.isOpen()) return false;
  if (file_.isDevice()) {
    logError(name, messageText(msg::InvalidFileName), name.c_str());
    return false;
  }
  oldFormat = false;
  sfxSize = 0;
  encryptedHeaders = volume = solid = locked = hasComment = hasRecovery = false;
  notFirstVolume = brokenHeader = false;
  recoverySectors = -1;
  latestFileTime = ArchiveTime{};

  std::vector<uint8_t> buffer;
  if (!file_.seek(0)) return false;
  (void)readBytes(buffer, 0, kMarkerSize);
  bool old = false;
  // After a hit the file already stands behind the marker, where the current format's main header
  // starts. The oldest format counts the marker as part of its main header, so there the file goes
  // back to 0.
  if (isMarkerAt(buffer.data(), buffer.size(), old)) {
    oldFormat = old;
    if (oldFormat && !file_.seek(0)) return false;
  } else {
    if (buffer.size() < kMarkerSize) return false;
    (void)readBytes(buffer, 0, kSfxSearchSize);
    // The first marker with a sound main header after it, else the first plausible one of
    // the oldest format, else the first hit (a damaged main header is then reported as such).
    bool found = false;
    // Each pass scans the whole buffer and accepts weaker hits than the one before. A sound header
    // late in the module therefore wins over a chance match near its start.
    for (int pass = 0; pass < 3 && !found; ++pass) {
      for (size_t i = 0; i < buffer.size(); ++i) {
        if (isMarkerAt(buffer.data() + i, buffer.size() - i, old) &&
            markerPass(buffer.data() + i, buffer.size() - i, old) <= pass) {
          // The buffer starts behind the first kMarkerSize bytes of the file, so they are added
          // back: a hit at index 1000 gives sfxSize 1007.
          sfxSize = kMarkerSize + i;
          oldFormat = old;
          found = true;
          break;
        }
      }
    }
    if (!found || !file_.seek(static_cast<int64_t>(sfxSize))) return false;
    // Rereading the marker moves the file to the main header. The oldest format stays on the
    // marker for the reason given above.
    if (!oldFormat && !readBytes(buffer, 0, kMarkerSize)) return false;
  }

  // Both are left over from earlier reading. A stale endSeen_ would make readHeader return 0 at
  // once, and a stale position would upset its test for a cut archive.
  nextBlockPos_ = 0;
  endSeen_ = false;
  if (readHeader() == 0 || curHeaderType_ != MainHead) return false;
  if (oldFormat) {
    // The upper two bits of the flag byte are dropped so that they cannot set any of the
    // properties below.
    mainHead_.Flags &= 0x3F;
  } else if (headerCRC_ != mainHead_.HeadCRC) {
    if (reporting()) {
      logError(name, messageText(msg::ArchiveHeaderCorrupt));
      bell();
    }
    if (!allowBroken) return false;
    // A damaged main header is listed, but the run must not end as if all were well.
    brokenHeader = true;
    if (reporting()) setErrorCode(ExitCode::Warning);
  }
  seekToNext();
  mainEndPos_ = nextBlockPos_;
  const uint16_t flags = mainHead_.Flags;
  volume = flags & ARCF_VOLUME;
  hasComment = flags & ARCF_COMMENT;
  locked = flags & ARCF_LOCK;
  solid = flags & ARCF_SOLID;
  hasRecovery = flags & ARCF_RECOVERY;
  encryptedHeaders = !oldFormat && (flags & ARCF_ENCHEADERS);
  if (oldFormat) return true;

  // Look ahead at the blocks after the main header: an archive comment sub-block, and
  // whether this volume starts a set.
  const bool firstVolumeFlag = flags & ARCF_FIRSTVOL;
  const bool mainBroken = brokenHeader;
  // With encrypted headers this look-ahead already needs the password, so the question at the
  // terminal can come from inside isArchive. A wrong password closes the file, and isArchive still
  // returns true; brokenHeader tells the caller.
  quiet_ = true;
  while (readHeader() != 0) {
    if (curHeaderType_ == SubHead) {
      if (subHead_.FileName == "CMT") hasComment = true;
      if ((subHead_.Flags & FF_SPLIT_BEFORE) || (volume && !firstVolumeFlag)) notFirstVolume = true;
      seekToNext();
      continue;
    }
    // Without the first-volume flag, a volume counts as a later one only if the entry's UnpVer is
    // above 28. For lower versions only an entry continued from an earlier volume shows it.
    if (curHeaderType_ == FileHead &&
        ((fileHead_.Flags & FF_SPLIT_BEFORE) || (fileHead_.UnpVer > 28 && volume && !firstVolumeFlag)))
      notFirstVolume = true;
    break;
  }
  quiet_ = false;
  // The look-ahead may have reached the end block, for example in an archive without files. Left
  // set, the flag would stop the real reading before its first block.
  endSeen_ = false;
  // Damage met while looking ahead is reported when the blocks are read for good; only a
  // wrong header password, which closed the archive, stays recorded.
  brokenHeader = mainBroken || !file_.isOpen();
  if (file_.isOpen()) (void)file_.seek(static_cast<int64_t>(mainEndPos_));
  // Both positions go back with the file, so the next readHeader sees the block after the main
  // header as if nothing had been read since.
  curBlockPos_ = nextBlockPos_ = mainEndPos_;
  return true;
}

void ArchiveReader::checkArchive(bool allowBroken) {
  if (!isArchive(allowBroken)) {
    printError(messageText(msg::BadArchive), file_.name().c_str());
    exitProcess(ExitCode::FatalError);
  }
}

bool ArchiveReader::openAndCheck(std::string_view name, std::u16string_view wideName) {
  if (!open(name, wideName)) return false;
  if (!isArchive(false)) {
    printError(messageText(msg::NotZupArchive), file_.name().c_str());
    close();
    return false;
  }
  return true;
}

// Runs for each encrypted header, because each one brings its own salt and so needs its own key.
// The password is asked for only while none is stored; later headers reuse the stored one.
bool ArchiveReader::prepareHeaderKey() {
  if (cl_ == nullptr) return false;
  std::string& password = cl_->settings.password;
  if (password.empty()) {
    char answer[kMaxPasswordLength + 1] = {};
    const bool given = askPassword(true, answer, file_.name(), sizeof answer);
    password.assign(answer);
    std::memset(answer, 0, sizeof answer);
    if (!given || password.empty()) return false;
  }
  DeriveKey(headerKey_, password, headerSalt_, false, CryptDirection::Decrypt);
  return headerKey_.ready();
}

// Returns 0 so that readHeader can pass the result straight on. brokenHeader is set even while
// reporting is off, which is why isArchive puts its own value back after looking ahead.
size_t ArchiveReader::corruptHeader() {
  if (reporting()) {
    logError(file_.name(), messageText(msg::FileHeaderCorrupt), "???");
    setErrorCode(ExitCode::CrcError);
  }
  brokenHeader = true;
  return 0;
}

// With encrypted headers, damage and a wrong password look the same, so both end here. The message
// ignores reporting(), and closing the file makes each later readHeader return 0.
size_t ArchiveReader::wrongPassword() {
  const std::string name = file_.name();
  logError(name, messageText(msg::EncryptedCrcFailed), name.c_str());
  close();
  brokenHeader = true;
  setErrorCode(ExitCode::CrcError);
  return 0;
}

void ArchiveReader::applyNameRules(FileHeaderRec& head) const {
  const int nameCase = cl_ ? cl_->settings.nameCase : 0;
  if (nameCase == 1 || nameCase == 2) {
    // The 8-bit name goes through UTF-16 and back to be converted. The result may differ in length
    // from the original, hence the cut to kMaxName.
    head.FileName = utf8ToOem(utf16ToUtf8(caseConverted(utf8ToUtf16(oemToUtf8(head.FileName)), nameCase)));
    if (head.FileName.size() > kMaxName) head.FileName.resize(kMaxName);
    head.FileNameW = caseConverted(head.FileNameW, nameCase);
  }
  // Entries below version 20 mark a directory by attribute 0x10 alone; setting the flag lets later
  // code test one thing. This has to come before the next line, which may replace the attributes.
  if (head.UnpVer < 20 && (head.FileAttr & 0x10)) head.Flags |= FF_DIRECTORY;
  // Attributes from a host system beyond the known ones cannot be interpreted, so they are
  // replaced by plain directory (0x10) or plain file (0x20) values.
  if (head.HostOS > HOST_BEOS) head.FileAttr = head.isDirectory() ? 0x10 : 0x20;
  // From here on the names in memory use backslashes whatever the archive held; displayName turns
  // them back into '/'.
  toBackslashes(head.FileName);
  toBackslashes(head.FileNameW);
}

// Reads from wherever the file stands, so the caller must have moved there, usually with
// seekToNext. It reads the fixed start, then the rest by the size found there, decodes by type,
// and checks the checksum last. On 0 the type and checksum fields may still belong to an earlier
// block, so test the result before using them.
size_t ArchiveReader::readHeader() {
  if (!file_.isOpen()) return 0;
  if (oldFormat) return readOldFormatHeader();
  // The archive (or this volume) ends at its end block; what follows is not read as blocks.
  if (endSeen_) return 0;

  // Kept because the field is overwritten below. If the last block claimed data up to 1200 in a
  // file of 1000 bytes, this value shows that its data was cut.
  const uint64_t previousNext = nextBlockPos_;
  curBlockPos_ = static_cast<uint64_t>(file_.tell());
  const auto endOfArchive = [&](bool partial) -> size_t {
    const uint64_t length = static_cast<uint64_t>(file_.length());
    // This program ends every archive with an end block (unless told not to with -en), so an
    // archive that stops cleanly between two blocks without one was cut or left unfinished.
    if (partial || curBlockPos_ > length || previousNext > length || !endSeen_) {
      if (reporting()) {
        logError(file_.name(), messageText(msg::UnexpectedEnd));
        setErrorCode(ExitCode::Warning);
      }
    }
    return 0;
  };

  // The marker and main header are plain even when headers are encrypted. With sfxSize 0 the main
  // header at 7 is read as it is, and blocks from position 20 on are decrypted.
  decrypting_ = encryptedHeaders && curBlockPos_ >= sfxSize + kPlainPrefix;
  std::vector<uint8_t>& buf = headerBuffer_;
  if (decrypting_) {
    // Each encrypted header is preceded by its salt in plain form. Not one byte of salt means the
    // file stopped between two blocks; a part of it means the block was cut.
    std::vector<uint8_t> salt;
    if (!readBytes(salt, 0, kSaltSize)) return endOfArchive(!salt.empty());
    std::memcpy(headerSalt_, salt.data(), kSaltSize);
    if (!prepareHeaderKey()) {
      // No password: the headers cannot be read. At the terminal this is the user's choice.
      close();
      if (cl_ != nullptr) exitProcess(ExitCode::UserBreak);
      return 0;
    }
    // The first cipher block is decrypted alone because it holds HeadSize, which tells how much
    // more to read.
    if (!readBytes(buf, 0, 16)) return buf.empty() ? endOfArchive(true) : wrongPassword();
    if (AesCbcDecrypt(headerKey_, buf.data(), 16) != 16) return wrongPassword();
  } else if (!readBytes(buf, 0, kBlockHeadSize)) {
    return endOfArchive(!buf.empty());
  }

  BlockHeader base;
  (void)decodeBlockHeader(buf.data(), buf.size(), base);
  // A size below the fixed part cannot be real, and the subtraction further down relies on this
  // test. In a decrypted header it is often the first sign of a wrong password.
  if (base.HeadSize < kBlockHeadSize) return decrypting_ ? wrongPassword() : corruptHeader();

  size_t wanted = base.HeadSize;
  // In these two cases HeadSize also counts the comment text. Only the fixed part is read and
  // checksummed; dataPos_ below still uses the full size, so the text is skipped.
  if (base.HeadType == CommentHead || (base.HeadType == MainHead && (base.Flags & ARCF_COMMENT)))
    wanted = std::min<size_t>(wanted, kCommentHeadSize);
  if (decrypting_) {
    const size_t have = buf.size();
    // For a HeadSize of 45 the total is 48: 16 bytes are there already, 32 more are read and
    // decrypted, and the buffer is then cut to 45 so that the padding stays out of the checksum.
    const size_t total = static_cast<size_t>(roundUp16(wanted));
    if (total > have) {
      if (!readBytes(buf, have, total - have)) return wrongPassword();
      if (AesCbcDecrypt(headerKey_, buf.data() + have, static_cast<int64_t>(total - have)) !=
          static_cast<int64_t>(total - have))
        return wrongPassword();
    }
    buf.resize(wanted);
  } else if (wanted > kBlockHeadSize && !readBytes(buf, kBlockHeadSize, wanted - kBlockHeadSize)) {
    return endOfArchive(true);
  }
  const auto broken = [&]() { return decrypting_ ? wrongPassword() : corruptHeader(); };

  // A plain header of 45 bytes at position 20 puts the data at 65. Encrypted, it takes the salt
  // plus 48 bytes, so the data starts at 68 + kSaltSize.
  dataPos_ = curBlockPos_ + (decrypting_ ? kSaltSize + roundUp16(base.HeadSize) : base.HeadSize);
  nextBlockPos_ = dataPos_;
  // The number of bytes the checksum covers: the whole buffer, unless decodeFileHeader sets
  // another count.
  size_t checked = buf.size();
  switch (base.HeadType) {
    case MainHead:
      if (!decodeMainHeader(buf.data(), buf.size(), mainHead_)) return broken();
      break;
    case FileHead:
    case SubHead: {
      FileHeaderRec& head = base.HeadType == FileHead ? fileHead_ : subHead_;
      if (!decodeFileHeader(buf.data(), buf.size(), head, &checked)) return broken();
      // Only file entries get the name rules. Sub-block names such as "CMT" and "RR" are compared
      // as stored, and a change of case would hide them.
      if (base.HeadType == FileHead) {
        applyNameRules(head);
        if (!head.isDirectory() && head.mtime.IsAfter(latestFileTime)) latestFileTime = head.mtime;
      } else if (head.FileName == "RR" && head.SubData.size() >= 12) {
        // Four bytes, low byte first: 2, 1, 0, 0 give 258. The widening of the top byte keeps
        // counts of 2^31 and more from turning negative, since -1 stands for no recovery data
        // found.
        recoverySectors = head.SubData[8] | (head.SubData[9] << 8) | (head.SubData[10] << 16) |
                          (static_cast<int64_t>(head.SubData[11]) << 24);
      }
      nextBlockPos_ += head.FullPackSize;
      if (nextBlockPos_ < dataPos_) return broken();  // the size wrapped around
      // Encrypted headers are checked further down, where a mismatch is fatal. Here it is only a
      // warning and the entry is still returned.
      if (!decrypting_ && headerCrc(buf.data(), checked) != head.HeadCRC) {
        brokenHeader = true;
        if (reporting()) {
          std::string shown = shownName(head);
          if (base.HeadType == SubHead) shown += "- ???";
          setErrorCode(ExitCode::Warning);
          logError(file_.name(), messageText(msg::FileHeaderCorrupt), shown.c_str());
          bell();
        }
      }
      break;
    }
    case CommentHead:
      if (!decodeCommentHeader(buf.data(), buf.size(), commentHead_)) return broken();
      break;
    case OldSubHead:
      if (!decodeOldSubHeader(buf.data(), buf.size(), oldSubHead_)) return broken();
      nextBlockPos_ += oldSubHead_.DataSize;
      break;
    case ProtectHead:
      if (!decodeProtectHeader(buf.data(), buf.size(), protectHead_)) return broken();
      nextBlockPos_ += protectHead_.DataSize;
      recoverySectors = protectHead_.RecSectors;
      break;
    case EndHead:
      if (!decodeEndHeader(buf.data(), buf.size(), endHead_)) return broken();
      break;
    default:
      // A block this reader does not know may be passed over only when its writer said so;
      // any other unknown type is a damaged header (often a file header whose type byte
      // changed), and skipping it would hide a file_.
      if (!(base.Flags & BF_SKIP_UNKNOWN)) return broken();
      if (base.Flags & BF_HAS_DATA) {
        // The data size sits in bytes 7 to 10, so a header with data needs at least 11 bytes.
        if (buf.size() < 11) return broken();
        nextBlockPos_ += buf[7] | (buf[8] << 8) | (buf[9] << 16) | (static_cast<uint32_t>(buf[10]) << 24);
      }
      break;
  }
  headerCRC_ = headerCrc(buf.data(), checked);
  curHeaderType_ = base.HeadType;
  // File headers and named sub-blocks report a checksum mismatch above and are still read.
  // The main header's own check is made by isArchive. For every other block the sizes that
  // lead to the next block cannot be trusted, so reading stops there.
  const bool mainHeaderHere = base.HeadType == MainHead && curBlockPos_ == sfxSize + kMarkerSize;
  if (!decrypting_ && headerCRC_ != base.HeadCRC && base.HeadType != FileHead && base.HeadType != SubHead &&
      !mainHeaderHere)
    return corruptHeader();
  // A main header is accepted only directly behind the marker; that type anywhere else is taken as
  // damage.
  if (base.HeadType == MainHead && !mainHeaderHere) return broken();
  if (base.HeadType == EndHead) endSeen_ = true;

  // This comparison is what finally confirms the password; the tests before it only catch results
  // that make no sense.
  if (decrypting_ && headerCRC_ != base.HeadCRC) {
    // A volume rebuilt from recovery volumes ends in a zeroed end block.
    bool rebuiltEnd = false;
    if (base.HeadType == EndHead && (base.Flags & EF_REV_SPACE)) {
      // The last seven raw bytes are read again, undecrypted. If all are zero the mismatch is
      // accepted; the file then goes back to where it stood.
      const int64_t here = file_.tell();
      std::vector<uint8_t> tail;
      if (here >= 7 && file_.seek(here - 7) && readBytes(tail, 0, 7))
        rebuiltEnd = std::all_of(tail.begin(), tail.end(), [](uint8_t b) { return b == 0; });
      (void)file_.seek(here);
    }
    if (!rebuiltEnd) return wrongPassword();
  }
  // Every accepted header must lead forward. Otherwise the loops that call seekToNext could read
  // the same block for ever.
  if (nextBlockPos_ <= curBlockPos_) return corruptHeader();
  return base.HeadSize;
}

// The counterpart of readHeader for the oldest format. There is no type byte to go by: the block
// at sfxSize is the main header, and every other one is a file header.
size_t ArchiveReader::readOldFormatHeader() {
  const uint64_t previousNext = nextBlockPos_;
  curBlockPos_ = static_cast<uint64_t>(file_.tell());
  std::vector<uint8_t>& buf = headerBuffer_;
  const auto endOfArchive = [&](bool partial) -> size_t {
    const uint64_t length = static_cast<uint64_t>(file_.length());
    // An end between two blocks is normal here and passes without a message, because this format
    // is read without an end block.
    if ((partial || curBlockPos_ > length || previousNext > length) && reporting()) {
      logError(file_.name(), messageText(msg::UnexpectedEnd));
      setErrorCode(ExitCode::Warning);
    }
    return 0;
  };
  if (curBlockPos_ == sfxSize) {
    if (!readBytes(buf, 0, 7)) return endOfArchive(!buf.empty());
    mainHead_ = MainHeaderRec{};
    mainHead_.HeadType = MainHead;
    mainHead_.HeadSize = static_cast<uint16_t>(buf[4] | (buf[5] << 8));
    mainHead_.Flags = buf[6];
    if (mainHead_.HeadSize < 7) return corruptHeader();
    curHeaderType_ = MainHead;
    // No header checksum is read in this format. Setting both values to 0 makes later comparisons
    // agree.
    headerCRC_ = mainHead_.HeadCRC = 0;
    dataPos_ = nextBlockPos_ = curBlockPos_ + mainHead_.HeadSize;
    return mainHead_.HeadSize;
  }
  if (!readBytes(buf, 0, kOldFileHeadSize)) return endOfArchive(!buf.empty());
  FileHeaderRec& head = fileHead_;
  if (!decodeOldFormatFileHeader(buf.data(), buf.size(), head)) return corruptHeader();
  // The header must have room for its fixed part and the name; otherwise the data would seem to
  // start inside the name.
  if (head.HeadSize < kOldFileHeadSize + head.NameSize) return corruptHeader();
  std::vector<uint8_t> name;
  if (!readBytes(name, 0, head.NameSize)) return endOfArchive(true);
  head.FileName.assign(name.begin(), name.end());
  applyNameRules(head);
  if (!head.isDirectory() && head.mtime.IsAfter(latestFileTime)) latestFileTime = head.mtime;
  curHeaderType_ = FileHead;
  headerCRC_ = head.HeadCRC = 0;
  dataPos_ = curBlockPos_ + head.HeadSize;
  nextBlockPos_ = dataPos_ + head.PackSize;
  return head.HeadSize;
}

// readHeader leaves the file behind the header, not behind the data, so this belongs between two
// calls of it.
void ArchiveReader::seekToNext() {
  if (file_.isOpen()) (void)file_.seek(static_cast<int64_t>(nextBlockPos_));
}

// The search begins with the block at the current position. After a hit the file stays at that
// block's data, so call seekToNext before searching for another.
size_t ArchiveReader::searchBlock(uint8_t type) {
  for (unsigned count = 1;; ++count) {
    const size_t size = readHeader();
    if (size == 0) return 0;
    if (curHeaderType_ == type) return size;
    if (curHeaderType_ == EndHead) return 0;
    seekToNext();
    if (count % 128 == 0) pauseStep();
  }
}

size_t ArchiveReader::searchSubBlock(std::string_view name) {
  for (;;) {
    const size_t size = searchBlock(SubHead);
    if (size == 0) return 0;
    if (subHead_.FileName == name) return size;
    seekToNext();
  }
}

// Works on the sub-block that readHeader has just read, since headerCRC_ and dataPos_ must belong
// to subHead_. `into` is empty whenever this returns false.
bool ArchiveReader::readSubData(std::vector<uint8_t>& into) {
  into.clear();
  const FileHeaderRec& head = subHead_;
  if (headerCRC_ != head.HeadCRC) {
    printError("%s", messageText(msg::CorruptDataHeader));
    setErrorCode(ExitCode::CrcError);
    return false;
  }
  if (head.Method < 0x30 || head.Method > 0x35 || head.UnpVer > 29 || head.FullUnpSize > maxSubDataSize) {
    printError("%s", messageText(msg::UnknownDataHeader));
    return false;
  }
  // No data is a valid result and leaves `into` empty. With the split flag the data goes on in the
  // next volume, so the decoder has to run.
  if (head.FullPackSize == 0 && !(head.Flags & FF_SPLIT_AFTER)) return true;

  const std::string password = cl_ ? cl_->settings.password : std::string();
  const bool encrypted = head.Flags & FF_ENCRYPTED;
  // Sub-blocks of the older ciphers stay unread rather than be reported as damaged.
  if (encrypted && (password.empty() || head.UnpVer < 29)) return false;
  EntryDescription entry = dataOf(head);
  entry.password = password;
  entry.expectedCrc = head.FileCRC;
  if (!unpackToMemory(entry, into).ok()) {
    printError(messageText(msg::CorruptDataBlock), head.FileName.c_str());
    setErrorCode(ExitCode::CrcError);
    into.clear();
    return false;
  }
  return true;
}

// `head` must come from the last header read, because the position is taken from dataPos_. The
// result points to the reader's file and to the salt inside `head`, so use it before the next
// header is read and while the reader exists.
EntryDescription ArchiveReader::dataOf(const FileHeaderRec& head) {
  EntryDescription entry;
  entry.source = &file_;
  entry.dataPos = dataPos_;
  entry.packedSize = head.FullPackSize;
  entry.continues = head.Flags & FF_SPLIT_AFTER;
  entry.unpackedSize = head.FullUnpSize;
  entry.stored = head.Method == kMethodStored;
  entry.unpVer = head.UnpVer;
  entry.solid = head.Flags & FF_SOLID;
  entry.encrypted = head.Flags & FF_ENCRYPTED;
  entry.salt = (head.Flags & FF_SALT) ? head.Salt.data() : nullptr;
  entry.expectedCrc = head.FileCRC;
  entry.checksum = oldFormat ? ChecksumKind::Checksum16 : ChecksumKind::Crc32;
  return entry;
}

// Works on a copy, so the caller's description keeps its own sink, and uses a new decoder for each
// call.
EntryResult ArchiveReader::unpackToMemory(const EntryDescription& entry, std::vector<uint8_t>& out) {
  EntryDecoder decoder;
  EntryDescription toMemory = entry;
  toMemory.memory = &out;
  return decoder.decode(toMemory);
}

std::string ArchiveReader::readStoredData(size_t limit) {
  const FileHeaderRec& head = fileHead_;
  if (head.Flags & FF_ENCRYPTED) return {};
  const int64_t here = file_.tell();
  EntryDescription entry = dataOf(head);
  // Takes at most 1 MiB, whatever the header claims, before `limit` is applied. As that may be
  // only part of the data, the checksum is switched off, and the next volume is not asked for.
  entry.unpackedSize = std::min<uint64_t>(head.FullUnpSize, 1u << 20);
  entry.continues = false;
  entry.checksum = ChecksumKind::None;
  std::vector<uint8_t> out;
  if (!unpackToMemory(entry, out).ok()) out.clear();
  (void)file_.seek(here);
  if (out.size() > limit) out.resize(limit);
  return std::string(out.begin(), out.end());
}

// Reads the layout in which the comment lies inside the main header, directly behind its 13 fixed
// bytes. The header's checksum and the text's checksum are tested separately.
bool ArchiveReader::readCommentHead(std::string& into) {
  std::vector<uint8_t> buf;
  if (!file_.seek(static_cast<int64_t>(sfxSize + kPlainPrefix)) || !readBytes(buf, 0, kCommentHeadSize))
    return false;
  CommentHeaderRec head;
  if (!decodeCommentHeader(buf.data(), buf.size(), head) ||
      headerCrc(buf.data(), kCommentHeadSize) != head.HeadCRC) {
    printError("%s", messageText(msg::CommentHeaderCorrupt));
    bell();
    return false;
  }
  // Stored text is accepted from any version; packed text needs a version from 15 to 29 and a
  // method up to 0x35.
  if (head.Method != kMethodStored && (head.UnpVer < 15 || head.UnpVer > 29 || head.Method > 0x35)) return false;
  EntryDescription entry;
  entry.source = &file_;
  entry.dataPos = sfxSize + kPlainPrefix + kCommentHeadSize;
  // HeadSize covers header and text together, so the rest is the packed text. Stored text has the
  // same size on both sides.
  entry.packedSize = head.HeadSize - kCommentHeadSize;
  entry.stored = head.Method == kMethodStored;
  entry.unpackedSize = entry.stored ? entry.packedSize : head.UnpSize;
  entry.unpVer = head.UnpVer;
  // The comment's own 16-bit checksum covers the text.
  entry.checksum = ChecksumKind::None;
  std::vector<uint8_t> text;
  if (!unpackToMemory(entry, text).ok()) {
    // Comments packed by older generations need a decoder this build does not have.
    printError("\nThe archive comment is packed in a format that cannot be shown");
    return false;
  }
  if (HeaderCrc16(text.data(), text.size()) != head.CommCRC) {
    printError("%s", messageText(msg::ArchiveCommentCorrupt));
    bell();
    return false;
  }
  into = oemToUtf8(std::string(text.begin(), text.end()));
  return true;
}

bool ArchiveReader::readOldFormatComment(std::string& into) {
  std::vector<uint8_t> buf;
  // The length follows the 7-byte main header, low byte first: 16 and 1 give 272 bytes of text.
  if (!file_.seek(static_cast<int64_t>(sfxSize + 7)) || !readBytes(buf, 0, 2)) return false;
  const size_t length = buf[0] | (buf[1] << 8);
  if (mainHead_.Flags & OLD_ARCF_PACKED_COMMENT) {
    printError("\nThe archive comment is packed in a format that cannot be shown");
    return false;
  }
  if (!readBytes(buf, 0, length)) return false;
  into = oemToUtf8(std::string(buf.begin(), buf.end()));
  return true;
}

bool ArchiveReader::getComment(std::string& into) {
  into.clear();
  if (!hasComment || !file_.isOpen()) return false;
  const int64_t here = file_.tell();
  // Looking for the comment block runs readHeader, which overwrites these fields. They are put
  // back at the end so that a caller can ask for the comment in the middle of reading blocks.
  const uint64_t savedCur = curBlockPos_, savedNext = nextBlockPos_, savedData = dataPos_;
  const uint8_t savedType = curHeaderType_;
  const uint16_t savedCrc = headerCRC_;
  const FileHeaderRec savedSub = subHead_;
  const bool savedEnd = endSeen_;
  bool ok = false;
  if (oldFormat) {
    ok = readOldFormatComment(into);
  } else if (mainHead_.Flags & ARCF_COMMENT) {
    ok = readCommentHead(into);
  } else if (file_.seek(static_cast<int64_t>(mainEndPos_))) {
    // readHeader compares the previous next position with the file's length, so it has to match
    // the place the file was just moved to.
    nextBlockPos_ = mainEndPos_;
    quiet_ = true;
    const bool found = searchSubBlock("CMT") != 0;
    // Only the search is silent; damage in the comment's own data is reported by readSubData.
    quiet_ = false;
    std::vector<uint8_t> data;
    if (found && readSubData(data)) {
      if (subHead_.FileAttr & SUBF_UNICODE_TEXT) {
        // Two bytes make one UTF-16 unit, low byte first. An odd last byte is dropped: 7 bytes
        // give 3 units.
        std::u16string wide(data.size() / 2, u'\0');
        for (size_t i = 0; i < wide.size(); ++i)
          wide[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        into = utf16ToUtf8(wide);
      } else {
        into = oemToUtf8(std::string(data.begin(), data.end()));
      }
      ok = true;
    }
  }
  // A wrong header password met during the search has closed the file, and then there is no
  // position to return to.
  if (file_.isOpen()) (void)file_.seek(here);
  curBlockPos_ = savedCur;
  nextBlockPos_ = savedNext;
  dataPos_ = savedData;
  curHeaderType_ = savedType;
  headerCRC_ = savedCrc;
  subHead_ = savedSub;
  endSeen_ = savedEnd;
  return ok && !into.empty();
}

}  // namespace zup
