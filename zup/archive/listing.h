#pragma once
// The listing commands l, lt, lb, v, vt and vb: one line (or two) per matching entry, a total
// per archive and a grand total when several archives were listed.

#include <cstdint>
#include <string>
#include <vector>

namespace zup {

struct CommandLine;
struct FileHeaderRec;

// Lists every archive of cl.archiveNames; the verdict is left in the error state.
void listArchives(CommandLine& cl);

// packed * 100 / unpacked; 0 for nothing unpacked, 100 when packing made it larger.
[[nodiscard]] int listRatio(uint64_t packed, uint64_t unpacked);
// Comment text as the terminal shows it: UTF-16 comments converted, 8-bit ones from the
// OEM code page.
[[nodiscard]] std::string commentText(const std::vector<uint8_t>& data, bool utf16);
// The attribute column of an entry ("  .D.H.A  ", "drwxr-xr-x", "  I....B  " or nothing).
[[nodiscard]] std::string attributeText(const FileHeaderRec& head);
// Shows an archive comment before a listing or an extraction: a newline, then the text up to
// its first 0x1A byte.
void showArchiveComment(const std::string& comment);

}  // namespace zup
