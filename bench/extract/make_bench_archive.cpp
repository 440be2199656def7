// zup-bench-archive: packs a directory tree into a zup archive with the test kit's writer
// (stored or LZ data, solid or not), so the extraction benchmark has archives of the corpus
// before zup can add files itself.
//
//   zup-bench-archive [--stored] [--solid] [--level N] DIR ARCHIVE
//
// Entries are named by their path below DIR, in sorted order. Exit code 0 on success.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zup/tests/extract/packed_archive.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  bool stored = false, solid = false;
  int level = 2;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stored") == 0) stored = true;
    else if (std::strcmp(argv[i], "--solid") == 0) solid = true;
    else if (std::strcmp(argv[i], "--level") == 0 && i + 1 < argc) level = std::atoi(argv[++i]) - 1;
    else args.emplace_back(argv[i]);
  }
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: zup-bench-archive [--stored] [--solid] [--level N] DIR ARCHIVE\n");
    return 2;
  }
  const fs::path root = args[0];
  std::vector<fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(root))
    if (item.is_regular_file()) files.push_back(item.path());
  std::sort(files.begin(), files.end());
  std::vector<zup::testkit::PackedEntry> entries;
  for (const fs::path& file : files) {
    zup::testkit::PackedEntry e;
    std::string name = fs::relative(file, root).string();
    std::replace(name.begin(), name.end(), '/', '\\');
    e.name = name;
    std::ifstream in(file, std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    e.data = data.str();
    e.lz = !stored;
    entries.push_back(std::move(e));
  }
  const std::vector<uint8_t> bytes =
      zup::testkit::buildPackedArchive(entries, solid ? zup::ARCF_SOLID : 0, {}, level);
  std::ofstream out(args[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "zup-bench-archive: cannot write %s\n", args[1].c_str());
    return 1;
  }
  std::fprintf(stderr, "zup-bench-archive: %zu files, %zu bytes\n", entries.size(), bytes.size());
  return 0;
}
