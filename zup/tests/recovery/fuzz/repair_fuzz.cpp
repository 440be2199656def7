// Repairs an arbitrary file as an archive in a scratch directory, with every question
// answered Yes: each input must end cleanly, and the only files that may appear are the two
// repair targets beside it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/integrity/recovery/repair.h"
#include "zup/tests/common/fuzz_scratch.h"

namespace fs = std::filesystem;

const fs::path& scratch() { return zup::test::fuzzScratch("zup_repair_fuzz_"); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    zup::test::quietConsoleForFuzzing();
    (void)scratch();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch(), ec);
    });
    return true;
  }();
  (void)once;
  const fs::path dir = scratch() / "work";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const fs::path archive = dir / "a.zup";
  std::FILE* out = std::fopen(archive.c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);

  const fs::path before = fs::current_path();
  fs::current_path(dir);
  zup::resetErrorState();
  zup::setBreakEnabled(false);
  zup::CommandLine cl;
  cl.command = "R";
  cl.archiveName = "a.zup";
  cl.archiveNames.add("a.zup");
  cl.settings.assumeYes = true;
  cl.settings.overwriteMode = 1;
  cl.settings.noPercentage = true;
  // Each encrypted header costs a key derivation: only small inputs get the seeds' password.
  if (size <= 4096) cl.settings.password = "fuzz";
  zup::runRepair(cl);
  fs::current_path(before);

  for (const auto& item : fs::directory_iterator(scratch()))
    if (item.path().filename() != "work") std::abort();
  for (const auto& item : fs::directory_iterator(dir)) {
    const std::string name = item.path().filename().string();
    if (name != "a.zup" && name != "fixed.a.zup" && name != "rebuilt.a.zup") std::abort();
  }
  return 0;
}
