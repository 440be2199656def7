// The reader's side of a volume set: following an entry or the archive into the next volume,
// and finding the set's first volume.

#include <sys/stat.h>

#include <dirent.h>

#include "zup/archive/archive_reader.h"
#include "zup/archive/volume_names.h"
#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/messages.h"
#include "zup/fs/path_util.h"

namespace zup {
namespace {

// One handler serves the whole process, whichever reader needs it. It is empty until set, which
// openNextVolume takes as no rebuilding.
std::function<bool(const std::string&, const std::string&)>& missingVolumeHandler() {
  static std::function<bool(const std::string&, const std::string&)> handler;
  return handler;
}

bool fileExists(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void ArchiveReader::setMissingVolumeHandler(std::function<bool(const std::string&, const std::string&)> handler) {
  missingVolumeHandler() = std::move(handler);
}

// Looks for the next volume, replaces the open file with it and, when `io` is given, points `io`
// at the entry's continuation there. False means that reading cannot go on; once close() has run,
// the previous volume is no longer open.
bool ArchiveReader::openNextVolume(PackedDataIO* io, uint32_t partCrc, bool showName, char command,
                                   bool noPercentage) {
  const uint8_t continuedType = curHeaderType_ == SubHead ? SubHead : FileHead;
  const FileHeaderRec& part = continuedType == SubHead ? subHead_ : fileHead_;
  const std::string current = file_.name();
  // A mismatch in the finished part is only logged, and the switch goes on. A stored CRC of
  // 0xFFFFFFFF or a version below 20 skips the comparison.
  if (io != nullptr && (part.Flags & FF_SPLIT_AFTER) && part.UnpVer >= 20 && part.FileCRC != 0xFFFFFFFF &&
      part.FileCRC != partCrc)
    logError(current, messageText(msg::PackedCrcFailedInVolume), shownName(part).c_str(), current.c_str());

  const bool partNumbers = (mainHead_.Flags & ARCF_NEWNAMES) && !oldFormat;
  std::string next = current;
  nextVolumeName(next, !partNumbers);
  // nextVolumeName leaves a name without a part number unchanged, so the current name must be
  // refused or the same volume would be read again.
  const auto usable = [&](const std::string& name) { return name != current && fileExists(name); };
  bool otherTried = false, rebuildTried = false;
  // Each round checks `next` again after one more remedy: the other naming scheme, then the
  // handler, then the user. The two flags limit the first two to one try each, so only the user's
  // answers can keep the loop going.
  while (!usable(next)) {
    if (!otherTried) {
      // The set may have been renamed to the other scheme.
      otherTried = true;
      std::string other = current;
      nextVolumeName(other, partNumbers);
      if (usable(other)) {
        next = other;
        break;
      }
      continue;
    }
    if (!rebuildTried && missingVolumeHandler()) {
      rebuildTried = true;
      // True from the handler is not taken as proof: the file must still pass the check, else the
      // loop falls through to the prompt or the error.
      if (missingVolumeHandler()(current, next)) continue;
    }
    const bool pause = cl_ != nullptr && cl_->settings.pauseVolumes;
    if (pause) {
      printMessage(messageText(msg::InsertDiskWith), next.c_str());
      // With assumeYes nobody is asked and the call fails, since repeating without an answer could
      // loop forever.
      if (!cl_->settings.assumeYes && askMenu(msg::MenuContinueQuit) == 1) continue;
      return false;
    }
    logError(current, messageText(msg::CannotFindVolume), next.c_str());
    return false;
  }

  close();
  // The file's own error reports are turned off because a failed open is reported just below.
  file_.reportErrors = false;
  if (!file_.open(next)) {
    reportOpenError(next);
    setErrorCode(ExitCode::OpenError);
    return false;
  }
  if (!isArchive(true)) {
    // The set cannot go on; what was read so far is still reported as the run ends.
    printError(messageText(msg::BadArchive), next.c_str());
    setErrorCode(ExitCode::FatalError);
    close();
    return false;
  }
  if (command == 'T')
    printMessage(messageText(msg::TestingArchiveVol), next.c_str());
  else if (command == 'X' || command == 'E')
    printMessage(messageText(msg::ExtractingFromVol), next.c_str());
  // Without `io` there is no entry to continue, so the caller gets the volume right after its
  // archive check.
  if (io == nullptr) return true;

  // The continuation must have the same header type as the part just finished, which is why that
  // type was saved before the switch.
  if (searchBlock(continuedType) == 0) return false;
  const FileHeaderRec& head = continuedType == SubHead ? subHead_ : fileHead_;
  (void)file_.seek(static_cast<int64_t>(dataPos_));
  if (showName) {
    printMessage(messageText(msg::ContinuedFile), std::string(NamePart(shownName(head))).c_str());
    if (!noPercentage) printMessage("     ");
  }
  // Both values come from this volume's header: the flag tells whether yet another volume follows,
  // and the size covers only the part stored here.
  io->continues_in_next_volume = (head.Flags & FF_SPLIT_AFTER) != 0;
  io->set_packed_left(head.FullPackSize);
  return true;
}

// Returns the derived name if that file exists, else the first match in its directory, or an empty
// string if there is none.
std::string ArchiveReader::firstVolumeOfSet() const {
  const std::string current = file_.name();
  const bool partNumbers = (mainHead_.Flags & ARCF_NEWNAMES) && !oldFormat;
  const std::string first = firstVolumeName(current, partNumbers);
  if (fileExists(first)) return first;
  // A first volume that is a self-extracting file keeps the name with another extension.
  const std::string dir = std::string(PathPart(first));
  const std::string stem = std::string(NamePart(SetExtension(first, "")));
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return {};
  std::string found;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // The stem must be followed by a dot and at least one more character: for "set.part1",
    // "set.part1.exe" passes and "set.part10.exe" does not.
    if (name.size() <= stem.size() + 1 || name.compare(0, stem.size() + 1, stem + ".") != 0) continue;
    const std::string path = dir + name;
    if (path == current || !fileExists(path)) continue;
    // A separate reader opens each candidate, so this reader's file and headers stay as they are.
    ArchiveReader probe;
    if (probe.open(path) && probe.isArchive(true) && !probe.notFirstVolume) {
      found = path;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace zup
