/*
 * Runs the commands that edit an archive as a copy of its block list. The editing commands share
 * one sequence: open an ArchiveCopy, read all blocks, decide, start the new archive, walk the
 * blocks in their old order, then finish. Refusals come before start, so a skipped archive has no
 * output begun. File entries go through copyFile or, in a solid delete, through the repacking
 * stream; other blocks go to copyOther, which uses lastLeftOut to learn whether their owner was
 * dropped. writeComment stands apart: it only reads an archive and writes its comment to a
 * separate file.
 */
#include "zup/update/archive_edit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/messages.h"
#include "zup/driver/platform.h"
#include "zup/fs/mask_match.h"
#include "zup/fs/path_util.h"
#include "zup/update/archive_copy.h"
#include "zup/update/comment_text.h"
#include "zup/update/name_mask.h"
#include "zup/update/solid_repack.h"

namespace zup {

namespace {

// The name of an entry as the commands match and show it: UTF-8 with '/' separators.
std::string entryName(const FileHeaderRec& head) { return ArchiveReader::displayName(head); }

// Hands over both name forms and the modification time, so arguments can match on any of them; a
// nonzero result is a match. Delete and file comments both select through here and so pick the
// same entries.
bool matchesArguments(const CommandLine& cl, const FileHeaderRec& head) {
  return MatchArguments(cl, oemToUtf8(head.FileName), head.FileNameW, &head.mtime, kMatchSubPath) != 0;
}

// Kept entries of a solid stream are decoded again: encrypted ones need the password, asked for
// once when none was given (it also encrypts them again). Declining ends the run (exit 255).
void askRepackPassword(CommandLine& cl, const std::vector<ArchivedBlock>& blocks) {
  if (!cl.settings.password.empty()) return;
  for (const ArchivedBlock& block : blocks) {
    // The first encrypted file entry triggers the question, and its answer serves the whole
    // archive. The list of entries to delete is not consulted, so an encrypted entry about to be
    // removed also triggers it.
    if (block.type != FileHead || !(block.head.Flags & FF_ENCRYPTED)) continue;
    char answer[128] = {};
    const bool given = askPassword(true, answer, ArchiveReader::shownName(block.head), sizeof answer);
    cl.settings.password = answer;
    std::fill(std::begin(answer), std::end(answer), '\0');
    // An empty answer counts as declining, even when the prompt itself reported success.
    if (!given || cl.settings.password.empty()) exitProcess(ExitCode::UserBreak);
    return;
  }
}

}  // namespace

// Works in two passes: the first marks and counts the matches, the second copies. The counts must
// be known before start, because zero deleted or zero kept entries end without any copy. With five
// entries and two matches, deleted is 2 and kept is 3, and the copy goes ahead.
void deleteFiles(CommandLine& cl) {
  const Settings& s = cl.settings;
  for (const auto& [name, wide] : archivesOf(cl)) {
    ArchiveCopy copy(cl, name, wide);
    if (!copy.openForChange(VolumePolicy::Refused, ReadOnlyPolicy::Fatal, false)) continue;
    copy.readBlocks();
    // Indexed by block, not by file, so the second pass can use the same i. Blocks that are not
    // file headers stay false here; copyOther decides about them.
    std::vector<bool> leaveOut(copy.blocks.size(), false);
    uint32_t deleted = 0, kept = 0;
    for (size_t i = 0; i < copy.blocks.size(); ++i) {
      if (copy.blocks[i].type != FileHead) continue;
      leaveOut[i] = matchesArguments(cl, copy.blocks[i].head);
      ++(leaveOut[i] ? deleted : kept);
    }
    printMessage("\nDeleting from %s", name.c_str());
    if (deleted == 0) {
      printMessage("\nNo files to delete");
      setErrorCode(ExitCode::Warning);
      continue;
    }
    ArchiveReader& old = copy.reader();
    if (kept == 0) {
      // Nothing is left to copy: the archive itself goes.
      for (const ArchivedBlock& block : copy.blocks)
        if (block.type == FileHead) printMessage("\nDeleting %s", ArchiveReader::shownName(block.head).c_str());
      // The reader lets go of the archive before its name is removed.
      old.close();
      if (unlink(systemName(name, wide).c_str()) != 0) {
        reportOpenError(name);
        exitProcess(ExitCode::OpenError);
      }
      printMessage("\nErasing empty archive %s", name.c_str());
      printDone();
      continue;
    }
    // Must come before start and before the stream is built: both take the password from the
    // settings, and s refers to those same settings, so it sees the answer just given.
    if (old.solid) askRepackPassword(cl, copy.blocks);
    copy.repacks = old.solid;
    copy.start(copy.oldModule(), copy.keptMainFlags(), true);
    // Removing an entry breaks a solid stream: every kept entry is decoded and packed again.
    std::unique_ptr<SolidStreamReader> stream;
    if (old.solid) stream = std::make_unique<SolidStreamReader>(old, copy.blocks, s.password);
    // Starts as false so that blocks ahead of the first file entry are not taken for dependents of
    // a deleted one.
    bool lastLeftOut = false;
    bool repackShown = false;
    for (size_t i = 0; i < copy.blocks.size(); ++i) {
      const ArchivedBlock& block = copy.blocks[i];
      if (block.type != FileHead) {
        copy.copyOther(block, lastLeftOut);
        continue;
      }
      if (leaveOut[i]) {
        printMessage("\nDeleting %s", ArchiveReader::shownName(block.head).c_str());
        lastLeftOut = true;
        continue;
      }
      lastLeftOut = false;
      // Without a solid stream the packed data can be copied unchanged. Directories take this path
      // in a solid archive too, as they have no data to decode.
      if (!stream || block.head.isDirectory()) {
        copy.copyFile(block, block.head);
        continue;
      }
      if (!repackShown) printMessage("\nRepacking archived files: ");
      repackShown = true;
      // Edits a copy, because the stream works from the block list and its headers must stay as
      // read. The flag is cleared since the old-style comment is not carried over.
      FileHeaderRec head = block.head;
      head.Flags &= static_cast<uint16_t>(~FF_COMMENT);
      stream->repackInto(i, copy.writer(), head);
      // The count is padded to five columns and followed by five backspaces, so the next one
      // overwrites it: 42 prints as three spaces and 42.
      if (!s.noPercentage) printMessage("%5d\b\b\b\b\b", stream->decodedCount());
      // This entry did not pass through copyFile, so its time is noted here for -tl.
      copy.noteKept(head);
    }
    copy.finish();
    printDone();
  }
}

// Arguments are taken two at a time as old and new name. With five arguments, the pairs are 0-1
// and 2-3, and the last one is ignored. An archive is copied even if none of its names match.
void renameFiles(CommandLine& cl) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = 0; i + 1 < cl.fileArgs.count(); i += 2) {
    std::string from, to;
    if (!cl.fileArgs.get(i, from) || !cl.fileArgs.get(i + 1, to)) break;
    pairs.emplace_back(from, to);
  }
  if (pairs.empty()) return;
  for (const auto& [name, wide] : archivesOf(cl)) {
    printMessage("\n\nProcessing archive %s", name.c_str());
    ArchiveCopy copy(cl, name, wide);
    if (!copy.openForChange(VolumePolicy::Any, ReadOnlyPolicy::Skip, true)) continue;
    copy.readBlocks();
    copy.start(copy.oldModule(), copy.keptMainFlags(), true);
    bool lastLeftOut = false;
    for (const ArchivedBlock& block : copy.blocks) {
      if (block.type != FileHead) {
        copy.copyOther(block, lastLeftOut);
        continue;
      }
      lastLeftOut = false;
      FileHeaderRec head = block.head;
      const std::string oldName = entryName(head);
      std::string newName;
      if (renamedName(pairs, oldName, newName)) {
        printMessage("\nRenaming %s to %s", oldName.c_str(), newName.c_str());
        head.FileName = utf8ToOem(newName);
        head.FileNameW = isPlainAscii(newName) ? std::u16string() : utf8ToUtf16(newName);
        // The flag must agree with the wide name being present. A new name "notes.txt" is plain
        // ASCII, so the wide form is empty and the flag is cleared; a name with an accented letter
        // fills it and sets the flag, whatever the old entry had.
        if (head.FileNameW.empty())
          head.Flags &= static_cast<uint16_t>(~FF_UNICODE);
        else
          head.Flags |= FF_UNICODE;
      }
      copy.copyFile(block, head);
    }
    copy.finish();
  }
  printDone();
}

