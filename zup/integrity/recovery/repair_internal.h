#pragma once
// Shared by the two halves of repair.

#include <string_view>

#include "zup/driver/error_state.h"
#include "zup/driver/file_handle.h"

namespace zup {

// Opens a damaged archive for reading: unreadable stretches read as what could be read, and
// the file is never removed. False (reported, exit code 6) when it cannot be opened.
inline bool openDamaged(FileHandle& file, std::string_view name) {
  file.removeOnAbort = false;
  file.tolerateReadErrors = true;
  if (file.open(name)) return true;
  reportOpenError(name);
  setErrorCode(ExitCode::OpenError);
  return false;
}

}  // namespace zup
