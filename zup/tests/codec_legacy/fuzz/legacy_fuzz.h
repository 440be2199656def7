#pragma once
// Feeds arbitrary bytes to LzDecoder as the packed data of one to four files of a stream of
// an older method generation.
//
// Input layout: that of stream_fuzz_input.h, with the flags bit 2: solid; bit 3: reads of at
// most 16 bytes; bit 4: the first file's data starts with the first half of a valid stream, so
// that the bytes after it reach the decoder in a state it built.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zup/codec/codec_io.h"
#include "zup/codec/lz_decoder.h"
#include "zup/tests/codec/fuzz/stream_fuzz_input.h"

namespace zup::test {

// The longest copy of the older generations: output may pass the unpacked size by less.
inline constexpr size_t kLegacyOvershoot = 270;

inline int fuzzLegacy(int method, const std::vector<uint8_t>& valid_start, const uint8_t* data, size_t size) {
  StreamFuzzInput input;
  if (!input.parse(data, size)) return 0;
  static MemoryCodecIO* io = new MemoryCodecIO;
  static LzDecoder* decoder = [] {
    auto* d = new LzDecoder(*io);
    if (!d->init()) __builtin_trap();
    return d;
  }();
  io->set_max_read((input.flags & 8) ? 16 : 0);

  std::vector<uint8_t> packed;
  for (size_t i = 0; i < input.packed.size(); ++i) {
    packed.clear();
    if (i == 0 && (input.flags & 16)) packed = valid_start;
    packed.insert(packed.end(), input.packed[i].begin(), input.packed[i].end());
    io->set_input(packed);
    io->output().clear();
    decoder->set_dest_size(input.dest_sizes[i]);
    decoder->set_paused(false);
    (void)decoder->decode_file(method, (input.flags & 4) != 0 && i > 0);
    if (io->output().size() > input.dest_sizes[i] + kLegacyOvershoot) __builtin_trap();
  }
  return 0;
}

}  // namespace zup::test
