#pragma once
// Builds packed streams of the LZ format symbol by symbol, for decoder tests and fuzz seeds.
// Each block's codes are built from the symbols the test puts into it, so tests state the
// stream's meaning (literals, matches, records, block and file ends) and the builder does the
// Huffman coding and the table headers.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "zup/codec/bit_io.h"
#include "zup/codec/huffman.h"
#include "zup/codec/table_header.h"

namespace zup::test {

enum TableId { kMain = 0, kDist = 1, kLow = 2, kRep = 3 };

class StreamBuilder {
 public:
  StreamBuilder() { header(false); }

  void sym(int table, uint32_t symbol) { ops_.push_back({Op::Sym, table, symbol, 0, false}); }
  void bits(int n, uint32_t value) { ops_.push_back({Op::Bits, 0, value, n, false}); }
  void header(bool keep_previous) { ops_.push_back({Op::Header, 0, 0, 0, keep_previous}); }

  void literal(uint8_t b) { sym(kMain, b); }
  void literals(std::string_view text) {
    for (char c : text) literal(static_cast<uint8_t>(c));
  }

  // A long match (symbols 271..298). `coded_length` is the length the slot carries; the decoder
  // adds 1 for distances >= 0x2000 and 2 for >= 0x40000. Low distance bits are sent with the
  // low-distance table unless `low_symbol` names another symbol (16 = repeat).
  void rawMatch(uint32_t coded_length, uint32_t distance, int low_symbol = -1);
  // A match of exactly `length` bytes (length grown by the decoder is compensated).
  void match(uint32_t length, uint32_t distance) {
    uint32_t coded = length;
    if (distance >= 0x2000) --coded;
    if (distance >= 0x40000) --coded;
    rawMatch(coded, distance);
  }
  // A length-2 match at distance 1..256 (symbols 263..270).
  void shortMatch(uint32_t distance);
  // Repeats recent distance `index` (0..3) with `length` >= 2 (symbols 259..262).
  void repeatMatch(int index, uint32_t length);
  void repeatLast() { sym(kMain, 258); }
  // A filter record (symbol 257) with the given first byte and record bytes.
  void filterRecord(uint8_t first, const std::vector<uint8_t>& record);

  // Ends the block; a new table header follows in the same file.
  void newBlock(bool keep_previous = false) {
    sym(kMain, 256);
    bits(1, 1);
    ops_.push_back({Op::Align, 0, 0, 0, false});
    header(keep_previous);
  }
  // Ends the current file's data. The next file (a new output vector) starts with a table
  // header when `next_has_tables`, otherwise it continues with the current codes.
  void endFile(bool next_has_tables = false) {
    sym(kMain, 256);
    bits(2, next_has_tables ? 1 : 0);
    ops_.push_back({Op::Cut, 0, 0, 0, false});
    if (next_has_tables) header(false);
  }

  // The packed data of every file (one per endFile, plus the unfinished rest if not empty).
  std::vector<std::vector<uint8_t>> finishFiles();
  // The packed data of a single-file stream.
  std::vector<uint8_t> finish() { return finishFiles().front(); }

 private:
  struct Op {
    enum Kind { Sym, Bits, Header, Align, Cut } kind;
    int table;
    uint32_t value;
    int n;
    bool keep;
  };
  std::vector<Op> ops_;
};

// Bytes of a filter record: each field is (bits, value), bits 0 meaning a VarNumber.
std::vector<uint8_t> recordBytes(const std::vector<std::pair<int, uint32_t>>& fields);

// The slot encodings of the format, for tests that build symbols by hand.
int lengthSlot(uint32_t length_minus_base, uint32_t* extra, int* extra_bits);
int distanceSlot(uint32_t distance_minus_one, uint32_t* extra, int* extra_bits);

}  // namespace zup::test
