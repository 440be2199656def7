#include "zup/update/run_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "zup/archive/create_with_prompt.h"
#include "zup/driver/cmd_mail.h"
#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/messages.h"
#include "zup/driver/platform.h"
#include "zup/integrity/crypt_context.h"
#include "zup/integrity/recovery/recovery_volumes.h"
#include "zup/update/archive_copy.h"
#include "zup/update/archive_writer.h"
#include "zup/update/comment_text.h"
#include "zup/update/interim_archive.h"
#include "zup/update/packing_threads.h"
#include "zup/update/solid_repack.h"
#include "zup/update/update_finish.h"
#include "zup/update/update_list.h"

namespace zup {

namespace {

// Clears bits 0x20, 0x40 and 0x80 of the old archive's main flags and keeps the others: 0x00E9
// becomes 0x0009.
constexpr uint16_t kKeptMainFlags = 0xFF1F;

// Halves the configured dictionary while it is above the floor and more than twice the scanned
// total. With 4194304 and a total of 300000 the limit is 600000: 2097152, 1048576, then 524288,
// which stays. With solid flags set, the floor stops the same run at 1048576.
uint32_t halvedDictionary(const Settings& s, const UpdatePlan& plan) {
  uint64_t dictionary = s.dictionarySize;
  // Updating an old solid archive uses the configured size unchanged; keep() writes the code of
  // that same size into headers it copies.
  if (plan.old && plan.solid) return s.dictionarySize;
  const uint64_t floor = s.solidFlags != 0 ? 1048576 : 131072;
  while (dictionary > floor && dictionary > 2 * plan.scanTotal) dictionary /= 2;
  return static_cast<uint32_t>(dictionary);
}

WriterSettings writerSettings(const CommandLine& cl, const UpdatePlan& plan, uint32_t dictionary) {
  WriterSettings ws = writerSettingsFrom(cl.settings);
  ws.solid = plan.solid;
  ws.encryptHeaders = (cl.settings.encryptHeaders && !cl.settings.password.empty()) || plan.oldEncryptedHeaders;
  ws.dictionary = dictionary;
  const Settings& s = cl.settings;
  // The packing percentage runs over the bytes of the files to pack and, when the solid stream
  // is packed again, over those of the kept entries.
  if (!s.noPercentage) {
    ws.plannedBytes = plan.byteTotal;
    if (plan.old && plan.solid && plan.repack)
      for (const UpdateItem& item : plan.items)
        if (item.state == ItemState::KeepArchived && item.archived >= 0)
          ws.plannedBytes += plan.archived[static_cast<size_t>(item.archived)].head.FullUnpSize;
  }
  ws.threads = s.threads != 0 ? s.threads
                              : defaultPackingThreads(PackerSettings{dictionary, s.method, ws.modules, s.maxMode},
                                                      !plan.solid && s.method != 0);
  if (s.volumeSize != 0) {
    VolumeSettings& v = ws.volumes;
    v.enabled = true;
    v.detect = s.volumeSize == kVolumeSizeDetect;
    v.size = v.detect ? 0 : static_cast<uint64_t>(s.volumeSize);
    for (const int64_t size : s.nextVolumeSizes) v.nextSizes.push_back(static_cast<uint64_t>(size));
    v.oldNames = s.oldVolumeNames;
    v.pause = s.pauseVolumes;
    v.assumeYes = s.assumeYes;
    v.noPercentage = s.noPercentage;
    for (const UpdateItem& item : plan.items)
      if (item.state == ItemState::AddNew || item.state == ItemState::Replace) v.dataTotal += item.size;
  }
  return ws;
}

// The self-extracting module in front of the new archive.
std::vector<uint8_t> leadingModule(const CommandLine& cl, UpdatePlan& plan) {
  const std::string& sfx = cl.settings.sfxModule;
  if (!sfx.empty()) {
    return readModule(sfx.find('/') == std::string::npos && access(sfx.c_str(), R_OK) != 0 ? inProgramDirectory(sfx)
                                                                                          : sfx);
  }
  std::vector<uint8_t> module;
  if (plan.old && plan.sfxSize > 0) {
    module.resize(plan.sfxSize);
    (void)plan.old->archiveFile().seek(0);
    if (plan.old->archiveFile().read(module.data(), module.size()) != static_cast<int64_t>(module.size())) module.clear();
  }
  return module;
}

// An old version kept by version control: ";N" after the name, N padded to the digits of
// the largest number of the run.
void addVersionSuffix(FileHeaderRec& head, uint32_t version, uint32_t maxVersion) {
  // With no buffer, snprintf only returns the length it would need. A largest number of 120 gives
  // 3 digits, so version 7 becomes ";007".
  const int digits = std::snprintf(nullptr, 0, "%u", maxVersion);
  // The longest suffix is a semicolon, ten digits of a 32-bit number and the terminator: 12 bytes.
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ";%0*u", digits, version);
  // An entry that is already an old version loses its former suffix first, so "a;3" becomes
  // "a;007" and not "a;3;007". The search runs from the end, which leaves earlier semicolons of
  // the name alone.
  if (head.Flags & FF_OLDVERSION) {
    const size_t cut = head.FileName.rfind(';');
    if (cut != std::string::npos) head.FileName.resize(cut);
    const size_t cutW = head.FileNameW.rfind(u';');
    if (cutW != std::u16string::npos) head.FileNameW.resize(cutW);
  }
  head.FileName += suffix;
  if (!head.FileNameW.empty()) head.FileNameW += utf8ToUtf16(suffix);
  head.Flags |= FF_OLDVERSION;
}

// A volume label of an archive made on MS-DOS or Windows; a Unix mode has no such bit.
bool isLabel(const FileHeaderRec& head) {
  return head.HostOS <= HOST_WIN32 && (head.FileAttr & 0x08) != 0;
}

class UpdateRun {
 public:
  explicit UpdateRun(CommandLine& cl) : cl_(cl), s_(cl.settings) {}

