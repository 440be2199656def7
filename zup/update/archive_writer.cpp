#include "zup/update/archive_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>

#include "zup/archive/volume_names.h"
#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/messages.h"
#include "zup/driver/platform.h"
#include "zup/fs/owners.h"
#include "zup/fs/attributes.h"
#include "zup/fs/path_util.h"
#include "zup/update/module_trial.h"
#include "zup/integrity/crc32.h"
#include "zup/integrity/crypt_context.h"
#include "zup/integrity/recovery/add_recovery_record.h"
#include "zup/integrity/recovery_record.h"

namespace zup {

namespace {

constexpr size_t kCopyBuffer = 0x10000;
// Files whose tokens together stay below this share one block of the solid stream.
constexpr uint64_t kSmallFileBatch = 32768;
// A solid archive reaching this many queued headers has its waiting tokens written out as a block,
// which keeps the queue short when many tiny files follow each other.
constexpr size_t kMaxPendingFiles = 16;

// Works on UTF-32 so that a character outside the 16-bit range is changed as a whole and not as
// two surrogates. Here 1 means upper case and any other value lower case, so the caller has to
// filter out "no change".
std::u16string caseChanged(std::u16string_view text, int nameCase) {
  std::u32string wide = utf8ToUtf32(utf16ToUtf8(text));
  for (char32_t& c : wide)
    c = nameCase == 1 ? upperChar(c) : static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
  return utf8ToUtf16(utf32ToUtf8(wide));
}

// Every header the writer emits: `\` separators and the -cl/-cu case in both name forms.
void prepareNames(FileHeaderRec& head, int nameCase) {
  std::replace(head.FileName.begin(), head.FileName.end(), '/', '\\');
  std::replace(head.FileNameW.begin(), head.FileNameW.end(), u'/', u'\\');
  // A packed file's header is encoded twice, first on a copy to measure it and later for real.
  // Both passes must give names of the same length, because the real header has to fit the
  // measured space exactly.
  if (nameCase == 1 || nameCase == 2) {
    head.FileName = utf8ToOem(utf16ToUtf8(caseChanged(utf8ToUtf16(oemToUtf8(head.FileName)), nameCase)));
    if (!head.FileNameW.empty()) head.FileNameW = caseChanged(head.FileNameW, nameCase);
  }
}

// What the item was on disk when it was read.
void takeStat(UpdateItem& item, const struct stat& st) {
  item.isDir = S_ISDIR(st.st_mode);
  item.isLink = S_ISLNK(st.st_mode);
  item.mode = st.st_mode;
  // The size the system reports for a directory is not file data, so it counts as 0.
  item.size = item.isDir ? 0 : static_cast<uint64_t>(st.st_size);
  item.mtime = st.st_mtim;
  item.dev = st.st_dev;
  item.ino = st.st_ino;
}

void setTimes(FileHeaderRec& head, const struct stat& st) {
  head.mtime.FromTimespec(st.st_mtim);
  head.ctime.FromTimespec(st.st_ctim);
  head.atime.FromTimespec(st.st_atim);
  head.arctime.Now();
}

}  // namespace

// Finds the smallest power-of-two step from 64 KB that holds the dictionary. 100000 gives 1, since
// 65536 is too small and 131072 is enough; 4194304 gives 6, and larger values also stay at 6.
uint16_t dictionaryCode(uint32_t dictionary) {
  uint16_t code = 0;
  while (code < 6 && (uint32_t{0x10000} << code) < dictionary) ++code;
  return code;
}

ArchiveWriter::ArchiveWriter(FileHandle& out, const std::string& name, const WriterSettings& settings)
    : out_(&out), settings_(settings), volumeName_(name), firstVolumeName_(name) {
  buildEncoder();
  io_.show_progress = settings_.plannedBytes != 0;
  io_.pack_total = settings_.plannedBytes;
  io_.set_files(nullptr, out_);
  if (settings_.volumes.enabled) {
    io_.limit_to_volume = true;
    io_.set_volume_switcher(this);
  }
}

ArchiveWriter::~ArchiveWriter() = default;

// The encoder of the solid stream and of every file packed on the writer's own thread.
WriterSettings writerSettingsFrom(const Settings& s) {
  WriterSettings ws;
  ws.password = s.password;
  ws.method = s.method;
  ws.maxMode = s.maxMode;
  ws.modes.mode[kTimeModification] = s.mtimeMode;
  ws.modes.mode[kTimeCreation] = s.ctimeMode;
  ws.modes.mode[kTimeAccess] = s.atimeMode;
  ws.modes.mode[kTimeArchiving] = s.arctimeMode;
  ws.nameCase = s.nameCase;
  for (size_t i = 0; i < ws.modules.size(); ++i) {
    ws.modules[i].mode = static_cast<uint8_t>(s.compressionParams[i].state);
    ws.modules[i].param1 = s.compressionParams[i].param1;
    ws.modules[i].param2 = s.compressionParams[i].param2;
  }
  ws.solidFlags = s.solidFlags;
  ws.solidCount = s.solidCount;
  ws.threads = s.threads != 0 ? s.threads : 1;
  ws.saveOwner = s.saveOwner;
  if (!MakeSalt(ws.salt.data(), ws.salt.size()) || !MakeSalt(ws.headerSalt.data(), ws.headerSalt.size()) ||
      !MakeSalt(ws.subBlockSalt.data(), ws.subBlockSalt.size())) {
    printError("\nERROR: The system's random source failed");
    exitProcess(ExitCode::FatalError);
  }
  return ws;
}

void ArchiveWriter::buildEncoder() {
  encoder_ = std::make_unique<LzEncoder>(settings_.dictionary, io_);
  encoder_->set_listener(this);
  encoder_->set_max_mode(settings_.maxMode);
  // The maximum mode drops the padding of the packed data where no cipher needs it.
  encoder_->set_padding(!settings_.maxMode || !settings_.password.empty());
  // With more than one thread the solid stream (and a file packed here) inserts into the match
  // finder's tables and codes its blocks on threads of their own, beside the parse.
  if (settings_.threads > 1) encoder_->set_threads(settings_.threads);
}

// A file of a solid stream builds on the files before it, so only independent, compressed files
// can go to workers.
bool ArchiveWriter::parallel() const { return settings_.threads > 1 && !settings_.solid && settings_.method != 0; }

bool ArchiveWriter::init() {
  // True here only means that nothing had to be allocated yet; compressFrom allocates the encoder
  // when the first file needs it.
  if (settings_.method == 0 || parallel()) return true;
  encoderReady_ = encoder_->allocate();
  return encoderReady_;
}

void ArchiveWriter::packAhead(const std::vector<const UpdateItem*>& items) {
  if (!parallel() || items.size() < 2) return;
  ahead_ = std::make_unique<ParallelPacker>(
      PackerSettings{settings_.dictionary, settings_.method, settings_.modules, settings_.maxMode,
                     settings_.maxMode && settings_.password.empty()}, items);
  if (ahead_->start(settings_.threads)) return;
  // Without a worker every file is packed here.
  ahead_.reset();
  encoderReady_ = encoder_->allocate();
  if (!encoderReady_) reportMemoryError();
}

bool ArchiveWriter::encodeHeader(FileHeaderRec& head, std::vector<uint8_t>& out) {
  prepareNames(head, settings_.nameCase);
  std::vector<uint8_t> plain;
  if (!encodeFileHeader(head, settings_.modes, plain)) return false;
  if (!settings_.encryptHeaders) {
    out = std::move(plain);
    return true;
  }
  uint8_t salt[kSaltSize];
  std::copy(settings_.headerSalt.begin(), settings_.headerSalt.end(), salt);
  return encryptHeader(plain, settings_.password, salt, out);
}

void ArchiveWriter::writeStart(const std::vector<uint8_t>& module, uint16_t mainFlags,
                               const std::vector<uint8_t>& embeddedComment) {
  mainFlags_ = mainFlags;
  embeddedComment_ = embeddedComment;
  writeVolumeStart(module);
  if (settings_.volumes.enabled) setVolumeSize(settings_.volumes.size, settings_.volumes.detect);
}

void ArchiveWriter::writeVolumeStart(const std::vector<uint8_t>& module) {
  if (!module.empty()) (void)out_->write(module.data(), module.size());
  const std::vector<uint8_t> marker = encodeMarker();
  (void)out_->write(marker.data(), marker.size());
  mainHeaderPos_ = static_cast<uint64_t>(out_->tell());
  MainHeaderRec main;
  main.HeadType = MainHead;
  main.Flags = mainFlags_;
  std::vector<uint8_t> bytes;
  if (!encodeMainHeader(main, embeddedComment_, bytes)) {
    mainFlags_ &= static_cast<uint16_t>(~ARCF_COMMENT);
    embeddedComment_.clear();
    main.Flags = mainFlags_;
    (void)encodeMainHeader(main, {}, bytes);
  }
  (void)out_->write(bytes.data(), bytes.size());
}

void ArchiveWriter::writeComment(const std::string& text, bool forFile) {
  finishEncoder();
  FileHeaderRec head;
  head.HeadType = SubHead;
  if (forFile) {
    head.Flags |= FF_SOLID;
    head.FileAttr = SUBF_INHERITED;
  }
  head.FileName = "CMT";
  head.HostOS = HOST_UNIX;
  head.UnpVer = kCurrentUnpVer;
  head.Method = kMethodStored + 3;
  std::vector<uint8_t> data(text.begin(), text.end());
  // Only text with a byte of 0x80 or above is stored as UTF-16; line breaks and other control
  // characters are plain text.
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    const std::u16string wide = utf8ToUtf16(text);
    data.clear();
    for (const char16_t c : wide) {
      data.push_back(static_cast<uint8_t>(c & 0xFF));
      data.push_back(static_cast<uint8_t>(c >> 8));
    }
    head.FileAttr |= SUBF_UNICODE_TEXT;
  }
  head.FileCRC = ~Crc32(0xFFFFFFFF, data.data(), data.size());
  head.FullUnpSize = data.size();
  // Packed on its own, at level 3, into memory.
  MemoryCodecIO memory(data);
  LzEncoder encoder(LzEncoder::kMinDictionary, memory);
  if (!encoder.allocate()) reportMemoryError();
  (void)encoder.pack_file(2, false);
  encoder.finish();
  std::vector<uint8_t> packed = std::move(memory.output());
  if (settings_.encryptHeaders) {
    head.Flags |= FF_ENCRYPTED | FF_SALT;
    head.Salt = settings_.subBlockSalt;
    packed.resize(static_cast<size_t>(aesPaddedLength(static_cast<int64_t>(packed.size()))), 0);
    CryptContext context;
    DeriveKey(context, settings_.password, settings_.subBlockSalt.data(), false, CryptDirection::Encrypt);
    (void)AesCbcEncrypt(context, packed.data(), static_cast<int64_t>(packed.size()));
  }
  head.FullPackSize = packed.size();
  if (settings_.volumes.enabled) {
    // The archive comment stays whole in the first volume, where every reader looks for it;
    // one that does not fit there would make that volume larger than asked.
    const uint64_t space = reserveFor(head) + packed.size();
    if (!forFile && volumeCount_ == 1 && io_.volume_space() < space + 5) {
      printError("\nERROR: The archive comment (%llu bytes packed) does not fit in the first volume %s",
                 static_cast<unsigned long long>(space), volumeName_.c_str());
      exitProcess(ExitCode::FatalError);
    }
    reserveHeader(space);
  }
  writeHeaderNow(head, false);
  (void)out_->write(packed.data(), packed.size());
}

