#pragma once
// Appends a recovery record to an archive being finished: every byte written so far (a
// self-extractor module included) is protected, the main header gets ARCF_RECOVERY, and the
// "RR" sub-block follows with the sector table and the parity sectors.

#include <cstdint>
#include <functional>
#include <vector>

#include "zup/archive/block_format.h"

namespace zup {

class FileHandle;

// Encodes a sub-block header as this archive stores it (encrypted when its headers are).
using HeaderEncoder = std::function<bool(FileHeaderRec&, std::vector<uint8_t>&)>;

// The "RR" sub-block header of a record with `recoverySectors` parity sectors over
// `dataSectors` sectors, its data CRC still 0.
[[nodiscard]] FileHeaderRec recoveryRecordHeader(uint32_t recoverySectors, uint64_t dataSectors);

// Does nothing when `amount` is 0. `archive` is open for reading and writing; the main header
// starts at `mainHeaderPos`. Leaves the file positioned at its new end.
void AddRecoveryRecord(FileHandle& archive, uint64_t mainHeaderPos, int32_t amount, const HeaderEncoder& encode);

}  // namespace zup
