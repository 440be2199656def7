/*
 * Packs files in two passes, because a block's header holds code lengths that depend on symbols
 * coming after it. Packer first turns the data into a list of items, counting symbol frequencies
 * per block; emit then builds each block's codes from the counts and writes the items in order.
 * packLegacy20 drives this with one Packer per file, or a single one for a solid stream, whose
 * history, recent distances and tables carry over between files. The order is startStream, a first
 * newBlock, then packFile and endFile for each file, and emit last.
 */
#include "zup/tests/codec_legacy/legacy20_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "zup/codec/bit_io.h"
#include "zup/codec/codec_io.h"
#include "zup/codec/huffman.h"
#include "zup/codec/legacy20_decoder.h"
#include "zup/codec/lz_slots.h"
#include "zup/tests/codec_legacy/greedy_matcher.h"

namespace zup::test {

using namespace legacy20;
using lz::kDistanceSlots;
using lz::kLengthSlots;
using lz::kShortSlots;

namespace {

constexpr int kTables = 3 + kMaxChannels;  // main, distance, repeat length, one per channel
// The four audio entries are written out by hand and have to agree with kMaxChannels.
constexpr int kTableSizes[kTables] = {kMainSize,  kDistanceSize, kRepeatLengthSize, kAudioSize,
                                      kAudioSize, kAudioSize,    kAudioSize};
constexpr uint32_t kMaxDistance = 0x100000;

// Items stand in output order. A header item is queued ahead of its symbols and refers to its
// block by index, so the counts can still grow until emit reads them.
struct Item {
  enum Kind : uint8_t { Sym, Header, FileEnd } kind;
  uint8_t table = 0;
  uint8_t extra_bits = 0;
  uint16_t symbol = 0;
  uint32_t extra = 0;  // Sym: the extra bits' value; Header: the block
};

struct Block {
  int channels = 0;  // 0: LZ
  bool keep = false;
  std::vector<std::vector<uint32_t>> freq;
  // Counts exist for all tables, also those the block's mode does not use, so sym() can index them
  // directly.
  Block() {
    for (int t = 0; t < kTables; ++t) freq.emplace_back(kTableSizes[t], 0);
  }
};

// Finds the last slot whose base is not above the value, which relies on ascending bases; the
// caller sends the rest as extra bits. With neighbouring bases 4 and 6, value 5 falls in the slot
// of 4 with a rest of 1.
template <int N>
int slotOf(const lz::SlotTable<N>& slots, uint32_t value, int count = N) {
  for (int s = count - 1; s >= 0; --s) {
    if (slots.base[s] <= value) return s;
  }
  return 0;
}

class Packer {
 public:
  // Both arguments are kept as references and must outlive the packer.
  Packer(const Legacy20Options& options, Legacy20Stats& stats) : options_(options), stats_(stats) {}

  // Zero distances and a zero last length mean "no match yet": matchLength gives 0 for distance 0,
  // and lzToken wants a last length of at least 2. Items and blocks are not cleared here, so a
  // packer serves one stream.
  void startStream() {
    history_.clear();
    matcher_ = std::make_unique<GreedyMatcher>(history_);
    std::fill(std::begin(recent_), std::end(recent_), 0u);
    recent_index_ = last_length_ = last_distance_ = 0;
    channel_ = channel_delta_ = 0;
    channels_ = 1;
    std::fill(std::begin(audio_), std::end(audio_), AudioChannel{});
  }

  // A table switch (unless the stream starts here) and the header of a new block.
  void newBlock(int channels, bool at_stream_start, bool trailing) {
    // The switch symbol belongs to the old block and is coded with its tables, so it must be
    // counted before the new block is pushed. In audio it takes the turn of the current channel.
    if (!at_stream_start) {
      if (blocks_.back().channels > 0)
        sym(3 + channel_, kAudioNewTables);
      else
        sym(0, kNewTables);
      if (trailing) ++stats_.trailing_headers;
    }
    Block b;
    b.channels = channels;
    // Blocks at index 2, 4, 6 and so on send their lengths as differences from the previous
    // header, which exercises both header forms. The first block has nothing to build on.
    b.keep = !at_stream_start && blocks_.size() % 2 == 0;
    if (b.keep) ++stats_.kept_headers;
    ++stats_.headers;
    blocks_.push_back(std::move(b));
    items_.push_back({Item::Header, 0, 0, 0, static_cast<uint32_t>(blocks_.size() - 1)});
    if (channels > 0) {
      channels_ = channels;
      // The turn survives a switch unless the new block has too few channels for it: channel 3
      // becomes 0 when two remain.
      if (channel_ >= channels_) channel_ = 0;
    }
    block_symbols_ = 0;
  }