void ArchiveWriter::fillFileFields(FileHeaderRec& head, bool stored, bool directory) const {
  head.HeadType = FileHead;
  const bool encrypted = !settings_.password.empty() && !directory;
  head.Flags &= static_cast<uint16_t>(~(FF_DICT_MASK | FF_ENCRYPTED | FF_SALT | FF_SOLID));
  head.Flags |= directory ? FF_DIRECTORY : static_cast<uint16_t>(dictionaryCode(settings_.dictionary) << 5);
  if (encrypted) {
    head.Flags |= FF_ENCRYPTED | FF_SALT;
    head.Salt = settings_.salt;
  }
  // A password raises every entry to the current version, directories included.
  head.UnpVer = stored && settings_.password.empty() ? 20 : kCurrentUnpVer;
  head.Method = stored ? kMethodStored : static_cast<uint8_t>(kMethodStored + settings_.method);
}

std::vector<uint8_t> ArchiveWriter::ownerBlock(const struct stat& st) const {
  OldSubHeaderRec head;
  head.Flags = BF_HAS_DATA;
  head.SubType = UO_HEAD;
  head.OwnerName = userName(st.st_uid);
  head.GroupName = groupName(st.st_gid);
  head.HasIds = true;
  head.OwnerId = st.st_uid;
  head.GroupId = st.st_gid;
  std::vector<uint8_t> plain;
  if (!encodeOldSubHeader(head, plain)) return {};
  if (!settings_.encryptHeaders) return plain;
  uint8_t salt[kSaltSize];
  std::copy(settings_.headerSalt.begin(), settings_.headerSalt.end(), salt);
  std::vector<uint8_t> sealed;
  if (!encryptHeader(plain, settings_.password, salt, sealed)) return {};
  return sealed;
}

