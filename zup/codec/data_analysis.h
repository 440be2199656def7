#pragma once
// Data analysis for the encoder: looks at each chunk of source bytes before it is coded,
// chooses the stretches that get a standard filter (x86, Itanium, delta, true-colour image,
// audio) with their parameters, applies the encoder-side transforms and builds the filter
// records that tell the decoder to undo them. Pure: works on buffers only.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "zup/codec/lz_encoder.h"
#include "zup/codec/standard_filters.h"

namespace zup {

// Indices of the module settings (-mc letters).
enum ModuleEntry : int {
  kModuleText = 1,        // T
  kModuleExecutable = 2,  // E
  kModuleAudio = 5,       // A
  kModuleTrueColour = 6,  // C
  kModuleDelta = 7,       // D
  kModuleItanium = 8,     // I
};
enum ModuleMode : uint8_t { kModeUnset = 0, kModeAuto = 1, kModeForced = 2, kModeOff = 3 };

// Fills the entries left unset with the default of level index `level` (0..4).
ModuleSettings effective_module_settings(const ModuleSettings& given, int level);

// One filtered stretch of a chunk.
struct FilterRegion {
  StandardFilter kind = StandardFilter::None;
  uint32_t start = 0;   // offset in the chunk
  uint32_t length = 0;
  uint32_t r0 = 0;      // channels; for true-colour the row width + 3
  uint32_t r1 = 0;      // true-colour: position of the first red byte
};

// A filter record as the decoder reads it: the first byte (flags and length code) and the
// record bytes.
struct FilterRecordBytes {
  uint8_t first = 0;
  std::vector<uint8_t> bytes;
};

// The encoder's window as the long-repeat search reads it; nothing is written through it.
struct RepeatSource {
  const uint8_t* window = nullptr;  // the window; its first bytes are mirrored behind its end
  uint32_t mask = 0;                // window size - 1
  uint32_t max_dist = 0;            // longest distance the encoder codes
  const uint32_t* heads = nullptr;  // the encoder's 5-byte hash chain heads, or null
  uint32_t heads_mask = 0;          // entries - 1
};

// Whether a file starting with these bytes begins with the signature of an x86 executable: ELF
// for i386 or x86-64, or MZ.
bool x86_executable_signature(const uint8_t* x, size_t length);

// The encoder's hash of the 5-byte string at `b`, before its table mask.
uint32_t string_hash5(const uint8_t* b);

// The coding mode the text decision asks for from a chunk on.
enum class ChunkMode { Keep, Lz, Ppm };
struct ModeChoice {
  ChunkMode mode = ChunkMode::Keep;
  bool reset_model = false;  // the next PPM block restarts its model
};

class DataAnalyzer {
 public:
  static constexpr uint32_t kMaxRegions = 16;
  static constexpr uint32_t kBlock = 256;
  static constexpr uint16_t kLongRepeat = 257;      // block score: inside a long repeat
  static constexpr uint16_t kVeryLongRepeat = 258;  // block score: a very long repeat or constant

  DataAnalyzer();

  // Starts a stream (solid false) or a file continuing one. Settings must be effective ones.
  void reset(bool solid, const ModuleSettings& modules);

  // With the split on and the text module automatic, an executable's chunks that hold x86 code
  // are coded with PPM and its other chunks (symbol and relocation tables, read-only data) with
  // LZ, whatever their scores say: on the benchmark's executables each kind packs 5-15 % smaller
  // that way than with the other coder. A file is an executable from its start when it begins
  // with an x86 ELF or MZ signature, otherwise from its first chunk that holds code. A chunk of
  // code gets the E8E9 filter where its jump targets recur more often than its jump operands, else
  // E8; in the other chunks, 4 KB pieces that look like tables of fixed-size records get the
  // delta filter with the record size as channel count. Off by default.
  void set_executable_split(bool on) { executable_split_ = on; }

