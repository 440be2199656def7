#include "zup/codec/lz_mode_trial.h"

#include <algorithm>
#include <cmath>

#include "zup/codec/codec_io.h"
#include "zup/codec/data_analysis.h"

namespace zup {

namespace {

constexpr int kTrialLevel = 4;

// Counts the packed bytes; keeps none of them.
class CountingIO : public CodecIO {
 public:
  explicit CountingIO(std::span<const uint8_t> input) : input_(input) {}
  [[nodiscard]] int read_packed(uint8_t*, int) override { return 0; }
  void write_unpacked(const uint8_t*, size_t) override {}
  [[nodiscard]] int read_source(uint8_t* buffer, int count) override {
    const size_t n = std::min(input_.size() - at_, static_cast<size_t>(count));
    std::copy_n(input_.begin() + static_cast<long>(at_), n, buffer);
    at_ += n;
    return static_cast<int>(n);
  }
  void write_packed(const uint8_t*, size_t count) override { packed += count; }

  uint64_t packed = 0;

 private:
  std::span<const uint8_t> input_;
  size_t at_ = 0;
};

// Whether the bytes of `sample` are spread so evenly (at least 7.9 bits of order-0 entropy a
// byte) that no candidate can differ much: compressed data, on which the trials would only double
// the time.
bool looksCompressed(std::span<const uint8_t> sample) {
  uint64_t count[256] = {};
  for (uint8_t b : sample) ++count[b];
  double bits = 0;
  const auto n = static_cast<double>(sample.size());
  for (uint64_t c : count)
    if (c != 0) bits -= static_cast<double>(c) * std::log2(static_cast<double>(c) / n);
  return bits >= 7.9 * n;
}

}  // namespace

bool trial_allowed(const ModuleSettings& given) {
  return std::all_of(given.begin(), given.end(), [](const ModuleSetting& m) { return m.mode == kModeUnset; });
}

ModuleSettings choose_modules_by_trial(std::span<const uint8_t> sample, const ModuleSettings& given) {
  sample = sample.first(std::min<size_t>(sample.size(), kTrialSample));
  if (looksCompressed(sample)) return given;
  ModuleSettings lz_alone = given, ppm = given;
  for (ModuleSetting& m : lz_alone) m.mode = kModeOff;
  ppm[kModuleText].mode = kModeForced;
  const ModuleSettings candidates[] = {given, lz_alone, ppm};
  ModuleSettings best = given;
  uint64_t best_size = UINT64_MAX;
  for (const ModuleSettings& c : candidates) {
    CountingIO io(sample);
    LzEncoder enc(kTrialDictionary, io);
    // The lazy parse ranks the candidates as the optimal one does (on the benchmark's images it
    // chose the same for every file) in half the time; PPM gets the maximum mode's order and
    // memory.
    enc.set_padding(false);
    ModuleSettings tried = c;
    if (tried[kModuleText].mode != kModeOff) tried[kModuleText] = {tried[kModuleText].mode, kMaxModePpmOrder, 128};
    if (!enc.allocate() || !enc.pack_file(kTrialLevel, false, tried)) return given;
    enc.finish();
    // Without model memory the PPM candidate was coded as LZ: it is not what it claims.
    if (enc.ppm_memory_failed()) continue;
    if (io.packed < best_size) {
      best_size = io.packed;
      best = c;
    }
    // Data the analysis cannot pack below 97 % of its size (compressed data) gains nothing from
    // the other two, which would only double the time spent on it.
    if (&c == &candidates[0] && io.packed * 100 >= uint64_t{sample.size()} * 97) break;
  }
  return best;
}

uint64_t trial_memory_needed() {
  ModuleSettings ppm{};
  ppm[kModuleText] = {kModeForced, kMaxModePpmOrder, 128};
  return LzEncoder::memory_needed(kTrialDictionary, kTrialLevel, ppm);
}

}  // namespace zup
