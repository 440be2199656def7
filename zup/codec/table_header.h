#pragma once
// The table header of the LZ format: the code lengths of the four LZ alphabets, sent with a
// 20-symbol pre-code and run-length symbols, optionally as deltas against the previous header.

#include <cstddef>
#include <cstdint>

namespace zup {

class BitWriter;

inline constexpr int kMainTableSize = 299;
inline constexpr int kDistanceTableSize = 60;
inline constexpr int kLowDistanceTableSize = 17;
inline constexpr int kRepeatLengthTableSize = 28;
// All four alphabets, in header order: main, distance, low distance, repeat length.
inline constexpr int kTableHeaderSize =
    kMainTableSize + kDistanceTableSize + kLowDistanceTableSize + kRepeatLengthTableSize;  // 404
inline constexpr int kPreCodeSize = 20;

// Writes an LZ table header for `lengths` (kTableHeaderSize code lengths 0..15). The writer must
// be at a byte boundary. With `keep_previous` the lengths are coded against `previous`;
// otherwise `previous` is cleared first. Afterwards `previous` holds `lengths`.
void write_table_header(BitWriter& writer, const uint8_t* lengths, uint8_t* previous, bool keep_previous);
// The size in bits of the header write_table_header would write for the same arguments.
size_t table_header_bits(const uint8_t* lengths, const uint8_t* previous, bool keep_previous);

}  // namespace zup
