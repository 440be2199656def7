/*
 * Rewrites each named archive through an ArchiveCopy: the old blocks are listed, the new archive
 * is started with its main flags, and the blocks are then copied in their old order. A new comment
 * goes in before the first copied block. An archive that openForChange turns down is skipped and
 * the loop goes on.
 */
#include "zup/update/recopy.h"

#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/update/archive_copy.h"
#include "zup/update/comment_text.h"

namespace zup {

void runRecopy(CommandLine& cl) {
  const Settings& s = cl.settings;
  const bool newComment = !s.commentFile.empty();
  for (const auto& [name, wide] : archivesOf(cl)) {
    printMessage("\n\nProcessing archive %s", name.c_str());
    ArchiveCopy copy(cl, name, wide);
    if (!copy.openForChange(VolumePolicy::Any, ReadOnlyPolicy::Skip, true)) continue;
    copy.readBlocks();
    uint16_t flags = copy.keptMainFlags();
    if (s.lockArchive) flags |= ARCF_LOCK;
    copy.start(copy.oldModule(), flags, !newComment);
    if (newComment) {
      const std::string text = readComment(s.commentFile);
      if (text.empty()) {
        printMessage("\nDeleting comment from %s", name.c_str());
      } else {
        printMessage("\nAdding comment to %s", name.c_str());
        copy.writer().writeComment(text);
      }
    }
    bool seenFile = false;
    // Set when an old comment block is dropped and cleared at the next file header, so that
    // copyOther learns that a block ahead of it was left out. After the first file header comment
    // blocks are no longer dropped.
    bool lastLeftOut = false;
    for (const ArchivedBlock& block : copy.blocks) {
      if (block.type == FileHead) {
        seenFile = true;
        lastLeftOut = false;
        copy.copyFile(block, block.head);
        continue;
      }
      // The new comment replaces the old one in every layout.
      if (newComment && !seenFile && (block.type == CommentHead || (isCommentBlock(block) && !isDependentBlock(block)))) {
        lastLeftOut = true;
        continue;
      }
      copy.copyOther(block, lastLeftOut);
    }
    copy.finish();
    if (s.lockArchive) printMessage("\nLocking archive");
  }
  printDone();
}

}  // namespace zup
