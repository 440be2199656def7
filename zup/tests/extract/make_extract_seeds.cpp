// Writes the seed archives of the extraction fuzzer into the directory given.
#include <cstdio>
#include <fstream>
#include <string>

#include "zup/tests/extract/packed_archive.h"

using namespace zup;
using namespace zup::testkit;

namespace {

// Only the name, data and packing choice are set here. The other fields keep the defaults of
// PackedEntry, so callers add a password, a host system or attributes to the returned copy.
PackedEntry entry(const std::string& name, const std::string& data, bool lz) {
  PackedEntry e;
  e.name = name;
  e.data = data;
  e.lz = lz;
  return e;
}

bool save(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that could not be opened leaves the stream failed, so a missing directory also gives
  // false.
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_extract_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string textData = "extract me, extract me again, and once more: extract me\n";
  PackedEntry folder = entry("docs", "", false);
  folder.options.directory = true;
  PackedEntry link = entry("ln", "../outside", false);
  link.options.hostOS = HOST_UNIX;
  // Octal 0120000 is the Unix symbolic link type and 0777 its rights. The entry's data,
  // "../outside", serves as the link target.
  link.options.attributes = 0120777;
  PackedEntry script = entry("run.sh", "echo hi\n", false);
  script.options.hostOS = HOST_UNIX;
  // A regular file (0100000) with the set-user-ID bit (04000) and rights 0755.
  script.options.attributes = 0104755;
  PackedEntry secret = entry("secret.txt", textData, true);
  // The same password that the fuzz target supplies for inputs of up to 2048 bytes.
  secret.password = "fuzz";
  bool ok = save(dir, "good-stored-and-lz.zup",
                 buildPackedArchive({folder, entry("docs\\a.txt", textData, false), entry("b.txt", textData, true)}));
  // The call stands before "&& ok", so this archive is still written when an earlier one failed,
  // and the failure is kept for the exit code.
  ok = save(dir, "good-solid.zup",
            buildPackedArchive({entry("one.txt", textData, true), entry("two.txt", textData + textData, true)},
                               ARCF_SOLID)) && ok;
  ok = save(dir, "good-encrypted.zup", buildPackedArchive({secret, entry("plain.txt", "plain", false)})) && ok;
  ok = save(dir, "good-encrypted-headers.zup", buildPackedArchive({entry("a.txt", textData, true)}, 0, "fuzz")) && ok;
  // Order matters here: the link "ln" comes before the entry whose path runs through it, so the
  // link may already exist when that entry is extracted.
  ok = save(dir, "bad-unsafe-names-and-links.zup",
            buildPackedArchive({link, entry("ln\\through.txt", "x", false), entry("..\\..\\up.txt", "x", false),
                                entry("/abs.txt", "x", false), script})) && ok;
  return ok ? 0 : 1;
}
