// Packs arbitrary data with the data analysis on and decodes it back: whatever the analysis
// chooses (filters, fast mode, new blocks, PPM), the decoder must give back the input exactly.
//
// Input layout: byte 0 = level index (2..4 from its value), byte 1 = a module to force (0 none,
// 1 audio, 2 delta, 3 true-colour, 4 x86, 5 text), byte 2 = its channel count; then the data.
#include <cstddef>
#include <cstdint>
#include <span>

#include "zup/codec/codec_io.h"
#include "zup/codec/data_analysis.h"
#include "zup/codec/lz_encoder.h"
#include "zup/tests/common/fuzz_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int level = 2 + data[0] % 3;
  zup::ModuleSettings settings{};
  const int entries[6] = {0, zup::kModuleAudio, zup::kModuleDelta, zup::kModuleTrueColour, zup::kModuleExecutable,
                          zup::kModuleText};
  if (const int forced = data[1] % 6; forced != 0) settings[entries[forced]] = {zup::kModeForced, data[2], 0};
  const std::span<const uint8_t> input(data + 3, size - 3);

  zup::MemoryCodecIO enc_io(input);
  zup::LzEncoder enc(0x10000, enc_io);
  if (!enc.allocate() || !enc.pack_file(level, false, settings)) return 0;
  enc.finish();

  zup::test::requireDecodesTo(enc_io.output(), input);
  return 0;
}
