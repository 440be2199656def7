/*
 * Walks through archives block by block and tests, prints or writes the entries the command line
 * selects. runExtraction adds up the archive sizes and gives each name a new ArchiveExtractor,
 * whose run calls processBlock until it returns false. For a file entry, processFile settles
 * selection, password, destination and output in that order; decode then feeds the packed data
 * through io_, and the result is compared with the header's CRC. In a solid archive unselected
 * entries may still go through decode, because later ones build on them. ExtractState carries
 * counts, password and destination name between these steps.
 */
#include "zup/archive/extract.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include "zup/archive/archive_reader.h"
#include "zup/archive/create_with_prompt.h"
#include "zup/codec/lz_decoder.h"
#include "zup/codec/packed_data_io.h"
#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/file_handle.h"
#include "zup/driver/messages.h"
#include "zup/driver/platform.h"
#include "zup/fs/attributes.h"
#include "zup/fs/file_times.h"
#include "zup/fs/mask_match.h"
#include "zup/fs/path_util.h"

namespace zup {
namespace {

// A link target longer than this is not a link a file system would hold.
constexpr uint64_t kMaxLinkTarget = 4096;

bool isTestCommand(char command) { return command == 'T'; }

// A Unicode name is used for the disk when it holds nothing a file name cannot.
bool validWideName(const std::string& name) {
  if (name.find_first_of("?*<>|") != std::string::npos) return false;
  // The search starts at index 2, so "C:a" passes while "ab:c" is refused. After a refusal
  // processFile keeps the 8-bit name.
  const size_t colon = name.find(':', 2);
  return colon == std::string::npos;
}

// Characters below 32 (NUL included) become '_': a terminal must not interpret them and the
// file system must see the whole name.
std::string withoutControlCharacters(std::string name) {
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 32) c = '_';
  return name;
}

// The name as it may reach the disk below the destination: StripPrefix, then no empty or "."
// component, and nothing up to a ".." that is left (a name ending in "..").
std::string safeRelativeName(const std::string& name) {
  const std::string stripped = BackslashesToSlashes(StripPrefix(withoutControlCharacters(name)));
  std::string out;
  size_t pos = 0;
  // After the last component pos is one past the end, which stops the loop. Once stripped,
  // "a/./b//c" gives "a/b/c" and "a/b/.." gives an empty string, which processFile treats as no
  // usable name.
  while (pos <= stripped.size()) {
    size_t end = stripped.find('/', pos);
    if (end == std::string::npos) end = stripped.size();
    const std::string part = stripped.substr(pos, end - pos);
    if (part == "..") {
      out.clear();
    } else if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    pos = end + 1;
  }
  return out;
}

// The first directory of `rel` (below `root`) that is a symbolic link, or "" when none is.
// `checked` remembers directories found real: a directory cannot turn into a link during the
// run, since nothing here removes directories.
std::string linkOnPath(const std::string& root, const std::string& rel, std::unordered_set<std::string>& checked) {
  // Only the parents are looked at: for "a/b/c.txt" these are root + "a" and root + "a/b". The
  // last component is left to createWithPrompt, which unlinks a link found there.
  for (size_t pos = rel.find('/'); pos != std::string::npos; pos = rel.find('/', pos + 1)) {
    std::string part = root + rel.substr(0, pos);
    if (checked.count(part) != 0) continue;
    struct stat st {};
    // Nothing can exist below a missing component, so there is no further link to find.
    if (lstat(part.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) return part;
    if (S_ISDIR(st.st_mode)) checked.insert(std::move(part));
  }
  return {};
}

// lstat does not follow links, so a symbolic link to a directory gives false and handleDirectory
// does not accept it as the directory it needs.
bool isDirectoryPath(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A directory made by this run: its permissions and times are set once the archive is done,
// so that a read-only directory still receives its files and their creation does not change
// its modification time.
struct MadeDirectory {
  std::string path;
  // The meaning of the attribute bits depends on the host system, so both are kept for
  // RestoreAttributes.
  uint8_t hostOS;
  uint32_t fileAttr;
  ArchiveTime mtime, atime;
};

class ArchiveExtractor {
 public:
  ArchiveExtractor(CommandLine& cl, ExtractState& state) : cl_(cl), s_(state), reader_(&cl) {}

  int run(const std::string& name, const std::u16string& wideName);

 private:
  // One block; false to end the archive.
  bool processBlock();
  bool processFile();
  bool askFilePassword(const FileHeaderRec& head, const std::string& name);
  bool buildDestName(const std::string& cleaned, const std::string& archivePath);
  void handleDirectory(const FileHeaderRec& head, const std::string& shown, bool skipSolid, bool test);
  // Decodes the current entry into `out` (or nowhere); false when decoding failed.
  bool decode(const FileHeaderRec& head, FileHandle* out, std::vector<uint8_t>* memory, bool test,
              bool skipSolid, const std::string& name);
  void setTimes(const FileHeaderRec& head, FileHandle* file, const std::string& path);
  void finishDirectories();

  CommandLine& cl_;
  ExtractState& s_;
  // io_ is given a pointer to reader_.file and the decoder works on io_, so the order of these
  // three members matters: they are destroyed in reverse, the decoder first and the reader last.
  ArchiveReader reader_;
  PackedDataIO io_;
  // Made for the first entry that needs it and then kept, since later entries of a solid archive
  // continue from its state.
  std::unique_ptr<LzDecoder> decoder_;
  bool noPercentage_ = false;
  bool decoderBroken_ = false;  // a solid stream that failed can no longer be followed
  bool damaged_ = false;        // the current entry's packed data is damaged
  std::vector<MadeDirectory> directories_;
  std::unordered_set<std::string> realDirectories_;
};

int ArchiveExtractor::run(const std::string& name, const std::u16string& wideName) {
  if (!reader_.open(name, wideName)) {
    reportOpenError(name);
    setErrorCode(ExitCode::OpenError);
    return 0;
  }
  if (!reader_.isArchive(true)) {
    printError(messageText(msg::NotZupArchive), name.c_str());
    // Only a file with the zup extension raises the warning; any other file that is not an archive
    // just gets the message.
    if (equalNoCase(Extension(name), "zup")) setErrorCode(ExitCode::Warning);
    return 0;
  }
  s_.archiveName = name;
  // Each archive starts again from the password in the settings, and one found there counts as
  // confirmed, so askFilePassword does not question it.
  s_.password = cl_.settings.password;
  s_.passwordConfirmed = !s_.password.empty();
  s_.firstFileInArchive = true;
  s_.prevExtracted = false;
  const bool test = isTestCommand(s_.command);
  // Printed data and the message channel may share standard output: the figure and its
  // blanks must never land between the printed bytes.
  noPercentage_ = cl_.settings.noPercentage ||
                  (s_.command == 'P' && consoleSettings().messageStream == 0);
  printMessage(messageText(test ? msg::TestingArchive : msg::ExtractingFrom), name.c_str());
  if (!cl_.settings.noComments) {
    std::string comment;
    if (reader_.getComment(comment)) {
      // A 0x1A byte ends the text, as in DOS text files: "Hello", 0x1A, "x" shows 5 characters.
      const size_t end = comment.find('\x1A');
      showComment(comment.data(), end == std::string::npos ? comment.size() : end);
    }
  }
  while (processBlock()) {
  }
  // This also runs when a block ended the archive early, so the directories recorded so far still
  // get their times and permissions.
  finishDirectories();
  reader_.close();
  return 0;
}

bool ArchiveExtractor::processBlock() {
  if (reader_.readHeader() == 0) return false;
  switch (reader_.curHeaderType) {
    case FileHead:
      return processFile();
    case EndHead:
      // A continuation in the next volume needs the volume layer, which this build lacks.
      return false;
    default:
      // Sub-blocks after an extracted file hold NTFS security data or streams, which a Linux
      // file cannot keep; they and every other block are passed over.
      reader_.seekToNext();
      return true;
  }
}

bool ArchiveExtractor::askFilePassword(const FileHeaderRec& head, const std::string& name) {
  // Replaces the current password with a typed one. A false result passes through processFile and
  // processBlock to run and ends this archive.
  const auto ask = [&]() {
    char answer[kMaxPasswordLength + 1] = {};
    const bool given = askPassword(true, answer, name, sizeof answer);
    s_.password.assign(answer);
    std::memset(answer, 0, sizeof answer);
    if (given && !s_.password.empty()) return true;
    // Files behind a refused password are not extracted: the run must not end as a success.
    logError(s_.archiveName, "\nNo password given for %s: the rest of the archive is not processed",
             name.c_str());
    setErrorCode(ExitCode::Warning);
    return false;
  };
  if (s_.password.empty()) {
    if (!cl_.settings.password.empty()) {
      s_.password = cl_.settings.password;  // asked by the reader for encrypted headers
      s_.passwordConfirmed = true;
      return true;
    }
    return ask();
  }
  // The current password is kept without a question when it is confirmed or when the entry
  // continues a solid stream. With solid set, UnpVer 29 and FF_SOLID present, the inner condition
  // is false and the password stays; in an archive that is not solid it is true and the question
  // follows.
  if (s_.passwordConfirmed || !(!reader_.solid || (head.UnpVer >= 20 && !(head.Flags & FF_SOLID))))
    return true;
  for (;;) {
    printError(messageText(msg::UseCurrentPassword), name.c_str());
    // 1 accepts the password for this entry only, 2 asks for another one, and 3 accepts it for the
    // rest of the archive. Any other answer repeats the question until the input ends.
    const int answer = cl_.settings.assumeYes ? 1 : askMenu(msg::MenuYesNoAll);
    if (answer == 1) return true;
    if (answer == 2) return ask();
    if (answer == 3) {
      s_.passwordConfirmed = true;
      return true;
    }
    if (inputAtEnd()) return ask();
  }
}

bool ArchiveExtractor::buildDestName(const std::string& cleaned, const std::string& archivePath) {
  std::string dest = BackslashesToSlashes(cl_.destPath);
  if (cl_.settings.appendArcName) {
    const std::string base = SetExtension(NamePart(s_.archiveName), "");
    dest = AddSeparator(dest) + base + "/";
  }
  // The archive path is removed only at a component boundary, ignoring case. With "docs", the
  // entry "docs/a.txt" becomes "a.txt", but "docs2/a.txt" stays because its character at index 4
  // is not a slash. An entry equal to the archive path becomes empty and is refused below.
  std::string rel = cleaned;
  if (!archivePath.empty() && rel.size() >= archivePath.size() &&
      equalNoCase(std::string_view(rel).substr(0, archivePath.size()), archivePath) &&
      (rel.size() == archivePath.size() || rel[archivePath.size()] == '/')) {
    rel.erase(0, archivePath.size());
    while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  }
  if (s_.command == 'E' || cl_.settings.pathMode == 2) rel = std::string(NamePart(rel));
  if (rel.empty()) return false;
  // The two parts are joined as they stand, so a destination path that is not empty has to end
  // with a separator.
  s_.destName = dest + rel;
  const std::string link = linkOnPath(dest, rel, realDirectories_);
  if (!link.empty()) {
    logError(s_.archiveName, "\nERROR: %s would be written through the symbolic link %s, skipped",
             s_.destName.c_str(), link.c_str());
    setErrorCode(ExitCode::CreateError);
    return false;
  }
  return true;
}

void ArchiveExtractor::setTimes(const FileHeaderRec& head, FileHandle* file, const std::string& path) {
  const Settings& set = cl_.settings;
  // A time is left out when its mode is 0 or the header holds none. The change time is not passed
  // on, as Linux offers no call to set it.
  const ArchiveTime* mtime = set.mtimeMode != 0 && head.mtime.IsSet() ? &head.mtime : nullptr;
  const ArchiveTime* atime = set.atimeMode != 0 && head.atime.IsSet() ? &head.atime : nullptr;
  if (mtime == nullptr && atime == nullptr) return;
  if (file != nullptr)
    (void)SetTimes(file->fd(), mtime, nullptr, atime);
  else
    (void)SetTimesByName(path, mtime, nullptr, atime);
}

void ArchiveExtractor::handleDirectory(const FileHeaderRec& head, const std::string& shown, bool skipSolid,
                                       bool test) {
  // These modes print files or write them without their paths, so a directory entry has no effect
  // and is not counted as matched.
  if (s_.command == 'P' || s_.command == 'E' || cl_.settings.pathMode == 2) return;
  if (skipSolid) {
    printMessage(messageText(msg::SkippingFile), shown.c_str());
    return;
  }
  ++s_.matchedFiles;
  if (test) {
    printMessage(messageText(msg::TestingFile), shown.c_str());
    printMessage(" %s", messageText(msg::Ok));
    return;
  }
  const std::string path = s_.destName;
  // mkdir comes first because its result separates the cases: EEXIST on something other than a
  // directory leads to the overwrite question, and a missing parent is handled by CreatePath and
  // another mkdir.
  bool made = mkdir(path.c_str(), 0777) == 0;
  if (!made && errno == EEXIST && !isDirectoryPath(path)) {
    std::string askName = path;
    std::u16string noWide;
    bool skipped = false;
    if (createWithPrompt(cl_, askName, noWide, nullptr, cl_.settings.overwriteMode, &skipped) &&
        askName == path)
      made = mkdir(path.c_str(), 0777) == 0;
    if (skipped) return;
  }
  if (!made && !isDirectoryPath(path)) {
    (void)CreatePath(path, false);
    made = mkdir(path.c_str(), 0777) == 0;
  }
  if (made) {
    printMessage(messageText(msg::CreatingFile), path.c_str());
    printMessage(" %s", messageText(msg::Ok));
  }
  // A directory that existed before is recorded as well, so it also receives the archived times
  // and permissions at the end.
  if (made || isDirectoryPath(path)) {
    directories_.push_back({path, head.HostOS, head.FileAttr, head.mtime, head.atime});
    s_.prevExtracted = true;
    return;
  }
  const int err = errno;
  logError(s_.archiveName, messageText(msg::CannotCreateDir), path.c_str());
  printSystemError(err);
  setErrorCode(ExitCode::CreateError);
}

void ArchiveExtractor::finishDirectories() {
  // Deepest first, so a read-only parent is closed after its children are done.
  for (auto it = directories_.rbegin(); it != directories_.rend(); ++it) {
    // setTimes takes a header, so the two saved times are handed over in a temporary one.
    FileHeaderRec head;
    head.mtime = it->mtime;
    head.atime = it->atime;
    setTimes(head, nullptr, it->path);
    (void)RestoreAttributes(it->path, it->hostOS, it->fileAttr, true);
  }
  directories_.clear();
}

bool ArchiveExtractor::decode(const FileHeaderRec& head, FileHandle* out, std::vector<uint8_t>* memory,
                              bool test, bool skipSolid, const std::string& name) {
  damaged_ = false;
  // io_ is used again for each entry, so it is reset before this entry's files, sizes and modes
  // are set.
  io_.reset();
  io_.set_files(&reader_.file, out);
  io_.set_packed_left(head.FullPackSize);
  io_.continues_in_next_volume = head.Flags & FF_SPLIT_AFTER;
  io_.show_progress = !noPercentage_;
  // Test mode also covers skipped solid entries and calls without a destination: the data is
  // decoded but goes nowhere.
  io_.test_mode = test || skipSolid || (out == nullptr && memory == nullptr);
  io_.no_output_crc = skipSolid;
  io_.old_format_checksum = reader_.oldFormat;
  // The old format's checksum starts at 0 and is compared without inversion; processFile relies on
  // this when it checks the result.
  if (reader_.oldFormat) io_.output_crc = 0;
  io_.progress_total = s_.totalArcSize;
  io_.progress_base = s_.doneArcSize;
  io_.set_archive_position(reader_.dataPos());
  io_.set_pause_ms(static_cast<int>(cl_.settings.sleepTime));
  if (memory != nullptr) io_.set_output_memory(memory->data(), memory->size());
  // Logs the reason, records the exit code and returns false, so that decode can return its result
  // directly.
  const auto failed = [&](const char* why, ExitCode code) {
    logError(s_.archiveName, "\nERROR: Cannot unpack %s: %s", name.c_str(), why);
    setErrorCode(code);
    return false;
  };
  if ((head.Flags & FF_ENCRYPTED) &&
      !io_.set_encryption(PackedDataIO::Direction::Decrypt, head.UnpVer, s_.password,
                          (head.Flags & FF_SALT) ? head.Salt.data() : nullptr))
    return failed("the encryption method is not supported", ExitCode::Warning);
  // Data is read through the reader's own file handle, so its position is first moved to the first
  // packed byte.
  if (!reader_.file.seek(static_cast<int64_t>(reader_.dataPos()))) return failed("seek error", ExitCode::FatalError);
  if (head.Method == kMethodStored) {
    // Stored data does not touch the decoder's state, so a skipped entry need not be read at all.
    if (!skipSolid) io_.copy_stored(head.FullUnpSize);
    return true;
  }
  if (!decoder_) {
    decoder_ = std::make_unique<LzDecoder>(io_);
    if (!decoder_->init()) reportMemoryError();
  }
  decoder_->set_dest_size(head.FullUnpSize);
  decoder_->set_paused(false);
  if (decoder_->decode_file(head.UnpVer, (head.Flags & FF_SOLID) != 0)) return true;
  // Only a solid archive carries a failure over to the following entries; in others the next entry
  // can still be decoded.
  decoderBroken_ = reader_.solid;
  const DecodeError error = decoder_->error();
  // Damaged data (or data decrypted with a wrong password) shows as a CRC failure; only what
  // this build cannot decode gets its own message.
  if (error != DecodeError::PpmUnsupported && error != DecodeError::FilterUnsupported &&
      error != DecodeError::MethodUnsupported) {
    // The result is true although decoding failed, so processFile goes on to its checksum test,
    // where damaged_ forces the failure message even if the checksum happens to match.
    damaged_ = true;
    return true;
  }
  return failed(decode_error_text(error), ExitCode::Warning);
}

bool ArchiveExtractor::processFile() {
  FileHeaderRec& head = reader_.fileHead;
  const Settings& set = cl_.settings;
  const char command = s_.command;
  const bool test = isTestCommand(command);

  // Without recursion the archive can end early: once as many entries have matched as there are
  // arguments, and all matches were exact, the remaining headers are not read.
  if (set.recurse == 0 && s_.matchedArgs >= cl_.fileArgs.count() && s_.allMatchesExact) return false;

  const std::string name8 = oemToUtf8(head.FileName);
  bool exact = false;
  // The result is the number of the matching argument counted from 1, with 0 for no match; this is
  // why match - 1 is used as the index below.
  const int match = MatchArguments(cl_, name8, head.FileNameW, &head.mtime, kMatchSubPath, &exact);
  if (match != 0 && !exact) s_.allMatchesExact = false;
  bool selected = match != 0;

  std::string archivePath = BackslashesToSlashes(set.archivePath);
  if (set.pathMode == 1) {
    std::string arg;
    archivePath.clear();
    if (match != 0 && cl_.fileArgs.get(static_cast<size_t>(match - 1), arg))
      archivePath = BackslashesToSlashes(PathPart(arg));
  }
  while (!archivePath.empty() && archivePath.back() == '/') archivePath.pop_back();

  std::string name = name8;
  if (!head.FileNameW.empty()) {
    const std::string wide = utf16ToUtf8(head.FileNameW);
    if (validWideName(wide)) name = wide;
  }
  name = BackslashesToSlashes(name);
  // Names are cleaned so that nothing lands outside the destination: no control characters,
  // no absolute path, no parent references.
  std::string cleaned = safeRelativeName(name);
  const std::string shown = withoutControlCharacters(name);
  // This is decided before a version suffix is cut from cleaned, so removing ";N" does not cause
  // the unsafe name warning.
  const bool unsafeName = cleaned != name;

  // The volume label bit is tested only for host values 0 to 2, since other hosts use the
  // attribute field differently.
  if (head.HostOS <= HOST_WIN32 && (head.FileAttr & FILE_ATTR_VOLUME)) {
    reader_.seekToNext();
    return true;
  }

  // With 0, old versions are taken only when named exactly; with 1, all versions pass. From 2 on,
  // version N - 1 is wanted: 4 selects "a.txt;3" and writes it as "a.txt", while current files are
  // dropped and directories stay.
  if (set.versionControl != 0) {
    if (!(head.Flags & FF_OLDVERSION)) {
      if (set.versionControl >= 2 && !head.isDirectory()) selected = false;
    } else if (!exact && set.versionControl >= 2) {
      // Only the version asked for, under its name without the ";N" suffix.
      const size_t semi = cleaned.rfind(';');
      if (semi != std::string::npos && cleaned.substr(semi + 1) == std::to_string(set.versionControl - 1))
        cleaned.resize(semi);
      else
        selected = false;
    }
  } else if ((head.Flags & FF_OLDVERSION) && !exact) {
    selected = false;
  }

  if (s_.firstFileInArchive && (head.Flags & FF_SPLIT_BEFORE) && (selected || reader_.solid)) {
    if (selected) logError(s_.archiveName, messageText(msg::StartFromPreviousVolume), shown.c_str());
    selected = false;
  }
  s_.firstFileInArchive = false;
  // The start of such an entry lies in an earlier volume, so it cannot be decoded from here.
  if (head.Flags & FF_SPLIT_BEFORE) selected = false;

  bool extract = selected;
  const bool encrypted = head.Flags & FF_ENCRYPTED;
  // In a solid archive an unselected entry needs the password too, because it may have to be
  // decoded for the entries after it.
  if (encrypted && (extract || reader_.solid) && !askFilePassword(head, shown)) return false;

  bool nameOk = true;
  const bool writes = !test && command != 'P';
  if (extract && writes && unsafeName) {
    if (cleaned.empty()) {
      logError(s_.archiveName, "\nERROR: The unsafe name %s is skipped", shown.c_str());
    } else {
      logError(s_.archiveName, "\nWARNING: The unsafe name %s is extracted as %s", shown.c_str(),
               cleaned.c_str());
    }
    setErrorCode(ExitCode::Warning);
  }
  // buildDestName sets s_.destName and must run before the date comparison and the file creation,
  // which both use it.
  if (extract && writes) nameOk = !cleaned.empty() && buildDestName(cleaned, archivePath);
  if (extract && (test || command == 'P')) s_.destName = cleaned;
  if (!nameOk) extract = false;

  if (extract && (set.freshen || set.update) && (command == 'X' || command == 'E')) {
    ArchiveTime existing;
    if (GetTimesByName(s_.destName, &existing, nullptr, nullptr)) {
      // An existing file with the same time or a newer one is kept. If the file is missing, update
      // extracts the entry and freshen does not.
      if (!existing.IsBefore(head.mtime)) extract = false;
    } else if (set.freshen) {
      extract = false;
    }
  }

  // The version is ten times the number shown: 29 is printed as 2.9. The result is needed again
  // for skipSolid, since an entry with an unknown version cannot be decoded even to follow the
  // stream.
  const bool versionOk = head.UnpVer >= 13 && head.UnpVer <= 29;
  if (!versionOk) {
    if (extract) {
      logError(s_.archiveName, messageText(msg::UnknownMethod), shown.c_str());
      logError(s_.archiveName, messageText(msg::NeedVersion), head.UnpVer / 10, head.UnpVer % 10);
      setErrorCode(ExitCode::Warning);
    }
    extract = false;
  }

  if (head.isDirectory()) {
    if (extract || reader_.solid) handleDirectory(head, shown, !extract, test);
    if (match != 0) ++s_.matchedArgs;
    reader_.seekToNext();
    return true;
  }

  const bool link = IsUnixLink(head.HostOS, head.FileAttr);
  FileHandle out;
  FileHandle* output = nullptr;
  std::vector<uint8_t> linkTarget;
  bool created = false;
  if (extract && !test) {
    if (command == 'P') {
      out.useStandard(StdKind::InOut);
      output = &out;
    } else {
      std::string destName = s_.destName;
      std::u16string noWide;
      bool skipped = false;
      // A link is made later by symlink from its decoded target, so no handle is passed here and
      // only the way is cleared.
      const bool ok = createWithPrompt(cl_, destName, noWide, link ? nullptr : &out, cl_.settings.overwriteMode,
                                       &skipped);
      s_.destName = destName;
      if (ok && link) {
        (void)CreatePath(s_.destName, false);
        // The size comes from the header, so it is limited before memory is reserved for it;
        // exactly 4096 bytes still pass.
        if (head.FullUnpSize > kMaxLinkTarget) {
          logError(s_.archiveName, "\nERROR: Cannot unpack %s: the link target is too long", shown.c_str());
          setErrorCode(ExitCode::CreateError);
          extract = false;
        } else {
          linkTarget.resize(static_cast<size_t>(head.FullUnpSize));
        }
      } else if (ok) {
        created = true;
        output = &out;
      } else {
        // A declined file is no error. Otherwise the failure is recorded and one more try is made
        // under a corrected name; the error code remains even if that succeeds.
        if (!skipped) {
          reportCreateError(s_.destName);
          setErrorCode(ExitCode::CreateError);
          const std::string valid = MakeValidName(s_.destName, true);
          if (valid != s_.destName) {
            logError(s_.archiveName, "%s", messageText(msg::CorrectingFileName));
            s_.destName = valid;
            (void)CreatePath(valid, false);
            if (out.create(valid)) {
              created = true;
              output = &out;
            } else {
              reportCreateError(valid);
            }
          }
        }
        if (!created) extract = false;
      }
    }
  }
  if (created && out.isDevice()) {
    logError(s_.archiveName, messageText(msg::InvalidFileName), s_.destName.c_str());
    reportWriteError(s_.destName);
  }

  // An entry that is not extracted is still decoded when the archive is solid and the stream can
  // be followed, because later entries refer back to its data.
  const bool skipSolid =
      !extract && reader_.solid && versionOk && !decoderBroken_ && !(head.Flags & FF_SPLIT_BEFORE);
  if (!extract && !skipSolid) {
    if (match != 0) ++s_.matchedArgs;
    reader_.seekToNext();
    // A solid stream that could not decode an entry can no longer be followed.
    return !reader_.solid;
  }

  // Only wanted entries count here, since runExtraction reports that nothing was extracted when
  // this total is 0.
  if (!skipSolid) ++s_.matchedFiles;
  ++s_.processedFiles;
  if (skipSolid)
    printMessage(messageText(msg::SkippingFile), shown.c_str());
  else if (test)
    printMessage(messageText(msg::TestingFile), shown.c_str());
  else if (command == 'P')
    printMessage(messageText(msg::PrintingFile), shown.c_str());
  else
    printMessage(messageText(msg::ExtractingFile), s_.destName.c_str());
  // These five blanks hold the place of the progress figure; the five backspaces printed later
  // return over them.
  if (!noPercentage_) printMessage("     ");

  const bool toMemory = link && !test && command != 'P';
  const bool decoded = decode(head, output, toMemory ? &linkTarget : nullptr, test, skipSolid, shown);
  bool broken = !decoded;
  if (skipSolid) {
    if (!noPercentage_) printMessage("\b\b\b\b\b     ");
  } else if (decoded) {
    // Current archives compare the inverted 32-bit value, the oldest format only the low 16 bits
    // as they are.
    const uint32_t crc = reader_.oldFormat ? io_.output_crc : ~io_.output_crc;
    const bool crcOk =
        !damaged_ && (reader_.oldFormat ? (crc & 0xFFFF) == (head.FileCRC & 0xFFFF) : crc == head.FileCRC);
    if (!crcOk) {
      // A wrong password also shows up as a checksum failure, so encrypted entries get a message
      // of their own.
      if (encrypted)
        logError(s_.archiveName, messageText(msg::EncryptedCrcFailed), shown.c_str());
      else
        logError(s_.archiveName, messageText(msg::CrcFailed), shown.c_str());
      bell();
      setErrorCode(ExitCode::CrcError);
      broken = true;
    } else if (command != 'P') {
      printMessage("%s%s ", noPercentage_ ? " " : "\b\b\b\b\b ", messageText(msg::Ok));
    }
  }

  if (extract && !test && command != 'P' && !skipSolid) {
    if (link && !linkTarget.empty() && !broken) {
      const std::string target(linkTarget.begin(), linkTarget.end());
      // symlink stops reading at the first NUL, so a target containing one would be silently
      // shortened and is refused.
      if (target.find('\0') != std::string::npos || symlink(target.c_str(), s_.destName.c_str()) != 0) {
        reportCreateError(s_.destName);
        setErrorCode(ExitCode::CreateError);
      } else {
        setTimes(head, nullptr, s_.destName);
        s_.prevExtracted = true;
      }
    } else if (created) {
      if (broken && !set.keepBroken) {
        (void)out.removeIfCreated();
      } else {
        if (broken) (void)out.truncateHere();
        // Times are set after the last write, which would otherwise change the modification time
        // again.
        setTimes(head, &out, s_.destName);
        (void)out.close();
        (void)RestoreAttributes(s_.destName, head.HostOS, head.FileAttr, false);
        s_.prevExtracted = true;
      }
    }
  }

  if (match != 0) ++s_.matchedArgs;
  if (io_.volume_switch_failed) {
    setErrorCode(ExitCode::Warning);
    return false;
  }
  reader_.seekToNext();
  return !(reader_.solid && decoderBroken_);
}

}  // namespace

int extractArchive(CommandLine& cl, ExtractState& state, const std::string& name, const std::u16string& wideName) {
  // A new extractor for each archive means that the decoder state, the broken mark and the known
  // directories do not carry over, while the totals in state do.
  ArchiveExtractor extractor(cl, state);
  return extractor.run(name, wideName);
}

void runExtraction(CommandLine& cl) {
  ExtractState state;
  state.command = cl.command.empty() ? 'X' : cl.command[0];
  std::vector<std::pair<std::string, std::u16string>> names;
  std::string name;
  std::u16string wide;
  cl.archiveNames.rewind();
  while (cl.archiveNames.next(name, wide)) names.emplace_back(name, wide);
  // All sizes are added up before the first archive is opened, so progress can refer to the whole
  // run. For archives of 100 and 300 bytes the total is 400, and the base is 0 for the first and
  // 100 for the second.
  for (const auto& [n, w] : names) {
    struct stat st {};
    if (stat(systemName(n, w).c_str(), &st) == 0) state.totalArcSize += static_cast<uint64_t>(st.st_size);
  }
  for (const auto& [n, w] : names) {
    while (extractArchive(cl, state, n, w) != 0) {
    }
    struct stat st {};
    if (stat(systemName(n, w).c_str(), &st) == 0) state.doneArcSize += static_cast<uint64_t>(st.st_size);
  }
  // The password typed at a question does not outlive the run.
  std::fill(state.password.begin(), state.password.end(), '\0');
  state.password.clear();
  if (state.matchedFiles == 0) {
    printMessage("%s", messageText(msg::NoFilesToExtract));
    setErrorCode(ExitCode::Warning);
  } else if (errorCount() != 0) {
    printMessage(messageText(msg::TotalErrors), static_cast<long>(errorCount()));
  } else {
    printMessage("%s", messageText(msg::AllOk));
  }
}

}  // namespace zup
