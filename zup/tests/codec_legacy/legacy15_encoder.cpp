/*
 * Turns tokens into a packed bit stream while keeping a copy of the state a decoder would have.
 * Each token is queued as pieces of bits, updates s_ and appends its bytes to history_; endFile
 * then writes the queue out. Flag bits are the exception to stream order: a piece is reserved
 * where the flag byte belongs and filled in once its bits are known. packFile puts the input into
 * history_ first and picks tokens greedily at cursor_. A stream has to begin with a beginFile that
 * is not solid, since that creates the matcher.
 */
#include "zup/tests/codec_legacy/legacy15_encoder.h"

#include <algorithm>
#include <array>
#include <utility>

#include "zup/codec/bit_io.h"
#include "zup/codec/codec_io.h"

namespace zup::test {

using namespace legacy15;

namespace {

// The shortest code of every value of a number code, found by decoding every masked peek.
struct NumberInverse {
  // Zero bits marks a value for which no code was found. endFile skips pieces of zero bits, so
  // putNumber must be given values that have a code. There are 257 entries because literal mode
  // sends place + 1, up to 256.
  std::array<int, 257> bits{};
  std::array<uint32_t, 257> prefix{};

  explicit NumberInverse(const NumberCode& code) {
    bits.fill(0);
    // The step of 16 tries each pattern of the upper 12 bits. The code is the top n bits of the
    // peek: v = 0xA000 with n = 3 gives 5, binary 101.
    for (uint32_t v = 0; v <= 0xFFF0; v += 16) {
      int n = 0;
      const uint32_t value = decodeNumber(code, v, n);
      if (value <= 256 && bits[value] == 0) {
        bits[value] = n;
        prefix[value] = v >> (16 - n);
      }
    }
  }
};

// The tables are built on the first call and chosen by address, so the argument must be the
// original object and not a copy; whatever is not one of the first six gets the table of kP4.
const NumberInverse& inverse(const NumberCode& code) {
  static const NumberInverse la(kLA), lb(kLB), p0(kP0), p1(kP1), p2(kP2), p3(kP3), p4(kP4);
  if (&code == &kLA) return la;
  if (&code == &kLB) return lb;
  if (&code == &kP0) return p0;
  if (&code == &kP1) return p1;
  if (&code == &kP2) return p2;
  if (&code == &kP3) return p3;
  return p4;
}

// Compares the part of each entry above its low byte and returns the lowest place that matches.
// Callers use the result as an index without checking for -1, so the set has to contain the value.
int placeOf(const SymbolSet& set, uint32_t value) {
  for (int p = 0; p < 256; ++p) {
    if ((set.entry[p] >> 8) == value) return p;
  }
  return -1;
}

}  // namespace

Legacy15Encoder::Legacy15Encoder() = default;

void Legacy15Encoder::putNumber(const NumberCode& code, uint32_t value) {
  const NumberInverse& inv = inverse(code);
  put(inv.bits[value], inv.prefix[value]);
}

void Legacy15Encoder::finishFlagByte() {
  if (!flag_open_) return;
  // A part-filled byte is padded with zeros on the right: pending bits 101 become 0xA0. The byte
  // is sent as its place in the flag set, which has to be looked up before take() changes the set.
  const uint32_t byte = (flag_pending_ << (8 - flag_pending_count_)) & 0xFF;
  const int place = placeOf(s_.sets.flag, byte);
  const NumberInverse& inv = inverse(kP2);
  pieces_[flag_slot_] = {inv.bits[place], inv.prefix[place]};
  (void)s_.sets.flag.take(static_cast<uint32_t>(place), false);
  flag_open_ = false;
}

void Legacy15Encoder::openFlagByte() {
  finishFlagByte();
  // The byte's value depends on tokens still to come, so an empty piece holds its position until
  // finishFlagByte fills it.
  flag_slot_ = pieces_.size();
  put(0, 0);
  flag_open_ = true;
  flag_pending_ = 0;
  flag_pending_count_ = 0;
}

void Legacy15Encoder::flagBit(bool bit) {
  // The count goes below zero on the ninth bit after a fresh start at 8. The new byte gets 7, not
  // 8, because this bit already uses one of its places.
  if (--s_.flag_count < 0) {
    openFlagByte();
    s_.flag_count = 7;
  }
  flag_pending_ = flag_pending_ << 1 | (bit ? 1 : 0);
  if (++flag_pending_count_ == 8) finishFlagByte();
}

// The likelier kind gets the one-bit flag: when matches are favoured a long match is 1 and a
// literal 01, otherwise the two swap. A short match is 00 either way.
void Legacy15Encoder::putFlags(int kind) {
  const bool favoured = s_.matchFavoured();
  if (kind == 2) {
    flagBit(false);
    flagBit(false);
  } else if ((kind == 1) == favoured) {
    flagBit(true);
  } else {
    flagBit(false);
    flagBit(true);
  }
}

void Legacy15Encoder::beginFile(uint64_t size, bool solid) {
  if (!solid) {
    history_.clear();
    cursor_ = 0;
    // The matcher refers to history_ and remembers positions in it, so a cleared history needs a
    // new one.
    matcher_ = std::make_unique<GreedyMatcher>(history_);
  }
  s_.reset(solid);
  history_.resize(cursor_);
  file_start_ = cursor_;
  file_size_ = size;
  flag_open_ = false;
  pieces_.clear();
  // An empty file gets no flag byte and therefore packs to no pieces at all.
  if (size > 0) {
    openFlagByte();
    s_.flag_count = 8;
  }
}

std::vector<uint8_t> Legacy15Encoder::endFile() {
  finishFlagByte();
  MemoryCodecIO io;
  BitWriter writer(&io);
  for (const Piece& p : pieces_) {
    if (p.bits > 0) writer.put(p.bits, p.value);
  }
  writer.flush_bits();
  writer.flush();
  pieces_.clear();
  return io.output();
}

// Copies byte by byte so that a match may overlap its own output: distance 2 and length 5 after
// "ab" give "ababa". A distance reaching before the history yields zeros.
void Legacy15Encoder::produce(uint32_t length, uint32_t distance) {
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t b = distance <= cursor_ ? history_[cursor_ - distance] : 0;
    produceLiteral(b);
  }
}

