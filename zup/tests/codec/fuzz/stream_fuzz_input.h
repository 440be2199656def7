#pragma once
// The input layout shared by the decoder fuzz targets: byte 0 = flags (bits 0-1: files - 1;
// the other bits are the target's own), then per file except the last a 2-byte packed length
// and for every file a 2-byte unpacked size in units of 64 bytes; the rest is packed data, cut
// into the files in order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zup::test {

struct StreamFuzzInput {
  uint8_t flags = 0;
  std::vector<std::span<const uint8_t>> packed;  // per file
  std::vector<uint64_t> dest_sizes;              // per file

  // False for an empty input.
  bool parse(const uint8_t* data, size_t size) {
    if (size < 1) return false;
    flags = data[0];
    const int files = (flags & 3) + 1;
    size_t pos = 1;
    auto take16 = [&]() -> uint32_t {
      if (pos + 2 > size) return 0;
      const uint32_t v = data[pos] | (uint32_t{data[pos + 1]} << 8);
      pos += 2;
      return v;
    };
    std::vector<uint32_t> packed_sizes;
    for (int i = 0; i < files; ++i) {
      packed_sizes.push_back(i + 1 < files ? take16() : 0xFFFFFFFF);
      dest_sizes.push_back(uint64_t{take16()} * 64);
    }
    for (int i = 0; i < files; ++i) {
      const size_t n = std::min<size_t>(packed_sizes[static_cast<size_t>(i)], size - pos);
      packed.emplace_back(data + pos, n);
      pos += n;
    }
    return true;
  }
};

}  // namespace zup::test
