#pragma once
// Unpacks the data of one block (a named sub-block, an old-layout comment, a link target)
// into memory through PackedDataIO and the decoder, the same channel that extraction uses.

#include <cstdint>
#include <string_view>
#include <vector>

namespace zup {

class FileHandle;

struct PackedBlock {
  uint64_t dataPos = 0;       // where the packed data starts in the file
  uint64_t packedSize = 0;
  uint64_t unpackedSize = 0;  // bytes the decoder produces at most
  uint8_t method = 0x30;      // 0x30 stored, else packed with the decoder of `unpVer`
  uint8_t unpVer = 29;
  bool encrypted = false;
  const uint8_t* salt = nullptr;  // 8 bytes, or nullptr
};

// Unpacks `block` from `file` into `out` (at most block.unpackedSize bytes). `crc` receives
// the complemented CRC32 of everything the decoder produced. False when the data cannot be
// decoded: an encrypted block without a password or with a cipher this build cannot run, a
// method this build does not decode, or a damaged stream. The file position is not restored.
[[nodiscard]] bool unpackToMemory(FileHandle& file, const PackedBlock& block, std::string_view password,
                                  std::vector<uint8_t>& out, uint32_t& crc);

}  // namespace zup
