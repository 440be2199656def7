#include "zup/codec/large_buffer.h"

#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zup {

void* allocate_large_zeroed(size_t bytes) {
  constexpr size_t kLargePage = size_t{2} << 20;
  if (bytes < kLargePage) return std::calloc(bytes == 0 ? 1 : bytes, 1);
  const size_t rounded = (bytes + kLargePage - 1) & ~(kLargePage - 1);
  void* p = std::aligned_alloc(kLargePage, rounded);
  if (p == nullptr) return nullptr;
#if defined(__linux__)
  // Only a hint: without large pages the memory works the same, slower.
  (void)madvise(p, rounded, MADV_HUGEPAGE);
#endif
  std::memset(p, 0, rounded);
  return p;
}

}  // namespace zup
