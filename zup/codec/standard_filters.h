#pragma once
// The standard filters: programs recognised by their length and CRC32 and run natively, the
// stored programs the encoder sends for them, and the encoder-side transforms, each the exact
// inverse of its filter.

#include <cstdint>
#include <span>

namespace zup {

enum class StandardFilter : uint8_t {
  None,
  E8,          // x86 call addresses
  E8E9,        // x86 call and jump addresses
  Itanium,     // Itanium branch addresses
  Delta,       // byte deltas over interleaved channels
  TrueColour,  // 24-bit image rows
  Audio,       // interleaved audio samples with an adaptive predictor
  CaseFold,    // upper-case letters folded to an escape byte and the lower-case letter
};

// The standard filter whose program these bytes are, or None.
StandardFilter recognise_standard_filter(const uint8_t* code, uint32_t length);

// The program the encoder sends for a filter (empty for None and CaseFold, which the encoder
// never uses).
std::span<const uint8_t> standard_filter_program(StandardFilter filter);

// Layout of the filter machine's memory that the native filters use.
inline constexpr uint32_t kFilterMemorySize = 0x40000;
inline constexpr uint32_t kFilterGlobalBase = 0x3C000;
inline constexpr uint32_t kFilterOutLength = kFilterGlobalBase + 0x1C;
inline constexpr uint32_t kFilterOutPosition = kFilterGlobalBase + 0x20;
// Blocks at or above these sizes are left alone by the filters that work in place, and by the
// filters that write their output behind the block.
inline constexpr uint32_t kInPlaceLimit = 0x3C000;
inline constexpr uint32_t kOutOfPlaceLimit = 0x1E000;

// Runs `filter` natively over filter memory (kFilterMemorySize plus 4 guard bytes) holding the
// block at offset 0 and the global area, with the initial registers R0..R6. The output is
// described by the output position and length dwords of the global area, as for any program.
void run_standard_filter(StandardFilter filter, uint8_t* memory, const uint32_t (&r)[7]);

// Encoder-side transforms. `file_pos` is the position of the block within its file (the
// decoder's R6); `width` is the row width in bytes (R0 − 3) and `red` the position of the first
// red byte (R1).
void encode_x86(uint8_t* data, uint32_t n, uint32_t file_pos, bool jumps_too);
void encode_itanium(uint8_t* data, uint32_t n, uint32_t file_pos);
void encode_delta(const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t channels);
void encode_true_colour(const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t width, uint32_t red);
void encode_audio(const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t channels);

}  // namespace zup
