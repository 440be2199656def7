#pragma once
// Zeroed arrays for the encoder's window and search tables. They are many megabytes and read at
// random, so every access would otherwise also miss the address translation cache: where the
// system offers it, the memory is backed by large pages.

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace zup {

struct LargeBufferFree {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using LargeArray = std::unique_ptr<T[], LargeBufferFree>;

// `bytes` zeroed bytes, or nullptr when memory is short.
void* allocate_large_zeroed(size_t bytes);

template <typename T>
LargeArray<T> make_large_array(size_t count) {
  return LargeArray<T>(static_cast<T*>(allocate_large_zeroed(count * sizeof(T))));
}

}  // namespace zup
