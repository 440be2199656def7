/*
 * Derives a default thread count from the processors and, for workers, the memory:
 * defaultPackingThreads queries the system and choosePackingThreads does the arithmetic on plain
 * numbers.
 */
#include "zup/update/packing_threads.h"

#include <algorithm>

#include "zup/driver/console.h"
#include "zup/driver/process_limits.h"

namespace zup {

namespace {
constexpr unsigned kMaxThreads = 64;  // the largest count -mt takes
}  // namespace

PackingThreads choosePackingThreads(unsigned processors, uint64_t memory, uint64_t perThread) {
  PackingThreads choice;
  choice.threads = std::clamp(processors, 1u, kMaxThreads);
  if (memory == 0 || perThread == 0) return choice;
  // With 4096 MB and 600 MB a thread, 3072 / 600 gives 5, which lowers 8 processors to 5 threads.
  // The floor of 1 holds when not even one share fits.
  const uint64_t fit = std::max<uint64_t>((memory - memory / 4) / perThread, 1);
  if (fit < choice.threads) {
    // `fit` is below kMaxThreads here, so the cast loses nothing.
    choice.threads = static_cast<unsigned>(fit);
    choice.loweredByMemory = true;
  }
  return choice;
}

unsigned defaultPackingThreads(const PackerSettings& settings, bool workers) {
  const unsigned processors = usableProcessors();
  if (!workers || processors <= 1) return std::clamp(processors, 1u, kMaxThreads);
  const uint64_t memory = usableMemory();
  const PackingThreads choice = choosePackingThreads(processors, memory, ParallelPacker::memoryPerWorker(settings));
  if (choice.loweredByMemory)
    printError("\nPacking on %u of %u processors: the memory this process may use (%llu MB) holds no more threads",
               choice.threads, std::min(processors, kMaxThreads), static_cast<unsigned long long>(memory >> 20));
  return choice.threads;
}

}  // namespace zup