void addFileComments(CommandLine& cl) {
  printMessage("\nAdding file comments");
  // Lives outside the archive loop because all archives read from the same standard input.
  bool inputEnded = false;
  for (const auto& [name, wide] : archivesOf(cl)) {
    ArchiveCopy copy(cl, name, wide);
    if (!copy.openForChange(VolumePolicy::FirstVolume, ReadOnlyPolicy::Skip, false)) continue;
    copy.readBlocks();
    copy.start(copy.oldModule(), copy.keptMainFlags(), true);
    bool commentReplaced = false;
    bool lastLeftOut = false;
    for (const ArchivedBlock& block : copy.blocks) {
      // Both tests are needed: a comment block that is not dependent is the archive's own, and
      // other dependent blocks, such as NTFS data, must still be copied.
      if (block.type != FileHead) {
        // A file that got a new comment loses its old one.
        if (!(commentReplaced && isCommentBlock(block) && isDependentBlock(block))) copy.copyOther(block, lastLeftOut);
        continue;
      }
      lastLeftOut = false;
      // The file goes out first, since a comment block belongs to the block before it.
      copy.copyFile(block, block.head);
      // Reset before the test below can skip the file, so a file that is not selected keeps its
      // old comment.
      commentReplaced = false;
      // Once standard input has ended, the files still to come keep their comments: reading
      // again would give nothing and delete them.
      if (inputEnded || !matchesArguments(cl, block.head)) continue;
      const std::string fileName = ArchiveReader::shownName(block.head);
      printMessage("\n\nReading comment for %s : %s from stdin\n", name.c_str(), fileName.c_str());
      // Text from the read that reaches the end of input is still applied; inputEnded is tested
      // only before the next file.
      const std::string text = readCommentFromInput(inputEnded);
      if (text.empty()) {
        printMessage("\nDeleting comment from %s", fileName.c_str());
      } else {
        printMessage("\nAdding comment to %s", fileName.c_str());
        copy.writer().writeComment(text, true);
      }
      // Set for empty text as well: the old comment is then dropped with nothing written in its
      // place.
      commentReplaced = true;
    }
    copy.finish();
  }
  printDone();
}

