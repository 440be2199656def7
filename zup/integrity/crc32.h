#pragma once

#include <cstddef>
#include <cstdint>

namespace zup {

// CRC-32 of ISO-HDLC / IEEE 802.3 (reflected polynomial 0xEDB88320) without the final
// complement: start with 0xFFFFFFFF, feed the data in any number of pieces, and store the
// complement of the final register. Uses carry-less multiplication when the processor has
// it and an 8-bytes-per-step table method otherwise; both give identical results.
[[nodiscard]] uint32_t Crc32(uint32_t start, const void* data, std::size_t length);

// The byte table of the CRC-32: entry i is the register after feeding byte i into zero. The LZ
// encoder's string hashes are built from it.
[[nodiscard]] const uint32_t* Crc32ByteTable();

// The 16-bit header check: the low 16 bits of the complemented CRC-32 of the given bytes
// (for a header: the bytes that follow its 2-byte CRC field, all fields filled in).
[[nodiscard]] uint16_t HeaderCrc16(const void* data, std::size_t length);

// The data checksum of the oldest archive format: for each byte, add it modulo 65536 and
// rotate the 16-bit sum left by one bit. Extraction starts it at 0.
[[nodiscard]] uint16_t Checksum16(uint16_t start, const void* data, std::size_t length);

}  // namespace zup
