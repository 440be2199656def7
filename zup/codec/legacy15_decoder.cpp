/*
 * Decodes one file of the adaptive format into the window of the host LzDecoder. decode prepares
 * the state, then hands legacyLoop a step that spends one or two flag bits, or none in literal
 * mode, to pick literal, shortMatch or longMatch. These read number codes and then update the
 * averages, weights and symbol sets, which decide how later items are read. The updates must keep
 * the order of the stream: one made too early, too late or not at all changes the meaning of the
 * bits that follow. A paused file resumes from the members as they were left.
 */
#include "zup/codec/legacy15_decoder.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "zup/codec/lz_decoder.h"

namespace zup {

using namespace legacy15;

// Entries keep their places and only get new counters by position, so the falling order holds
// again at once. The fill leaves rank[7] at 0; rank[6] becomes 32 and rank[0] becomes 224.
void SymbolSet::correct() {
  for (int i = 0; i < 256; ++i) entry[i] = static_cast<uint16_t>((entry[i] & 0xFF00) | (7 - i / 32));
  std::fill(std::begin(rank), std::end(rank), 0u);
  for (uint32_t i = 0; i < 7; ++i) rank[i] = (7 - i) * 32;
}

// Swaps the entry with the first of its counter class and moves the start of that class up by one,
// so the order holds without shifting entries. Right after correct, place 40 has counter 6 and
// rank[6] is 32: the entry goes to place 32 with counter 7, the one from 32 goes to 40, and
// rank[6] becomes 33.
uint32_t SymbolSet::take(uint32_t place, bool literal) {
  place &= 0xFF;
  for (;;) {
    uint32_t v = entry[place];
    uint32_t& r = rank[v & 0xFF];
    const uint32_t q = r & 0xFF;
    ++r;
    ++v;
    // The entry itself is still unchanged, so the use can be counted again from the same place.
    // The new counters are at most 7, so the second round ends the loop.
    if (literal ? (v & 0xFF) > 0xA1 : (v & 0xFF) == 0) {
      correct();
      continue;
    }
    entry[place] = entry[q];
    entry[q] = static_cast<uint16_t>(v);
    return v;
  }
}

// The literal and flag sets start as one class of counter 0 beginning at place 0, while the far
// set starts with the eight classes of correct.
void Sets::reset() {
  for (int i = 0; i < 256; ++i) {
    lit.entry[i] = far.entry[i] = static_cast<uint16_t>(i << 8);
    flag.entry[i] = static_cast<uint16_t>(((256 - i) & 0xFF) << 8);
    near[i] = static_cast<uint8_t>(i);
  }
  std::fill(std::begin(lit.rank), std::end(lit.rank), 0u);
  std::fill(std::begin(flag.rank), std::end(flag.rank), 0u);
  far.correct();
}

void State::reset(bool solid) {
  if (!solid) {
    avg_far_place = avg_short_len = avg_far_len = avg_far_code0 = 0;
    lit_run = short_toggle = 0;
    avg_lit_place = 0x3500;
    far_threshold = 0x2001;
    lit_weight = match_weight = 0x80;
    sets.reset();
    std::fill(std::begin(recent), std::end(recent), 0u);
    recent_index = last_length = last_distance = 0;
  }
  // Flag bits left over from the previous file are dropped even in a solid stream.
  flag_count = 0;
  flag_bits = 0;
  lit_mode = false;
  short9_count = 0;
}

// recent_index names the slot to overwrite next, the oldest of the four, so recentDistance(1)
// gives the distance stored last.
void State::pushMatch(uint32_t length, uint32_t distance) {
  recent[recent_index] = distance;
  recent_index = (recent_index + 1) & 3;
  last_length = length;
  last_distance = distance;
}

const NumberCode& State::literalCode() const {
  return avg_lit_place > 0x75FF   ? kP4
         : avg_lit_place > 0x5DFF ? kP3
         : avg_lit_place > 0x35FF ? kP2
         : avg_lit_place > 0x0DFF ? kP1
                                  : kP0;
}

// avg_lit_place settles near 256 times the usual place, since a 256th is taken off each time. With
// both weights at 0x80, the eighth literal in a row brings lit_weight to 0x100: it drops to 0x90
// and match_weight to 0x40.
void State::countLiteral(uint32_t place) {
  avg_lit_place += place;
  avg_lit_place -= avg_lit_place >> 8;
  lit_weight += 16;
  if (lit_weight > 0xFF) {
    lit_weight = 0x90;
    match_weight >>= 1;
  }
}

const uint8_t* State::shortCodes(uint8_t (&bits)[16]) const {
  const bool steep = avg_short_len >= 37;
  std::copy(std::begin(steep ? kShortBitsB : kShortBitsA), std::end(steep ? kShortBitsB : kShortBitsA), bits);
  // The toggled length decides how some bytes read. In table A, byte 0xB5 is code 1 while three
  // bits (101) are compared; with four bits (1010) it no longer fits and falls through to code 14
  // (1011).
  bits[steep ? kToggledShortB : kToggledShortA] = static_cast<uint8_t>(short_toggle + 3);
  return steep ? kShortCodesB : kShortCodesA;
}

void State::countShort(uint32_t n) {
  short9_count = 0;
  avg_short_len += n;
  avg_short_len -= avg_short_len >> 4;
}

void State::countLongMatch() {
  lit_run = 0;
  match_weight += 16;
  if (match_weight > 0xFF) {
    match_weight = 0x90;
    lit_weight >>= 1;
  }
}

// avg_far_len settles near 32 times the usual code, so 64 stands for a mean code of 2 and 122 for
// one just below 4.
const NumberCode* State::farLengthCode() const {
  return avg_far_len >= 122 ? &kLB : avg_far_len >= 64 ? &kLA : nullptr;
}

void State::countFarLength(uint32_t code) {
  avg_far_len += code;
  avg_far_len -= avg_far_len >> 5;
}

const NumberCode& State::farPlaceCode() const {
  return avg_far_place > 0x28FF ? kP2 : avg_far_place > 0x6FF ? kP1 : kP0;
}

void State::countFarPlace(uint32_t place) {
  avg_far_place += place;
  avg_far_place -= avg_far_place >> 8;
}

uint32_t State::longBonus(uint32_t distance) const {
  return (distance >= far_threshold ? 1 : 0) + (distance <= 256 ? 8 : 0);
}

uint32_t State::finishLongMatch(uint32_t code, uint32_t distance, uint32_t old_far_len,
                                uint32_t old_far_code0) {
  if (code != 1 && code != 4) {
    if (code == 0 && distance <= far_threshold) {
      ++avg_far_code0;
      avg_far_code0 -= avg_far_code0 >> 8;
    } else if (avg_far_code0 > 0) {
      --avg_far_code0;
    }
  }
  // The length must be taken before far_threshold changes, or distances from 0x2001 to 0x7EFF
  // could get a length that is off by one. Code 0 at distance 256 gives 0 + 3 + 8 = 11.
  const uint32_t length = code + 3 + longBonus(distance);
  far_threshold = old_far_code0 > 0xB0 || (avg_lit_place >= 0x2A00 && old_far_len < 0x40) ? 0x7F00 : 0x2001;
  return length;
}

// Example with kP2 and peeked bits 0x1800: the first limit, 0x1000, is passed, so the code has 6
// bits and the value is (0x800 >> 10) + 2 = 4.
uint32_t Legacy15Decoder::number(const NumberCode& code, uint32_t* peek) {
  BitReader& in = host_.reader_;
  const uint32_t v = in.peek16() & 0xFFF0;
  int bits = 0;
  const uint32_t value = decodeNumber(code, v, bits);
  in.skip(bits);
  if (peek != nullptr) *peek = v;
  return value;
}

void Legacy15Decoder::readFlagByte() { s_.flag_bits = s_.sets.flag.take(number(kP2), false) >> 8; }

bool Legacy15Decoder::flagBit() {
  if (--s_.flag_count < 0) {
    readFlagByte();
    // This call uses one of the eight new bits, so seven remain. decode sets 8 instead, because it
    // loads the first byte before any bit is used.
    s_.flag_count = 7;
  }
  const bool bit = (s_.flag_bits & 0x80) != 0;
  s_.flag_bits = (s_.flag_bits << 1) & 0xFF;
  return bit;
}

void Legacy15Decoder::copy(uint32_t length, uint32_t distance) {
  host_.ringCopy(length, distance);
  remaining_ -= length;
}

void Legacy15Decoder::literal() {
  uint32_t peek = 0;
  uint32_t place = number(s_.literalCode(), &peek) & 0xFF;
  if (s_.lit_mode) {
    // Places are sent one higher in this mode; the top code of the table (256) is place 255
    // and a true zero is the escape.
    if (place == 0 && peek > 0xFFF) place = 0x100;
    // The escape either ends the mode or codes a match of 3 or 4 bytes. That match is not stored
    // as a recent or last one.
    if (place == 0) {
      BitReader& in = host_.reader_;
      if (in.read(1) != 0) {
        s_.lit_mode = false;
        s_.lit_run = 0;
        return;
      }
      const uint32_t length = in.read(1) != 0 ? 4 : 3;
      uint32_t distance = number(kP2) << 5;
      distance |= in.read(5);
      copy(length, distance);
      return;
    }
    --place;
  } else if (s_.lit_run++ >= 16 && s_.flag_count == 0) {
    s_.lit_mode = true;
  }
  s_.countLiteral(place);
  // The byte has to be read before take moves the entry to another place.
  host_.window_[host_.out_pos_] = static_cast<uint8_t>(s_.sets.lit.entry[place] >> 8);
  host_.out_pos_ = (host_.out_pos_ + 1) & LzDecoder::kWindowMask;
  --remaining_;
  (void)s_.sets.lit.take(place, true);
}

void Legacy15Decoder::shortMatch() {
  BitReader& in = host_.reader_;
  s_.lit_run = 0;
  uint32_t v = in.peek16();
  // After two uses of code 9, a single bit comes first: 1 repeats the last match again and keeps
  // the count at 2, 0 goes on to a normal code. Literals and long matches in between do not reset
  // the count.
  if (s_.short9_count == 2) {
    in.skip(1);
    if (v >= 0x8000) {
      copy(s_.last_length, s_.last_distance);
      return;
    }
    v <<= 1;
    s_.short9_count = 0;
  }
  const uint32_t byte = (v >> 8) & 0xFF;
  uint8_t bits[16];
  const uint8_t* codes = s_.shortCodes(bits);
  // Entry 15 has zero bits and so matches any byte, which guarantees that the search ends.
  uint32_t n = 0;
  while (((byte ^ codes[n]) >> (8 - bits[n])) != 0) ++n;
  in.skip(bits[n]);

  if (n == 9) {
    ++s_.short9_count;
    copy(s_.last_length, s_.last_distance);
    return;
  }
  // Code 14 carries its own distance of 32768 to 65535. It becomes the last match but does not
  // enter the recent ring.
  if (n == 14) {
    s_.short9_count = 0;
    const uint32_t length = number(kLB) + 5;
    const uint32_t distance = (in.peek16() >> 1) | 0x8000;
    in.skip(15);
    s_.last_length = length;
    s_.last_distance = distance;
    copy(length, distance);
    return;
  }
  if (n > 9) {
    s_.short9_count = 0;
    const uint32_t distance = s_.recentDistance(n - 9);
    uint32_t length = number(kLA) + 2;
    // With the newest distance, this length is a signal instead of a match: it flips the toggle
    // and produces no output.
    if (length == 0x101 && n == 10) {
      s_.short_toggle ^= 1;
      return;
    }
    if (distance > 256) ++length;
    if (distance >= s_.far_threshold) ++length;
    s_.pushMatch(length, distance);
    copy(length, distance);
    return;
  }
  // Codes 0 to 8 mean lengths 2 to 10 at distances 1 to 256. The distance is read before its entry
  // moves forward.
  s_.countShort(n);
  const uint32_t place = number(kP2) & 0xFF;
  const uint32_t distance = s_.sets.near[place] + 1u;
  if (place > 0) std::swap(s_.sets.near[place], s_.sets.near[place - 1]);
  s_.pushMatch(n + 2, distance);
  copy(n + 2, distance);
}

void Legacy15Decoder::longMatch() {
  BitReader& in = host_.reader_;
  s_.countLongMatch();
  // finishLongMatch needs these averages as they were before this match was counted.
  const uint32_t old_far_len = s_.avg_far_len;
  const uint32_t old_far_code0 = s_.avg_far_code0;

  uint32_t code;
  if (const NumberCode* length_code = s_.farLengthCode()) {
    code = number(*length_code);
  } else {
    const uint32_t v = in.peek16();
    // Without a length table, 0x1800 has three leading zeros and gives code 3 in 4 bits, while
    // 0x0040 is taken whole as code 64.
    if (v < 0x100) {
      code = v;
      in.skip(16);
    } else {
      code = static_cast<uint32_t>(std::countl_zero(static_cast<uint16_t>(v)));
      in.skip(static_cast<int>(code) + 1);
    }
  }
  s_.countFarLength(code);
  const uint32_t place = number(s_.farPlaceCode());
  s_.countFarPlace(place);
  const uint32_t value = s_.sets.far.take(place, false);
  // The set gives the high eight bits and the stream the low seven; the shift drops the eighth
  // peeked bit. Value 0x1200 followed by 0000101 gives 0x905.
  const uint32_t distance = ((value & 0xFF00) | (in.peek16() >> 8)) >> 1;
  in.skip(7);
  const uint32_t length = s_.finishLongMatch(code, distance, old_far_len, old_far_code0);
  s_.pushMatch(length, distance);
  copy(length, distance);
}

bool Legacy15Decoder::decode(bool solid) {
  LzDecoder& d = host_;
  d.file_done_ = true;
  if (!d.paused_) {
    d.reset(solid);
    s_.reset(solid);
    remaining_ = static_cast<int64_t>(d.dest_size_) - 1;
    if (!d.refill()) return false;
    // An empty file has remaining_ at -1 and reads no flag byte.
    if (remaining_ >= 0) {
      readFlagByte();
      s_.flag_count = 8;
    }
  }
  d.out_pos_ = d.flushed_pos_;

  const LzDecoder::LegacyStep end = d.legacyLoop(remaining_, [this] {
    // The kind with the larger weight costs one flag bit (1), the other two (01), and 00 is a
    // short match. Equal weights favour the literal.
    if (s_.lit_mode) {
      literal();
    } else if (flagBit()) {
      if (s_.matchFavoured())
        longMatch();
      else
        literal();
    } else if (flagBit()) {
      if (s_.matchFavoured())
        literal();
      else
        longMatch();
    } else {
      shortMatch();
    }
    return true;
  });
  if (end == LzDecoder::LegacyStep::Paused) return true;
  d.legacyFlush();
  return end == LzDecoder::LegacyStep::Decode && d.error_ == DecodeError::None;
}

}  // namespace zup
