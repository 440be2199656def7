// Rebuilds a damaged volume set with rc in a scratch directory. The input is the set: files
// one after another, each a 2-byte length (little-endian) and its bytes, named in order
// s.part1.zup, s.part2.zup, s.part3.zup, then s.part1.rev, s.part2.rev, ...; a length of 0
// leaves that file out (a lost volume). Each input must end cleanly, and the only files that
// may appear are the set's own names and ".bad" copies of them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "zup/driver/command_line.h"
#include "zup/driver/error_state.h"
#include "zup/integrity/recovery/recovery_volumes.h"
#include "zup/tests/common/fuzz_scratch.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kDataVolumes = 3;
constexpr size_t kMaxFiles = 8;

std::string fileName(size_t index) {
  return index < kDataVolumes ? "s.part" + std::to_string(index + 1) + ".zup"
                              : "s.part" + std::to_string(index - kDataVolumes + 1) + ".rev";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    zup::test::quietConsoleForFuzzing();
    const fs::path& scratch = zup::test::fuzzScratch("zup_reconstruct_fuzz_");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(zup::test::fuzzScratch("zup_reconstruct_fuzz_"), ec);
    });
    return !scratch.empty();
  }();
  (void)once;
  const fs::path dir = zup::test::fuzzScratch("zup_reconstruct_fuzz_") / "work";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  std::set<std::string> allowed;
  std::string start;
  size_t pos = 0;
  for (size_t index = 0; index < kMaxFiles && pos + 2 <= size; ++index) {
    const size_t length = std::min<size_t>(data[pos] | (data[pos + 1] << 8), size - pos - 2);
    pos += 2;
    const std::string name = fileName(index);
    allowed.insert(name);
    allowed.insert(name + ".bad");
    if (length == 0) continue;
    std::FILE* out = std::fopen((dir / name).c_str(), "wb");
    if (out == nullptr) return 0;
    std::fwrite(data + pos, 1, length, out);
    std::fclose(out);
    pos += length;
    if (start.empty()) start = name;
  }
  for (size_t index = 0; index < kMaxFiles; ++index) {
    allowed.insert(fileName(index));
    allowed.insert(fileName(index) + ".bad");
  }
  if (start.empty()) return 0;

  const fs::path before = fs::current_path();
  fs::current_path(dir);
  zup::resetErrorState();
  zup::setBreakEnabled(false);
  zup::CommandLine cl;
  cl.command = "RC";
  cl.settings.assumeYes = true;
  cl.settings.overwriteMode = 1;
  cl.settings.noPercentage = true;
  (void)zup::ReconstructVolumes(cl, start, false);
  fs::current_path(before);

  for (const auto& item : fs::directory_iterator(zup::test::fuzzScratch("zup_reconstruct_fuzz_")))
    if (item.path().filename() != "work") std::abort();
  for (const auto& item : fs::directory_iterator(dir))
    if (!allowed.contains(item.path().filename().string())) std::abort();
  return 0;
}
