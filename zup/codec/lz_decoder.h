#pragma once
// Decoder of the current packed-data format (method 29): Huffman-coded LZ blocks, PPM blocks,
// filter records and a 4 MB ring window, file after file of a solid stream. The same object
// decodes the two older method generations (15, and 20/26) with the same window and input.

#include <cstdint>
#include <memory>
#include <vector>

#include "zup/codec/bit_io.h"
#include "zup/codec/huffman.h"
#include "zup/codec/legacy15_decoder.h"
#include "zup/codec/legacy20_decoder.h"
#include "zup/codec/ppm_model.h"

namespace zup {

class CodecIO;
class FilterMachine;
struct CompiledFilter;

// Why decode_file stopped before the end of a file's data.
enum class DecodeError {
  None,
  ReadError,          // the packed input reported a read error
  Truncated,          // the packed data ended in the middle of the stream
  BadTable,           // a corrupt table header
  BadFilter,          // a corrupt filter record
  PpmUnsupported,     // kept for callers; no longer produced
  BadPpm,             // PPM data that does not fit the model (the rest of a solid stream stops)
  NoMemory,           // the PPM model memory could not be allocated
  FilterUnsupported,  // a filter must run and the filter machine's memory cannot be allocated
  FilterFailed,       // the filter machine rejected a filter
  MethodUnsupported,  // a method version this decoder does not handle
  NoWindow,           // decode_file before a successful init
};

// A short English description of an error, for the caller's message.
const char* decode_error_text(DecodeError error);

// A filter program as defined by a filter record.
struct FilterProgram {
  std::vector<uint8_t> code;         // the program bytes of the record
  std::vector<uint8_t> static_data;  // data that compiling the program provides
  // The program as the runner compiled it; shared by every use of the filter, and changed
  // when a failed run disables the program.
  std::shared_ptr<CompiledFilter> compiled;
};

struct FilterDef {
  std::shared_ptr<const FilterProgram> program;
  uint32_t use_count = 0;  // uses since the filter was defined
};

// A filter waiting for its block of the window to be complete.
struct PendingFilter {
  uint32_t block_start = 0;  // window position
  uint32_t block_length = 0;
  uint32_t use_count = 0;
  bool after_wrap = false;
  uint32_t init_r[7] = {};
  std::vector<uint8_t> static_data;
  std::vector<uint8_t> global_data;  // at least 64 bytes
  std::shared_ptr<const FilterProgram> program;
};

// Runs filter programs; the filter machine implements it, and the decoder has one of its own
// unless another runner is attached.
class FilterRunner {
 public:
  virtual ~FilterRunner() = default;
  // Filter memory; the decoder copies each block to its start before calling run.
  virtual uint8_t* memory() = 0;
  virtual uint32_t memory_size() const = 0;
  // Runs `filter` over the `length` bytes at the start of memory(). On success sets `output`
  // and `output_size` to the filtered bytes (inside memory()).
  [[nodiscard]] virtual bool run(PendingFilter& filter, uint32_t length, const uint8_t*& output,
                                 uint32_t& output_size) = 0;
  // Called once when a filter record defines `program`, before any use of it.
  virtual void prepare(FilterProgram& program) { (void)program; }
};

class LzDecoder {
 public:
  static constexpr uint32_t kWindowSize = 0x400000;
  static constexpr uint32_t kWindowMask = kWindowSize - 1;
  // Filters defined between two filter resets; a record defining more fails.
  static constexpr size_t kMaxFilters = 1024;
  // Filters waiting for their blocks at one time; a record queuing more fails.
  static constexpr size_t kMaxPending = 8192;

  explicit LzDecoder(CodecIO& io);
  ~LzDecoder();
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // Takes `window` (kWindowSize bytes, not freed by the decoder) or allocates one, then resets
  // for a new stream. False when the window cannot be allocated.
  [[nodiscard]] bool init(uint8_t* window = nullptr);
  // Unpacked size of the next file; output beyond it is discarded.
  void set_dest_size(uint64_t size) { dest_size_ = size; }
  // Decodes one file's packed data with the given method version (15, 20, 26 or 29); `solid`
  // continues the previous file's stream. False when the stream stopped on an error (see
  // error()); true when the file's data ended, the unpacked size was exceeded, or the decoder
  // was paused.
  [[nodiscard]] bool decode_file(int method, bool solid);
  void reset(bool solid);

  // Attaches another filter runner; null returns to the decoder's own filter machine.
  void set_filter_runner(FilterRunner* runner) { filter_runner_ = runner; }

  DecodeError error() const { return error_; }
  uint64_t written_size() const { return written_size_; }
  uint8_t* window() { return window_; }
  // Set by the I/O layer to make decode_file return at its next check; resumed by calling
  // decode_file again. The caller clears it before each new file.
  void set_paused(bool paused) { paused_ = paused; }
  bool paused() const { return paused_; }
  // True while decoding; false when decode_file returned because it was paused.
  bool file_done() const { return file_done_; }
  void set_file_done(bool done) { file_done_ = done; }
  bool wrapped() const { return wrapped_; }

