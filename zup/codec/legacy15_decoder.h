#pragma once
// Decoder of the first older method generation (version 15): adaptive LZ with flag bits that
// choose between literals, short and long matches, and self-organising symbol sets in place of
// Huffman tables. It runs on the window, input and output of an LzDecoder.

#include <cstdint>

namespace zup {

class LzDecoder;

namespace legacy15 {

// A number code: the next 16 bits (low four dropped) are compared against the limits; each limit
// passed lengthens the code by one bit, and the value is the code's offset inside its range
// plus the position for that bit count.
struct NumberCode {
  int start_bits;
  uint32_t limits[13];    // ascending; the last one used is 0xFFFF, above any masked peek
  uint8_t positions[13];  // indexed by the code's bit count
};

// Lengths.
inline constexpr NumberCode kLA = {
    2,
    {0x8000, 0xA000, 0xC000, 0xD000, 0xE000, 0xEA00, 0xEE00, 0xF000, 0xF200, 0xF200, 0xFFFF, 0xFFFF, 0xFFFF},
    {0, 0, 0, 2, 3, 5, 7, 11, 16, 20, 24, 32, 32}};
inline constexpr NumberCode kLB = {
    3,
    {0xA000, 0xC000, 0xD000, 0xE000, 0xEA00, 0xEE00, 0xF000, 0xF200, 0xF240, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    {0, 0, 0, 0, 5, 7, 9, 13, 18, 22, 26, 34, 36}};
// Places in the symbol sets, from flat (P0) to steep (P4).
inline constexpr NumberCode kP0 = {
    4,
    {0x8000, 0xC000, 0xE000, 0xF200, 0xF200, 0xF200, 0xF200, 0xF200, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    {0, 0, 0, 0, 0, 8, 16, 24, 33, 33, 33, 33, 33}};
inline constexpr NumberCode kP1 = {
    5,
    {0x2000, 0xC000, 0xE000, 0xF000, 0xF200, 0xF200, 0xF7E0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    {0, 0, 0, 0, 0, 0, 4, 44, 60, 76, 80, 80, 127}};
inline constexpr NumberCode kP2 = {
    5,
    {0x1000, 0x2400, 0x8000, 0xC000, 0xFA00, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    {0, 0, 0, 0, 0, 0, 2, 7, 53, 117, 233, 0, 0}};
inline constexpr NumberCode kP3 = {
    6,
    {0x0800, 0x2400, 0xEE00, 0xFE80, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    {0, 0, 0, 0, 0, 0, 0, 2, 16, 218, 251, 0, 0}};
inline constexpr NumberCode kP4 = {
    8,
    {0xFF00, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0}};

// Short-match length codes: code n matches when the top short_bits[n] bits of the next byte
// equal those of short_codes[n]. Entry 1 of table A and entry 3 of table B are 3 or 4 bits long,
// by short_toggle.
inline constexpr uint8_t kShortBitsA[16] = {1, 3, 4, 4, 5, 6, 7, 8, 8, 4, 4, 5, 6, 6, 4, 0};
inline constexpr uint8_t kShortCodesA[16] = {0x00, 0xA0, 0xD0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE,
                                             0xFF, 0xC0, 0x80, 0x90, 0x98, 0x9C, 0xB0, 0x00};
inline constexpr uint8_t kShortBitsB[16] = {2, 3, 3, 3, 4, 4, 5, 6, 6, 4, 4, 5, 6, 6, 4, 0};
inline constexpr uint8_t kShortCodesB[16] = {0x00, 0x40, 0x60, 0xA0, 0xD0, 0xE0, 0xF0, 0xF8,
                                             0xFC, 0xC0, 0x80, 0x90, 0x98, 0x9C, 0xB0, 0x00};
inline constexpr int kToggledShortA = 1;
inline constexpr int kToggledShortB = 3;

// A set of 256 entries, each a value (bits 8..15) and a use counter (bits 0..7), kept sorted
// by falling counter; rank[c] is the first place holding counter c. Every index is masked to
// the set, so no state a stream can build reaches outside it.
struct SymbolSet {
  uint16_t entry[256];
  uint32_t rank[256];

  // Counters 7 for the first 32 entries down to 0 for the last 32, with their ranks.
  void correct();
  // Counts a use of the entry at `place` and moves it to the front of its counter class;
  // returns the entry with its new counter. The counters start over (correct) when one wraps
  // to 0, or for the literal set (`literal`) when one passes 0xA1.
  uint32_t take(uint32_t place, bool literal);
};

// The four sets of the coder: literal bytes, far distances (high bytes), flag bytes, and the
// near distances (values only, moved one place forward on each use).
struct Sets {
  SymbolSet lit;
  SymbolSet far;
  SymbolSet flag;
  uint8_t near[256];

  // The state at the start of a stream.
  void reset();
};

// Result of a number code for a masked peek `v`, with the code's bit count.
constexpr uint32_t decodeNumber(const NumberCode& code, uint32_t v, int& bits) {
  int i = 0;
  int s = code.start_bits;
  while (code.limits[i] <= v) {
    ++i;
    ++s;
  }
  bits = s;
  const uint32_t below = i > 0 ? code.limits[i - 1] : 0;
  return ((v - below) >> (16 - s)) + code.positions[s];
}

// The adaptive state of a stream, and the updates that the decoder and an encoder make alike.
struct State {
  Sets sets{};
  uint32_t avg_lit_place = 0, avg_far_place = 0, avg_short_len = 0, avg_far_len = 0, avg_far_code0 = 0;
  uint32_t lit_weight = 0, match_weight = 0;
  uint32_t lit_run = 0;
  uint32_t flag_bits = 0;
  int flag_count = 0;
  bool lit_mode = false;
  uint32_t short9_count = 0;
  uint32_t short_toggle = 0;
  uint32_t far_threshold = 0;
  uint32_t recent[4] = {};
  uint32_t recent_index = 0;
  uint32_t last_length = 0, last_distance = 0;

  // A new stream (everything) or the next file of a solid one (the per-file part only).
  void reset(bool solid);
  // Whether a flag pair that reads "1" (or "01") means a long match rather than a literal.
  bool matchFavoured() const { return match_weight > lit_weight; }
  uint32_t recentDistance(uint32_t back) const { return recent[(recent_index - back) & 3]; }
  void pushMatch(uint32_t length, uint32_t distance);

  // Literals: the place code, and the statistics after a literal at `place`.
  const NumberCode& literalCode() const;
  void countLiteral(uint32_t place);
  // Short matches: fills the current code lengths and returns the code patterns.
  const uint8_t* shortCodes(uint8_t (&bits)[16]) const;
  void countShort(uint32_t n);
  // Long matches, in the order of the stream: the weights, the length code (nullptr: a run of
  // zero bits, or 16 bits for codes of 8 and more), its statistics, the place code and its
  // statistics, and finally the length for the length code at `distance`, which also moves
  // the distance statistics (`old_far_len` and `old_far_code0` as they were at the start).
  void countLongMatch();
  const NumberCode* farLengthCode() const;
  void countFarLength(uint32_t code);
  const NumberCode& farPlaceCode() const;
  void countFarPlace(uint32_t place);
  uint32_t longBonus(uint32_t distance) const;
  uint32_t finishLongMatch(uint32_t code, uint32_t distance, uint32_t old_far_len, uint32_t old_far_code0);
};

}  // namespace legacy15

class Legacy15Decoder {
 public:
  explicit Legacy15Decoder(LzDecoder& host) : host_(host) {}
  Legacy15Decoder(const Legacy15Decoder&) = delete;
  Legacy15Decoder& operator=(const Legacy15Decoder&) = delete;

  // Decodes one file into the host's window; `solid` keeps the adaptive state of the previous
  // file. Returns as LzDecoder::decode_file does.
  [[nodiscard]] bool decode(bool solid);

 private:
  // Reads a number; `peek` receives the masked bits it was decoded from.
  [[nodiscard]] uint32_t number(const legacy15::NumberCode& code, uint32_t* peek = nullptr);
  void readFlagByte();
  [[nodiscard]] bool flagBit();
  void literal();
  void shortMatch();
  void longMatch();
  void copy(uint32_t length, uint32_t distance);

  LzDecoder& host_;
  int64_t remaining_ = -1;  // bytes still to produce, minus one
  legacy15::State s_;
};

}  // namespace zup
