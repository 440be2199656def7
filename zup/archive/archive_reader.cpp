#include "zup/archive/archive_reader.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "zup/archive/unpack_block.h"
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

uint64_t roundUp16(uint64_t n) { return (n + 15) & ~uint64_t{15}; }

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
  mainHead.HeadType = MainHead;
  mainHead.HeadSize = kMainHeadSize;
}

bool ArchiveReader::open(std::string_view name, std::u16string_view wideName) {
  close();
  file.reportErrors = false;
  return file.open(name, wideName);
}

void ArchiveReader::close() {
  if (file.isOpen()) file.close();
}

std::string ArchiveReader::displayName(const FileHeaderRec& head) {
  std::string name = head.FileNameW.empty() ? oemToUtf8(head.FileName) : utf16ToUtf8(head.FileNameW);
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

bool ArchiveReader::readBytes(std::vector<uint8_t>& buffer, size_t offset, size_t count) {
  buffer.resize(offset + count);
  size_t got = 0;
  while (got < count) {
    const int64_t n = file.read(buffer.data() + offset + got, count - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  buffer.resize(offset + got);
  return got == count;
}

bool ArchiveReader::isArchive(bool allowBroken) {
  const std::string& name = file.name();
  if (!file.isOpen()) return false;
  if (file.isDevice()) {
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
  if (!file.seek(0)) return false;
  (void)readBytes(buffer, 0, kMarkerSize);
  bool old = false;
  if (isMarkerAt(buffer.data(), buffer.size(), old)) {
    oldFormat = old;
    if (oldFormat && !file.seek(0)) return false;
  } else {
    if (buffer.size() < kMarkerSize) return false;
    (void)readBytes(buffer, 0, kSfxSearchSize);
    bool found = false;
    for (size_t i = 0; i < buffer.size(); ++i) {
      if (isMarkerAt(buffer.data() + i, buffer.size() - i, old)) {
        sfxSize = kMarkerSize + i;
        oldFormat = old;
        found = true;
        break;
      }
    }
    if (!found || !file.seek(static_cast<int64_t>(sfxSize))) return false;
    if (!oldFormat && !readBytes(buffer, 0, kMarkerSize)) return false;
  }

  nextBlockPos = 0;
  endSeen_ = false;
  if (readHeader() == 0 || curHeaderType != MainHead) return false;
  if (oldFormat) {
    mainHead.Flags &= 0x3F;
  } else if (headerCRC != mainHead.HeadCRC) {
    logError(name, messageText(msg::ArchiveHeaderCorrupt));
    bell();
    if (!allowBroken) return false;
    // A damaged main header is listed, but the run must not end as if all were well.
    brokenHeader = true;
    setErrorCode(ExitCode::Warning);
  }
  seekToNext();
  mainEndPos_ = nextBlockPos;
  const uint16_t flags = mainHead.Flags;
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
  quiet_ = true;
  while (readHeader() != 0) {
    if (curHeaderType == SubHead) {
      if (subHead.FileName == "CMT") hasComment = true;
      if ((subHead.Flags & FF_SPLIT_BEFORE) || (volume && !firstVolumeFlag)) notFirstVolume = true;
      seekToNext();
      continue;
    }
    if (curHeaderType == FileHead &&
        ((fileHead.Flags & FF_SPLIT_BEFORE) || (fileHead.UnpVer > 28 && volume && !firstVolumeFlag)))
      notFirstVolume = true;
    break;
  }
  quiet_ = false;
  endSeen_ = false;
  // Damage met while looking ahead is reported when the blocks are read for good; only a
  // wrong header password, which closed the archive, stays recorded.
  brokenHeader = mainBroken || !file.isOpen();
  if (file.isOpen()) (void)file.seek(static_cast<int64_t>(mainEndPos_));
  curBlockPos = nextBlockPos = mainEndPos_;
  return true;
}

void ArchiveReader::checkArchive(bool allowBroken) {
  if (!isArchive(allowBroken)) {
    printError(messageText(msg::BadArchive), file.name().c_str());
    exitProcess(ExitCode::FatalError);
  }
}

bool ArchiveReader::openAndCheck(std::string_view name, std::u16string_view wideName) {
  if (!open(name, wideName)) return false;
  if (!isArchive(false)) {
    printError(messageText(msg::NotZupArchive), file.name().c_str());
    close();
    return false;
  }
  return true;
}

bool ArchiveReader::prepareHeaderKey() {
  if (cl_ == nullptr) return false;
  std::string& password = cl_->settings.password;
  if (password.empty()) {
    char answer[kMaxPasswordLength + 1] = {};
    const bool given = askPassword(true, answer, file.name(), sizeof answer);
    password.assign(answer);
    std::memset(answer, 0, sizeof answer);
    if (!given || password.empty()) return false;
  }
  DeriveKey(headerKey_, password, headerSalt_, false, CryptDirection::Decrypt);
  return headerKey_.ready();
}

size_t ArchiveReader::corruptHeader() {
  if (!quiet_) {
    logError(file.name(), messageText(msg::FileHeaderCorrupt), "???");
    setErrorCode(ExitCode::CrcError);
  }
  brokenHeader = true;
  return 0;
}

size_t ArchiveReader::wrongPassword() {
  const std::string name = file.name();
  logError(name, messageText(msg::EncryptedCrcFailed), name.c_str());
  close();
  brokenHeader = true;
  setErrorCode(ExitCode::CrcError);
  return 0;
}

void ArchiveReader::applyNameRules(FileHeaderRec& head) const {
  const int nameCase = cl_ ? cl_->settings.nameCase : 0;
  if (nameCase == 1 || nameCase == 2) {
    head.FileName = utf8ToOem(utf16ToUtf8(caseConverted(utf8ToUtf16(oemToUtf8(head.FileName)), nameCase)));
    if (head.FileName.size() > kMaxName) head.FileName.resize(kMaxName);
    head.FileNameW = caseConverted(head.FileNameW, nameCase);
  }
  if (head.UnpVer < 20 && (head.FileAttr & 0x10)) head.Flags |= FF_DIRECTORY;
  if (head.HostOS > HOST_BEOS) head.FileAttr = head.isDirectory() ? 0x10 : 0x20;
  toBackslashes(head.FileName);
  toBackslashes(head.FileNameW);
}

size_t ArchiveReader::readHeader() {
  if (!file.isOpen()) return 0;
  if (oldFormat) return readOldFormatHeader();
  // The archive (or this volume) ends at its end block; what follows is not read as blocks.
  if (endSeen_) return 0;

  const uint64_t previousNext = nextBlockPos;
  curBlockPos = static_cast<uint64_t>(file.tell());
  const auto endOfArchive = [&](bool partial) -> size_t {
    const uint64_t length = static_cast<uint64_t>(file.length());
    // This program ends every archive with an end block (unless told not to with -en), so an
    // archive that stops cleanly between two blocks without one was cut or left unfinished.
    if (partial || curBlockPos > length || previousNext > length || !endSeen_) {
      if (!quiet_) {
        logError(file.name(), messageText(msg::UnexpectedEnd));
        setErrorCode(ExitCode::Warning);
      }
    }
    return 0;
  };

  decrypting_ = encryptedHeaders && curBlockPos >= sfxSize + kPlainPrefix;
  std::vector<uint8_t>& buf = headerBuffer_;
  if (decrypting_) {
    std::vector<uint8_t> salt;
    if (!readBytes(salt, 0, kSaltSize)) return endOfArchive(!salt.empty());
    std::memcpy(headerSalt_, salt.data(), kSaltSize);
    if (!prepareHeaderKey()) {
      // No password: the headers cannot be read. At the terminal this is the user's choice.
      close();
      if (cl_ != nullptr) exitProcess(ExitCode::UserBreak);
      return 0;
    }
    if (!readBytes(buf, 0, 16)) return buf.empty() ? endOfArchive(true) : wrongPassword();
    if (AesCbcDecrypt(headerKey_, buf.data(), 16) != 16) return wrongPassword();
  } else if (!readBytes(buf, 0, kBlockHeadSize)) {
    return endOfArchive(!buf.empty());
  }

  BlockHeader base;
  (void)decodeBlockHeader(buf.data(), buf.size(), base);
  if (base.HeadSize < kBlockHeadSize) return decrypting_ ? wrongPassword() : corruptHeader();

  size_t wanted = base.HeadSize;
  if (base.HeadType == CommentHead || (base.HeadType == MainHead && (base.Flags & ARCF_COMMENT)))
    wanted = std::min<size_t>(wanted, kCommentHeadSize);
  if (decrypting_) {
    const size_t have = buf.size();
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

  dataPos_ = curBlockPos + (decrypting_ ? kSaltSize + roundUp16(base.HeadSize) : base.HeadSize);
  nextBlockPos = dataPos_;
  size_t checked = buf.size();
  switch (base.HeadType) {
    case MainHead:
      if (!decodeMainHeader(buf.data(), buf.size(), mainHead)) return broken();
      break;
    case FileHead:
    case SubHead: {
      FileHeaderRec& head = base.HeadType == FileHead ? fileHead : subHead;
      if (!decodeFileHeader(buf.data(), buf.size(), head, &checked)) return broken();
      if (base.HeadType == FileHead) {
        applyNameRules(head);
        if (!head.isDirectory() && head.mtime.IsAfter(latestFileTime)) latestFileTime = head.mtime;
      } else if (head.FileName == "RR" && head.SubData.size() >= 12) {
        recoverySectors = head.SubData[8] | (head.SubData[9] << 8) | (head.SubData[10] << 16) |
                          (static_cast<int64_t>(head.SubData[11]) << 24);
      }
      nextBlockPos += head.FullPackSize;
      if (nextBlockPos < dataPos_) return broken();  // the size wrapped around
      if (!decrypting_ && headerCrc(buf.data(), checked) != head.HeadCRC) {
        brokenHeader = true;
        if (!quiet_) {
          std::string shown = displayName(head);
          if (base.HeadType == SubHead) shown += "- ???";
          setErrorCode(ExitCode::Warning);
          logError(file.name(), messageText(msg::FileHeaderCorrupt), shown.c_str());
          bell();
        }
      }
      break;
    }
    case CommentHead:
      if (!decodeCommentHeader(buf.data(), buf.size(), commentHead)) return broken();
      break;
    case OldSubHead:
      if (!decodeOldSubHeader(buf.data(), buf.size(), oldSubHead)) return broken();
      nextBlockPos += oldSubHead.DataSize;
      break;
    case ProtectHead:
      if (!decodeProtectHeader(buf.data(), buf.size(), protectHead)) return broken();
      nextBlockPos += protectHead.DataSize;
      recoverySectors = protectHead.RecSectors;
      break;
    case EndHead:
      if (!decodeEndHeader(buf.data(), buf.size(), endHead)) return broken();
      break;
    default:
      // A block this reader does not know may be passed over only when its writer said so;
      // any other unknown type is a damaged header (often a file header whose type byte
      // changed), and skipping it would hide a file.
      if (!(base.Flags & BF_SKIP_UNKNOWN)) return broken();
      if (base.Flags & BF_HAS_DATA) {
        if (buf.size() < 11) return broken();
        nextBlockPos += buf[7] | (buf[8] << 8) | (buf[9] << 16) | (static_cast<uint32_t>(buf[10]) << 24);
      }
      break;
  }
  headerCRC = headerCrc(buf.data(), checked);
  curHeaderType = base.HeadType;
  // File headers and named sub-blocks report a checksum mismatch above and are still read.
  // The main header's own check is made by isArchive. For every other block the sizes that
  // lead to the next block cannot be trusted, so reading stops there.
  const bool mainHeaderHere = base.HeadType == MainHead && curBlockPos == sfxSize + kMarkerSize;
  if (!decrypting_ && headerCRC != base.HeadCRC && base.HeadType != FileHead && base.HeadType != SubHead &&
      !mainHeaderHere)
    return corruptHeader();
  if (base.HeadType == MainHead && !mainHeaderHere) return broken();
  if (base.HeadType == EndHead) endSeen_ = true;

  if (decrypting_ && headerCRC != base.HeadCRC) {
    // A volume rebuilt from recovery volumes ends in a zeroed end block.
    bool rebuiltEnd = false;
    if (base.HeadType == EndHead && (base.Flags & EF_REV_SPACE)) {
      const int64_t here = file.tell();
      std::vector<uint8_t> tail;
      if (here >= 7 && file.seek(here - 7) && readBytes(tail, 0, 7))
        rebuiltEnd = std::all_of(tail.begin(), tail.end(), [](uint8_t b) { return b == 0; });
      (void)file.seek(here);
    }
    if (!rebuiltEnd) return wrongPassword();
  }
  if (nextBlockPos <= curBlockPos) return corruptHeader();
  return base.HeadSize;
}

size_t ArchiveReader::readOldFormatHeader() {
  const uint64_t previousNext = nextBlockPos;
  curBlockPos = static_cast<uint64_t>(file.tell());
  std::vector<uint8_t>& buf = headerBuffer_;
  const auto endOfArchive = [&](bool partial) -> size_t {
    const uint64_t length = static_cast<uint64_t>(file.length());
    if ((partial || curBlockPos > length || previousNext > length) && !quiet_) {
      logError(file.name(), messageText(msg::UnexpectedEnd));
      setErrorCode(ExitCode::Warning);
    }
    return 0;
  };
  if (curBlockPos == sfxSize) {
    if (!readBytes(buf, 0, 7)) return endOfArchive(!buf.empty());
    mainHead = MainHeaderRec{};
    mainHead.HeadType = MainHead;
    mainHead.HeadSize = static_cast<uint16_t>(buf[4] | (buf[5] << 8));
    mainHead.Flags = buf[6];
    if (mainHead.HeadSize < 7) return corruptHeader();
    curHeaderType = MainHead;
    headerCRC = mainHead.HeadCRC = 0;
    dataPos_ = nextBlockPos = curBlockPos + mainHead.HeadSize;
    return mainHead.HeadSize;
  }
  if (!readBytes(buf, 0, kOldFileHeadSize)) return endOfArchive(!buf.empty());
  FileHeaderRec& head = fileHead;
  if (!decodeOldFormatFileHeader(buf.data(), buf.size(), head)) return corruptHeader();
  if (head.HeadSize < kOldFileHeadSize + head.NameSize) return corruptHeader();
  std::vector<uint8_t> name;
  if (!readBytes(name, 0, head.NameSize)) return endOfArchive(true);
  head.FileName.assign(name.begin(), name.end());
  applyNameRules(head);
  if (!head.isDirectory() && head.mtime.IsAfter(latestFileTime)) latestFileTime = head.mtime;
  curHeaderType = FileHead;
  headerCRC = head.HeadCRC = 0;
  dataPos_ = curBlockPos + head.HeadSize;
  nextBlockPos = dataPos_ + head.PackSize;
  return head.HeadSize;
}

void ArchiveReader::seekToNext() {
  if (file.isOpen()) (void)file.seek(static_cast<int64_t>(nextBlockPos));
}

size_t ArchiveReader::searchBlock(uint8_t type) {
  for (unsigned count = 1;; ++count) {
    const size_t size = readHeader();
    if (size == 0) return 0;
    if (curHeaderType == type) return size;
    if (curHeaderType == EndHead) return 0;
    seekToNext();
    if (count % 128 == 0) pauseStep();
  }
}

size_t ArchiveReader::searchSubBlock(std::string_view name) {
  for (;;) {
    const size_t size = searchBlock(SubHead);
    if (size == 0) return 0;
    if (subHead.FileName == name) return size;
    seekToNext();
  }
}

bool ArchiveReader::readSubData(std::vector<uint8_t>& into) {
  into.clear();
  const FileHeaderRec& head = subHead;
  if (headerCRC != head.HeadCRC) {
    printError("%s", messageText(msg::CorruptDataHeader));
    setErrorCode(ExitCode::CrcError);
    return false;
  }
  if (head.Method < 0x30 || head.Method > 0x35 || head.UnpVer > 29 || head.FullUnpSize > maxSubDataSize) {
    printError("%s", messageText(msg::UnknownDataHeader));
    return false;
  }
  if (head.FullPackSize == 0 && !(head.Flags & FF_SPLIT_AFTER)) return true;

  PackedBlock block;
  block.dataPos = dataPos_;
  block.packedSize = head.FullPackSize;
  block.unpackedSize = head.FullUnpSize;
  block.method = head.Method;
  block.unpVer = head.UnpVer;
  block.encrypted = head.Flags & FF_ENCRYPTED;
  block.salt = (head.Flags & FF_SALT) ? head.Salt.data() : nullptr;
  const std::string password = cl_ ? cl_->settings.password : std::string();
  uint32_t crc = 0;
  // Sub-blocks of the older ciphers stay unread rather than be reported as damaged.
  if (block.encrypted && (password.empty() || head.UnpVer < 29)) return false;
  if (!unpackToMemory(file, block, password, into, crc) || crc != head.FileCRC) {
    printError(messageText(msg::CorruptDataBlock), head.FileName.c_str());
    setErrorCode(ExitCode::CrcError);
    into.clear();
    return false;
  }
  return true;
}

std::string ArchiveReader::readStoredData(size_t limit) {
  const FileHeaderRec& head = fileHead;
  if (head.Flags & FF_ENCRYPTED) return {};
  const int64_t here = file.tell();
  PackedBlock block;
  block.dataPos = dataPos_;
  block.packedSize = head.FullPackSize;
  block.unpackedSize = std::min<uint64_t>(head.FullUnpSize, 1u << 20);
  block.method = head.Method;
  block.unpVer = head.UnpVer;
  std::vector<uint8_t> out;
  uint32_t crc = 0;
  if (!unpackToMemory(file, block, {}, out, crc)) out.clear();
  (void)file.seek(here);
  if (out.size() > limit) out.resize(limit);
  return std::string(out.begin(), out.end());
}

bool ArchiveReader::readCommentHead(std::string& into) {
  std::vector<uint8_t> buf;
  if (!file.seek(static_cast<int64_t>(sfxSize + kPlainPrefix)) || !readBytes(buf, 0, kCommentHeadSize))
    return false;
  CommentHeaderRec head;
  if (!decodeCommentHeader(buf.data(), buf.size(), head) ||
      headerCrc(buf.data(), kCommentHeadSize) != head.HeadCRC) {
    printError("%s", messageText(msg::CommentHeaderCorrupt));
    bell();
    return false;
  }
  if (head.Method != kMethodStored && (head.UnpVer < 15 || head.UnpVer > 29 || head.Method > 0x35)) return false;
  PackedBlock block;
  block.dataPos = sfxSize + kPlainPrefix + kCommentHeadSize;
  block.packedSize = head.HeadSize - kCommentHeadSize;
  block.unpackedSize = head.Method == kMethodStored ? block.packedSize : head.UnpSize;
  block.method = head.Method;
  block.unpVer = head.UnpVer;
  std::vector<uint8_t> text;
  uint32_t crc = 0;
  if (!unpackToMemory(file, block, {}, text, crc)) {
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
  if (!file.seek(static_cast<int64_t>(sfxSize + 7)) || !readBytes(buf, 0, 2)) return false;
  const size_t length = buf[0] | (buf[1] << 8);
  if (mainHead.Flags & OLD_ARCF_PACKED_COMMENT) {
    printError("\nThe archive comment is packed in a format that cannot be shown");
    return false;
  }
  if (!readBytes(buf, 0, length)) return false;
  into = oemToUtf8(std::string(buf.begin(), buf.end()));
  return true;
}

bool ArchiveReader::getComment(std::string& into) {
  into.clear();
  if (!hasComment || !file.isOpen()) return false;
  const int64_t here = file.tell();
  const uint64_t savedCur = curBlockPos, savedNext = nextBlockPos, savedData = dataPos_;
  const uint8_t savedType = curHeaderType;
  const uint16_t savedCrc = headerCRC;
  const FileHeaderRec savedSub = subHead;
  const bool savedEnd = endSeen_;
  bool ok = false;
  if (oldFormat) {
    ok = readOldFormatComment(into);
  } else if (mainHead.Flags & ARCF_COMMENT) {
    ok = readCommentHead(into);
  } else if (file.seek(static_cast<int64_t>(mainEndPos_))) {
    nextBlockPos = mainEndPos_;
    quiet_ = true;
    const bool found = searchSubBlock("CMT") != 0;
    quiet_ = false;
    std::vector<uint8_t> data;
    if (found && readSubData(data)) {
      if (subHead.FileAttr & SUBF_UNICODE_TEXT) {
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
  if (file.isOpen()) (void)file.seek(here);
  curBlockPos = savedCur;
  nextBlockPos = savedNext;
  dataPos_ = savedData;
  curHeaderType = savedType;
  headerCRC = savedCrc;
  subHead = savedSub;
  endSeen_ = savedEnd;
  return ok && !into.empty();
}

}  // namespace zup
