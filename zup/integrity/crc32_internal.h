#pragma once

// Both CRC-32 methods, exposed so that tests and benchmarks can run each one directly.

#include <cstddef>
#include <cstdint>

namespace zup::crc32_detail {

// 8-bytes-per-step table method; always available.
[[nodiscard]] uint32_t crc32Portable(uint32_t crc, const uint8_t* data, std::size_t length);
// Carry-less multiplication folding; only call when crc32HardwareAvailable().
[[nodiscard]] uint32_t crc32Hardware(uint32_t crc, const uint8_t* data, std::size_t length);
[[nodiscard]] bool crc32HardwareAvailable();

}  // namespace zup::crc32_detail