// Measures on a copy because encoding rewrites the names. The result includes whatever header
// encryption adds. A header that cannot be encoded reserves 0 bytes, and the same failure then
// ends the program in writeHeaderAt.
uint64_t ArchiveWriter::reserveFor(const FileHeaderRec& head) {
  FileHeaderRec copy = head;
  std::vector<uint8_t> bytes;
  if (!encodeHeader(copy, bytes)) return 0;
  return bytes.size();
}

void ArchiveWriter::writeHeaderNow(FileHeaderRec& head, bool reserve) {
  std::vector<uint8_t> bytes;
  if (!encodeHeader(head, bytes)) {
    printError("\nERROR: The header of %s is too long", utf16ToUtf8(archiveKey(head.FileName, head.FileNameW)).c_str());
    exitProcess(ExitCode::FatalError);
  }
  if (reserve && settings_.volumes.enabled) reserveHeader(bytes.size());
  (void)out_->write(bytes.data(), bytes.size());
}

void ArchiveWriter::writeHeaderAt(Pending& p) {
  p.head.FullPackSize = p.packed;
  std::vector<uint8_t> bytes;
  if (!encodeHeader(p.head, bytes) || bytes.size() != p.reserved) {
    // The size class changed while the file was packed (it crossed 4 GB): the reserved
    // space cannot hold the header.
    printError("\nERROR: %s changed its size class while it was packed",
               utf16ToUtf8(archiveKey(p.head.FileName, p.head.FileNameW)).c_str());
    exitProcess(ExitCode::FatalError);
  }
  const int64_t here = out_->tell();
  (void)out_->seek(static_cast<int64_t>(p.headerPos));
  (void)out_->write(bytes.data(), bytes.size());
  (void)out_->seek(here);
}

void ArchiveWriter::flushHeaders() {
  while (!pending_.empty() && pending_.front().ended && pending_.front().sourceDone) {
    if (!pending_.front().written) writeHeaderAt(pending_.front());
    pending_.pop_front();
  }
}

// Zeros in place of the header, written once the data is complete; the cipher for the data.
void ArchiveWriter::reserveHeaderFor(Pending& p) {
  p.reserved = reserveFor(p.head);
  if (settings_.volumes.enabled) reserveHeader(p.reserved);
  p.headerPos = static_cast<uint64_t>(out_->tell());
  inProgress_ = &p;
  io_.part_crc = 0xFFFFFFFF;
  const std::vector<uint8_t> zeros(p.reserved, 0);
  (void)out_->write(zeros.data(), zeros.size());
  p.dataStart = static_cast<uint64_t>(out_->tell());
  // Every file's data is its own cipher chain.
  (void)io_.set_encryption(PackedDataIO::Direction::Encrypt, p.encrypted ? kCurrentUnpVer : 0, settings_.password,
                           settings_.salt.data());
}