  void run();

 private:
  void keep(UpdateItem& item);
  void copyBlock(const UpdateItem& item);
  void pack(UpdateItem& item);
  void continueOldStream();
  void finish();

  CommandLine& cl_;
  Settings& s_;
  UpdatePlan plan_;
  InterimArchive interim_;
  std::unique_ptr<ArchiveWriter> writer_;
  std::unique_ptr<SolidStreamReader> stream_;
  bool encryptHeaders_ = false;
  bool repackAll_ = false;
  bool selfExtracting_ = false;  // a module leads the archive: it gets the execute bits
  bool repackShown_ = false;
  bool appendSolid_ = false;  // the old stream is continued, once, before the first new file
  // Deletions, a comment given with -z and packed items count; kept and copied entries do not. At
  // zero finish() discards the output.
  uint32_t changes_ = 0;
  uint32_t openErrors_ = 0;
  // Latest modification time among the non-directory entries kept or packed, used for archive time
  // mode 2.
  ArchiveTime newest_;
};

void UpdateRun::run() {
  planUpdate(cl_, plan_);
  const uint32_t dictionary = halvedDictionary(s_, plan_);
  WriterSettings ws = writerSettings(cl_, plan_, dictionary);
  encryptHeaders_ = ws.encryptHeaders;
  if (ws.volumes.enabled) {
    ws.recovery = volumeRecoveryHooks(s_.recoveryRecord, ws.encryptHeaders);
    ws.volumes.mayCreate = [this](std::string& name) {
      std::u16string noWide;
      bool skipped = false;
      return createWithPrompt(cl_, name, noWide, nullptr, s_.overwriteMode, &skipped);
    };
    ws.volumes.commitFirst = [this](const std::string& name) {
      interim_.retarget(name);
      return interim_.commit(ArchiveTime{}) == InterimArchive::Outcome::Done;
    };
  }

  // A new archive too is written under an interim name, so that a killed run never leaves a
  // partial archive under the archive's name.
  interim_.createOrExit(cl_.archiveName, s_.workDir);
  writer_ = std::make_unique<ArchiveWriter>(interim_.file(), cl_.archiveName, ws);
  if (!writer_->init()) reportMemoryError();

  uint16_t flags = plan_.old ? static_cast<uint16_t>(plan_.oldMainFlags & kKeptMainFlags) : 0;
  flags &= static_cast<uint16_t>(~(ARCF_SOLID | ARCF_LOCK));
  if (s_.lockArchive) flags |= ARCF_LOCK;
  if (plan_.solid) flags |= ARCF_SOLID;
  if (ws.encryptHeaders) flags |= ARCF_ENCHEADERS;
  if (!s_.commentFile.empty()) flags &= static_cast<uint16_t>(~ARCF_COMMENT);
  const std::vector<uint8_t> module = leadingModule(cl_, plan_);
  selfExtracting_ = !module.empty();
  writer_->writeStart(module, flags, s_.commentFile.empty() ? plan_.oldEmbeddedComment : std::vector<uint8_t>{});
  if (!s_.commentFile.empty()) {
    const std::string comment = readComment(s_.commentFile);
    if (comment.empty()) {
      printMessage("\nDeleting comment from %s", cl_.archiveName.c_str());
    } else {
      printMessage("\nAdding comment to %s", cl_.archiveName.c_str());
      writer_->writeComment(comment);
    }
    ++changes_;
  }

  bool anythingToPack = false;
  for (const UpdateItem& item : plan_.items)
    anythingToPack |= item.state == ItemState::AddNew || item.state == ItemState::Replace;
  // A solid archive that only gets new files keeps its entries as they are and continues its
  // stream from the decoder's state; one with an entry replaced or deleted (or a password, or
  // an old decoder version) has every kept entry decoded and packed again into a new stream.
  repackAll_ = plan_.old && plan_.solid && plan_.repack;
  appendSolid_ = plan_.old && plan_.solid && !plan_.repack && anythingToPack;
  if (repackAll_ || appendSolid_)
    stream_ = std::make_unique<SolidStreamReader>(*plan_.old, plan_.archived, s_.password);

  // Disk files (not standard input, not stored by -ms) may be packed ahead on other threads.
  std::vector<const UpdateItem*> ahead;
  for (const UpdateItem& item : plan_.items)
    if ((item.state == ItemState::AddNew || item.state == ItemState::Replace) && !item.fromStdin && !item.storeOnly)
      ahead.push_back(&item);
  writer_->packAhead(ahead);

  for (UpdateItem& item : plan_.items) {
    switch (item.state) {
      case ItemState::CopyBlock:
        copyBlock(item);
        break;
      case ItemState::DeleteArchived:
        printMessage("\nDeleting %s",
                     ArchiveReader::shownName(plan_.archived[static_cast<size_t>(item.archived)].head).c_str());
        ++changes_;
        break;
      case ItemState::KeepArchived:
        keep(item);
        break;
      case ItemState::AddNew:
      case ItemState::Replace:
        pack(item);
        break;
      default:
        break;
    }
  }
  finish();
}

void UpdateRun::keep(UpdateItem& item) {
  const ArchivedBlock& block = plan_.archived[static_cast<size_t>(item.archived)];
  FileHeaderRec head = block.head;
  head.Flags &= static_cast<uint16_t>(~FF_COMMENT);
  if (item.versionNumber != 0) addVersionSuffix(head, item.versionNumber, plan_.maxVersion);
  if (!head.isDirectory() && head.mtime.IsAfter(newest_)) newest_ = head.mtime;
  if (repackAll_ && !head.isDirectory()) {
    if (!repackShown_) printMessage("\nRepacking archived files: ");
    repackShown_ = true;
    stream_->repackInto(static_cast<size_t>(item.archived), *writer_, head);
    if (!s_.noPercentage) printMessage("%5d\b\b\b\b\b", stream_->decodedCount());
    return;
  }
  if (plan_.solid && !head.isDirectory() && !isLabel(head)) {
    const uint16_t code = dictionaryCode(s_.dictionarySize);
    if (head.dictionaryBits() < code)
      head.Flags = static_cast<uint16_t>((head.Flags & ~FF_DICT_MASK) | (code << 5));
  }
  writer_->copyEntry(plan_.old->archiveFile(), block, head);
}

void UpdateRun::copyBlock(const UpdateItem& item) {
  const ArchivedBlock& block = plan_.archived[static_cast<size_t>(item.archived)];
  if (plan_.oldEncryptedHeaders == encryptHeaders_) {
    writer_->copyRawBlock(plan_.old->archiveFile(), block);
  } else if (block.type == FileHead || block.type == SubHead) {
    writer_->copyEntry(plan_.old->archiveFile(), block, block.head);
  }
}

// Decodes the old solid stream to its end without output and hands the decoder's state to the
// encoder, so that the new files continue the stream.
void UpdateRun::continueOldStream() {
  appendSolid_ = false;
  printMessage("\nAnalyzing archived files: ");
  stream_->decodeRest(s_.noPercentage);
  if (LzDecoder* decoder = stream_->streamDecoder()) writer_->continueStream(*decoder);
}

void UpdateRun::pack(UpdateItem& item) {
  if (appendSolid_) continueOldStream();
  FileHeaderRec head;
  archiveNameOf(cl_, item, head.FileName, head.FileNameW);
  const std::string shown = escapedForTerminal(item.name);
  if (item.name.find('\\') != std::string::npos) {
    logError(cl_.archiveName,
             "\nWARNING: %s: a backslash separates directories in archives, so each one in this name is "
             "stored as U+DC5C (as '_' in the 8-bit name) and extracted on Linux as a backslash again",
             shown.c_str());
    setErrorCode(ExitCode::Warning);
  }
  printMessage(item.state == ItemState::AddNew ? "\nAdding    %-58s     " : "\nUpdating  %-58s     ",
               shown.c_str());
  const PackOutcome outcome = writer_->packItem(item, head);
  if (!outcome.opened) {
    ++openErrors_;
    if (item.state == ItemState::Replace && item.versionNumber == 0 && item.archived >= 0) {
      // The old copy survives.
      item.state = ItemState::KeepArchived;
      keep(item);
    } else {
      item.state = ItemState::Skip;
    }
    return;
  }
  if (outcome.readError) {
    logError(cl_.archiveName, messageText(msg::ReadErrorIn), shown.c_str());
    printError("\nWARNING: %s was stored with the data read before the error", shown.c_str());
    setErrorCode(ExitCode::Warning);
  } else if (outcome.changed) {
    printError("\nWARNING: %s changed while it was being packed", shown.c_str());
    setErrorCode(ExitCode::Warning);
  }
  if (!s_.noPercentage) printMessage("\b\b\b\b\b ");
  printMessage("%s", messageText(msg::Ok));
  ArchiveTime t;
  t.FromTimespec(item.mtime);
  if (!item.isDir && t.IsAfter(newest_)) newest_ = t;
  ++changes_;
}

void UpdateRun::finish() {
  writer_->finishEncoder();
  if (openErrors_ > 0) {
    printError("\nWARNING: Cannot open %d %s", static_cast<int>(openErrors_), openErrors_ == 1 ? "file" : "files");
    setErrorCode(ExitCode::Warning);
  }
  if (changes_ == 0) {
    printError("\nWARNING: No files");
    setErrorCode(ExitCode::Warning);
    interim_.discard();
    return;
  }
  writer_->addRecoveryRecord(s_.recoveryRecord);
  // A volume that another follows always ends with its end block (written when it filled).
  if (!s_.noEndBlock) writer_->writeEnd();
  ArchiveTime archiveTime;
  if (s_.archiveTimeMode == 1 && plan_.old)
    (void)GetTimesByName(cl_.archiveName, &archiveTime, nullptr, nullptr);
  else if (s_.archiveTimeMode == 2)
    archiveTime = newest_;
  if (plan_.old) plan_.old->close();
  if (writer_->volumeCount() > 1) {
    // The first volume took its name when it filled; the last one is written in place.
    if (!writer_->closeLastVolume()) {
      (void)unlink(writer_->volumeName().c_str());
      exitProcess(ExitCode::WriteError);
    }
    if (archiveTime.IsSet()) (void)SetTimesByName(writer_->volumeName(), &archiveTime, nullptr, nullptr);
  } else {
    interim_.commitOrExit(archiveTime, plan_.old != nullptr);
  }
  // The first volume (or the archive) starts with the module.
  if (selfExtracting_) makeExecutable(interim_.target());
  if (s_.lockArchive) printMessage("\nLocking archive");
  if (!s_.emailAddress.empty() && !sendByMail(cl_.archiveName, s_.emailAddress)) exitProcess(ExitCode::FatalError);
  // Linux keeps no archive attribute: nothing to clear.
  if (s_.resetArchiveBit) printMessage("\n\nClearing attributes...");
  if (s_.testAfter) {
    const uint32_t before = errorCount();
    testNewArchive(cl_, writer_->firstVolumeName());
    if (errorCount() > before) return;
  }
  const bool move = !cl_.command.empty() && cl_.command[0] == 'M';
  if (move || s_.deleteAfter) deleteSources(plan_.items, cl_.command != "MF");
  if (writer_->volumeCount() > 1 && s_.recoveryVolumes != 0) {
    CreateRecoveryVolumes(cl_, writer_->firstVolumeName(), s_.recoveryVolumes);  // ends with "Done"
    return;
  }
  printMessage("%s", messageText(msg::Done));
}

}  // namespace

void runUpdate(CommandLine& cl) {
  Settings& s = cl.settings;
  if (equalNoCase(s.sfxModule, "dos.sfx")) s.oldVolumeNames = true;
  UpdateRun run(cl);
  run.run();
}

}  // namespace zup
