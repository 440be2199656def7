#pragma once
// The number of threads that pack an archive when -mt does not set it: one per processor the
// process may run on, and for the workers of a non-solid archive no more than the memory the
// process may use holds.

#include <cstdint>

#include "zup/update/parallel_pack.h"

namespace zup {

struct PackingThreads {
  unsigned threads = 1;
  bool loweredByMemory = false;  // the processors would allow more
};

// The count for `processors` usable processors (at most 64) when each thread takes
// `perThread` bytes of the `memory` bytes the process may use (either 0: no bound). A quarter
// of the memory is left to the rest of the program and the system. At least 1.
PackingThreads choosePackingThreads(unsigned processors, uint64_t memory, uint64_t perThread);

// The default count of this process for an archive packed with `settings`; `workers` when its
// files are packed by the parallel packer's workers, each with an encoder of its own (a solid
// stream's threads share one). Says so on the error channel when memory lowers the count.
unsigned defaultPackingThreads(const PackerSettings& settings, bool workers);

}  // namespace zup
