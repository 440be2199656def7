#pragma once
// Block writer of the LZ encoder: the parse (lz_encoder.cpp) buffers tokens, the block writer
// turns them into Huffman-coded blocks with their table headers and tells the listener where
// each file's packed data begins and ends.

#include <cstdint>
#include <memory>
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

// Counts the symbols of `tokens`, marks runs of equal low distance bits and builds the four
// codes. File starts and ends break runs, since each file may begin a new decoding call.
void buildBlockCodes(std::vector<Token>& tokens, BlockCodes& codes);

// Writes one literal, match or filter token; `low_repeats` carries the remaining run of
// repeated low distance bits from token to token.
void writeToken(BitWriter& w, const BlockCodes& codes, const Token& t, uint32_t& low_repeats);

// Pads every hand-over to a multiple of 16 bytes with zeros, so an encrypting output always
// receives whole cipher blocks.
class PaddedWriter : public BitWriter {
 public:
  explicit PaddedWriter(CodecIO* out);

 protected:
  void hand_over(const uint8_t* bytes, size_t count) override;

 private:
  std::unique_ptr<uint8_t[]> staging_;
};

class BlockWriter {
 public:
  explicit BlockWriter(CodecIO* out) : writer_(out) {}

  void setListener(LzFileListener* listener) { listener_ = listener; }
  // The bit output, shared with the PPM blocks.
  BitWriter& writer() { return writer_; }

  // Starts a new stream: flushes the bits so far and forgets the previous table header.
  void startStream();
  // Writes `tokens` as one block (nothing if empty) and empties them. A block that starts with
  // a file start gets its table header after that file's begin_file_output.
  void write(std::vector<Token>& tokens);
  // Ends a file whose data ended inside a PPM block.
  void endPpmFile();

 private:
  void writeHeader(const BlockCodes& codes, bool keep);

  PaddedWriter writer_;
  LzFileListener* listener_ = nullptr;
  size_t previous_token_count_ = 0;
  uint8_t previous_lengths_[kTableLengths] = {};
};

}  // namespace lz
}  // namespace zup
