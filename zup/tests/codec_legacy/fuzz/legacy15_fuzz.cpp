// libFuzzer target: the first older generation (method 15); layout in legacy_fuzz.h.
#include "zup/tests/codec_legacy/fuzz/legacy_fuzz.h"
#include "zup/tests/codec_legacy/legacy15_encoder.h"
#include "zup/tests/codec_legacy/legacy_test_data.h"

// Encodes a valid method 15 stream once, on the first call, and hands its first half to the shared
// harness with each input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> start = [] {
    zup::test::Legacy15Encoder encoder;
    std::vector<uint8_t> packed = encoder.packFile(zup::test::legacyBinary(4000, 1, 4000), false);
    // Cut mid-stream, so fuzz bytes appended after it are read as its continuation.
    packed.resize(packed.size() / 2);
    return packed;
  }();
  return zup::test::fuzzLegacy(15, start, data, size);
}