void Legacy15Encoder::produceLiteral(uint8_t byte) {
  // In packFile the input already lies ahead of the cursor and is overwritten in place; with
  // direct token calls the history grows instead.
  if (cursor_ < history_.size())
    history_[cursor_] = byte;
  else
    history_.push_back(byte);
  ++cursor_;
}

void Legacy15Encoder::copyNew(uint32_t length, uint32_t distance) {
  s_.pushMatch(length, distance);
  produce(length, distance);
}

bool Legacy15Encoder::literal(uint8_t byte) {
  const uint32_t place = static_cast<uint32_t>(placeOf(s_.sets.lit, byte));
  if (s_.lit_mode) {
    // Literal mode spends no flag bits. Number 0 is its escape, so places are shifted up by one.
    putNumber(s_.literalCode(), place + 1);
  } else {
    putFlags(0);
    putNumber(s_.literalCode(), place);
    // The test sees the count before the increment, so a run starting at 0 can switch at its 17th
    // literal, and then just when the current flag byte is used up.
    if (s_.lit_run++ >= 16 && s_.flag_count == 0) s_.lit_mode = true;
  }
  s_.countLiteral(place);
  produceLiteral(byte);
  (void)s_.sets.lit.take(place, true);
  return true;
}

bool Legacy15Encoder::escapeCopy(uint32_t length, uint32_t distance) {
  if (!s_.lit_mode || (length != 3 && length != 4) || (distance >> 5) > 256) return false;
  putNumber(s_.literalCode(), 0);
  put(1, 0);
  put(1, length == 4 ? 1 : 0);
  // The distance is split into a coded upper part and 5 plain bits: 300 gives 9 and 12. The limit
  // of 256 on the upper part allows distances up to 8223.
  putNumber(kP2, distance >> 5);
  put(5, distance & 31);
  produce(length, distance);
  return true;
}

