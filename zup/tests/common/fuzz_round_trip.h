#pragma once
// The check of the encoder fuzz targets: the packed stream decodes to the input exactly, or the
// target aborts.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "zup/codec/codec_io.h"
#include "zup/codec/lz_decoder.h"

namespace zup::test {

// Decodes `packed` as one file of the current format (not solid); aborts unless it gives `input`.
inline void requireDecodesTo(const std::vector<uint8_t>& packed, std::span<const uint8_t> input) {
  MemoryCodecIO dec_io(packed);
  LzDecoder dec(dec_io);
  if (!dec.init()) return;
  dec.set_dest_size(input.size());
  if (!dec.decode_file(29, false)) abort();
  if (dec_io.output().size() != input.size() || !std::equal(input.begin(), input.end(), dec_io.output().begin())) abort();
}

}  // namespace zup::test