  void packFile(std::span<const uint8_t> data, int channels) {
    const size_t start = history_.size();
    history_.insert(history_.end(), data.begin(), data.end());
    size_t pos = start;
    while (pos < history_.size()) {
      // Tested between tokens, so a match of two symbols can carry a block one past the limit.
      if (options_.block_symbols > 0 && block_symbols_ >= options_.block_symbols)
        newBlock(channels, false, false);
      pos += channels > 0 ? audioByte(pos) : lzToken(pos);
    }
    matcher_->insertUpTo(pos);
  }

  void endFile() { items_.push_back({Item::FileEnd, 0, 0, 0, 0}); }

  std::vector<std::vector<uint8_t>> emit();

 private:
  void sym(int table, uint32_t symbol, int extra_bits = 0, uint32_t extra = 0) {
    items_.push_back({Item::Sym, static_cast<uint8_t>(table), static_cast<uint8_t>(extra_bits),
                      static_cast<uint16_t>(symbol), extra});
    // The counts decide the code lengths, so a symbol that skipped this step could end up without
    // a code in emit.
    ++blocks_.back().freq[table][symbol];
    ++block_symbols_;
    if (table == 0 && symbol < kMainSize) ++stats_.main_symbols[symbol];
    if (table == 1 && symbol < kDistanceSize) ++stats_.distance_slots[symbol];
  }
  void copied(uint32_t length, uint32_t distance) {
    // The ring index points at the slot to overwrite next. The latest distance is thus at (index -
    // 1) & 3, where index 0 wraps to 3. Repeated matches are entered again too.
    recent_[recent_index_] = distance;
    recent_index_ = (recent_index_ + 1) & 3;
    last_length_ = length;
    last_distance_ = distance;
  }
  size_t audioByte(size_t pos) {
    AudioChannel& c = audio_[channel_];
    AudioChannel probe = c;
    int probe_delta = channel_delta_;
    // Decoding a delta of 0 on a copy reveals the prediction without moving the real state. The
    // delta is the prediction less the byte, modulo 256: prediction 10 and byte 12 give 254. The
    // real channel is then advanced with that delta.
    const uint8_t predicted = probe.decode(0, probe_delta);
    const uint32_t delta = static_cast<uint8_t>(predicted - history_[pos]);
    (void)c.decode(delta, channel_delta_);
    sym(3 + channel_, delta);
    ++stats_.audio_bytes;
    if (++channel_ >= channels_) channel_ = 0;
    return 1;
  }
  size_t lzToken(size_t pos);

