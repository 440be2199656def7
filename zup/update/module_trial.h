#pragma once
// The module settings of one file of the maximum mode, chosen by trial on a sample of it (see
// zup/codec/lz_mode_trial.h). The sample is read from the file and the file is put back where it
// was, so that the packing that follows reads it all.

#include <cstdint>

#include "zup/codec/lz_mode_trial.h"

namespace zup {

class FileHandle;
class PackedDataIO;

// `given` unless the maximum mode is on, -mc left every module to the encoder and the file is
// long enough to try; else the candidate that packs its sample smallest. `io` has read the
// file's first byte ahead from `source`; `modelOrder` is the order of the PPM model the file
// continues in a solid stream (0: none).
TrialChoice modulesForFile(const ModuleSettings& given, bool maxMode, FileHandle& source, const PackedDataIO& io,
                           uint64_t size, int modelOrder = 0);

}  // namespace zup
