#pragma once
// LZ encoder of the current format: hash-chain match finder, lazy one-match-deferred parse that
// prefers repeated distances, tokens, and Huffman-coded blocks written through a BitWriter.
// Everything goes through a CodecIO: source bytes come from read_source, packed bytes leave
// through write_packed. In a solid stream all files form one stream; a listener learns where
// one file's packed data ends and the next one's begins.

#include <array>
#include <cstdint>
#include <memory>

#include "zup/codec/codec_io.h"

namespace zup {

// The PPM order the maximum mode takes when -mc gives none.
inline constexpr int kMaxModePpmOrder = 14;

// One entry of the module settings (-mc): mode 0 not given, 1 automatic, 2 forced, 3 disabled.
struct ModuleSetting {
  uint8_t mode = 0;
  uint32_t param1 = 0;
  uint32_t param2 = 0;
};
using ModuleSettings = std::array<ModuleSetting, 16>;

// Told by the block writer where each file's packed data begins and ends. At begin/end the
// packed output of everything before has already been handed to write_packed.
class LzFileListener {
 public:
  virtual ~LzFileListener() = default;
  virtual void begin_file_output() {}
  virtual void end_file_output() {}
  virtual void flush_file_table() {}
};

// How one chunk of source bytes is coded: in PPM blocks or as LZ, with the escape symbol of the
// next PPM block (-1 keeps the current one) and whether that block restarts the model.
struct LzChunkChoice {
  bool ppm = false;
  int escape = -1;
  bool reset_model = false;
};

// Decides the coding of each chunk (up to 32 KB) as the encoder reads it; the data analysis is one.
// The change takes effect at the chunk's first byte.
class LzModeChooser {
 public:
  virtual ~LzModeChooser() = default;
  virtual LzChunkChoice choose(const uint8_t* chunk, size_t size) = 0;
};

class LzDecoder;

class LzEncoder {
 public:
  static constexpr uint32_t kMinDictionary = 0x10000;
  static constexpr uint32_t kMaxDictionary = 0x400000;
  static constexpr int kLevels = 5;  // level index 0..4 (levels 1..5)

  // `dictionary_size` must be a power of two from 64 KB to 4 MB; any other value selects 4 MB
  // and sets dictionary_was_invalid() so the caller can report the bad switch.
  LzEncoder(uint32_t dictionary_size, CodecIO& io);
  ~LzEncoder();
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;

  // Allocates and zeroes the window and search structures. False when memory is short; the
  // caller reports "Not enough memory". `share_window` sizes the window for 4 MB regardless of
  // the dictionary, so that a decoder can use it when a solid archive is updated.
  [[nodiscard]] bool allocate(bool share_window = false);
  // The bytes allocate() and packing on one thread take at most for this dictionary, level
  // index and module settings: the window and tables, the tokens, and the PPM model's memory
  // where text may go to PPM blocks.
  static uint64_t memory_needed(uint32_t dictionary_size, int level_index, const ModuleSettings& settings = {},
                                bool max_mode = false);

  void set_listener(LzFileListener* listener);

  // With n >= 2 two more threads work beside the parse: one inserts the positions of each LZ
  // stretch into the match finder's tables ahead of it and then searches ahead of it, the other
  // codes the blocks while the parse goes on into a second token buffer. n <= 1 (the default)
  // keeps everything on the calling thread. The packed bytes, and the order of write_packed and
  // listener calls, are the same either way: both are made on the calling thread, and before
  // pack_file, finish or write_block returns.
  void set_threads(unsigned n);

  // The maximum mode (off by default): LZ stretches are coded with the optimal parse (see
  // lz_optimal_parse.h), which spends more time for smaller output. The level still sets
  // everything else (chain depth for the other modes, module defaults, PPM order and memory).
  // Its output is the same on any thread count. It turns the executable split on too.
  void set_max_mode(bool on);
  // The analysis's executable split (see DataAnalyzer::set_executable_split), off by default.
  void set_executable_split(bool on);
  // On (the default), every piece of packed output handed to write_packed is padded with zero
  // bytes to a multiple of 16, as an encrypting output needs; off saves up to 15 bytes per file,
  // which in a solid stream of tiny files is most of their packed data.
  void set_padding(bool on);

  // Compresses one file: reads source bytes until read_source returns 0 (or -1, counted as the
  // end of the data). `level_index` is 0..4 (clamped). With `solid` the file continues the
  // stream of the previous one; its tokens may share that file's block. False only if
  // allocate() did not succeed.
  [[nodiscard]] bool pack_file(int level_index, bool solid, const ModuleSettings& settings = {});

  // Continues the solid stream that `decoder` has decoded to its end, so that the next
  // pack_file with `solid` set goes on where the decoder's last file ended: the window's last
  // bytes (up to the dictionary), the position, the PPM model and escape symbol are taken over
  // and the match finder's tables rebuilt over them; filters and the data analysis start afresh
  // and the first block brings its own table header. False (the encoder unchanged) before
  // allocate(), after a packed file, or when the decoder's stream did not end cleanly.
  [[nodiscard]] bool continue_from(LzDecoder& decoder);

  // Writes the tokens still buffered as a block and hands every packed byte to write_packed.
  void finish();
  // Writes the buffered tokens as a block now (the add pipeline's file table is full).
  void write_block();

  uint32_t dictionary_size() const;
  bool dictionary_was_invalid() const;
  // The module settings in force for the last file, defaults by level filled in.
  const ModuleSettings& effective_modules() const;
  // PPM order and memory (MB) derived from the text module's parameters.
  int ppm_order() const;
  int ppm_memory_mb() const;
  // True when a PPM block could not get its model memory; its text was coded as LZ instead.
  bool ppm_memory_failed() const;
  // The order of the PPM model the next file of a solid stream continues; 0 when there is none
  // (or it was taken over from a decoder).
  int ppm_model_order() const;
  // Whether the last file was coded in PPM blocks, at least in part.
  bool file_had_ppm() const;
  // The next file's first PPM block starts a new model even where the file continues a solid
  // stream.
  void restart_ppm_model();
  // Replaces the data analysis's text decision (filters stay the analysis's); null restores it.
  void set_mode_chooser(LzModeChooser* chooser);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zup