void ArchiveWriter::begin_file_output() {
  for (Pending& p : pending_) {
    if (p.begun) continue;
    p.begun = true;
    reserveHeaderFor(p);
    return;
  }
}

void ArchiveWriter::end_file_output() {
  for (Pending& p : pending_) {
    if (!p.begun || p.ended) continue;
    p.ended = true;
    p.packed = static_cast<uint64_t>(out_->tell()) - p.dataStart;
    if (!p.sourceDone) {
      // The encoder has read the whole file (its end is coded): the sums are final, so the
      // header can be written whenever its volume is finished.
      p.head.FileCRC = ~io_.input_crc;
      p.head.FullUnpSize = io_.source_bytes_read;
    }
    if (inProgress_ == &p) inProgress_ = nullptr;
    // The next file's header follows what ends this one.
    writeTrailer(p.trailer);
    break;
  }
  if (settings_.solid) flushHeaders();
}

void ArchiveWriter::startSource(FileHandle& source) {
  // Not reset(): output of earlier files of a solid stream may still be on its way, under
  // their cipher chain.
  io_.set_files(&source, out_);
  io_.restart_source();
}

void ArchiveWriter::continueStream(LzDecoder& decoder) {
  if (settings_.method == 0) return;
  if (!encoderReady_) {
    encoderReady_ = encoder_->allocate();
    if (!encoderReady_) reportMemoryError();
  }
  finishEncoder();
  if (encoder_->continue_from(decoder)) solidContinue = true;
}

void ArchiveWriter::finishEncoder() {
  // Finishing comes before flushing, since it triggers the end callbacks that complete the queued
  // entries.
  if (settings_.method != 0) encoder_->finish();
  flushHeaders();
  waitingBytes_ = 0;
}

