#pragma once
// Builds archives whose entries hold stored data or LZ data from the real encoder, encrypted
// or not, solid or not, for the extraction tests, the extraction fuzzer's seeds and the
// extraction benchmark. Headers go through the real block encoder (the archive test kit).

#include <cstdint>
#include <string>
#include <vector>

#include "zup/tests/archive/archive_builder.h"

namespace zup::testkit {

struct PackedEntry {
  std::string name;
  std::string data;
  bool lz = false;               // LZ data from the encoder; stored otherwise
  std::string password;          // the data is encrypted under it when not empty
  EntryOptions options;          // name forms, host system, attributes, extra flags, time
  uint8_t unpVer = 29;
  bool badCrc = false;           // the stored CRC does not match the data
  std::vector<uint8_t> rawPacked;  // packed data as given (method 0x33), e.g. a PPM block
};

// Packs `entries` into an archive: in a solid archive (ARCF_SOLID) the LZ entries form one
// stream and every LZ entry after the first carries FF_SOLID. `headerPassword` encrypts the
// headers. `level` is the encoder level index 0..4.
[[nodiscard]] std::vector<uint8_t> buildPackedArchive(const std::vector<PackedEntry>& entries,
                                                      uint16_t archiveFlags = 0,
                                                      const std::string& headerPassword = {}, int level = 2);

}  // namespace zup::testkit
