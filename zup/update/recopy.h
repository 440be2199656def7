#pragma once
// Re-copy: an existing archive is copied block by block into an interim archive that then
// replaces it through the finishing step (recovery record, end block, replacement). Blocks
// that readers may skip (the old recovery record, the end block) are left out, so the new
// archive carries a recovery record only when the command line asks for one.

namespace zup {

struct CommandLine;

// The commands c, k and rr[N]: every archive named gets the comment of `commentFile` (which
// replaces the old one; an empty text removes it), the lock flag with `lockArchive`, and a
// new recovery record of `recoveryRecord`.
void runRecopy(CommandLine& cl);

}  // namespace zup