// Uses only the first archive. The comment is fetched before the target is looked at, so an
// archive without one creates no file.
void writeComment(CommandLine& cl) {
  const auto archives = archivesOf(cl);
  if (archives.empty()) return;
  ArchiveCopy source(cl, archives.front().first, archives.front().second);
  if (!source.openForReading()) return;
  std::string comment;
  if (!source.reader().getComment(comment)) {
    printMessage("\nComment is not present");
    return;
  }
  std::string target;
  if (!cl.fileArgs.get(0, target) || target.empty() || target[0] == '*') {
    printMessage("\nDestination file name required");
    return;
  }
  FileHandle out;
  if (!createTarget(cl, target, out)) return;
  printMessage("\nWrite comment to %s", target.c_str());
  (void)out.write(comment.data(), comment.size());
  out.removeOnAbort = false;
  (void)out.close();
}

namespace {

// The first entry the module cannot unpack, or nullptr. A module whose file name holds no "2"
// reads only the current method generation (and stored data of older ones).
const FileHeaderRec* unsupportedEntry(const std::vector<ArchivedBlock>& blocks, const std::string& module) {
  // Only the last path component is searched, so a "2" in a directory name does not count.
  const bool olderMethods = NamePart(module).find('2') != std::string_view::npos;
  for (const ArchivedBlock& block : blocks) {
    if (block.type != FileHead) continue;
    const FileHeaderRec& head = block.head;
    // Versions 16 to 29 can pass. An entry of version 20 that is not stored passes only with a "2"
    // in the module's name; a stored one passes either way.
    if (head.UnpVer >= 30 || head.UnpVer < 16 || (!olderMethods && head.UnpVer < 29 && head.Method != kMethodStored))
      return &head;
  }
  return nullptr;
}

// Compares device and inode, so different spellings and links to one file count as the same. A
// target that does not exist yet gives false.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void convertSfx(CommandLine& cl) {
  const bool removing = cl.command == "S-";
  const std::string& moduleName = cl.settings.sfxModule;
  printMessage(removing ? "\nRemoving SFX module" : "\nConvert archives to SFX");
  for (const auto& [name, wide] : archivesOf(cl)) {
    printMessage("\nConverting %s", name.c_str());
    ArchiveCopy copy(cl, name, wide);
    if (!copy.openForReading()) continue;
    ArchiveReader& reader = copy.reader();
    const bool hasModule = reader.sfxSize > 0;
    if (removing && !hasModule) {
      printMessage("\n%s is not SFX archive", name.c_str());
      continue;
    }
    if (reader.notFirstVolume) {
      printMessage("\n%s is not the first volume", name.c_str());
      continue;
    }
    if (reader.oldFormat) {
      printMessage("\n%s - cannot convert to SFX archive with old format", name.c_str());
      continue;
    }
    copy.readBlocks();
    std::vector<uint8_t> module;
    if (!removing) {
      // Checked before anything is written, so a refused archive leaves no output behind.
      if (const FileHeaderRec* head = unsupportedEntry(copy.blocks, moduleName)) {
        printError("\nERROR: default SFX module does not support ZUP %d.%d archives", head->UnpVer / 10,
                   head->UnpVer % 10);
        // The error is recorded, but the remaining archives are still converted.
        setErrorCode(ExitCode::FatalError);
        continue;
      }
      module = readModule(moduleName);
    }
    const std::string source = systemName(name, wide);
    const std::string target = SetExtension(name, removing ? "zup" : "exe");
    // An archive that already has a module gets the new one in place; so does one whose new
    // name is its own.
    if ((hasModule && !removing) || sameFile(source, target)) {
      // openForReading does not run this guard, and this branch replaces the archive itself. The
      // startNew branch writes to another name and leaves the source in place.
      modificationGuard(reader, true);
      copy.start(module, copy.keptMainFlags(), true);
    } else if (!copy.startNew(target, module, copy.keptMainFlags())) {
      continue;
    }
    bool lastLeftOut = false;
    for (const ArchivedBlock& block : copy.blocks) {
      if (block.type == FileHead) {
        lastLeftOut = false;
        copy.copyFile(block, block.head);
      } else {
        copy.copyOther(block, lastLeftOut);
      }
    }
    copy.finish();
    // Waits for finish, which puts the completed file under its final name.
    if (!removing) makeExecutable(copy.outputPath());
    printMessage("%s", messageText(msg::Ok));
  }
  printDone();
}

}  // namespace zup
