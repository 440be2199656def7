#pragma once

// The SHA-1 compression engines, exposed so tests and benchmarks can run each one.

namespace zup::sha1_detail {

// True when the processor's SHA instructions are present and in use.
[[nodiscard]] bool hardwareAvailable();
// Forces the portable compression (true) or restores the automatic choice (false). For
// tests and benchmarks; not thread-safe against concurrent hashing.
void forcePortable(bool portable);

}  // namespace zup::sha1_detail