bool Legacy15Encoder::leaveLiteralMode() {
  if (!s_.lit_mode) return false;
  putNumber(s_.literalCode(), 0);
  put(1, 1);
  s_.lit_mode = false;
  s_.lit_run = 0;
  return true;
}

bool Legacy15Encoder::putShortCode(uint32_t n) {
  if (s_.lit_mode) return false;
  uint8_t bits[16];
  const uint8_t* codes = s_.shortCodes(bits);
  // The decoder takes the first code that matches; a code shadowed by an earlier one cannot
  // be sent.
  for (uint32_t m = 0; m < n; ++m) {
    // Codes are left-aligned in 8 bits. If codes[m] is 0xA0 with 3 bits and codes[n] is 0xB0, the
    // difference 0x10 vanishes in the shift, so n is refused before anything is written.
    if (((codes[n] ^ codes[m]) >> (8 - bits[m])) == 0) return false;
  }
  putFlags(2);
  s_.lit_run = 0;
  // After two repeats in a row one extra bit comes first: 1 repeats the match again with no code,
  // 0 announces a normal code and ends the run.
  if (s_.short9_count == 2) {
    if (n == 9) {
      put(1, 1);
      produce(s_.last_length, s_.last_distance);
      return true;
    }
    put(1, 0);
    s_.short9_count = 0;
  }
  put(bits[n], codes[n] >> (8 - bits[n]));
  return true;
}

bool Legacy15Encoder::shortMatch(uint32_t length, uint32_t distance) {
  if (length < 2 || length > 10 || distance < 1 || distance > 256) return false;
  const uint32_t n = length - 2;
  if (!putShortCode(n)) return false;
  s_.countShort(n);
  uint32_t place = 0;
  while (s_.sets.near[place] != distance - 1) ++place;
  putNumber(kP2, place);
  // A used distance moves one place forward, so one found at place 5 is sent as 4 the next time.
  if (place > 0) std::swap(s_.sets.near[place], s_.sets.near[place - 1]);
  copyNew(length, distance);
  return true;
}

bool Legacy15Encoder::repeatLast() {
  const bool prefixed = s_.short9_count == 2;
  if (!putShortCode(9)) return false;
  if (prefixed) return true;  // the prefix bit alone repeated it
  ++s_.short9_count;
  produce(s_.last_length, s_.last_distance);
  return true;
}

bool Legacy15Encoder::repeatRecent(int back, uint32_t length) {
  if (back < 1 || back > 4) return false;
  const uint32_t distance = s_.recentDistance(static_cast<uint32_t>(back));
  const uint32_t bonus = (distance > 256 ? 1 : 0) + (distance >= s_.far_threshold ? 1 : 0);
  // The bonus is taken off the sent length: 10 bytes at distance 300, below far_threshold, go out
  // as 7. The first distance stops at 254 because toggle() uses the same code with 255.
  if (length < 2 + bonus || length - 2 - bonus > (back == 1 ? 254u : 255u)) return false;
  if (!putShortCode(9 + static_cast<uint32_t>(back))) return false;
  s_.short9_count = 0;
  putNumber(kLA, length - 2 - bonus);
  copyNew(length, distance);
  return true;
}

bool Legacy15Encoder::toggle() {
  if (!putShortCode(10)) return false;
  s_.short9_count = 0;
  putNumber(kLA, 255);
  s_.short_toggle ^= 1;
  return true;
}

bool Legacy15Encoder::farShortMatch(uint32_t length, uint32_t distance) {
  if (length < 5 || length > 260 || distance < 0x8000 || distance > 0xFFFF) return false;
  if (!putShortCode(14)) return false;
  s_.short9_count = 0;
  putNumber(kLB, length - 5);
  // The top bit is implied by the minimum distance of 0x8000, so 0x9000 is sent as 0x1000.
  put(15, distance & 0x7FFF);
  s_.last_length = length;
  s_.last_distance = distance;
  produce(length, distance);
  return true;
}

