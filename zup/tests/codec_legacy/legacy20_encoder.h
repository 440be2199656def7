#pragma once
// Test kit: an encoder of the second older method generation (versions 20 and 26). It packs
// the files of one stream greedily, mirroring the decoder's recent distances and audio
// predictors, and codes each block with Huffman tables built from its own symbols. Files are
// LZ or audio with one to four channels; blocks end after a set number of symbols, and in a
// solid stream a file's tables can be sent behind the previous file's last symbol.

#include <cstdint>
#include <span>
#include <vector>

namespace zup::test {

struct Legacy20File {
  std::span<const uint8_t> data;
  int channels = 0;  // 0: LZ; 1..4: audio with that many channels
};

struct Legacy20Options {
  size_t block_symbols = 0;     // a table switch after this many symbols of a block (0: none)
  bool tables_per_file = true;  // every solid file after the first gets tables of its own
};

// How often each kind of symbol was sent, so tests can show what a stream holds.
struct Legacy20Stats {
  uint64_t literals = 0, repeat_last = 0, recent = 0, recent_far = 0, short_matches = 0, matches = 0;
  uint64_t far_matches = 0;  // distance >= 0x40000
  uint64_t audio_bytes = 0, headers = 0, trailing_headers = 0, kept_headers = 0;
  uint64_t main_symbols[298] = {};   // uses of each main symbol
  uint64_t distance_slots[48] = {};  // uses of each distance slot
};

// The packed data of each file of `files`, one stream when `solid`, else each file alone.
std::vector<std::vector<uint8_t>> packLegacy20(const std::vector<Legacy20File>& files, bool solid,
                                               const Legacy20Options& options = {},
                                               Legacy20Stats* stats = nullptr);

}  // namespace zup::test
