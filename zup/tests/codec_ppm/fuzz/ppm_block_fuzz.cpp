// Feeds arbitrary bytes to the decoder behind a valid PPM block header, so that every input
// reaches the model and the escape protocol (literals, block and file ends, filter records, long
// copies and runs) instead of stopping at the table header.
//
// Input layout: byte 0 = order code (taken modulo 31, plus 1, so order 1 never comes up),
// byte 1 = escape symbol (a header with a new escape when it is not 2), byte 2 = model memory
// in MB minus 1 (modulo 8); the rest is the range coder's data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zup/codec/codec_io.h"
#include "zup/codec/lz_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::vector<uint8_t> packed;
  const uint8_t escape = data[1];
  packed.push_back(static_cast<uint8_t>(0x80 | 0x20 | (escape != 2 ? 0x40 : 0) | (1 + data[0] % 31)));
  packed.push_back(static_cast<uint8_t>(data[2] % 8));
  if (escape != 2) packed.push_back(escape);
  packed.insert(packed.end(), data + 3, data + size);

  static zup::MemoryCodecIO* io = new zup::MemoryCodecIO;
  static zup::LzDecoder* decoder = [] {
    auto* d = new zup::LzDecoder(*io);
    if (!d->init()) __builtin_trap();
    return d;
  }();
  io->set_input(packed);
  io->output().clear();
  constexpr uint64_t kDestSize = 1u << 18;
  decoder->set_dest_size(kDestSize);
  decoder->set_paused(false);
  (void)decoder->decode_file(29, false);
  if (io->output().size() > kDestSize) __builtin_trap();
  return 0;
}
