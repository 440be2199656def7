/*
 * Decodes one file made of Huffman-coded LZ symbols or of audio samples predicted per channel,
 * writing into the window of the host LzDecoder. readTables selects the mode and builds its
 * tables; decode then gives legacyLoop a step that handles one symbol, which may itself call for
 * new tables. Code lengths, recent distances and channel states stay in members, so a solid file
 * continues with those of the file before it and a paused one resumes in place. For that reason a
 * table switch behind the last symbol is read before the file ends.
 */
#include "zup/codec/legacy20_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "zup/codec/lz_decoder.h"
#include "zup/codec/lz_slots.h"

namespace zup {

using namespace legacy20;
using lz::kDistanceSlots;
using lz::kLengthSlots;
using lz::kShortSlots;

// Predicts the next byte from the last one plus weighted differences, in eighths, and subtracts
// the coded error. With last_byte 100, d1 = 4, k[1] = 8 and the other terms zero, the prediction
// is (800 + 32) >> 3 = 104, and a delta of 1 gives 103.
uint8_t AudioChannel::decode(uint32_t delta, int& channel_delta) {
  ++count;
  // The history shifts from the oldest value on, and d2 needs the old d1, so these four lines
  // cannot be reordered.
  d4 = d3;
  d3 = d2;
  d2 = last_delta - d1;
  d1 = last_delta;
  const int predicted = (8 * static_cast<int>(last_byte) + k[1] * d1 + k[2] * d2 + k[3] * d3 + k[4] * d4 +
                         k[5] * channel_delta) >>
                        3;
  const uint8_t byte = static_cast<uint8_t>((predicted & 0xFF) - static_cast<int>(delta));

  // The error is scaled by 8 to the unit of the weights. Each pair of sums then shows what the
  // error would have been with one weight a step lower (e - d) or a step higher (e + d).
  const int e = static_cast<int8_t>(delta) * 8;
  dif[0] += static_cast<uint32_t>(std::abs(e));
  dif[1] += static_cast<uint32_t>(std::abs(e - d1));
  dif[2] += static_cast<uint32_t>(std::abs(e + d1));
  dif[3] += static_cast<uint32_t>(std::abs(e - d2));
  dif[4] += static_cast<uint32_t>(std::abs(e + d2));
  dif[5] += static_cast<uint32_t>(std::abs(e - d3));
  dif[6] += static_cast<uint32_t>(std::abs(e + d3));
  dif[7] += static_cast<uint32_t>(std::abs(e - d4));
  dif[8] += static_cast<uint32_t>(std::abs(e + d4));
  dif[9] += static_cast<uint32_t>(std::abs(e - channel_delta));
  dif[10] += static_cast<uint32_t>(std::abs(e + channel_delta));

  // channel_delta is shared by the channels and passes this change on to the next one decoded, so
  // it may only be replaced after the sums have used the old value. The cast wraps: going from 250
  // to 5 counts as +11.
  channel_delta = last_delta = static_cast<int8_t>(byte - last_byte);
  last_byte = byte;

  if ((count & 0x1F) == 0) {
    // The weight whose move would have made the smallest error moves: an odd sum says the
    // weight should fall, an even one that it should rise.
    int best = 0;
    // On a tie the lower index wins, so sum 0, which stands for no change, is preferred.
    for (int i = 1; i < 11; ++i) {
      if (dif[i] < dif[best]) best = i;
    }
    std::fill(std::begin(dif), std::end(dif), 0u);
    if (best > 0) {
      // Sums 1 and 2 belong to k[1], 9 and 10 to k[5]. If sum 6 is smallest, k[3] rises by one.
      // The tests stop a fall at -17 and a rise at 16.
      int& w = k[(best + 1) / 2];
      if (best & 1) {
        if (w >= -16) --w;
      } else if (w < 16) {
        ++w;
      }
    }
  }
  return byte;
}

// Reads a header: a bit for audio, a bit that keeps the previous lengths, for audio two bits with
// the channel count minus one, then the pre-code and the lengths coded with it.
bool Legacy20Decoder::readTables() {
  LzDecoder& d = host_;
  BitReader& in = d.reader_;
  if (d.data_end_ - in.byte_pos < 25 && !d.refill()) return false;
  const uint32_t head = in.peek16();
  audio_ = (head & 0x8000) != 0;
  if ((head & 0x4000) == 0) std::memset(previous_lengths_, 0, sizeof previous_lengths_);
  in.skip(2);
  int size = kLzTableSize;
  if (audio_) {
    channels_ = static_cast<int>((head >> 12) & 3) + 1;
    // The new header may have fewer channels than the one before, and channel_ indexes the tables
    // and states.
    if (channel_ >= channels_) channel_ = 0;
    in.skip(2);
    size = kAudioSize * channels_;
  }
  uint8_t pre_lengths[legacy20::kPreCodeSize];
  for (uint8_t& length : pre_lengths) length = static_cast<uint8_t>(in.read(4));
  pre_code_.build(pre_lengths, legacy20::kPreCodeSize);

  // Positions a header does not reach are zero afterwards.
  uint8_t table[kMaxTableSize] = {};
  for (int i = 0; i < size;) {
    // One step takes at most 22 bits, a 15-bit code and 7 extra bits, so five bytes are enough for
    // it.
    if (d.data_end_ - in.byte_pos < 5) {
      // Lengths past the end of the input are not read: the header stands as far as it got,
      // and the file stops at its first symbol.
      if (in.byte_pos > d.data_end_) break;
      if (!d.refill()) return false;
    }
    const uint32_t sym = pre_code_.decode(in);
    // Lengths are sent as differences modulo 16 from the same position of the previous header:
    // after 5, symbol 14 gives 19 & 15 = 3. With the keep bit clear the previous lengths are zero
    // and the symbol is the length itself.
    if (sym < 16) {
      table[i] = static_cast<uint8_t>((sym + previous_lengths_[i]) & 15);
      ++i;
    } else if (sym == 16) {
      // A repeat needs a length before it.
      if (i == 0) return d.fail(DecodeError::BadTable);
      const uint32_t count = 3 + in.read(2);
      for (uint32_t k = 0; k < count && i < size; ++k, ++i) table[i] = table[i - 1];
    } else {
      // Symbol 17 writes 3 to 10 zeros and 18 writes 11 to 138. Runs are cut off at the end of the
      // table.
      const uint32_t count = sym == 17 ? 3 + in.read(3) : 11 + in.read(7);
      for (uint32_t k = 0; k < count && i < size; ++k) table[i++] = 0;
    }
  }
  if (audio_) {
    for (int c = 0; c < channels_; ++c) audio_tables_[c].build(table + c * kAudioSize, kAudioSize);
  } else {
    main_.build(table, kMainSize);
    distance_.build(table + kMainSize, kDistanceSize);
    repeat_length_.build(table + kMainSize + kDistanceSize, kRepeatLengthSize);
  }
  // The whole array is kept by position, with zeros behind the used part, because the next header
  // may build on it even if it switches between audio and LZ.
  std::memcpy(previous_lengths_, table, sizeof table);
  return true;
}

// Repeats and two-byte matches pass through here as well, so they too take a slot in the ring of
// recent distances.
void Legacy20Decoder::match(uint32_t length, uint32_t distance) {
  recent_[recent_index_] = distance;
  recent_index_ = (recent_index_ + 1) & 3;
  last_length_ = length;
  last_distance_ = distance;
  remaining_ -= length;
  host_.ringCopy(length, distance);
}

// A following solid file starts without reading tables, so a switch symbol behind the last byte
// has to be handled now. The symbol is decoded on a copy of the position, and the reader only
// moves if it is a switch; any other symbol stays unread.
bool Legacy20Decoder::readTrailingTables() {
  LzDecoder& d = host_;
  BitReader& in = d.reader_;
  if (in.byte_pos > d.refill_mark_ && !d.refill()) return false;
  if (d.data_end_ - in.byte_pos < 5) return true;
  BitCursor peek{in.buffer(), in.byte_pos, in.bit_pos};
  const bool table_switch =
      audio_ ? audio_tables_[channel_].decode(peek) == kAudioNewTables : main_.decode(peek) == kNewTables;
  if (!table_switch) return true;
  in.byte_pos = peek.byte_pos;
  in.bit_pos = peek.bit_pos;
  return readTables();
}

bool Legacy20Decoder::decode(bool solid) {
  LzDecoder& d = host_;
  BitReader& in = d.reader_;
  d.file_done_ = true;
  // A resumed file skips this setup and keeps its tables, remaining_ and channel position.
  if (!d.paused_) {
    d.reset(solid);
    remaining_ = static_cast<int64_t>(d.dest_size_) - 1;
    if (!solid) {
      std::memset(previous_lengths_, 0, sizeof previous_lengths_);
      channel_ = channel_delta_ = 0;
      channels_ = 1;
      std::fill(std::begin(audio_state_), std::end(audio_state_), AudioChannel{});
      std::fill(std::begin(recent_), std::end(recent_), 0u);
      recent_index_ = last_length_ = last_distance_ = 0;
    }
    if (!d.refill()) return false;
    // A solid file goes on with the tables already built.
    if (!solid && !readTables()) {
      d.legacyFlush();
      return false;
    }
  }
  d.out_pos_ = d.flushed_pos_;

  const LzDecoder::LegacyStep end = d.legacyLoop(remaining_, [&] {
    if (audio_) {
      const uint32_t sym = audio_tables_[channel_].decode(in);
      if (sym == kAudioNewTables) {
        // A table switch produces no output and leaves remaining_ alone; its result tells
        // legacyLoop whether the step succeeded.
        return readTables();
      }
      d.window_[d.out_pos_++] = audio_state_[channel_].decode(sym, channel_delta_);
      --remaining_;
      if (++channel_ >= channels_) channel_ = 0;
      return true;
    }

    const uint32_t sym = main_.decode(in);
    if (sym < 256) {
      d.window_[d.out_pos_++] = static_cast<uint8_t>(sym);
      --remaining_;
    } else if (sym >= kMatchFirst) {
      const uint32_t slot = sym - kMatchFirst;
      uint32_t length = kLengthSlots.base[slot] + 3 + in.read(kLengthSlots.bits[slot]);
      const uint32_t dslot = distance_.decode(in);
      const uint32_t distance = kDistanceSlots.base[dslot] + 1 + in.read(kDistanceSlots.bits[dslot]);
      // Far matches are longer than coded: by one from distance 0x2000 and by two from 0x40000.
      if (distance >= 0x2000) {
        ++length;
        if (distance >= 0x40000) ++length;
      }
      match(length, distance);
    } else if (sym == kNewTables) {
      return readTables();
    } else if (sym == kRepeatLast) {
      match(last_length_, last_distance_);
    } else if (sym < kShortFirst) {
      // The first symbol after kRepeatLast means the newest distance, the next one the distance
      // before it. It is read before match overwrites the oldest slot.
      const uint32_t distance = recent_[(recent_index_ - (sym - kRepeatLast)) & 3];
      const uint32_t slot = repeat_length_.decode(in);
      uint32_t length = kLengthSlots.base[slot] + 2 + in.read(kLengthSlots.bits[slot]);
      // Unlike the current format, a recent distance above 256 makes the match one longer.
      if (distance > 256) ++length;
      if (distance >= 0x2000) {
        ++length;
        if (distance >= 0x40000) ++length;
      }
      match(length, distance);
    } else {
      const uint32_t slot = sym - kShortFirst;
      match(2, kShortSlots.base[slot] + 1 + in.read(kShortSlots.bits[slot]));
    }
    return true;
  });
  // A pause leaves before the trailing tables and the final flush, which belong to the end of the
  // file.
  if (end == LzDecoder::LegacyStep::Paused) return true;
  bool ok = end == LzDecoder::LegacyStep::Decode;
  // A failure in the trailing tables makes the result false, but the decoded bytes are still
  // flushed.
  if (ok && !readTrailingTables()) ok = false;
  d.legacyFlush();
  return ok && d.error_ == DecodeError::None;
}

}  // namespace zup