  // Makes `counts` (a byte histogram) the reference the next text chunk is compared with, as if
  // it had been the last chunk judged as text: a stream taken over from a decoder gives the
  // histogram of its last bytes, so that similar text keeps the PPM model.
  void set_reference(const uint32_t (&counts)[256]) { std::copy(counts, counts + 256, reference_); }

  // Scores the blocks of `chunk` and chooses its filtered regions (none for 128 bytes or less).
  // With `source`, the chunk lies at window position `pos` there, and repeats of earlier data
  // in the window mark its blocks as long repeats.
  std::vector<FilterRegion> choose_filters(const uint8_t* chunk, uint32_t length, const RepeatSource* source = nullptr,
                                           uint32_t pos = 0);
  // The text decision for the chunk last given to choose_filters; `ppm_now` tells whether the
  // encoder is in PPM mode. May change escape().
  ModeChoice choose_mode(const uint8_t* chunk, uint32_t length, bool ppm_now);
  // The escape symbol for the next PPM block.
  uint8_t escape() const { return escape_; }
  // Transforms a region of `chunk` in place; `chunk_file_pos` is the chunk's position in its
  // file. False (nothing changed) for a region the filter could not restore exactly.
  [[nodiscard]] static bool apply(const FilterRegion& region, uint8_t* chunk, uint64_t chunk_file_pos);
  // The record that defines or reuses the region's filter, for a block starting `start` bytes
  // ahead of the decoder's output position.
  FilterRecordBytes make_record(const FilterRegion& region, uint32_t start);

  // Repetition score of each whole 256-byte block of the last chunk (0..256), or a long-repeat
  // mark (257, 258).
  const std::vector<uint16_t>& block_scores() const { return scores_; }

 private:
  void scoreBlocks(const uint8_t* chunk, uint32_t length);
  void markLongRepeats(const uint8_t* chunk, uint32_t length, const RepeatSource& source, uint32_t pos);
  uint32_t markRepeat(const uint8_t* chunk, uint32_t length, const RepeatSource& source, uint32_t pos,
                      uint32_t offset, uint32_t prev, bool mark_earlier);
  void markConstantRuns(const uint8_t* chunk);
  StandardFilter detectExecutable(const uint8_t* chunk, uint32_t length) const;
  bool jumpsRepeat(const uint8_t* chunk, uint32_t length);
  static uint32_t tableStride(const uint8_t* chunk, uint32_t length);
  void detectMultimedia(const uint8_t* chunk, uint32_t length, std::vector<FilterRegion>& regions);
  std::vector<uint32_t> estimateChannels(const uint8_t* chunk, uint32_t length);
  bool takeRegion(const uint8_t* x, uint32_t length, uint32_t channels, uint32_t score_sum, uint32_t busy_blocks,
                  FilterRegion& region) const;

  ModuleSettings modules_{};
  std::vector<uint32_t> hash_;  // repetition hash stamps
  uint32_t stamp_ = 16;
  std::vector<uint16_t> scores_;
  std::vector<uint32_t> repeats_;  // window position of the last 5-byte string of each hash
  uint64_t byte_total_ = 0;
  uint32_t chunks_ = 0;
  uint32_t dominant_channels_ = 0;  // the channel count most blocks of the previous chunk had
  bool multimedia_ = false;  // the last chunk got a multimedia region
  bool executable_split_ = false;
  bool code_chunk_ = false;  // the last chunk got an x86 filter
  bool executable_ = false;  // the file has shown itself to be an executable
  // Hash bit sets of the file's call and jump targets as the x86 filter stores them, and of its
  // jump operands as they stand (executable split only).
  std::vector<uint64_t> targets_seen_, operands_seen_;
  uint8_t escape_ = 2;
  uint32_t reference_[256] = {};  // byte counts of the last chunk judged as text

  // Filters defined since the last filter reset, by number.
  struct Defined {
    StandardFilter kind;
    uint32_t last_length;
  };
  std::vector<Defined> filters_;
  uint32_t last_number_ = 0;
  bool reset_pending_ = true;
};

}  // namespace zup
