#pragma once
// Decoder of the second older method generation (versions 20 and 26): Huffman-coded LZ with
// 298/48/28-symbol tables, and audio blocks of one to four channels whose bytes are the error
// of an adaptive linear predictor. It runs on the window, input and output of an LzDecoder.

#include <cstdint>

#include "zup/codec/huffman.h"

namespace zup {

class LzDecoder;

namespace legacy20 {

inline constexpr int kMainSize = 298;
inline constexpr int kDistanceSize = 48;
inline constexpr int kRepeatLengthSize = 28;
inline constexpr int kAudioSize = 257;
inline constexpr int kPreCodeSize = 19;
inline constexpr int kMaxChannels = 4;
inline constexpr int kLzTableSize = kMainSize + kDistanceSize + kRepeatLengthSize;  // 374
inline constexpr int kMaxTableSize = kAudioSize * kMaxChannels;                     // 1028

// Main symbols.
inline constexpr uint32_t kRepeatLast = 256;      // the last match again
inline constexpr uint32_t kRecentFirst = 257;     // 257..260: one of the four recent distances
inline constexpr uint32_t kShortFirst = 261;      // 261..268: length 2 at a short distance
inline constexpr uint32_t kNewTables = 269;       // a table header follows
inline constexpr uint32_t kMatchFirst = 270;      // 270..297: a match, by length slot
inline constexpr uint32_t kAudioNewTables = 256;  // in an audio table

// One audio channel's predictor: five weights, the last four deltas, and the error sums that
// choose which weight to move every 32 bytes.
struct AudioChannel {
  int k[6] = {};  // k[1..5]
  int d1 = 0, d2 = 0, d3 = 0, d4 = 0;
  int last_delta = 0;
  uint32_t last_byte = 0;
  uint32_t dif[11] = {};
  uint32_t count = 0;

  // The byte for the decoded `delta`; `channel_delta` is the last delta of any channel.
  uint8_t decode(uint32_t delta, int& channel_delta);
};

}  // namespace legacy20

class Legacy20Decoder {
 public:
  explicit Legacy20Decoder(LzDecoder& host) : host_(host) {}
  Legacy20Decoder(const Legacy20Decoder&) = delete;
  Legacy20Decoder& operator=(const Legacy20Decoder&) = delete;

  // Decodes one file into the host's window; `solid` keeps the tables and the adaptive state
  // of the previous file. Returns as LzDecoder::decode_file does.
  [[nodiscard]] bool decode(bool solid);

 private:
  [[nodiscard]] bool readTables();
  void match(uint32_t length, uint32_t distance);
  // Reads the table header that follows a table switch right at the end of a file's data.
  [[nodiscard]] bool readTrailingTables();

  LzDecoder& host_;
  int64_t remaining_ = -1;  // bytes still to produce, minus one

  HuffTable main_;
  HuffTable distance_;
  HuffTable repeat_length_;
  HuffTable pre_code_;
  HuffTable audio_tables_[legacy20::kMaxChannels];
  uint8_t previous_lengths_[legacy20::kMaxTableSize] = {};

  uint32_t recent_[4] = {};
  uint32_t recent_index_ = 0;
  uint32_t last_length_ = 0;
  uint32_t last_distance_ = 0;

  bool audio_ = false;
  int channels_ = 1;
  int channel_ = 0;
  int channel_delta_ = 0;
  legacy20::AudioChannel audio_state_[legacy20::kMaxChannels];
};

}  // namespace zup