void ArchiveWriter::storeFrom(FileHandle* source, const std::string& data, FileHeaderRec& head, uint32_t& crc,
                              uint64_t& size, bool& readError) {
  finishEncoder();
  Pending p;
  p.head = head;
  p.encrypted = (head.Flags & FF_ENCRYPTED) != 0;
  reserveHeaderFor(p);
  std::vector<uint8_t> buffer(kCopyBuffer);
  if (source == nullptr) {
    // A symbolic link: its target is the data.
    io_.input_crc = Crc32(io_.input_crc, data.data(), data.size());
    io_.source_bytes_read = data.size();
    io_.write_packed(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  while (source != nullptr) {
    const int n = io_.read_source(buffer.data(), static_cast<int>(buffer.size()));
    if (n < 0) readError = true;
    if (n <= 0) break;
    io_.write_packed(buffer.data(), static_cast<size_t>(n));
  }
  inProgress_ = nullptr;
  crc = ~io_.input_crc;
  size = io_.source_bytes_read;
  head.Flags |= p.head.Flags & FF_SPLIT_BEFORE;
  head.FileCRC = crc;
  head.FullUnpSize = size;
  head.FullPackSize = static_cast<uint64_t>(out_->tell()) - p.dataStart;
  p.head = head;
  p.packed = head.FullPackSize;
  writeHeaderAt(p);
}

void ArchiveWriter::compressFrom(FileHandle& source, FileHeaderRec head, uint64_t expectedSize, uint32_t& crc,
                                 uint64_t& size, bool& readError, bool allowStore) {
  if (settings_.method != 0 && !encoderReady_) {
    encoderReady_ = encoder_->allocate();
    if (!encoderReady_) reportMemoryError();
  }
  if (settings_.solid && waitingBytes_ + expectedSize > kSmallFileBatch) finishEncoder();
  if (solidContinue) head.Flags |= FF_SOLID;
  Pending p;
  p.head = head;
  p.head.FullUnpSize = p.head.FullPackSize = expectedSize;
  p.encrypted = (head.Flags & FF_ENCRYPTED) != 0;
  if (settings_.solid) p.trailer = std::move(solidTrailer_);
  solidTrailer_.clear();
  pending_.push_back(p);
  const uint64_t startPos = static_cast<uint64_t>(out_->tell());
  const TrialChoice choice = modulesForFile(settings_.modules, settings_.maxMode, source, io_, expectedSize,
                                            solidContinue ? encoder_->ppm_model_order() : 0);
  if (choice.restart_model) encoder_->restart_ppm_model();
  (void)encoder_->pack_file(settings_.method - 1, solidContinue, choice.modules);
  readError = source.readErrorSeen();
  crc = ~io_.input_crc;
  size = io_.source_bytes_read;
  Pending& mine = pending_.back();
  mine.sourceDone = true;
  mine.head.FileCRC = crc;
  mine.head.FullUnpSize = size;
  waitingBytes_ += size;
  if (settings_.solid) {
    solidContinue = true;
    if (pending_.size() >= kMaxPendingFiles) {
      encoder_->write_block();
      waitingBytes_ = 0;
    }
    flushHeaders();
    return;
  }
  encoder_->finish();
  Pending last = pending_.back();
  pending_.pop_back();
  finishAlone(source, head, last, startPos, crc, size, readError, allowStore);
}

// Packed on a worker thread: the header's space, then the data as the worker hands it over.
void ArchiveWriter::writeAhead(AheadFile& file, const FileHeaderRec& head, uint32_t& crc, uint64_t& size,
                               bool& readError) {
  Pending p;
  p.head = head;
  p.encrypted = (head.Flags & FF_ENCRYPTED) != 0;
  reserveHeaderFor(p);
  // The percentages of the worker's reads, as this thread would have printed them.
  ahead_->drainTo(io_, [this](uint64_t n) { io_.add_pack_progress(n); });
  inProgress_ = nullptr;
  crc = file.crc;
  size = file.size;
  readError = file.readError;
  p.head.FileCRC = crc;
  p.head.FullUnpSize = size;
  p.packed = static_cast<uint64_t>(out_->tell()) - p.dataStart;
  finishAlone(file.source, head, p, p.headerPos, crc, size, readError, true);
}

// The end of a file of a non-solid archive, whose packed data starts at `startPos`: its
// header, or the file stored instead when packing made it larger.
void ArchiveWriter::finishAlone(FileHandle& source, const FileHeaderRec& head, Pending& p, uint64_t startPos,
                                uint32_t& crc, uint64_t& size, bool& readError, bool allowStore) {
  const bool pipe = source.stdKind() != StdKind::None || source.isDevice();
  if (allowStore && !settings_.volumes.enabled && p.packed > size && !pipe && settings_.password.empty() && source.seek(0)) {
    // Packing made it larger: the data is stored instead.
    (void)out_->seek(static_cast<int64_t>(startPos));
    (void)out_->truncateHere();
    io_.restart_source();
    FileHeaderRec storedHead = head;
    fillFileFields(storedHead, true, false);
    storedHead.FullUnpSize = storedHead.FullPackSize = size;
    readError = false;
    storeFrom(&source, {}, storedHead, crc, size, readError);
    return;
  }
  writeHeaderAt(p);
}

// Decides after each compressed file whether the next one starts a new solid group. Stored files
// do not come through here and do not count.
void ArchiveWriter::afterPacked(const std::string& name, uint64_t size) {
  if (!settings_.solid) return;
  ++filesPacked;
  bool newGroup = false;
  // With a count of 3, the groups end after files 3, 6 and 9.
  if ((settings_.solidFlags & SOLID_COUNT) && settings_.solidCount >= 1 && filesPacked % settings_.solidCount == 0)
    newGroup = true;
  if (settings_.solidFlags & SOLID_FILEEXT) {
    if (HasExtension(name)) {
      const std::string ext(Extension(name));
      newGroup = !equalNoCase(ext, lastExtension_);
      lastExtension_ = ext;
    } else {
      lastExtension_.clear();
    }
  }
  if (!newGroup) {
    groupSize_ += size;
    return;
  }
  groupSize_ = 0;
  // The waiting tokens belong to the old group and go out before the stream is cut. The next file
  // is then packed without the solid flag and without earlier history.
  finishEncoder();
  solidContinue = false;
}

PackOutcome ArchiveWriter::packItem(UpdateItem& item, FileHeaderRec head) {
  AheadFile* ahead = ahead_ ? ahead_->await(item) : nullptr;
  if (ahead != nullptr && !ahead->taken) {
    // Not a file for a worker, or one it could not read: the usual path says why.
    ahead_->release();
    ahead = nullptr;
  }
  PackOutcome outcome;
  struct stat st {};
  FileHandle ownSource;
  ownSource.reportErrors = false;
  ownSource.removeOnAbort = false;
  FileHandle& source = ahead != nullptr ? ahead->source : ownSource;
  std::string linkTarget;
  if (ahead != nullptr) {
    st = ahead->st;
    takeStat(item, st);
  } else if (item.fromStdin) {
    source.useStandard(StdKind::InOut);
    if (fstat(STDIN_FILENO, &st) != 0) st = {};
    st.st_mode = static_cast<mode_t>(item.mode);
    st.st_mtim = item.mtime;
    st.st_ctim = item.mtime;
    st.st_atim = item.mtime;
  } else {
    if (lstat(item.name.c_str(), &st) != 0) {
      reportOpenError(item.name);
      return outcome;
    }
    takeStat(item, st);
    if (item.isLink) {
      std::vector<char> target(static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 4096);
      const ssize_t n = readlink(item.name.c_str(), target.data(), target.size());
      if (n < 0) {
        reportOpenError(item.name);
        return outcome;
      }
      linkTarget.assign(target.data(), static_cast<size_t>(n));
    } else if (!item.isDir) {
      if (!S_ISREG(st.st_mode)) {
        reportOpenError(item.name, EINVAL);
        return outcome;
      }
      if (!source.open(item.name, item.wideName)) {
        reportOpenError(item.name);
        return outcome;
      }
    }
  }
  setTimes(head, st);
  head.HostOS = HOST_UNIX;
  head.FileAttr = static_cast<uint32_t>(st.st_mode);
  startSource(source);
  if (ahead == nullptr && !item.isDir && !item.isLink && !io_.read_ahead_byte() && source.readErrorSeen()) {
    reportOpenError(item.name);
    return outcome;
  }
  outcome.opened = true;
  item.packed = true;
  uint32_t crc = 0;
  uint64_t size = 0;
  bool readError = false;
  // With -ow every entry is followed by its owner and group.
  std::vector<uint8_t> trailer;
  if (settings_.saveOwner && !item.fromStdin) trailer = ownerBlock(st);
  const auto writeTrailer = [&]() {
    this->writeTrailer(trailer);
  };
  if (item.isDir) {
    fillFileFields(head, true, true);
    head.FullUnpSize = head.FullPackSize = 0;
    head.FileCRC = 0;
    finishEncoder();
    writeHeaderNow(head, true);
    writeTrailer();
    return outcome;
  }
  // An empty file goes through the encoder in a solid or encrypted run; elsewhere packing it
  // would only make it larger, so it is stored at once.
  const bool store = item.isLink || item.storeOnly || settings_.method == 0 ||
                     (item.size == 0 && !item.fromStdin && !settings_.solid && settings_.password.empty());
  fillFileFields(head, store, false);
  head.FullUnpSize = head.FullPackSize = item.size;
  if (store) {
    storeFrom(item.isLink ? nullptr : &source, linkTarget, head, crc, size, readError);
    writeTrailer();
  } else if (ahead != nullptr) {
    writeAhead(*ahead, head, crc, size, readError);
    writeTrailer();
  } else {
    // A solid stream writes the trailer when the encoder ends the file's data.
    if (settings_.solid) solidTrailer_ = std::move(trailer);
    compressFrom(source, head, item.size, crc, size, readError, true);
    if (!settings_.solid) writeTrailer();
    afterPacked(item.name, size);
  }
  outcome.readError = readError;
  if (!item.fromStdin && !item.isLink) {
    struct stat after {};
    outcome.changed = size != item.size || fstat(source.fd(), &after) != 0 || after.st_size != st.st_size ||
                      after.st_mtim.tv_sec != st.st_mtim.tv_sec || after.st_mtim.tv_nsec != st.st_mtim.tv_nsec;
  }
  item.changedWhilePacked = outcome.changed || outcome.readError;
  item.size = size;
  if (ahead != nullptr) ahead_->release();
  pauseStep();
  return outcome;
}

void ArchiveWriter::packDecoded(const std::function<int(uint8_t*, int)>& source, FileHeaderRec head, uint32_t crc,
                                uint64_t size) {
  FileHandle none;
  none.reportErrors = false;
  startSource(none);
  io_.set_source_callback(source);
  // The repacking line shows the running count of entries; a figure there would back over its
  // text. The bytes still count, so the figures of the files that follow go on from them.
  const bool shown = io_.show_progress;
  io_.show_progress = false;
  const bool store = size == 0 || settings_.method == 0;
  fillFileFields(head, store, false);
  head.FullUnpSize = head.FullPackSize = size;
  uint32_t gotCrc = 0;
  uint64_t gotSize = 0;
  bool readError = false;
  if (store) {
    storeFrom(&none, {}, head, gotCrc, gotSize, readError);
  } else {
    compressFrom(none, head, size, gotCrc, gotSize, readError, false);
    afterPacked(head.FileName, gotSize);
  }
  io_.set_source_callback(nullptr);
  io_.show_progress = shown;
  if (readError || gotCrc != crc || gotSize != size) {
    logError(out_->name(), messageText(msg::CrcFailed), ArchiveReader::shownName(head).c_str());
    exitProcess(ExitCode::CrcError);
  }
}

void ArchiveWriter::copyRawBlock(FileHandle& from, const ArchivedBlock& block) {
  finishEncoder();
  (void)from.seek(static_cast<int64_t>(block.pos));
  (void)from.copyTo(*out_, static_cast<int64_t>(block.next - block.pos));
}

void ArchiveWriter::copyEntry(FileHandle& from, const ArchivedBlock& block, FileHeaderRec head) {
  finishEncoder();
  writeHeaderNow(head, false);
  (void)from.seek(static_cast<int64_t>(block.dataPos));
  (void)from.copyTo(*out_, static_cast<int64_t>(block.head.FullPackSize));
}

RecoveryHooks volumeRecoveryHooks(int32_t amount, bool encryptedHeaders) {
  RecoveryHooks hooks;
  if (amount == 0) return hooks;
  // The first volume's size, asked for first, turns a percentage into the set's count.
  auto count = std::make_shared<int32_t>(amount > 0 ? amount : 0);
  const uint64_t headSpace = encryptedHeaders ? encryptedHeaderSpace(kRecordHeadSize) : kRecordHeadSize;
  hooks.reserve = [count, amount, headSpace](uint64_t size) {
    if (*count == 0) *count = static_cast<int32_t>(RecoverySectors(amount, size));
    return headSpace + 2 * dataSectorCount(size) + uint64_t{kRecoverySectorSize} * RecoverySectors(*count, size);
  };
  hooks.amount = [count, amount](bool last) { return last || *count == 0 ? amount : *count; };
  return hooks;
}

void ArchiveWriter::addRecoveryRecord(int32_t amount) {
  if (mainFlags_ & ARCF_VOLUME) {
    volumeRecord_ = amount;
    return;
  }
  finishEncoder();
  writeRecordNow(amount);
}

// The encoder is not finished here: a volume that fills up in the middle of a file gets its
// record from inside the encoder's own output, and the file goes on in the next volume.
void ArchiveWriter::writeRecordNow(int32_t amount) {
  if (amount == 0) return;
  AddRecoveryRecord(*out_, mainHeaderPos_, amount,
                    [this](FileHeaderRec& head, std::vector<uint8_t>& bytes) { return encodeHeader(head, bytes); });
}

void ArchiveWriter::writeEnd(uint16_t endFlags) {
  finishEncoder();
  // Every file is written: the workers' encoders are no longer needed.
  ahead_.reset();
  if (mainFlags_ & ARCF_VOLUME) {
    // A volume copied on its own keeps saying whether another follows.
    finishVolume((endFlags & EF_NEXT_VOLUME) != 0, 0);
    return;
  }
  const std::vector<uint8_t> bytes = endBlock(endFlags, 0, 0);
  (void)out_->write(bytes.data(), bytes.size());
}

std::vector<uint8_t> ArchiveWriter::endBlock(uint16_t flags, uint32_t dataCrc, size_t padding) const {
  EndHeaderRec end;
  end.HeadType = EndHead;
  end.Flags = static_cast<uint16_t>(BF_SKIP_UNKNOWN | flags);
  end.ArcDataCRC = dataCrc;
  std::vector<uint8_t> bytes;
  (void)encodeEndHeader(end, (flags & EF_REV_SPACE) ? 7 + padding : padding, bytes);
  if (settings_.encryptHeaders) {
    uint8_t salt[kSaltSize];
    std::copy(settings_.headerSalt.begin(), settings_.headerSalt.end(), salt);
    std::vector<uint8_t> sealed;
    (void)encryptHeader(bytes, settings_.password, salt, sealed);
    bytes = std::move(sealed);
  }
  return bytes;
}

// The end block of a volume: 18 bytes, or 40 as an encrypted header.
uint64_t ArchiveWriter::endBlockSpace() const {
  constexpr uint64_t kVolumeEndSize = 18;
  return settings_.encryptHeaders ? encryptedHeaderSpace(kVolumeEndSize) : kVolumeEndSize;
}

void ArchiveWriter::writeTrailer(const std::vector<uint8_t>& blocks) {
  if (blocks.empty()) return;
  if (settings_.volumes.enabled) reserveHeader(blocks.size());
  (void)out_->write(blocks.data(), blocks.size());
}

void ArchiveWriter::setVolumeSize(uint64_t size, bool detect) {
  const uint64_t start = static_cast<uint64_t>(out_->tell());
  if (detect) size = FreeSpace(volumeName_) + start;
  size = std::max<uint64_t>(size, 1000);
  volumeSize_ = detect ? 0 : size;
  uint64_t budget = size;
  const auto take = [&](uint64_t n) { budget -= std::min(n, budget); };
  if (settings_.recovery.reserve) take(settings_.recovery.reserve(size));
  take(start);
  take(endBlockSpace());
  io_.set_volume_space(std::max<uint64_t>(budget, 512));
}

void ArchiveWriter::reserveHeader(uint64_t size) {
  if (!switching_ && io_.volume_space() < size + 5) switchToNextVolume();
  io_.take_volume_space(size);
}

// Writes the recovery record and the end block of the current volume, with the CRC of every
// byte before it. A full volume (`padTo` its size) with plain headers gets the end block padded
// to reach that size exactly when up to 1023 bytes would be left.
void ArchiveWriter::finishVolume(bool continues, uint64_t padTo) {
  // The volume's own record: by the hooks for a set being written (the last volume's count
  // from its own length), else the one asked for a single volume copied.
  const bool last = !continues || !settings_.volumes.enabled;
  writeRecordNow(settings_.recovery.amount ? settings_.recovery.amount(last) : volumeRecord_);
  const uint64_t end = static_cast<uint64_t>(out_->tell());
  uint32_t crc = 0xFFFFFFFF;
  std::vector<uint8_t> buffer(kCopyBuffer);
  (void)out_->seek(0);
  for (uint64_t done = 0; done < end;) {
    const int64_t n = out_->read(buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - done)));
    if (n <= 0) break;
    crc = Crc32(crc, buffer.data(), static_cast<size_t>(n));
    done += static_cast<uint64_t>(n);
  }
  (void)out_->seek(static_cast<int64_t>(end));
  const uint16_t flags = static_cast<uint16_t>(EF_DATA_CRC | EF_REV_SPACE | (continues ? EF_NEXT_VOLUME : 0));
  // Encrypted headers leave the end block unpadded, so such a volume may end a little short.
  size_t padding = 0;
  const uint64_t plain = endBlockSpace();
  if (padTo > end + plain && !settings_.encryptHeaders) {
    const uint64_t left = padTo - end - plain;
    if (left < 1024) padding = static_cast<size_t>(left);
  }
  const std::vector<uint8_t> bytes = endBlock(flags, ~crc, padding);
  (void)out_->write(bytes.data(), bytes.size());
}

