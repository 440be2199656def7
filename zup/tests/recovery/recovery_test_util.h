#pragma once
// Helpers of the recovery tests: archives of an exact length, and an independent check of a
// recovery record against the bytes it protects.

#include <cstdint>
#include <string>

#include "zup/tests/update/update_test_util.h"

namespace zup::test {

// What a plain "RR" sub-block found in an archive says, and whether its table, parity
// sectors and data CRC are right for the bytes in front of it.
struct RecordCheck {
  bool found = false;
  uint64_t headerPos = 0;  // the protected area's length
  uint32_t recoverySectors = 0;
  uint64_t dataSectors = 0;
  std::string problem;     // empty when the record is right
};
[[nodiscard]] RecordCheck checkRecord(const std::string& archive);

// Makes `dir`/`archive` with `extra` switches, holding one stored file whose size makes the
// bytes before the end block (or before the record) exactly `area` bytes long.
RunResult makeArchiveWithArea(const fs::path& dir, const std::string& archive, uint64_t area,
                              const std::vector<std::string>& extra);

}  // namespace zup::test