  // Where a solid stream stands after the file decoded last, for an encoder that continues the
  // stream (LzEncoder::continue_from).
  struct StreamEnd {
    const uint8_t* window = nullptr;  // kWindowSize bytes, a ring
    uint32_t position = 0;            // where the next byte goes
    uint64_t history = 0;             // bytes of the stream behind it, at most kWindowSize
    uint8_t ppm_escape = 2;           // escape symbol of the last PPM block header
    const uint8_t* previous_lengths = nullptr;  // the 404 lengths the last table header sent
    bool usable = false;  // the last file ended cleanly and the next starts with a table header
  };
  StreamEnd stream_end() const;
  // The PPM model of the stream, which an encoder continuing it takes over.
  PpmCoder& ppm_coder() { return ppm_; }
  bool some_written() const { return some_written_; }
  void clear_written_flags() { wrapped_ = some_written_ = false; }

 private:
  // The older generations run on this object's window, input buffer, output and pause flag.
  friend class Legacy15Decoder;
  friend class Legacy20Decoder;

  enum class BlockKind { Lz, Ppm };
  enum class LegacyStep { Decode, Stop, Paused };

  [[nodiscard]] bool decode29(bool solid);
  [[nodiscard]] bool refill();
  [[nodiscard]] bool readTables();
  [[nodiscard]] bool readFilterRecord();
  [[nodiscard]] bool readPpmFilterRecord();
  enum class PpmStep { Continue, EndOfFile, Stop };
  [[nodiscard]] PpmStep decodePpm();
  // A copy byte by byte, both positions masked to the ring (PPM blocks, the older generations).
  void ringCopy(uint32_t length, uint32_t distance);
  [[nodiscard]] bool ppmSymbol(uint32_t& symbol);
  [[nodiscard]] bool parseFilterRecord(uint32_t first, const uint8_t* bytes, uint32_t length);
  [[nodiscard]] bool flushWindow();
  [[nodiscard]] bool flushFilteredWindow();
  void writeRange(uint32_t from, uint32_t to);
  void writeClipped(const uint8_t* bytes, uint32_t count);
  void pushDistance(uint32_t distance);
  // The older generations' step before each symbol: masks the output position, refills the
  // input, and writes the window out once a longest copy might reach the unwritten data.
  // Stop when the input ran out or failed; Paused when the I/O layer asked to return.
  [[nodiscard]] LegacyStep legacyStep();
  // Writes the window from flushed_pos_ to out_pos_.
  void legacyFlush();
  // The older generations' main loop: `symbol` decodes one symbol (false stops the file) while
  // `remaining` is not negative. Decode when the file's bytes are all produced.
  template <class Symbol>
  [[nodiscard]] LegacyStep legacyLoop(const int64_t& remaining, Symbol&& symbol) {
    while (remaining >= 0) {
      const LegacyStep step = legacyStep();
      if (step != LegacyStep::Decode) return step;
      if (!symbol()) return LegacyStep::Stop;
    }
    return LegacyStep::Decode;
  }
  void clearFilters();
  FilterRunner* filterRunner();
  bool fail(DecodeError error);

  CodecIO& io_;
  BitReader reader_;
  BitReader record_reader_;
  int32_t data_end_ = 0;
  int32_t refill_mark_ = 0;

  uint8_t* window_ = nullptr;
  bool window_borrowed_ = false;
  uint32_t out_pos_ = 0;
  uint32_t flushed_pos_ = 0;

  uint32_t recent_distances_[4] = {};
  uint32_t last_length_ = 0;
  uint32_t last_distance_ = 0;

  HuffTable main_;
  HuffTable distance_;
  HuffTable low_distance_;
  HuffTable repeat_length_;
  HuffTable pre_code_;
  uint8_t previous_lengths_[404] = {};
  uint32_t last_low_bits_ = 0;
  uint32_t low_bits_repeats_ = 0;
  bool have_tables_ = false;
  BlockKind block_kind_ = BlockKind::Lz;

  // PPM blocks read their bytes straight from the input buffer.
  class PpmInput : public PpmByteSource {
   public:
    explicit PpmInput(LzDecoder& owner) : owner_(owner) {}
    uint32_t next_byte() override;

   private:
    LzDecoder& owner_;
  };
  PpmCoder ppm_;
  PpmInput ppm_input_{*this};
  bool ppm_overrun_ = false;  // a PPM block read past the end of the packed data
  uint8_t ppm_escape_ = 2;
  bool ppm_error_ = false;

  FilterRunner* filter_runner_ = nullptr;
  std::unique_ptr<FilterMachine> filter_machine_;  // created on first use
  std::vector<FilterDef> filters_;
  std::vector<uint32_t> filter_block_lengths_;
  uint32_t current_filter_ = 0;
  std::vector<std::unique_ptr<PendingFilter>> pending_;

  Legacy15Decoder v15_{*this};
  Legacy20Decoder v20_{*this};

  uint64_t dest_size_ = 0;
  uint64_t written_size_ = 0;
  bool paused_ = false;
  // The current format clips its output to dest_size_; the older ones pass every byte on.
  bool clip_output_ = true;
  bool file_done_ = false;
  bool wrapped_ = false;
  bool some_written_ = false;
  uint64_t stream_bytes_ = 0;  // bytes flushed since the stream started (for stream_end)
  DecodeError error_ = DecodeError::None;
};

}  // namespace zup