bool Legacy15Encoder::longMatch(uint32_t length, uint32_t distance) {
  if (s_.lit_mode || distance < 1 || distance > 0x7FFF) return false;
  const uint32_t bonus = s_.longBonus(distance);
  if (length < 3 + bonus || length - 3 - bonus > 255) return false;
  const uint32_t code = length - 3 - bonus;
  putFlags(1);
  s_.countLongMatch();
  // finishLongMatch needs the averages from before this match, and the count calls below may
  // change them.
  const uint32_t old_far_len = s_.avg_far_len;
  const uint32_t old_far_code0 = s_.avg_far_code0;
  if (const NumberCode* length_code = s_.farLengthCode()) {
    putNumber(*length_code, code);
  } else if (code < 8) {
    // Small values are that many zeros and a one, so 3 is 0001. From 8 on, the 16-bit form starts
    // with at least eight zeros and cannot be confused with them.
    put(static_cast<int>(code) + 1, 1);
  } else {
    put(16, code);
  }
  s_.countFarLength(code);
  const uint32_t place = static_cast<uint32_t>(placeOf(s_.sets.far, distance >> 7));
  putNumber(s_.farPlaceCode(), place);
  s_.countFarPlace(place);
  (void)s_.sets.far.take(place, false);
  put(7, distance & 0x7F);
  (void)s_.finishLongMatch(code, distance, old_far_len, old_far_code0);
  copyNew(length, distance);
  return true;
}

std::vector<uint8_t> Legacy15Encoder::packFile(std::span<const uint8_t> data, bool solid) {
  beginFile(data.size(), solid);
  history_.insert(history_.end(), data.begin(), data.end());
  const size_t end = history_.size();
  GreedyMatcher& m = *matcher_;
  while (cursor_ < end) {
    const size_t pos = cursor_;
    const uint32_t left = static_cast<uint32_t>(end - pos);
    m.insertUpTo(pos);
    const GreedyMatcher::Match best = m.find(pos, 0xFFFF, std::min<uint32_t>(left, 255));
    const uint8_t byte = history_[pos];
    bool done = false;
    if (s_.lit_mode) {
      // A match of 6 or more is worth leaving literal mode for, and the normal choices below then
      // apply. Shorter ones become an escape copy of 3 or 4 bytes, or a literal.
      if (best.length >= 6) {
        (void)leaveLiteralMode();
      } else {
        if (best.length >= 3 && best.distance <= 8000)
          done = escapeCopy(std::min<uint32_t>(best.length, 4), best.distance);
        if (!done) done = literal(byte);
        continue;
      }
    }
    // The last match again, then a recent distance at least as long as the best match.
    if (s_.last_length >= 2 && s_.last_length <= left &&
        m.matchLength(pos, s_.last_distance, s_.last_length) == s_.last_length &&
        s_.last_length + 1 >= best.length)
      done = repeatLast();
    for (int back = 1; back <= 4 && !done; ++back) {
      const uint32_t n =
          m.matchLength(pos, s_.recentDistance(static_cast<uint32_t>(back)), std::min<uint32_t>(left, 250));
      if (n >= 3 && n >= best.length) done = repeatRecent(back, n);
    }
    if (!done && best.length >= 3) {
      if (best.distance <= 256 && best.length <= 10) {
        done = shortMatch(best.length, best.distance);
      } else if (best.distance <= 0x7FFF) {
        done = longMatch(std::min<uint32_t>(best.length, 258), best.distance);
      } else if (best.length >= 5) {
        if (s_.short_toggle == 0) (void)toggle();
        done = farShortMatch(best.length, best.distance);
      }
    }
    if (!done && best.length < 3) {
      const uint32_t distance = m.findPair(pos);
      if (distance >= 1 && distance <= 256 && left >= 2) done = shortMatch(2, distance);
    }
    // Token calls may refuse, for instance when a short code is shadowed. A literal can stand in
    // for them and moves the cursor by one, so the loop comes to an end.
    if (!done) (void)literal(byte);
  }
  return endFile();
}

}  // namespace zup::test
