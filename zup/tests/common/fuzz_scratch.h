#pragma once
// Set-up shared by the fuzz targets that run whole commands: a scratch directory made once
// and removed when the process ends normally, and a console that prints nothing and reads
// the end of input at every question.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "zup/driver/console.h"
#include "zup/driver/error_state.h"

namespace zup::test {

// The scratch directory "/tmp/<prefix>XXXXXX"; the first call makes it.
inline const std::filesystem::path& fuzzScratch(const char* prefix) {
  static const std::filesystem::path path = [prefix] {
    std::string name = std::string("/tmp/") + prefix + "XXXXXX";
    const char* made = mkdtemp(name.data());
    return std::filesystem::path(made != nullptr ? made : name);
  }();
  return path;
}

// No messages, no percentage, questions answered by the end of /dev/null, no breaks.
inline void quietConsoleForFuzzing() {
  ConsoleSettings quiet;
  quiet.messageStream = 2;
  quiet.noPercentage = true;
  configureConsole(quiet);
  const int devNull = open("/dev/null", O_RDWR);
  setConsoleDescriptors(devNull, devNull, devNull);
  setBreakEnabled(false);
}

}  // namespace zup::test
