// Packs arbitrary data in the encoder's maximum mode and decodes it back: whatever the optimal
// parse chooses (new matches, recent distances, the last match again, literals, long blocks of
// evenly spread literals), the decoder must give back the input exactly.
//
// Input layout: byte 0 = options (bit 0: the data analysis on, else LZ alone; bit 1: a 64 KB
// window, else 1 MB; bit 2: two files of one solid stream, each with PPM at an order of its own
// (bits 3-4 and 5-6 pick them), the second restarting the model with bit 7); then the data, cut
// in half for two files.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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
  if (!enc.allocate()) return 0;
  if ((data[0] & 4) == 0) {
    if (!enc.pack_file(4, false, settings)) return 0;
    enc.finish();
    zup::test::requireDecodesTo(enc_io.output(), input);
    return 0;
  }
  static constexpr uint32_t kOrders[] = {0, 5, 14, 24};
  const std::vector<std::span<const uint8_t>> parts = {input.first(input.size() / 2), input.subspan(input.size() / 2)};
  zup::test::FileBoundaries b(enc_io);
  enc.set_listener(&b);
  for (size_t i = 0; i < parts.size(); ++i) {
    enc_io.set_input(parts[i]);
    zup::ModuleSettings ppm{};
    ppm[zup::kModuleText] = {zup::kModeForced, kOrders[(data[0] >> (3 + 2 * i)) & 3], 0};
    if (i == 1 && (data[0] & 0x80) != 0) enc.restart_ppm_model();
    if (!enc.pack_file(4, i > 0, ppm)) return 0;
  }
  enc.finish();
  zup::test::requireSolidDecodesTo(enc_io.output(), b, parts);
  return 0;
}
