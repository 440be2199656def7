// Extracts an arbitrary archive with the real pipeline into a scratch directory: every input
// must end cleanly, and nothing may appear outside the destination inside the scratch tree.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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
  zup::resetErrorState();

  const fs::path root = scratch();
  const fs::path archive = root / "arc.zup";
  const fs::path dest = root / "dest";
  clearDestination(dest);
  fs::create_directories(dest);
  std::FILE* out = std::fopen(archive.c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);

  zup::CommandLine cl;
  cl.command = size % 2 == 0 ? "X" : "E";
  cl.archiveName = archive.string();
  cl.archiveNames.add(cl.archiveName);
  cl.fileArgs.add("*");
  cl.destPath = dest.string() + "/";
  cl.settings.overwriteMode = 1;
  cl.settings.noPercentage = true;
  cl.settings.keepBroken = size % 3 == 0;
  // Every encrypted block with a new salt costs a key derivation; large inputs are read
  // without a password to keep each run short.
  if (size <= 2048) cl.settings.password = "fuzz";
  zup::runExtraction(cl);

  std::error_code ec;
  for (const auto& item : fs::directory_iterator(root, ec)) {
    if (item.path() != archive && item.path() != dest) {
      std::fprintf(stderr, "written outside the destination: %s\n", item.path().c_str());
      std::abort();
    }
  }
  return 0;
}
