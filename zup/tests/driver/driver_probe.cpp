// Drives the process-ending paths of the driver for the process tests:
//   driver_probe <mode> <file>
// Every mode first creates <file> through FileHandle (a file "being created"), so the tests
// can check that the way out removed it.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/file_handle.h"

using namespace zup;

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  installBreakHandler();
  const std::string mode = argv[1];
  FileHandle file;
  if (!file.create(argv[2])) return 101;
  if (!file.write("partial", 7)) return 102;
  if (mode == "kept") file.removeOnAbort = false;

  if (mode == "break" || mode == "kept-break") {
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) pause();
  }
  if (mode == "break-disabled") {
    setBreakEnabled(false);
    exitProcess(ExitCode::UserBreak);  // ignored while breaks are off
    std::printf("still running\n");
    std::fflush(stdout);
    for (;;) pause();
  }
  if (mode == "read-error") reportReadError(argv[2], EIO);
  if (mode == "write-error") reportWriteError(argv[2], ENOSPC);
  if (mode == "memory") reportMemoryError();
  if (mode == "unknown-option") reportUnknownOption("zz");
  if (mode == "crc-then-fatal" || mode == "kept") {
    setErrorCode(ExitCode::CrcError);
    exitProcess(ExitCode::FatalError);
  }
  if (mode == "open-exit") {
    FileHandle missing;
    missing.openOrExit(std::string(argv[2]) + ".missing");
  }
  if (mode == "create-exit") {
    FileHandle bad;
    bad.createOrExit(std::string(argv[2]) + ".d/no/such/dir/x");
  }
  if (mode == "finish") {
    setErrorCode(ExitCode::Warning);
    file.close();
    finishProcess();
  }
  if (mode == "retry-read") {
    setSilent(argc > 3);
    const bool retry = askRetryRead(argv[2]);
    std::printf("\nretry=%d\n", retry ? 1 : 0);
    std::fflush(stdout);
    finishProcess();
  }
  return 103;
}
