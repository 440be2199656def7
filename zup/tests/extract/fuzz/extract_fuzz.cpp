// Extracts an arbitrary archive with the real pipeline into a scratch directory: every input
// must end cleanly, nothing may appear outside the destination inside the scratch tree, and a
// damaged copy of a committed seed (same length, a few bytes changed) never ends "All OK"
// with fewer files than the seed itself. An input that starts with "VOLS" is a set of
// volumes: a count byte N (2 to 16), N - 1 little-endian 32-bit sizes, then the volumes one
// after another (the last one takes the rest), extracted from arc.part1.zup.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "zup/archive/extract.h"
#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
  static const fs::path path = [] {
    char name[] = "/tmp/zup_extract_fuzz_XXXXXX";
    const char* made = mkdtemp(name);
    return fs::path(made != nullptr ? made : "/tmp/zup_extract_fuzz");
  }();
  return path;
}

// Owner rights back on everything, so that read-only entries do not stop the clean-up.
void clearDestination(const fs::path& dest) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(dest, ec);
}

bool writeFile(const fs::path& path, const uint8_t* data, size_t size) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  return true;
}

// The volumes of a "VOLS" input as arc.part1.zup, arc.part2.zup, ...; false when the input is
// a single archive (or a volume could not be written).
bool writeVolumes(const fs::path& root, const uint8_t* data, size_t size, std::vector<fs::path>& files) {
  if (size < 5 || std::memcmp(data, "VOLS", 4) != 0) return false;
  const size_t count = data[4];
  if (count < 2 || count > 16 || size < 5 + 4 * (count - 1)) return false;
  size_t pos = 5 + 4 * (count - 1);
  for (size_t i = 0; i < count; ++i) {
    size_t length = size - pos;
    if (i + 1 < count) {
      const uint8_t* p = data + 5 + 4 * i;
      length = std::min<size_t>(length, p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<size_t>(p[3]) << 24));
    }
    files.push_back(root / ("arc.part" + std::to_string(i + 1) + ".zup"));
    if (!writeFile(files.back(), data + pos, length)) return false;
    pos += length;
  }
  return true;
}

struct Verdict {
  bool allOk = false;
  uint32_t files = 0;
};

// One extraction of `archive` into `dest`, chosen by the input's size as the fuzzer varies
// it; the verdict the run would print ("All OK" is no error with files extracted).
Verdict extract(const fs::path& archive, const fs::path& dest, size_t size) {
  zup::resetErrorState();
  zup::setBreakEnabled(false);
  clearDestination(dest);
  fs::create_directories(dest);
  zup::CommandLine cl;
  cl.command = size % 2 == 0 ? "X" : "E";
  cl.archiveName = archive.string();
  cl.fileArgs.add("*");
  cl.destPath = dest.string() + "/";
  cl.settings.overwriteMode = 1;
  cl.settings.noPercentage = true;
  cl.settings.keepBroken = size % 3 == 0;
  // Every encrypted block with a new salt costs a key derivation; large inputs are read
  // without a password to keep each run short.
  if (size <= 2048) cl.settings.password = "fuzz";
  zup::ExtractState state;
  state.command = cl.command[0];
  std::string name = cl.archiveName;
  while (zup::extractArchive(cl, state, name, {}) != 0) name = state.restartName;
  return {state.matchedFiles != 0 && zup::errorCount() == 0, state.matchedFiles};
}

struct Seed {
  std::string bytes;
  uint32_t files = 0;
};

// The committed seeds (when their directory is known) with the files each extracts.
const std::vector<Seed>& seeds() {
  static const std::vector<Seed> all = [] {
    std::vector<Seed> out;
#ifdef ZUP_EXTRACT_SEEDS
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(ZUP_EXTRACT_SEEDS, ec)) {
      std::FILE* in = std::fopen(item.path().c_str(), "rb");
      if (in == nullptr) continue;
      Seed seed;
      char buf[4096];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) seed.bytes.append(buf, n);
      std::fclose(in);
      const auto* bytes = reinterpret_cast<const uint8_t*>(seed.bytes.data());
      std::vector<fs::path> files;
      if (!writeVolumes(scratch(), bytes, seed.bytes.size(), files)) {
        files.assign(1, scratch() / "seed.zup");
        if (!writeFile(files[0], bytes, seed.bytes.size())) continue;
      }
      const Verdict v = extract(files.front(), scratch() / "dest", seed.bytes.size());
      for (const fs::path& f : files) fs::remove(f, ec);
      if (!v.allOk) continue;
      seed.files = v.files;
      out.push_back(std::move(seed));
    }
#endif
    return out;
  }();
  return all;
}

// The seed this input is a damaged copy of: the same length and at most 16 bytes changed.
const Seed* damagedSeed(const uint8_t* data, size_t size) {
  for (const Seed& seed : seeds()) {
    if (seed.bytes.size() != size) continue;
    size_t changed = 0;
    for (size_t i = 0; i < size && changed <= 16; ++i) changed += static_cast<uint8_t>(seed.bytes[i]) != data[i];
    if (changed <= 16) return &seed;
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    zup::ConsoleSettings quiet;
    quiet.messageStream = 2;
    quiet.noPercentage = true;
    zup::configureConsole(quiet);
    // Questions read the end of input at once; a refused header password must not end the
    // process.
    const int devNull = open("/dev/null", O_RDWR);
    zup::setConsoleDescriptors(devNull, devNull, devNull);
    zup::setBreakEnabled(false);
    // The scratch tree goes when the fuzzer or the replay ends normally. Its name is made
    // first, so that it is destroyed only after this handler has run.
    (void)scratch();
    std::atexit([] {
      clearDestination(scratch() / "dest");
      std::error_code ec;
      fs::remove_all(scratch(), ec);
    });
    return true;
  }();
  (void)once;
  (void)seeds();

  const fs::path root = scratch();
  const fs::path dest = root / "dest";
  std::vector<fs::path> files;
  if (!writeVolumes(root, data, size, files)) {
    files.assign(1, root / "arc.zup");
    if (!writeFile(files[0], data, size)) return 0;
  }
  const fs::path archive = files.front();

  const Verdict verdict = extract(archive, dest, size);
  const Seed* seed = damagedSeed(data, size);
  if (seed != nullptr && verdict.allOk && verdict.files < seed->files) {
    std::fprintf(stderr, "a damaged archive ends \"All OK\" with %u of its %u files\n", verdict.files, seed->files);
    std::abort();
  }

  std::error_code ec;
  for (const auto& item : fs::directory_iterator(root, ec)) {
    if (std::find(files.begin(), files.end(), item.path()) == files.end() && item.path() != dest) {
      std::fprintf(stderr, "written outside the destination: %s\n", item.path().c_str());
      std::abort();
    }
  }
  for (const fs::path& f : files) fs::remove(f, ec);
  return 0;
}
