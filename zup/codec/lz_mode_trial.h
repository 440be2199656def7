#pragma once
// The maximum mode's choice of coding per file by trial: a sample of the file is packed with each
// candidate module setting (the data analysis as the level sets it, LZ alone, PPM with the
// analysis's filters), and the setting whose output is smallest is kept for the whole file. The
// analysis chooses by estimate; on images in particular the estimate often loses to one of the
// other two (by up to a quarter).

#include <cstdint>
#include <span>

#include "zup/codec/lz_encoder.h"

namespace zup {

// The dictionary of the trial encoders: samples are no longer than this.
inline constexpr uint32_t kTrialDictionary = 0x100000;
// Files smaller than this are not tried; a longer file is tried on its first kTrialSample bytes.
inline constexpr uint64_t kTrialMinimum = 0x10000;
inline constexpr uint32_t kTrialSample = 0x80000;

// Whether the module settings leave the choice to the encoder: no module given by -mc.
bool trial_allowed(const ModuleSettings& given);

struct TrialChoice {
  ModuleSettings modules;
  // The file starts a PPM model of its own instead of continuing the solid stream's.
  bool restart_model = false;
};

// The candidate that packs `sample` (its first kTrialSample bytes) smallest at level index 4, the
// first on ties; `given` (the default analysis) when memory for a trial is short, LZ alone
// (untried) for data whose bytes look compressed. Where PPM wins,
// the text module's order is set too: the one that packs the sample smallest, or, where the file
// of `file_size` bytes continues a PPM model of order `model_order` (0: none), that order unless
// another one gains enough to pay for restarting the model, or the file is long enough to start
// one of its own.
TrialChoice choose_modules_by_trial(std::span<const uint8_t> sample, const ModuleSettings& given, int model_order = 0,
                                    uint64_t file_size = 0);

// The memory a trial takes at most besides the file's own encoder.
uint64_t trial_memory_needed();

}  // namespace zup
