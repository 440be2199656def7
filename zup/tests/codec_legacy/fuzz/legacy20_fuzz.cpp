// libFuzzer target: the second older generation (methods 20 and 26); layout in legacy_fuzz.h.
#include "zup/tests/codec_legacy/fuzz/legacy_fuzz.h"
#include "zup/tests/codec_legacy/legacy20_encoder.h"
#include "zup/tests/codec_legacy/legacy_test_data.h"

// Packs one generated buffer on the first call, keeps the front half of the result for later
// calls, and runs each input through the shared harness as method 20.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> start = [] {
    const std::vector<uint8_t> lz = zup::test::legacyBinary(3000, 2, 3000);
    std::vector<uint8_t> packed = zup::test::packLegacy20({{lz, 0}}, false, {.block_symbols = 500}).front();
    // Without the cut, appended bytes would follow a complete stream instead of continuing one.
    packed.resize(packed.size() / 2);
    return packed;
  }();
  return zup::test::fuzzLegacy(20, start, data, size);
}
