// Packs arbitrary data at one of the levels 1 to 5 and decodes it back: whatever the match
// finder's shortcuts (periodic copies of links and candidates, prefetched walks, repeats of a
// long block) and the lazy parse pick, the decoder must give back the input exactly, and two
// threads must give the very bytes of one.
//
// Input layout: byte 0 = options (bits 0-2: level index, modulo 5; bit 3: a 64 KB window, else
// 1 MB; bit 4: the data analysis on, else LZ alone; bit 5: two files of one solid stream; bit 6:
// packed again on two threads and compared); then the data, cut in half for two files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "zup/codec/codec_io.h"
#include "zup/codec/data_analysis.h"
#include "zup/codec/lz_encoder.h"
#include "zup/tests/common/fuzz_round_trip.h"

namespace {

struct Packed {
  bool ok = false;
  std::vector<uint8_t> bytes;
  std::vector<size_t> begins, ends;
};

Packed pack(const std::vector<std::span<const uint8_t>>& parts, int level, uint32_t dictionary,
            const zup::ModuleSettings& settings, unsigned threads) {
  Packed p;
  zup::MemoryCodecIO io(parts[0]);
  zup::LzEncoder enc(dictionary, io);
  enc.set_threads(threads);
  if (!enc.allocate()) return p;
  zup::test::FileBoundaries b(io);
  enc.set_listener(&b);
  for (size_t i = 0; i < parts.size(); ++i) {
    io.set_input(parts[i]);
    if (!enc.pack_file(level, i > 0, settings)) return p;
  }
  enc.finish();
  p.ok = true;
  p.bytes = io.output();
  p.begins = b.begins;
  p.ends = b.ends;
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int level = (data[0] & 7) % zup::LzEncoder::kLevels;
  const uint32_t dictionary = (data[0] & 8) != 0 ? 0x10000 : 0x100000;
  zup::ModuleSettings settings{};
  if ((data[0] & 0x10) == 0)
    for (zup::ModuleSetting& m : settings) m.mode = zup::kModeOff;
  const std::span<const uint8_t> input(data + 1, size - 1);
  std::vector<std::span<const uint8_t>> parts = {input};
  if ((data[0] & 0x20) != 0) parts = {input.first(input.size() / 2), input.subspan(input.size() / 2)};

  const Packed one = pack(parts, level, dictionary, settings, 1);
  if (!one.ok) return 0;
  if (parts.size() == 1) {
    zup::test::requireDecodesTo(one.bytes, input);
  } else {
    zup::MemoryCodecIO dummy;
    zup::test::FileBoundaries b(dummy);
    b.begins = one.begins;
    b.ends = one.ends;
    zup::test::requireSolidDecodesTo(one.bytes, b, parts);
  }
  if ((data[0] & 0x40) != 0) {
    const Packed two = pack(parts, level, dictionary, settings, 2);
    if (two.ok && two.bytes != one.bytes) abort();
  }
  return 0;
}
