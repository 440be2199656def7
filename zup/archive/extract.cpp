#include "zup/archive/extract.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "zup/archive/archive_reader.h"
#include "zup/archive/create_with_prompt.h"
#include "zup/archive/listing.h"
#include "zup/archive/text_search.h"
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
#include "zup/fs/owners.h"
#include "zup/fs/path_util.h"

namespace zup {
namespace {

// A link target longer than this is not a link a file system would hold.
constexpr uint64_t kMaxLinkTarget = 4096;

// Find is a test whose output goes to the text search.
bool isTestCommand(char command) { return command == 'T' || command == 'I'; }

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
// component, and nothing up to a ".." that is left (a name ending in ".."). The components
// are split in the UTF-16 form, where `\` and `/` are the separators and U+DC5C is a backslash
// that belongs to a name (it becomes '\\' only in the component's UTF-8 form).
std::string safeRelativeName(const std::u16string& name) {
  const std::u16string stripped = StripPrefix(name);
  std::string out;
  size_t pos = 0;
  while (pos <= stripped.size()) {
    size_t end = stripped.find_first_of(u"\\/", pos);
    if (end == std::u16string::npos) end = stripped.size();
    const std::string part = withoutControlCharacters(utf16ToUtf8(stripped.substr(pos, end - pos)));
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

// Follows an entry that continues in the next volume, for the decoder's packed input.
class ReaderVolumes : public VolumeSwitcher {
 public:
  ReaderVolumes(ArchiveReader& reader, char command) : reader_(reader), command_(command) {}
  void set_no_percentage(bool none) { noPercentage_ = none; }
  [[nodiscard]] bool next_volume_for_read(PackedDataIO& io, char, uint32_t partCrc) override {
    return reader_.openNextVolume(&io, partCrc, true, command_, noPercentage_);
  }
  [[nodiscard]] bool next_volume_for_write(PackedDataIO&) override { return false; }
  [[nodiscard]] uint32_t stored_crc() const override { return reader_.fileHead().FileCRC; }

 private:
  ArchiveReader& reader_;
  char command_;
  bool noPercentage_ = false;
};

class ArchiveExtractor {
 public:
  ArchiveExtractor(CommandLine& cl, ExtractState& state)
      : cl_(cl), s_(state), reader_(&cl), volumes_(reader_, state.command) {}

  int run(const std::string& name, const std::u16string& wideName);

 private:
  // What processing one entry leaves for the rest of the archive.
  enum class Outcome {
    Next,         // go on with the next block
    StopArchive,  // nothing more of this archive can be processed
  };
  // The entry's selection: whether it is extracted, under which cleaned and shown names.
  struct Selection {
    int match = 0;  // the file argument that matched (1-based), 0 none
    bool extract = false;
    bool unsafeName = false;
    std::string cleaned, shown, archivePath;
  };
  // Where the decoded bytes go: a created file, standard output or a link target in memory.
  struct Output {
    FileHandle handle;
    FileHandle* file = nullptr;
    std::vector<uint8_t>* memory = nullptr;
    std::vector<uint8_t> linkTarget;
    bool link = false;
    bool created = false;
  };

  // One block; false to end the archive.
  bool processBlock();
  Outcome processFile();
  Selection selectEntry(const FileHeaderRec& head);
  // Builds the destination name; false when the entry is not extracted after all.
  bool chooseDestination(const FileHeaderRec& head, Selection& sel);
  // Creates the output; false when there is none to write to.
  bool openOutput(const FileHeaderRec& head, const Selection& sel, Output& out);
  EntryResult decode(const FileHeaderRec& head, const Output& output, bool skipSolid);
  // Reports the verdict; false when the output is broken.
  bool reportResult(const FileHeaderRec& head, const Selection& sel, const EntryResult& result);
  void finishOutput(const FileHeaderRec& head, Output& out, bool broken);
  bool askFilePassword(const FileHeaderRec& head, const std::string& name);
  bool buildDestName(const std::string& cleaned, const std::string& archivePath);
  void handleDirectory(const FileHeaderRec& head, const std::string& shown, bool skipSolid, bool test);
  void setTimes(const FileHeaderRec& head, FileHandle* file, const std::string& path);
  void finishDirectories();
  // The owner and group of the entry just extracted, as root (by name, else by the stored id).
  void restoreOwner(const OldSubHeaderRec& owner);

  CommandLine& cl_;
  ExtractState& s_;
  ArchiveReader reader_;
  ReaderVolumes volumes_;
  EntryDecoder decoder_;
  bool noPercentage_ = false;
  bool decoderBroken_ = false;  // a solid stream that failed can no longer be followed
  bool continues_ = false;      // the last file header read goes on in the next volume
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
    if (equalNoCase(Extension(name), "zup")) setErrorCode(ExitCode::Warning);
    return 0;
  }
  if (reader_.volume && reader_.notFirstVolume && !s_.restarted) {
    // A set is processed from its first volume: when that is named too, it comes by itself;
    // otherwise the run starts again there.
    const std::string first = reader_.firstVolumeOfSet();
    if (!first.empty() && first != name) {
      reader_.close();
      std::string other;
      std::u16string otherWide;
      cl_.archiveNames.rewind();
      while (cl_.archiveNames.next(other, otherWide))
        if (other == first) return 0;
      s_.restartName = first;
      s_.restarted = true;
      return 1;
    }
  }
  s_.archiveName = name;
  s_.password = cl_.settings.password;
  s_.passwordConfirmed = !s_.password.empty();
  s_.firstFileInArchive = true;
  s_.prevExtracted = false;
  const bool test = isTestCommand(s_.command);
  // Printed data and the message channel may share standard output: the figure and its
  // blanks must never land between the printed bytes.
  noPercentage_ = cl_.settings.noPercentage || s_.command == 'I' ||
                  (s_.command == 'P' && consoleSettings().messageStream == 0);
  volumes_.set_no_percentage(noPercentage_);
  if (s_.command != 'I') printMessage(messageText(test ? msg::TestingArchive : msg::ExtractingFrom), name.c_str());
  if (!cl_.settings.noComments) {
    std::string comment;
    if (reader_.getComment(comment)) showArchiveComment(comment);
  }
  while (processBlock()) {
  }
  finishDirectories();
  reader_.close();
  return 0;
}

bool ArchiveExtractor::processBlock() {
  if (reader_.readHeader() == 0) {
    // A volume that ends without its end block while its last file goes on.
    if (!continues_) return false;
    continues_ = false;
    if (reader_.openNextVolume(nullptr, 0, false, s_.command, noPercentage_)) return true;
    setErrorCode(ExitCode::Warning);
    return false;
  }
  switch (reader_.curHeaderType()) {
    case FileHead: {
      s_.prevExtracted = false;
      const bool next = processFile() == Outcome::Next;
      // The header now read may be a later part of the file, in a later volume.
      continues_ = (reader_.fileHead().Flags & FF_SPLIT_AFTER) != 0;
      return next;
    }
    case OldSubHead:
      if (s_.prevExtracted && cl_.settings.saveOwner && reader_.oldSubHead().SubType == UO_HEAD)
        restoreOwner(reader_.oldSubHead());
      reader_.seekToNext();
      return true;
    case EndHead:
      continues_ = false;
      if (!(reader_.endHead().Flags & EF_NEXT_VOLUME)) return false;
      if (reader_.openNextVolume(nullptr, 0, false, s_.command, noPercentage_)) return true;
      setErrorCode(ExitCode::Warning);
      return false;
    default:
      // Sub-blocks after an extracted file hold NTFS security data or streams, which a Linux
      // file cannot keep; they and every other block are passed over.
      reader_.seekToNext();
      return true;
  }
}

void ArchiveExtractor::restoreOwner(const OldSubHeaderRec& owner) {
  // Only root may give a file away; for others the files stay theirs.
  if (geteuid() != 0 || s_.command == 'T' || s_.command == 'P') return;
  const std::optional<uid_t> named = userId(owner.OwnerName);
  const std::optional<gid_t> namedGroup = groupId(owner.GroupName);
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  if (named)
    uid = *named;
  else if (owner.HasIds)
    uid = owner.OwnerId;
  if (namedGroup)
    gid = *namedGroup;
  else if (owner.HasIds)
    gid = owner.GroupId;
  if (uid == static_cast<uid_t>(-1) && gid == static_cast<gid_t>(-1)) {
    logError(s_.archiveName, "\nWARNING: Unknown owner %s and group %s of %s, not set", owner.OwnerName.c_str(),
             owner.GroupName.c_str(), escapedForTerminal(s_.destName).c_str());
    setErrorCode(ExitCode::Warning);
    return;
  }
  // The entry itself, never what a link points to.
  if (lchown(s_.destName.c_str(), uid, gid) != 0) {
    const int err = errno;
    logError(s_.archiveName, "\nWARNING: Cannot set the owner of %s", escapedForTerminal(s_.destName).c_str());
    printSystemError(err);
    setErrorCode(ExitCode::Warning);
  }
}

bool ArchiveExtractor::askFilePassword(const FileHeaderRec& head, const std::string& name) {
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
  if (s_.passwordConfirmed || !(!reader_.solid || (head.UnpVer >= 20 && !(head.Flags & FF_SOLID))))
    return true;
  for (;;) {
    printError(messageText(msg::UseCurrentPassword), name.c_str());
    const int answer = cl_.settings.assumeYes ? 1 : askMenu(msg::MenuYesNoAll);
    if (answer == 1) return true;
    if (answer == 2) return ask();
    if (answer == 3) {
      s_.passwordConfirmed = true;
      return true;
    }
    // At the end of input nobody can answer: the password typed before stays, so a password
    // piped in serves every file.
    if (inputAtEnd()) return true;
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
  if (s_.command == 'P' || s_.command == 'E' || cl_.settings.pathMode == 2) return;
  const bool quiet = s_.command == 'I';
  if (skipSolid) {
    if (!quiet) printMessage(messageText(msg::SkippingFile), shown.c_str());
    return;
  }
  ++s_.matchedFiles;
  if (test) {
    if (!quiet) {
      printMessage(messageText(msg::TestingFile), shown.c_str());
      printMessage(" %s", messageText(msg::Ok));
    }
    return;
  }
  const std::string path = s_.destName;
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

EntryResult ArchiveExtractor::decode(const FileHeaderRec& head, const Output& output, bool skipSolid) {
  EntryDescription entry = reader_.dataOf(head);
  entry.password = s_.password;
  entry.file = output.file;
  entry.memory = output.memory;
  if (skipSolid) entry.checksum = ChecksumKind::None;
  // The sizes of a set's other volumes are not known here: no percentage for a volume.
  entry.showProgress = !noPercentage_ && !reader_.volume;
  entry.progressTotal = s_.totalArcSize;
  entry.progressBase = s_.doneArcSize;
  entry.pauseMs = static_cast<int>(cl_.settings.sleepTime);
  entry.command = s_.command;
  entry.volumes = &volumes_;
  if (s_.search != nullptr && !skipSolid)
    entry.callback = [search = s_.search](const uint8_t* data, size_t size) { search->feed(data, size); };
  return decoder_.decode(entry);
}

ArchiveExtractor::Selection ArchiveExtractor::selectEntry(const FileHeaderRec& head) {
  const Settings& set = cl_.settings;
  Selection sel;
  const std::string name8 = oemToUtf8(head.FileName);
  bool exact = false;
  sel.match = MatchArguments(cl_, name8, head.FileNameW, &head.mtime, kMatchSubPath, &exact);
  // A name that matches a directory selects everything below it as well, which may follow.
  if (sel.match != 0 && (!exact || head.isDirectory())) s_.allMatchesExact = false;
  bool selected = sel.match != 0;

  sel.archivePath = BackslashesToSlashes(set.archivePath);
  if (set.pathMode == 1) {
    std::string arg;
    sel.archivePath.clear();
    if (sel.match != 0 && cl_.fileArgs.get(static_cast<size_t>(sel.match - 1), arg))
      sel.archivePath = BackslashesToSlashes(PathPart(arg));
  }
  while (!sel.archivePath.empty() && sel.archivePath.back() == '/') sel.archivePath.pop_back();

  std::u16string wideName = utf8ToUtf16(name8);
  if (!head.FileNameW.empty() && validWideName(utf16ToUtf8(head.FileNameW))) wideName = head.FileNameW;
  std::u16string slashed = wideName;
  std::replace(slashed.begin(), slashed.end(), u'\\', u'/');
  const std::string name = utf16ToUtf8(slashed);
  // Names are cleaned so that nothing lands outside the destination: no control characters,
  // no absolute path, no parent references.
  sel.cleaned = safeRelativeName(wideName);
  sel.shown = escapedForTerminal(name);
  sel.unsafeName = sel.cleaned != name;

  if (set.versionControl != 0) {
    if (!(head.Flags & FF_OLDVERSION)) {
      if (set.versionControl >= 2 && !head.isDirectory()) selected = false;
    } else if (!exact && set.versionControl >= 2) {
      // Only the version asked for, under its name without the ";N" suffix.
      const size_t semi = sel.cleaned.rfind(';');
      if (semi != std::string::npos && sel.cleaned.substr(semi + 1) == std::to_string(set.versionControl - 1))
        sel.cleaned.resize(semi);
      else
        selected = false;
    }
  } else if ((head.Flags & FF_OLDVERSION) && !exact) {
    selected = false;
  }

  if (s_.firstFileInArchive && (head.Flags & FF_SPLIT_BEFORE) && (selected || reader_.solid)) {
    if (selected) {
      // The file is not extracted: the run must not end as a success.
      logError(s_.archiveName, messageText(msg::StartFromPreviousVolume), sel.shown.c_str());
      setErrorCode(ExitCode::Warning);
    }
    selected = false;
  }
  s_.firstFileInArchive = false;
  if (head.Flags & FF_SPLIT_BEFORE) selected = false;
  sel.extract = selected;
  return sel;
}

bool ArchiveExtractor::chooseDestination(const FileHeaderRec& head, Selection& sel) {
  const Settings& set = cl_.settings;
  const char command = s_.command;
  const bool writes = !isTestCommand(command) && command != 'P';
  if (!sel.extract) return false;
  if (writes && sel.unsafeName) {
    if (sel.cleaned.empty()) {
      logError(s_.archiveName, "\nERROR: The unsafe name %s is skipped", sel.shown.c_str());
    } else {
      logError(s_.archiveName, "\nWARNING: The unsafe name %s is extracted as %s", sel.shown.c_str(),
               escapedForTerminal(sel.cleaned).c_str());
    }
    setErrorCode(ExitCode::Warning);
  }
  if (writes && (sel.cleaned.empty() || !buildDestName(sel.cleaned, sel.archivePath))) return false;
  if (!writes) s_.destName = sel.cleaned;

  if ((set.freshen || set.update) && (command == 'X' || command == 'E')) {
    ArchiveTime existing;
    if (GetTimesByName(s_.destName, &existing, nullptr, nullptr)) {
      if (!existing.IsBefore(head.mtime)) return false;
    } else if (set.freshen) {
      return false;
    }
  }
  return true;
}

bool ArchiveExtractor::openOutput(const FileHeaderRec& head, const Selection& sel, Output& out) {
  const char command = s_.command;
  if (isTestCommand(command)) return true;
  if (command == 'P') {
    out.handle.useStandard(StdKind::InOut);
    out.file = &out.handle;
    return true;
  }
  std::string destName = s_.destName;
  std::u16string noWide;
  bool skipped = false;
  const bool ok =
      createWithPrompt(cl_, destName, noWide, out.link ? nullptr : &out.handle, cl_.settings.overwriteMode, &skipped);
  s_.destName = destName;
  if (ok && out.link) {
    (void)CreatePath(s_.destName, false);
    if (head.FullUnpSize > kMaxLinkTarget) {
      logError(s_.archiveName, "\nERROR: Cannot unpack %s: the link target is too long", sel.shown.c_str());
      setErrorCode(ExitCode::CreateError);
      return false;
    }
    out.memory = &out.linkTarget;
    return true;
  }
  if (ok) {
    out.created = true;
  } else if (!skipped) {
    reportCreateError(s_.destName);
    setErrorCode(ExitCode::CreateError);
    const std::string valid = MakeValidName(s_.destName, true);
    if (valid != s_.destName) {
      logError(s_.archiveName, "%s", messageText(msg::CorrectingFileName));
      s_.destName = valid;
      (void)CreatePath(valid, false);
      if (out.handle.create(valid))
        out.created = true;
      else
        reportCreateError(valid);
    }
  }
  if (!out.created) return false;
  out.file = &out.handle;
  // Long runs of zeros become holes: a sparse file comes back sparse.
  out.handle.sparseWrites = true;
  if (out.handle.isDevice()) {
    logError(s_.archiveName, messageText(msg::InvalidFileName), s_.destName.c_str());
    reportWriteError(s_.destName, 0);
  }
  return true;
}

bool ArchiveExtractor::reportResult(const FileHeaderRec& head, const Selection& sel, const EntryResult& result) {
  switch (result.status) {
    case DecodeStatus::Ok:
      if (s_.command != 'P' && s_.command != 'I')
        printMessage("%s%s ", noPercentage_ ? " " : "\b\b\b\b\b ", messageText(msg::Ok));
      return true;
    case DecodeStatus::CrcFailed:
    case DecodeStatus::Damaged:
      // Damaged data (or data decrypted with a wrong password) shows as a CRC failure.
      if (head.Flags & FF_ENCRYPTED)
        logError(s_.archiveName, messageText(msg::EncryptedCrcFailed), sel.shown.c_str());
      else
        logError(s_.archiveName, messageText(msg::CrcFailed), sel.shown.c_str());
      bell();
      setErrorCode(ExitCode::CrcError);
      return false;
    case DecodeStatus::Unsupported:
      logError(s_.archiveName, "\nERROR: Cannot unpack %s: %s", sel.shown.c_str(), decode_error_text(result.error));
      setErrorCode(ExitCode::Warning);
      return false;
    case DecodeStatus::CipherUnsupported:
    case DecodeStatus::NoPassword:
      logError(s_.archiveName, "\nERROR: Cannot unpack %s: %s", sel.shown.c_str(),
               "the encryption method is not supported");
      setErrorCode(ExitCode::Warning);
      return false;
    case DecodeStatus::SeekError:
      logError(s_.archiveName, "\nERROR: Cannot unpack %s: %s", sel.shown.c_str(), "seek error");
      setErrorCode(ExitCode::FatalError);
      return false;
  }
  return false;
}

void ArchiveExtractor::finishOutput(const FileHeaderRec& head, Output& out, bool broken) {
  if (out.link) {
    if (out.linkTarget.empty() || broken) return;
    const std::string target(out.linkTarget.begin(), out.linkTarget.end());
    if (target.find('\0') != std::string::npos || symlink(target.c_str(), s_.destName.c_str()) != 0) {
      reportCreateError(s_.destName);
      setErrorCode(ExitCode::CreateError);
    } else {
      setTimes(head, nullptr, s_.destName);
      s_.prevExtracted = true;
    }
    return;
  }
  if (!out.created) return;
  if (broken && !cl_.settings.keepBroken) {
    (void)out.handle.removeIfCreated();
    return;
  }
  if (broken) (void)out.handle.truncateHere();
  // The size of a file that ends in a hole is set before its times.
  (void)out.handle.finishSparse();
  setTimes(head, &out.handle, s_.destName);
  // The mode is set on the open descriptor: a read-only mode does not stop that, and the name
  // need not be looked up again.
  (void)RestoreFileAttributes(out.handle.fd(), head.HostOS, head.FileAttr);
  (void)out.handle.close();
  s_.prevExtracted = true;
}

ArchiveExtractor::Outcome ArchiveExtractor::processFile() {
  const FileHeaderRec& head = reader_.fileHead();
  const char command = s_.command;
  const bool test = isTestCommand(command);

  if (cl_.settings.recurse == 0 && s_.matchedArgs >= cl_.fileArgs.count() && s_.allMatchesExact)
    return Outcome::StopArchive;
  if (head.HostOS <= HOST_WIN32 && (head.FileAttr & FILE_ATTR_VOLUME)) {
    reader_.seekToNext();
    return Outcome::Next;
  }

  Selection sel = selectEntry(head);
  // A file split over volumes matches once, at its first part.
  const bool countsMatch = sel.match != 0 && !(head.Flags & FF_SPLIT_BEFORE);
  const bool encrypted = head.Flags & FF_ENCRYPTED;
  if (encrypted && (sel.extract || reader_.solid) && !askFilePassword(head, sel.shown)) return Outcome::StopArchive;
  bool extract = chooseDestination(head, sel);

  const bool versionOk = EntryDecoder::decodable(head.UnpVer);
  if (!versionOk) {
    if (extract) {
      logError(s_.archiveName, messageText(msg::UnknownMethod), sel.shown.c_str());
      logError(s_.archiveName, messageText(msg::NeedVersion), head.UnpVer / 10, head.UnpVer % 10);
      setErrorCode(ExitCode::Warning);
    }
    extract = false;
  }

  if (head.isDirectory()) {
    if (extract || reader_.solid) handleDirectory(head, sel.shown, !extract, test);
    if (countsMatch) ++s_.matchedArgs;
    reader_.seekToNext();
    return Outcome::Next;
  }

  Output out;
  out.link = IsUnixLink(head.HostOS, head.FileAttr);
  if (extract) extract = openOutput(head, sel, out);

  const bool skipSolid =
      !extract && reader_.solid && versionOk && !decoderBroken_ && !(head.Flags & FF_SPLIT_BEFORE);
  if (!extract && !skipSolid) {
    if (countsMatch) ++s_.matchedArgs;
    reader_.seekToNext();
    // A solid stream that could not decode an entry can no longer be followed.
    return reader_.solid ? Outcome::StopArchive : Outcome::Next;
  }

  if (!skipSolid) ++s_.matchedFiles;
  ++s_.processedFiles;
  if (s_.search != nullptr) {
    // Find: no line per entry; the search starts again for each file it is given.
    if (!skipSolid) s_.search->beginFile(s_.archiveName, sel.shown);
  } else if (skipSolid)
    printMessage(messageText(msg::SkippingFile), sel.shown.c_str());
  else if (test)
    printMessage(messageText(msg::TestingFile), sel.shown.c_str());
  else if (command == 'P')
    printMessage(messageText(msg::PrintingFile), sel.shown.c_str());
  else
    printMessage(messageText(msg::ExtractingFile), escapedForTerminal(s_.destName).c_str());
  if (!noPercentage_) printMessage("     ");

  const EntryResult result = decode(head, out, skipSolid);
  if (result.status == DecodeStatus::Damaged || result.status == DecodeStatus::Unsupported)
    decoderBroken_ = reader_.solid;
  bool broken = false;
  if (skipSolid) {
    if (!noPercentage_) printMessage("\b\b\b\b\b     ");
  } else {
    broken = !reportResult(head, sel, result);
    finishOutput(head, out, broken);
  }

  if (countsMatch) ++s_.matchedArgs;
  if (result.volumeSwitchFailed) {
    setErrorCode(ExitCode::Warning);
    return Outcome::StopArchive;
  }
  reader_.seekToNext();
  return reader_.solid && decoderBroken_ ? Outcome::StopArchive : Outcome::Next;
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
  std::unique_ptr<TextSearch> search;
  if (state.command == 'I') {
    search = std::make_unique<TextSearch>(cl.command);
    state.search = search.get();
  }
  std::vector<std::pair<std::string, std::u16string>> names;
  std::string name;
  std::u16string wide;
  cl.archiveNames.rewind();
  while (cl.archiveNames.next(name, wide)) names.emplace_back(name, wide);
  for (const auto& [n, w] : names) {
    struct stat st {};
    if (stat(systemName(n, w).c_str(), &st) == 0) state.totalArcSize += static_cast<uint64_t>(st.st_size);
  }
  for (const auto& [n, w] : names) {
    std::string current = n;
    std::u16string currentWide = w;
    state.restarted = false;
    while (extractArchive(cl, state, current, currentWide) != 0) {
      current = state.restartName;
      currentWide.clear();
    }
    struct stat st {};
    if (stat(systemName(n, w).c_str(), &st) == 0) state.doneArcSize += static_cast<uint64_t>(st.st_size);
  }
  // The password typed at a question does not outlive the run.
  std::fill(state.password.begin(), state.password.end(), '\0');
  state.password.clear();
  if (state.command == 'I') {
    printMessage("%s", messageText(msg::Done));
  } else if (state.matchedFiles == 0) {
    printMessage("%s", messageText(msg::NoFilesToExtract));
    setErrorCode(ExitCode::Warning);
  } else if (errorCount() != 0) {
    printMessage(messageText(msg::TotalErrors), static_cast<long>(errorCount()));
  } else {
    printMessage("%s", messageText(msg::AllOk));
  }
}

}  // namespace zup
