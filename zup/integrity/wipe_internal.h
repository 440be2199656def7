#pragma once

// Zeroing that the compiler may not drop as a dead store, for keys, passwords and hash state.

#include <cstddef>
#include <cstring>

namespace zup {

inline void secureZero(void* data, std::size_t length) {
  if (length == 0) return;
  std::memset(data, 0, length);
  // The empty asm that "reads" the memory keeps the memset alive.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace zup
