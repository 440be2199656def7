#pragma once
// Test kit: an encoder of the first older method generation (version 15). It mirrors the
// decoder's adaptive state symbol by symbol, so a test can put any symbol kind into a stream
// (the token calls below) or pack data greedily. Each call returns false when the symbol cannot
// carry what was asked in the current state.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "zup/codec/legacy15_decoder.h"
#include "zup/tests/codec_legacy/greedy_matcher.h"

namespace zup::test {

class Legacy15Encoder {
 public:
  Legacy15Encoder();

  // Starts a file of `size` bytes; `solid` continues the previous file's stream.
  void beginFile(uint64_t size, bool solid);
  // The file's packed data; every token of the file must have been given.
  std::vector<uint8_t> endFile();
  // Packs `data` as one whole file: beginFile, greedy tokens, endFile.
  std::vector<uint8_t> packFile(std::span<const uint8_t> data, bool solid);

  // Tokens. Lengths and distances are the decoder's (bytes produced, bytes back).
  bool literal(uint8_t byte);
  bool shortMatch(uint32_t length, uint32_t distance);     // 2..10 bytes, 1..256 back
  bool repeatRecent(int back, uint32_t length);            // the 1st..4th most recent distance
  bool repeatLast();                                       // the last match again
  bool toggle();                                           // flips short_toggle, produces nothing
  bool farShortMatch(uint32_t length, uint32_t distance);  // 5..260 bytes, 32768..65535 back
  bool longMatch(uint32_t length, uint32_t distance);      // 1..32767 back
  bool escapeCopy(uint32_t length, uint32_t distance);     // in literal mode: 3 or 4 bytes
  bool leaveLiteralMode();

  // The decoder's state as it will be when it reaches the next token.
  const legacy15::State& state() const { return s_; }
  // What the decoder produces for the current file so far.
  std::span<const uint8_t> fileOutput() const {
    return std::span<const uint8_t>(history_).subspan(file_start_, cursor_ - file_start_);
  }

 private:
  struct Piece {
    int bits;
    uint32_t value;
  };
  void put(int bits, uint32_t value) { pieces_.push_back({bits, value}); }
  void putNumber(const legacy15::NumberCode& code, uint32_t value);
  void openFlagByte();
  void flagBit(bool bit);
  void finishFlagByte();
  void putFlags(int kind);  // 0 literal, 1 long match, 2 short match
  bool putShortCode(uint32_t n);
  void produce(uint32_t length, uint32_t distance);
  void produceLiteral(uint8_t byte);
  void copyNew(uint32_t length, uint32_t distance);

  std::vector<Piece> pieces_;
  size_t flag_slot_ = 0;       // piece that receives the open flag byte's code
  uint32_t flag_pending_ = 0;  // bits of the open flag byte so far
  int flag_pending_count_ = 0;
  bool flag_open_ = false;

  std::vector<uint8_t> history_;  // the stream as the decoder produces it
  size_t cursor_ = 0;             // next byte produced
  size_t file_start_ = 0;
  uint64_t file_size_ = 0;
  std::unique_ptr<GreedyMatcher> matcher_;

  legacy15::State s_;
};

}  // namespace zup::test
