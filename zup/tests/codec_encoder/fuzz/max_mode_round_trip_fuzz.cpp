// Packs arbitrary data in the encoder's maximum mode and decodes it back: whatever the optimal
// parse chooses (new matches, recent distances, the last match again, literals), the decoder
// must give back the input exactly.
//
// Input layout: byte 0 = options (bit 0: the data analysis on, else LZ alone; bit 1: a 64 KB
// window, else 1 MB); then the data.
#include <cstddef>
#include <cstdint>
#include <span>

#include "zup/codec/codec_io.h"
#include "zup/codec/data_analysis.h"
#include "zup/codec/lz_encoder.h"
#include "zup/tests/common/fuzz_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  zup::ModuleSettings settings{};
  if ((data[0] & 1) == 0)
    for (zup::ModuleSetting& m : settings) m.mode = zup::kModeOff;
  const uint32_t dictionary = (data[0] & 2) != 0 ? 0x10000 : 0x100000;
  const std::span<const uint8_t> input(data + 1, size - 1);

  zup::MemoryCodecIO enc_io(input);
  zup::LzEncoder enc(dictionary, enc_io);
  enc.set_max_mode(true);
  if (!enc.allocate() || !enc.pack_file(4, false, settings)) return 0;
  enc.finish();

  zup::test::requireDecodesTo(enc_io.output(), input);
  return 0;
}
