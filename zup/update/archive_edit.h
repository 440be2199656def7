#pragma once
// The commands that change an archive without adding files from disk (besides the re-copy of
// c, k and rr): delete (d), rename (rn), file comments (cf), writing the comment to a file
// (cw) and the conversion to and from a self-extracting archive (s, s<module>, s-). Each walks
// the archives of cl.archiveNames and copies each into an interim archive that replaces it.

namespace zup {

struct CommandLine;

void deleteFiles(CommandLine& cl);
void renameFiles(CommandLine& cl);
void addFileComments(CommandLine& cl);
void writeComment(CommandLine& cl);
void convertSfx(CommandLine& cl);

}  // namespace zup
