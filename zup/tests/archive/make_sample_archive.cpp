// Writes the demo archive:            make_sample_archive <output.zup>
// or the fuzz seeds of the reader:    make_sample_archive --seeds <directory>
#include <cstdio>
#include <string>
#include <vector>

#include "zup/tests/archive/archive_builder.h"

namespace {

// The tests run left to right and stop at the first failure: open, write in full, close. The
// result of fclose counts too, because buffered bytes may reach the disk only there. An empty
// vector gives an empty file and still succeeds, since fwrite then returns 0, which equals the
// size.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
      std::fclose(out) != 0) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

bool writeSeeds(const std::string& dir) {
  using namespace zup;
  using namespace zup::testkit;
  // Once a write fails, the short circuit in the later steps skips their writes, though their
  // archives are still built in memory. The directory must already exist, as fopen does not create
  // it.
  bool ok = writeFile(dir + "/sample.zup", buildSampleArchive());

  ArchiveBuilder sfx(ARCF_SOLID, 64);
  sfx.addFile("a.txt", "abc");
  sfx.addEnd();
  ok = ok && writeFile(dir + "/sfx.zup", sfx.bytes());

  ArchiveBuilder enc;
  enc.encryptHeaders("fuzz");
  enc.addComment("c");
  enc.addFile("e.txt", "abc");
  enc.addEnd();
  ok = ok && writeFile(dir + "/encrypted-headers.zup", enc.bytes());

  ArchiveBuilder embedded(ARCF_LOCK, 0, "old style comment");
  EntryOptions unicode;
  unicode.wideName = u"\u0436\u0437.txt";
  // The 8-bit name has question marks where the wide name has two Cyrillic letters, so the full
  // name survives only in the wide form.
  embedded.addFile("??.txt", "x", unicode);
  embedded.addComment("file comment", true, true);
  OldSubHeaderRec owner;
  owner.SubType = UO_HEAD;
  owner.OwnerName = "root";
  owner.GroupName = "root";
  // One buffer serves both headers, so the first must be added before the second is encoded into
  // it.
  std::vector<uint8_t> header;
  (void)encodeOldSubHeader(owner, header);
  embedded.addHeader(header);
  ProtectHeaderRec protect;
  protect.RecSectors = 1;
  (void)encodeProtectHeader(protect, header);
  embedded.addHeader(header);
  embedded.addEnd(EF_DATA_CRC | EF_REV_SPACE);
  ok = ok && writeFile(dir + "/comments-and-subblocks.zup", embedded.bytes());

  ok = ok && writeFile(dir + "/oldest-format.zup", buildOldFormatArchive({{"A.TXT", "abc"}}, "note"));
  return ok;
}

}  // namespace

// Exit status 0 means written, 1 a failed write and 2 wrong usage.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--seeds") return writeSeeds(argv[2]) ? 0 : 1;
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_archive <output.zup> | --seeds <directory>\n");
    return 2;
  }
  return writeFile(argv[1], zup::testkit::buildSampleArchive()) ? 0 : 1;
}
