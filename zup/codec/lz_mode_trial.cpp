#include "zup/codec/lz_mode_trial.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "zup/codec/codec_io.h"
#include "zup/codec/data_analysis.h"

namespace zup {

namespace {

constexpr int kTrialLevel = 4;
// Another PPM order in a solid stream restarts the model, which loses what the files before taught
// it; a file of less than kRestartMinimum bytes takes one only where it gains at least
// kOrderGain percent on the sample. A longer file always starts a model of its own: the model
// of other kinds of data, full of their contexts, cost the benchmark's logs 8 % on a 1 MB file.
constexpr uint64_t kOrderGain = 3;
constexpr uint64_t kRestartMinimum = 0x100000;
// The orders are tried on the sample's first kOrderSample bytes, where a large gain shows as well
// as on all of it at a quarter of the time; a file continuing a model tries the coarse set on its
// first kContinueSample bytes only (on the benchmark's text and source no such file gained from
// another order; its tables of short records gained 7 % at order 6, which 32 KB shows).
constexpr size_t kOrderSample = 0x20000;
constexpr size_t kContinueSample = 0x8000;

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

namespace {

// The packed size of `sample` with the candidate `c`, PPM blocks of order `order`; 0 when the
// trial could not run as asked (memory short, or the PPM candidate fell back to LZ). `had_ppm`
// tells whether any of it was coded in PPM blocks.
uint64_t trialSize(std::span<const uint8_t> sample, const ModuleSettings& c, int order, bool* had_ppm = nullptr) {
  CountingIO io(sample);
  LzEncoder enc(kTrialDictionary, io);
  // The lazy parse ranks the candidates as the optimal one does (on the benchmark's images it
  // chose the same for every file) in half the time; PPM gets the maximum mode's memory.
  enc.set_padding(false);
  enc.set_executable_split(true);
  ModuleSettings tried = c;
  if (tried[kModuleText].mode != kModeOff) tried[kModuleText] = {tried[kModuleText].mode, static_cast<uint32_t>(order), 128};
  if (!enc.allocate() || !enc.pack_file(kTrialLevel, false, tried)) return 0;
  enc.finish();
  if (enc.ppm_memory_failed()) return 0;
  if (had_ppm != nullptr) *had_ppm = enc.file_had_ppm();
  return io.packed;
}

// The PPM order that packs `sample` smallest with the candidate `c`, which packs it in `size`
// bytes at order `order`: a coarse set first, then (with `refine`) the neighbours of the best of
// it. The size is no smooth function of the order (a table of 1.9 MB packs 8 % smaller at order
// 6 than at 14, yet larger at 10 than at 14), so a walk from one order would stop short. Logs
// and tables of short records want 5 to 8, long repetitive text 20 or more.
int bestPpmOrder(std::span<const uint8_t> sample, const ModuleSettings& c, int order, uint64_t& size, bool refine) {
  static constexpr int kCoarse[] = {6, 14, 24};
  static constexpr int kOrders[] = {5, 6, 8, 10, 14, 20, 24, 32};
  std::array<bool, 64> tried{};
  tried[static_cast<size_t>(order)] = true;
  auto tryOrder = [&](int o) {
    if (tried[static_cast<size_t>(o)]) return;
    tried[static_cast<size_t>(o)] = true;
    const uint64_t s = trialSize(sample, c, o);
    if (s != 0 && s < size) {
      size = s;
      order = o;
    }
  };
  for (int o : kCoarse) tryOrder(o);
  const int* at = std::find(std::begin(kOrders), std::end(kOrders), order);
  if (!refine || at == std::end(kOrders)) return order;
  if (at != std::begin(kOrders)) tryOrder(at[-1]);
  if (at + 1 != std::end(kOrders)) tryOrder(at[1]);
  return order;
}

}  // namespace

TrialChoice choose_modules_by_trial(std::span<const uint8_t> sample, const ModuleSettings& given, int model_order,
                                    uint64_t file_size) {
  TrialChoice choice{given, false};
  sample = sample.first(std::min<size_t>(sample.size(), kTrialSample));
  // Data that looks compressed is coded as LZ alone, untried: what the analysis chose for pieces
  // of it (PPM, filters) cost 0.02 % on the benchmark's compressed files, and the trials would
  // only double the time spent on it.
  if (looksCompressed(sample)) {
    for (ModuleSetting& m : choice.modules) m.mode = kModeOff;
    return choice;
  }
  // An x86 executable packs smallest with the analysis and its executable split (code as PPM,
  // the rest as LZ): on the benchmark's executables by 1-10 % against PPM alone and 5-10 %
  // against LZ alone, while a sample from the file's start, mostly tables, would often choose
  // PPM alone.
  if (x86_executable_signature(sample.data(), sample.size())) return choice;
  ModuleSettings lz_alone = given, ppm = given;
  for (ModuleSetting& m : lz_alone) m.mode = kModeOff;
  ppm[kModuleText].mode = kModeForced;
  const ModuleSettings candidates[] = {given, lz_alone, ppm};
  const int base_order = model_order != 0 ? model_order : kMaxModePpmOrder;
  ModuleSettings& best = choice.modules;
  uint64_t best_size = UINT64_MAX;
  bool best_had_ppm = false;
  for (const ModuleSettings& c : candidates) {
    bool had_ppm = false;
    const uint64_t size = trialSize(sample, c, base_order, &had_ppm);
    if (size == 0) {
      // Memory for the first candidate is short: no trial. A PPM candidate without model memory
      // was coded as LZ: it is not what it claims.
      if (&c == &candidates[0]) return choice;
      continue;
    }
    if (size < best_size) {
      best_size = size;
      best = c;
      best_had_ppm = had_ppm;
    }
    // Data the analysis cannot pack below 97 % of its size (compressed data) gains nothing from
    // the other two, which would only double the time spent on it.
    if (&c == &candidates[0] && size * 100 >= uint64_t{sample.size()} * 97) break;
  }
  // The order matters only where the analysis sent some of the sample to PPM.
  if (!best_had_ppm) return choice;
  choice.restart_model = model_order != 0 && file_size >= kRestartMinimum;
  // A file continuing a model keeps the model's order unless another gains enough.
  const bool free_order = model_order == 0 || choice.restart_model;
  const auto part = sample.first(std::min<size_t>(sample.size(), free_order ? kOrderSample : kContinueSample));
  const uint64_t at_base = part.size() == sample.size() ? best_size : trialSize(part, best, base_order);
  if (at_base == 0) return choice;
  uint64_t at_best = at_base;
  const int order = bestPpmOrder(part, best, base_order, at_best, free_order);
  const bool take = free_order || (at_base - at_best) * 100 >= at_base * kOrderGain;
  best[kModuleText].param1 = static_cast<uint32_t>(take ? order : base_order);
  return choice;
}

uint64_t trial_memory_needed() {
  ModuleSettings ppm{};
  ppm[kModuleText] = {kModeForced, kMaxModePpmOrder, 128};
  return LzEncoder::memory_needed(kTrialDictionary, kTrialLevel, ppm);
}

}  // namespace zup
