#pragma once
// Block writer of the LZ encoder: the parse (lz_encoder.cpp) buffers tokens, the block writer
// turns them into Huffman-coded blocks with their table headers and tells the listener where
// each file's packed data begins and ends.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "zup/codec/bit_io.h"
#include "zup/codec/lz_encoder.h"
#include "zup/codec/table_header.h"

namespace zup {

namespace lz {

inline constexpr int kMainSymbols = kMainTableSize;
inline constexpr int kDistanceSymbols = kDistanceTableSize;
inline constexpr int kLowDistanceSymbols = kLowDistanceTableSize;
inline constexpr int kRepeatLengthSymbols = kRepeatLengthTableSize;
inline constexpr int kTableLengths = kTableHeaderSize;

enum class TokenKind : uint8_t {
  Literal = 0,
  Match = 1,        // length field: length - 3, less 1 for distances >= 0x2000 and >= 0x40000
  ShortMatch = 2,   // length 2, distance <= 256
  RepeatLast = 3,   // the last match again
  RecentMatch = 4,  // distance field: index of the recent distance; length field: length - 2
  FileStart = 5,
  FileEnd = 6,
  FilterRecord = 7,  // length field: the record's first byte; distance field: record length
  FilterByte = 8,    // value: one record byte
};

struct Token {
  TokenKind kind;
  uint8_t value;       // literal or record byte
  uint8_t length;      // see TokenKind
  uint8_t low_repeat;  // 16 on the token that starts a run of 16 equal low distance bits
  uint32_t distance;   // Match and ShortMatch: distance - 1
};

// Slot of a length field value 0..255 (main symbols 271.., repeat-length symbols).
int lengthSlot(uint32_t value);
uint32_t lengthBase(int slot);
int lengthBits(int slot);
// Slot of distance - 1 (0 .. 0x3FFFFF).
int distanceSlot(uint32_t value);
uint32_t distanceBase(int slot);
int distanceBits(int slot);
// Slot of a short-match distance - 1 (0..255).
int shortSlot(uint32_t value);
uint32_t shortBase(int slot);
int shortBits(int slot);

// Code lengths (table header order: main, distance, low distance, repeat length) and codes.
struct BlockCodes {
  uint8_t lengths[kTableLengths] = {};
  uint16_t codes[kTableLengths] = {};

  void put(BitWriter& w, int index) const;
  void putMain(BitWriter& w, int symbol) const { put(w, symbol); }
};

// How often a block uses each symbol of its four alphabets.
struct SymbolCounts {
  uint32_t main[kMainSymbols];
  uint32_t dist[kDistanceSymbols];
  uint32_t low[kLowDistanceSymbols];
  uint32_t rep[kRepeatLengthSymbols];
};

// Counts the symbols of `tokens` (the end-of-block symbol aside) and marks runs of equal low
// distance bits. File starts and ends break runs, since each file may begin a new decoding call.
void countBlockSymbols(std::span<Token> tokens, SymbolCounts& counts);
// The four codes of a block with these counts and its end.
void buildBlockCodes(const SymbolCounts& counts, BlockCodes& codes);
// Both steps for a whole block.
void buildBlockCodes(std::vector<Token>& tokens, BlockCodes& codes);

// Writes one literal, match or filter token; `low_repeats` carries the remaining run of
// repeated low distance bits from token to token.
void writeToken(BitWriter& w, const BlockCodes& codes, const Token& t, uint32_t& low_repeats);

// Pads every hand-over to a multiple of 16 bytes with zeros, so an encrypting output always
// receives whole cipher blocks.
class PaddedWriter : public BitWriter {
 public:
  explicit PaddedWriter(CodecIO* out);
  // Sends later hand-overs to `out`.
  void setOutput(CodecIO* out) { out_ = out; }
  // Off: hand-overs keep their length. The decoder reads a file's data to its end-of-file code
  // and no further, so only an encrypting output needs the padding.
  void setPadding(bool on) { padding_ = on; }

 protected:
  void hand_over(const uint8_t* bytes, size_t count) override;

