// Feeds arbitrary bytes to LzDecoder as the packed data of one to four files of a stream.
//
// Input layout: byte 0 = flags (bits 0-1: files - 1; bit 2: solid; bit 3: attach a filter
// runner; bit 4: reads of at most 16 bytes), then per file except the last a 2-byte packed
// length and for every file a 2-byte unpacked size in units of 64 bytes; the rest is packed
// data, cut into the files in order.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zup/codec/codec_io.h"
#include "zup/codec/lz_decoder.h"
#include "zup/tests/codec/fuzz/stream_fuzz_input.h"

namespace {

// Inverts every byte of a block: enough to run the decoder's filter flushing and chaining.
class InvertingRunner : public zup::FilterRunner {
 public:
  std::vector<uint8_t> mem = std::vector<uint8_t>(0x40004);
  uint8_t* memory() override { return mem.data(); }
  uint32_t memory_size() const override { return 0x40000; }
  bool run(zup::PendingFilter& filter, uint32_t length, const uint8_t*& output, uint32_t& output_size) override {
    if (filter.init_r[0] == 0xDEAD) return false;
    for (uint32_t i = 0; i < length; ++i) mem[i] = static_cast<uint8_t>(~mem[i]);
    output = mem.data();
    output_size = length;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zup::test::StreamFuzzInput input;
  if (!input.parse(data, size)) return 0;
  const uint8_t flags = input.flags;

  static zup::MemoryCodecIO* io = new zup::MemoryCodecIO;
  static zup::LzDecoder* decoder = [] {
    auto* d = new zup::LzDecoder(*io);
    if (!d->init()) __builtin_trap();
    return d;
  }();
  static InvertingRunner runner;
  decoder->set_filter_runner((flags & 8) ? &runner : nullptr);
  io->set_max_read((flags & 16) ? 16 : 0);

  for (size_t i = 0; i < input.packed.size(); ++i) {
    io->set_input(input.packed[i]);
    io->output().clear();
    decoder->set_dest_size(input.dest_sizes[i]);
    decoder->set_paused(false);
    (void)decoder->decode_file(29, (flags & 4) != 0 && i > 0);
    if (io->output().size() > input.dest_sizes[i]) __builtin_trap();
  }
  return 0;
}
