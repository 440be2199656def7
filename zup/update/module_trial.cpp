#include "zup/update/module_trial.h"

#include <algorithm>
#include <vector>

#include "zup/codec/lz_mode_trial.h"
#include "zup/codec/packed_data_io.h"
#include "zup/driver/file_handle.h"

namespace zup {

TrialChoice modulesForFile(const ModuleSettings& given, bool maxMode, FileHandle& source, const PackedDataIO& io,
                           uint64_t size, int modelOrder) {
  const TrialChoice untried{given, false};
  if (!maxMode || !trial_allowed(given) || size < kTrialMinimum || io.pushed_back_byte < 0) return untried;
  const int64_t here = source.tell();
  if (here < 0) return untried;
  std::vector<uint8_t> sample(static_cast<size_t>(std::min<uint64_t>(size, kTrialSample)));
  sample[0] = static_cast<uint8_t>(io.pushed_back_byte);
  const int64_t got = source.read(sample.data() + 1, sample.size() - 1);
  // A file that cannot be read again where it was is packed with the analysis as it is.
  if (!source.seek(here)) return untried;
  if (got <= 0) return untried;
  sample.resize(static_cast<size_t>(got) + 1);
  return choose_modules_by_trial(sample, given, modelOrder, size);
}

}  // namespace zup