 private:
  std::unique_ptr<uint8_t[]> staging_;
  bool padding_ = true;
};

// The packed bytes and listener calls of blocks written on another thread, in their order, kept
// until the thread that owns the encoder replays them: the output and the listener are then only
// ever called from that thread, in the same order and with the same pieces as without a thread.
class OutputLog : public CodecIO, public LzFileListener {
 public:
  [[nodiscard]] int read_packed(uint8_t*, int) override { return 0; }
  void write_unpacked(const uint8_t*, size_t) override {}
  [[nodiscard]] int read_source(uint8_t*, int) override { return 0; }
  void write_packed(const uint8_t* buffer, size_t count) override;
  void begin_file_output() override { events_.push_back({Event::Begin, 0, 0}); }
  void end_file_output() override { events_.push_back({Event::End, 0, 0}); }
  void flush_file_table() override { events_.push_back({Event::FlushTable, 0, 0}); }

  // Room for about `bytes` of packed output, so that a block rarely grows the log.
  void reserve(size_t bytes) {
    bytes_.reserve(bytes);
    events_.reserve(64);
  }
  // Makes every recorded call again on `out` and `listener` (if any), then forgets them.
  void replay(CodecIO& out, LzFileListener* listener);

 private:
  struct Event {
    enum Kind : uint8_t { Bytes, Begin, End, FlushTable } kind;
    size_t offset, size;  // Bytes: the piece in bytes_
  };
  std::vector<Event> events_;
  std::vector<uint8_t> bytes_;
};

class BlockWriter {
 public:
  explicit BlockWriter(CodecIO* out) : writer_(out), out_(out) {}

  void setListener(LzFileListener* listener) { listener_ = listener; }
  LzFileListener* listener() const { return listener_; }
  CodecIO& output() const { return *out_; }
  // With a log, every later hand-over of packed bytes and every listener call goes into it
  // instead; null restores the output and the listener.
  void captureInto(OutputLog* log);
  // The bit output, shared with the PPM blocks.
  BitWriter& writer() { return writer_; }
  void setPadding(bool on) { writer_.setPadding(on); }

  // Starts a new stream: flushes the bits so far and forgets the previous table header.
  void startStream();
  // Starts the continuation of a stream another coder wrote, whose last table header sent
  // `lengths` (kTableLengths): the first header written after it is coded against them where
  // that is smaller.
  void continueStream(const uint8_t* lengths);
  // Writes `tokens` as one block (nothing if empty) and empties them. A block that starts with
  // a file start gets its table header after that file's begin_file_output. With cutting on,
  // as several blocks where that takes fewer bits (lz_block_split.h).
  void write(std::vector<Token>& tokens);
  // Off by default (the levels' blocks end where the parse's buffer is full).
  void setCutting(bool on) { cutting_ = on; }
  // Ends a file whose data ended inside a PPM block.
  void endPpmFile();

 private:
  void writeHeader(const BlockCodes& codes, bool keep);
  void writeBlock(std::vector<Token>& tokens);

  // Where listener calls go now: the listener, or the log while capturing.
  LzFileListener* target() const { return log_ != nullptr ? log_ : listener_; }

  PaddedWriter writer_;
  CodecIO* out_;
  LzFileListener* listener_ = nullptr;
  OutputLog* log_ = nullptr;
  size_t previous_token_count_ = 0;
  uint8_t previous_lengths_[kTableLengths] = {};
  bool continued_ = false;  // no header written since continueStream
  bool cutting_ = false;
  std::vector<Token> piece_;  // one block of a cut buffer
};

// Writes blocks on a second thread while the parse fills the other of two token buffers. The
// thread captures its output in a log; wait() replays it on the calling thread. Everything else
// that touches the block writer or its bits must call wait() first.
class BlockWriterThread {
 public:
  explicit BlockWriterThread(BlockWriter& blocks) : blocks_(blocks) {}
  ~BlockWriterThread();
  BlockWriterThread(const BlockWriterThread&) = delete;
  BlockWriterThread& operator=(const BlockWriterThread&) = delete;

  // Allocates the second token buffer once; false when memory is short.
  [[nodiscard]] bool reserve(size_t capacity);
  // Waits for the block in progress, replays its output, and hands `tokens` to the thread to be
  // written as one block; `tokens` comes back as the other, empty buffer. Without a thread (one
  // could not be started) the block is written here.
  void write(std::vector<Token>& tokens);
  // Waits until the thread has written its block and replays the block's output and listener
  // calls on this thread. Returns at once when no block is in progress.
  void wait();

 private:
  void run();

  BlockWriter& blocks_;
  OutputLog log_;
  std::vector<Token> spare_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool busy_ = false;         // the thread has a block to write (guarded by mutex_)
  bool quit_ = false;         // the thread is to end (guarded by mutex_)
  bool in_progress_ = false;  // a block was handed over and not yet replayed (owner thread only)
};

}  // namespace lz
}  // namespace zup