bool ArchiveWriter::closeVolume(bool last) {
  const auto failed = [&](const std::string& name) {
    const int err = errno;
    logError(name, messageText(msg::WriteErrorIn), name.c_str());
    printSystemError(err);
    return false;
  };
  if (!last) {
    // Written back to disk while the next volumes are written; made durable with the last one,
    // so that no volume waits for the disk on its own.
    (void)sync_file_range(out_->fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
    unsynced_.push_back(volumeName_);
  } else {
    if (fsync(out_->fd()) != 0 && errno != EINVAL) return failed(volumeName_);
    for (const std::string& name : unsynced_) {
      const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      const bool ok = fd >= 0 && (fsync(fd) == 0 || errno == EINVAL);
      if (fd >= 0) ::close(fd);
      if (!ok) return failed(name);
    }
    unsynced_.clear();
  }
  out_->removeOnAbort = false;
  return out_->close();
}

bool ArchiveWriter::closeLastVolume() { return closeVolume(true); }

void ArchiveWriter::switchToNextVolume() {
  if (switching_) return;
  switching_ = true;
  VolumeSettings& vs = settings_.volumes;
  // The file being written ends its part here: its header gets the part's size and the CRC
  // of the packed bytes in this volume.
  if (inProgress_ != nullptr) {
    Pending& p = *inProgress_;
    Pending part = p;
    part.head.Flags |= FF_SPLIT_AFTER;
    part.head.FileCRC = ~io_.part_crc;
    part.packed = static_cast<uint64_t>(out_->tell()) - p.dataStart;
    writeHeaderAt(part);
  }
  // Files whose data ended in this volume get their headers now, before the volume closes.
  for (Pending& p : pending_) {
    if (&p == inProgress_ || !p.begun || !p.ended || p.written) continue;
    writeHeaderAt(p);
    p.written = true;
  }
  const bool first = !(mainFlags_ & ARCF_VOLUME);
  mainFlags_ |= ARCF_VOLUME;
  if (first) {
    mainFlags_ |= ARCF_FIRSTVOL;
    if (!vs.oldNames) mainFlags_ |= ARCF_NEWNAMES;
  }
  {
    // The main header with the volume flags; its size does not change.
    const int64_t here = out_->tell();
    MainHeaderRec main;
    main.HeadType = MainHead;
    main.Flags = mainFlags_;
    std::vector<uint8_t> bytes;
    (void)encodeMainHeader(main, embeddedComment_, bytes);
    (void)out_->seek(static_cast<int64_t>(mainHeaderPos_));
    (void)out_->write(bytes.data(), bytes.size());
    (void)out_->seek(here);
  }
  if (!vs.noPercentage) printMessage("\b\b\b\b    ");
  finishVolume(true, volumeSize_);
  if (first) {
    std::string target = firstNewVolumeName(volumeName_, volumeNumberWidth(vs.dataTotal, vs.size), vs.oldNames);
    const bool allowed = !vs.mayCreate || vs.mayCreate(target);
    if (!allowed || !vs.commitFirst || !vs.commitFirst(target)) {
      logError(volumeName_, messageText(msg::CannotRename), volumeName_.c_str(), target.c_str());
      exitProcess(ExitCode::CreateError);
    }
    volumeName_ = target;
    firstVolumeName_ = volumeName_;
  } else if (!closeVolume(false)) {
    exitProcess(ExitCode::WriteError);
  }
  nextVolumeName(volumeName_, vs.oldNames);

  if (!noVolumeQuestion_ && !vs.assumeYes && vs.pause) {
    printMessage("%s", messageText(msg::CreateNextVolume));
    const int answer = askMenu(msg::MenuYesNoAll);
    if (answer == 2) exitProcess(ExitCode::UserBreak);
    if (answer == 3) noVolumeQuestion_ = true;
  }
  while (FreeSpace(volumeName_) <= 999) {
    printMessage("%s", messageText(msg::DiskFullInsertNext));
    if (vs.assumeYes || askMenu(msg::MenuContinueQuit) != 1) exitProcess(ExitCode::UserBreak);
  }
  auto next = std::make_unique<FileHandle>();
  next->reportErrors = false;
  for (;;) {
    std::string name = volumeName_;
    if ((!vs.mayCreate || vs.mayCreate(name)) && next->create(name)) {
      volumeName_ = name;
      break;
    }
    printMessage(messageText(msg::CannotCreateRetry), name.c_str());
    if (vs.assumeYes || askMenu(msg::MenuYesNo) != 1) exitProcess(ExitCode::FatalError);
  }
  next->reportErrors = true;
  ownedVolume_ = std::move(next);
  out_ = ownedVolume_.get();
  ++volumeCount_;
  io_.set_destination(out_);
  io_.part_crc = 0xFFFFFFFF;
  mainFlags_ &= static_cast<uint16_t>(~ARCF_FIRSTVOL);
  writeVolumeStart({});
  uint64_t size = vs.size;
  if (!vs.nextSizes.empty()) {
    size = vs.nextSizes[std::min(nextSizeIndex_, vs.nextSizes.size() - 1)];
    ++nextSizeIndex_;
  }
  setVolumeSize(size, vs.detect);
  printMessage(messageText(msg::CreatingArchive), settings_.solid ? messageText(msg::Solid) : "",
               volumeName_.c_str());
  if (inProgress_ != nullptr) {
    // The split file starts again in this volume, its packed size counted from here.
    Pending& p = *inProgress_;
    p.head.Flags = static_cast<uint16_t>((p.head.Flags | FF_SPLIT_BEFORE) & ~FF_SPLIT_AFTER);
    p.packed = 0;
    io_.take_volume_space(p.reserved);
    p.headerPos = static_cast<uint64_t>(out_->tell());
    const std::vector<uint8_t> zeros(p.reserved, 0);
    (void)out_->write(zeros.data(), zeros.size());
    p.dataStart = static_cast<uint64_t>(out_->tell());
    writeHeaderAt(p);
    printMessage(messageText(msg::ContinuedName), ArchiveReader::shownName(p.head).c_str());
  }
  switching_ = false;
}

}  // namespace zup