  const Legacy20Options& options_;
  Legacy20Stats& stats_;
  std::vector<uint8_t> history_;
  std::unique_ptr<GreedyMatcher> matcher_;
  std::vector<Item> items_;
  std::vector<Block> blocks_;
  size_t block_symbols_ = 0;
  uint32_t recent_[4] = {};
  uint32_t recent_index_ = 0, last_length_ = 0, last_distance_ = 0;
  int channels_ = 1, channel_ = 0, channel_delta_ = 0;
  AudioChannel audio_[kMaxChannels];
};

// Tries the last match, a recent distance, a new match, a two-byte match and finally a literal,
// and returns the number of bytes covered, which packFile adds to its position.
size_t Packer::lzToken(size_t pos) {
  GreedyMatcher& m = *matcher_;
  m.insertUpTo(pos);
  const uint32_t left = static_cast<uint32_t>(history_.size() - pos);
  const GreedyMatcher::Match best = m.find(pos, kMaxDistance, std::min<uint32_t>(left, 257));
  // A repeat sends neither length nor distance, so it is taken even when the best match is one
  // byte longer.
  if (last_length_ >= 2 && last_length_ <= left &&
      m.matchLength(pos, last_distance_, last_length_) == last_length_ && last_length_ + 1 >= best.length) {
    sym(0, kRepeatLast);
    copied(last_length_, last_distance_);
    ++stats_.repeat_last;
    return last_length_;
  }
  for (uint32_t back = 1; back <= 4; ++back) {
    const uint32_t distance = recent_[(recent_index_ - back) & 3];
    // Far distances take their bonus off the sent length: 10 bytes at 0x3000 have a bonus of 2 and
    // are coded as 6. The length limit includes the bonus, so the coded value stays within 255.
    const uint32_t bonus = (distance > 256) + (distance >= 0x2000) + (distance >= 0x40000);
    const uint32_t n = m.matchLength(pos, distance, std::min<uint32_t>(left, 255 + 2 + bonus));
    if (n < 3 || n < best.length || n < 2 + bonus) continue;
    const uint32_t coded = n - 2 - bonus;
    const int slot = slotOf(kLengthSlots, coded);
    sym(0, kRecentFirst + back - 1);
    sym(2, static_cast<uint32_t>(slot), kLengthSlots.bits[slot], coded - kLengthSlots.base[slot]);
    copied(n, distance);
    ++stats_.recent;
    if (distance > 256) ++stats_.recent_far;
    return n;
  }
  if (best.length >= 3) {
    const uint32_t d = best.distance;
    const uint32_t bonus = (d >= 0x2000) + (d >= 0x40000);
    // A 3-byte match at 0x2000 or more cannot be expressed, as its coded length would be negative;
    // it falls through to the pair or the literal.
    if (best.length >= 3 + bonus) {
      const uint32_t coded = best.length - 3 - bonus;
      const int slot = slotOf(kLengthSlots, coded);
      // Distances are coded less one, so distance 1 is value 0.
      const int dslot = slotOf(kDistanceSlots, d - 1, kDistanceSize);
      sym(0, kMatchFirst + static_cast<uint32_t>(slot), kLengthSlots.bits[slot],
          coded - kLengthSlots.base[slot]);
      sym(1, static_cast<uint32_t>(dslot), kDistanceSlots.bits[dslot], d - 1 - kDistanceSlots.base[dslot]);
      copied(best.length, d);
      ++stats_.matches;
      if (d >= 0x40000) ++stats_.far_matches;
      return best.length;
    }
  }
  const uint32_t pair = m.findPair(pos);
  if (pair >= 1 && pair <= 256 && left >= 2) {
    const int slot = slotOf(kShortSlots, pair - 1);
    sym(0, kShortFirst + static_cast<uint32_t>(slot), kShortSlots.bits[slot],
        pair - 1 - kShortSlots.base[slot]);
    copied(2, pair);
    ++stats_.short_matches;
    return 2;
  }
  sym(0, history_[pos]);
  ++stats_.literals;
  return 1;
}

struct Code {
  uint8_t lengths[kMaxTableSize] = {};
  uint16_t codes[kMaxTableSize] = {};
};

void buildCode(const std::vector<uint32_t>& freq_in, uint8_t* lengths, uint16_t* codes) {
  const int n = static_cast<int>(freq_in.size());
  // ensure_two and build_code get a scratch copy of 2n entries, the upper half zero, so the
  // block's own counts stay as they are.
  std::vector<uint32_t> freq(2 * static_cast<size_t>(n), 0);
  std::copy(freq_in.begin(), freq_in.end(), freq.begin());
  ensure_two(n, freq.data());
  (void)build_code(n, freq.data(), lengths, codes);
}

void writeHeader(BitWriter& w, const Block& b, uint8_t* previous, Code* codes) {
  uint8_t table[kMaxTableSize] = {};
  int size = 0;
  const int first = b.channels > 0 ? 3 : 0;
  const int count = b.channels > 0 ? b.channels : 3;
  // The lengths of the tables in use are laid end to end, and runs may cross from one table into
  // the next. Each codes[t] is replaced here, so the old block's symbols must have been written
  // already.
  for (int t = first; t < first + count; ++t) {
    buildCode(b.freq[t], codes[t].lengths, codes[t].codes);
    std::memcpy(table + size, codes[t].lengths, static_cast<size_t>(kTableSizes[t]));
    size += kTableSizes[t];
  }
  w.put(1, b.channels > 0 ? 1 : 0);
  w.put(1, b.keep ? 1 : 0);
  if (b.channels > 0) w.put(2, static_cast<uint32_t>(b.channels - 1));
  // Without keep the differences below are taken from zero, which makes them the plain lengths.
  if (!b.keep) std::memset(previous, 0, kMaxTableSize);

  // Run-length symbols of the lengths: 16 repeats the length before, 17 and 18 are zeros.
  struct Run {
    uint32_t symbol, bits, extra;
  };
  std::vector<Run> runs;
  for (int i = 0; i < size;) {
    int zeros = 0;
    while (i + zeros < size && table[i + zeros] == 0 && zeros < 138) ++zeros;
    // Symbol 18 covers 11 to 138 zeros in 7 bits, so 20 zeros send 9. Symbol 17 takes 3 to 10, and
    // one or two zeros drop to the cases below.
    if (zeros >= 11) {
      runs.push_back({18, 7, static_cast<uint32_t>(zeros - 11)});
      i += zeros;
      continue;
    }
    if (zeros >= 3) {
      runs.push_back({17, 3, static_cast<uint32_t>(zeros - 3)});
      i += zeros;
      continue;
    }
    int same = 0;
    while (i > 0 && i + same < size && table[i + same] == table[i - 1] && same < 6) ++same;
    if (same >= 3) {
      runs.push_back({16, 2, static_cast<uint32_t>(same - 3)});
      i += same;
      continue;
    }
    // The difference wraps modulo 16: a length going from 9 to 7 is sent as 14.
    runs.push_back({static_cast<uint32_t>((table[i] - previous[i]) & 15), 0, 0});
    ++i;
  }
  std::vector<uint32_t> pre_freq(legacy20::kPreCodeSize, 0);
  for (const Run& r : runs) ++pre_freq[r.symbol];
  uint8_t pre_lengths[legacy20::kPreCodeSize];
  uint16_t pre_codes[legacy20::kPreCodeSize];
  buildCode(pre_freq, pre_lengths, pre_codes);
  for (uint8_t length : pre_lengths) w.put(4, length);
  for (const Run& r : runs) {
    w.put(pre_lengths[r.symbol], pre_codes[r.symbol]);
    if (r.bits > 0) w.put(static_cast<int>(r.bits), r.extra);
  }
  // Clearing first leaves zeros beyond the end when this header is shorter than the one before.
  std::memset(previous, 0, kMaxTableSize);
  std::memcpy(previous, table, static_cast<size_t>(size));
}

std::vector<std::vector<uint8_t>> Packer::emit() {
  std::vector<std::vector<uint8_t>> out;
  // Codes and previous lengths outlive a file end, which lets a later solid file go on without a
  // header of its own.
  auto codes = std::make_unique<Code[]>(kTables);
  uint8_t previous[kMaxTableSize] = {};
  MemoryCodecIO io;
  auto writer = std::make_unique<BitWriter>(&io);
  for (const Item& item : items_) {
    switch (item.kind) {
      case Item::Header:
        writeHeader(*writer, blocks_[item.extra], previous, codes.get());
        break;
      case Item::Sym:
        writer->put(codes[item.table].lengths[item.symbol], codes[item.table].codes[item.symbol]);
        if (item.extra_bits > 0) writer->put(item.extra_bits, item.extra);
        break;
      case Item::FileEnd:
        // Each file ends on a whole byte: the pending bits are flushed, the output is copied out
        // before it is cleared, and the next file starts with a new writer.
        writer->flush_bits();
        writer->flush();
        out.push_back(io.output());
        io.output().clear();
        writer = std::make_unique<BitWriter>(&io);
        break;
    }
  }
  return out;
}

}  // namespace

std::vector<std::vector<uint8_t>> packLegacy20(const std::vector<Legacy20File>& files, bool solid,
                                               const Legacy20Options& options, Legacy20Stats* stats) {
  Legacy20Stats local;
  // Counts are added to whatever the caller's stats already hold.
  Legacy20Stats& counts = stats != nullptr ? *stats : local;
  std::vector<std::vector<uint8_t>> out;
  if (!solid) {
    for (const Legacy20File& file : files) {
      Packer p(options, counts);
      p.startStream();
      p.newBlock(file.channels, true, false);
      p.packFile(file.data, file.channels);
      p.endFile();
      out.push_back(p.emit().front());
    }
    return out;
  }
  Packer p(options, counts);
  p.startStream();
  for (size_t i = 0; i < files.size(); ++i) {
    if (i == 0) p.newBlock(files[i].channels, true, false);
    p.packFile(files[i].data, files[i].channels);
    // The next file's header goes in before this file's end mark and so lands in this file's
    // packed data. A change in channel count forces it, because a block is either LZ or audio with
    // a fixed number of channels.
    if (i + 1 < files.size() && (options.tables_per_file || files[i + 1].channels != files[i].channels))
      p.newBlock(files[i + 1].channels, false, true);
    p.endFile();
  }
  return p.emit();
}

}  // namespace zup::test
