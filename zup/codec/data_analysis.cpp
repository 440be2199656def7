#include "zup/codec/data_analysis.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <cmath>

#include "zup/codec/bit_io.h"
#include "zup/codec/filter_vm_internal.h"
#include "zup/codec/lz_match_finder.h"
#include "zup/integrity/crc32.h"

namespace zup {

namespace {

constexpr uint32_t kHashSize = 0x8000;
// Bits of the hash sets of x86 targets and operands: 2^20 bits, 128 KB each.
constexpr uint32_t kSeenBits = 20;
constexpr uint32_t kSeenWords = (1u << kSeenBits) / 64;
// A table's stride is taken when its differences need at most this share of the bits of the plain
// bytes (order-0 entropy).
constexpr double kTableGain = 0.75;
// Tables are looked for in pieces of this size: measured on the benchmark's executables, 32 KB
// pieces gain 1.5 %, 4 KB ones 2.1 %, 2 KB ones hardly more.
constexpr uint32_t kTablePiece = 0x1000;
constexpr uint32_t kRepeatTableSize = 0x4000;
constexpr uint64_t kExecutableBytesLimit = 0x10000000;
// An x86 block this far into its file could hold addresses the filter cannot restore.
constexpr uint64_t kX86FilePosLimit = 0x7F000000;


int sbyte(int v) { return static_cast<int8_t>(static_cast<uint8_t>(v)); }

// Collects the bits of one record.
class RecordWriter : public BitWriter {
 public:
  std::vector<uint8_t> out;

 protected:
  void hand_over(const uint8_t* bytes, size_t count) override { out.insert(out.end(), bytes, bytes + count); }
};

// Error of predicting each byte linearly from the two `stride` bytes before it, over 4 groups
// of up to 8 positions in the 256-byte block at `block`.
uint32_t strideError(const uint8_t* x, uint32_t length, uint32_t block, uint32_t stride) {
  uint32_t error = 0;
  for (uint32_t g = 0; g < 256; g += 64) {
    for (uint32_t k = 0; k < 8; ++k) {
      const uint32_t p = block + g + k;
      if (p + 2 * stride >= length) break;
      const int d1 = sbyte(x[p + stride] - x[p]);
      const int d2 = sbyte(x[p + 2 * stride] - x[p + stride]);
      error += static_cast<uint32_t>(std::min(std::abs(d1 - d2), 32));
    }
  }
  return error;
}


// The worth test: whether `channels` interleaved channels predict well enough to pay for a
// filter. `score_avg` is the average repetition score scaled to 0..256.
bool worthFiltering(const uint8_t* x, uint32_t length, uint32_t channels, uint32_t score_avg) {
  if (score_avg > 250) return false;
  uint64_t smallest = UINT64_MAX;
  for (uint32_t c = 0; c < channels; ++c) {
    bool values[256] = {}, errors[256] = {};
    uint32_t distinct_values = 0, distinct_errors = 0;
    int prev = 0, prev_delta = 0;
    uint64_t sum = 0;
    for (uint32_t i = c; i < length; i += channels) {
      const int e = x[i];
      const int error = sbyte(prev + prev_delta - e);
      if (!values[e]) {
        values[e] = true;
        ++distinct_values;
      }
      if (!errors[error & 0xFF]) {
        errors[error & 0xFF] = true;
        ++distinct_errors;
      }
      prev_delta = e - prev;
      sum += static_cast<uint64_t>(std::abs(error));
      prev = e;
    }
    if (2 * distinct_values < distinct_errors) return false;
    smallest = std::min(smallest, sum);
  }
  const uint64_t x_ = channels * (smallest * 256 / length);
  return (length >= 1024 || x_ <= 2560) && x_ < 5121 && (x_ + 128) * score_avg < 0x30000;
}

// Audio, true-colour or delta for a region that passed the worth test.
StandardFilter classify(const uint8_t* x, uint32_t length, uint32_t channels) {
  if (length < 2048) return StandardFilter::Delta;
  uint32_t conc[32] = {}, spread[32] = {}, large[32] = {};
  bool quiet[32] = {};
  for (uint32_t c = 0; c < channels; ++c) {
    uint32_t hist[16] = {}, total = 0;
    large[c] = 0;
    for (uint64_t p = 2 * channels + c; p < length; p += 4 * channels) {
      const int diff = sbyte(x[p] - x[p - channels]);
      if (std::abs(diff) > 15) ++large[c];
      ++hist[diff & 0xF];
      ++total;
    }
    const uint32_t peak = static_cast<uint32_t>(std::max_element(hist, hist + 16) - hist);
    conc[c] = total ? 16 * hist[peak] / total : 16;
    spread[c] = total ? 16 * large[c] / total : 0;
    quiet[c] = large[c] * channels <= length / 4 && (peak == 0 || hist[peak] * 4 < hist[0] * 5);
  }
  if (channels == 3 && std::all_of(conc, conc + 3, [](uint32_t v) { return v < 10; }) &&
      std::all_of(spread, spread + 3, [](uint32_t v) { return v < 4; }))
    return StandardFilter::TrueColour;
  uint32_t largest = *std::max_element(conc, conc + channels);
  uint32_t smallest_quiet = 16;
  for (uint32_t c = 0; c < channels; ++c)
    if (quiet[c]) smallest_quiet = std::min(smallest_quiet, conc[c]);
  if (smallest_quiet < 2 && largest > 10 && length > 0x3FFF) largest = smallest_quiet;
  return largest < 10 && channels <= 4 ? StandardFilter::Audio : StandardFilter::Delta;
}

// Red position of a true-colour region: the phase whose red and blue, less the green between
// them, change least from pixel to pixel.
uint32_t redPosition(const uint8_t* x, uint32_t length) {
  uint64_t best_sum = UINT64_MAX;
  uint32_t best = 0;
  for (uint32_t phase = 0; phase < 3; ++phase) {
    uint64_t sum = 0;
    for (uint32_t strip = 0; strip + 40 * 3 + 8 < length; strip += 1920) {
      for (uint32_t k = 0; k < 40; ++k) {
        const uint32_t i = strip + phase + 3 * k;
        const int r0 = x[i] - x[i + 1], b0 = x[i + 2] - x[i + 1];
        const int r1 = x[i + 3] - x[i + 4], b1 = x[i + 5] - x[i + 4];
        sum += static_cast<uint64_t>(std::abs(r0 - r1) + std::abs(b0 - b1));
      }
    }
    if (sum < best_sum) {
      best_sum = sum;
      best = phase;
    }
  }
  return best;
}

// The width (in bytes) at which 20 pixels from `q` best match the pixels one row further, or 0.
// With `strict` a width is given up as soon as one pixel differs by more than 50.
uint32_t bestRowMatch(const uint8_t* x, uint32_t length, uint32_t q, bool strict) {
  uint64_t best_sum = UINT64_MAX;
  uint32_t best = 0;
  for (uint32_t w = 48; w < 8192 && uint64_t{q} + w + 60 <= length; w += 3) {
    uint64_t sum = 0;
    bool given_up = false;
    for (uint32_t k = 0; k < 60 && sum < best_sum; k += 3) {
      const uint32_t pixel = static_cast<uint32_t>(std::abs(x[q + k] - x[q + w + k]) +
                                                   std::abs(x[q + k + 1] - x[q + w + k + 1]) +
                                                   std::abs(x[q + k + 2] - x[q + w + k + 2]));
      if (strict && pixel > 50) {
        given_up = true;
        break;
      }
      sum += pixel;
    }
    if (!given_up && sum < best_sum) {
      best_sum = sum;
      best = w;
    }
  }
  return best;
}

// Row width in bytes of a true-colour region (a multiple of 3 from 48), or 0 if none shows.
// Every 1920 bytes the width that lines up 20 pixels with the row below is looked for; three
// steps in a row that agree settle it. Otherwise a width is counted towards an earlier one of
// at least 101 that divides it (a match two rows down), and the width with the longest chain
// wins. The first pass starts each step at its first byte and gives up on a width at the first
// pixel far off; when its chains are too short, a second pass starts each step just before its
// largest jump between neighbouring pixels, where rows differ most clearly, and takes the best.
uint32_t rowWidth(const uint8_t* x, uint32_t length) {
  constexpr uint32_t kStep = 1920;
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<uint32_t> found;
    uint32_t agreeing = 0;
    for (uint32_t step = 0; uint64_t{step} + 48 + 60 <= length; step += kStep) {
      uint32_t q = step;
      if (pass == 1) {
        uint32_t jump = 0, at = step;
        for (uint32_t p = step + 3; p + 3 <= std::min(length, step + kStep); p += 3) {
          const auto d = static_cast<uint32_t>(std::abs(x[p] - x[p - 3]) + std::abs(x[p + 1] - x[p - 2]) +
                                               std::abs(x[p + 2] - x[p - 1]));
          if (d > jump) {
            jump = d;
            at = p;
          }
        }
        q = at >= step + 30 ? at - 30 : step;
      }
      const uint32_t w = bestRowMatch(x, length, q, pass == 0);
      agreeing = w != 0 && !found.empty() && found.back() == w ? agreeing + 1 : 1;
      if (w != 0 && agreeing == 3) return w;
      if (w != 0) found.push_back(w);
    }
    // Chains: each width joins an earlier one that divides it.
    std::vector<std::pair<uint32_t, uint32_t>> chains;  // width, length of its chain
    for (uint32_t w : found) {
      auto it = std::find_if(chains.begin(), chains.end(),
                             [w](const auto& c) { return c.first == w || (c.first >= 101 && w % c.first == 0); });
      if (it == chains.end()) {
        chains.emplace_back(w, 1);
      } else {
        ++it->second;
      }
    }
    const auto longest = std::max_element(chains.begin(), chains.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
    if (longest != chains.end() && (longest->second > 2 || pass == 1)) return longest->first;
  }
  return 0;
}

}  // namespace

bool x86_executable_signature(const uint8_t* x, size_t length) {
  if (length >= 20 && std::memcmp(x, "\x7F" "ELF", 4) == 0) return (x[18] == 3 || x[18] == 0x3E) && x[19] == 0;
  return length >= 64 && x[0] == 'M' && x[1] == 'Z';
}

uint32_t string_hash5(const uint8_t* b) { return lz::stringHashes(Crc32ByteTable(), b).h5; }

ModuleSettings effective_module_settings(const ModuleSettings& given, int level) {
  ModuleSettings m = given;
  for (size_t i = 0; i < m.size(); ++i) {
    if (m[i].mode != kModeUnset) continue;
    if (level < 2) {
      m[i].mode = kModeOff;
    } else if (level == 2) {
      m[i].mode = i == kModuleText ? kModeOff : kModeAuto;
    } else {
      m[i].mode = kModeAuto;
    }
  }
  return m;
}

DataAnalyzer::DataAnalyzer() : hash_(kHashSize, 0), repeats_(kRepeatTableSize, 0) {}

void DataAnalyzer::reset(bool solid, const ModuleSettings& modules) {
  if (!solid) {
    std::fill(hash_.begin(), hash_.end(), 0u);
    stamp_ = 16;
    std::fill(repeats_.begin(), repeats_.end(), 0u);
    filters_.clear();
    last_number_ = 0;
    reset_pending_ = true;
    escape_ = 2;
    std::fill(std::begin(reference_), std::end(reference_), 0u);
  }
  byte_total_ = 0;
  chunks_ = 0;
  dominant_channels_ = 0;
  modules_ = modules;
  code_chunk_ = executable_ = false;
  if (executable_split_) {
    targets_seen_.assign(kSeenWords, 0);
    operands_seen_.assign(kSeenWords, 0);
  }
}

// Whether the jumps (0xE9) of the code chunk `x` are worth turning into absolute targets too:
// the E8E9 filter pays where the targets it would store recur more often than the operands as
// they are (tail calls to shared functions), and costs where the jumps are local (the operands
// are small numbers then, each target is new). Counts both against the earlier sites of the
// file; calls (0xE8) only add their targets, since both filters convert them.
bool DataAnalyzer::jumpsRepeat(const uint8_t* x, uint32_t length) {
  auto seen = [](std::vector<uint64_t>& set, uint32_t v) {
    const uint32_t h = (v * 0x9E3779B1u) >> (32 - kSeenBits);
    const uint64_t bit = uint64_t{1} << (h & 63);
    const bool was = (set[h >> 6] & bit) != 0;
    set[h >> 6] |= bit;
    return was;
  };
  uint32_t target_hits = 0, operand_hits = 0;
  for (uint32_t p = 0; p + 4 < length; ++p) {
    const uint8_t b = x[p];
    if (b != 0xE8 && b != 0xE9) continue;
    const auto a = static_cast<int32_t>(load_le32(x + p + 1));
    const int64_t target = a + int64_t{p} + 1 + static_cast<int64_t>(byte_total_);
    if (target < 0 || a >= 0x1000000) continue;  // a field neither filter changes
    const bool target_seen = seen(targets_seen_, static_cast<uint32_t>(target));
    if (b == 0xE9) {
      target_hits += target_seen ? 1 : 0;
      operand_hits += seen(operands_seen_, static_cast<uint32_t>(a)) ? 1 : 0;
    }
    p += 4;
  }
  return target_hits > operand_hits;
}

namespace {
// Periods of a block that scoreBlocks takes as one: up to 64 bytes.
constexpr uint32_t kMaxBlockPeriod = 64;

// Whether every byte of the 256-byte block at `x` from `period` on equals the one `period` before.
bool blockRepeats(const uint8_t* x, uint32_t period) {
  return std::memcmp(x + period, x, DataAnalyzer::kBlock - period) == 0;
}

// The shortest period up to kMaxBlockPeriod with which the 256-byte block at `x` repeats itself;
// 0 if none.
uint32_t blockPeriod(const uint8_t* x) {
  uint64_t first;
  std::memcpy(&first, x, 8);
  for (uint32_t period = 1; period <= kMaxBlockPeriod; ++period) {
    uint64_t w;
    std::memcpy(&w, x + period, 8);
    if (w == first && blockRepeats(x, period)) return period;
  }
  return 0;
}
}  // namespace

void DataAnalyzer::scoreBlocks(const uint8_t* chunk, uint32_t length) {
  scores_.clear();
  // A block that repeats itself with a period of p bytes hashes each byte from the (p + 2)th on
  // as the byte p before it, a hash the block has already stamped: a hit that changes nothing.
  // Only its first p + 2 bytes need the table. Such a block scores at least 256 - p - 2, so the
  // period is looked for only after a block that scored as high, and kept while it holds.
  uint32_t period = 0;
  for (uint32_t b = 0; b + kBlock <= length; b += kBlock) {
    if (++stamp_ >= 0x40000000) {
      std::fill(hash_.begin(), hash_.end(), 0u);
      stamp_ = 17;
    }
    const uint8_t* x = chunk + b;
    if (period != 0 && !blockRepeats(x, period)) period = 0;
    if (period == 0 && !scores_.empty() && scores_.back() >= kBlock - kMaxBlockPeriod - 2) period = blockPeriod(x);
    const uint32_t hashed = period != 0 ? period + 2 : kBlock;
    // A hash equal to the previous byte's (a run) is a hit whose entry already holds the stamp:
    // counted without the table, so that a run does not wait on the entry it just wrote.
    uint32_t h = 0, hits = kBlock - hashed, last = 0x8000;
    for (uint32_t i = 0; i < hashed; ++i) {
      h = ((h << 5) & 0x7FFF) ^ x[i];
      if (h == last) {
        ++hits;
        continue;
      }
      if (hash_[h] + 3 >= stamp_) ++hits;
      hash_[h] = stamp_;
      last = h;
    }
    scores_.push_back(static_cast<uint16_t>(hits));
  }
}

// Compares the chunk from `offset` with the earlier data at window position `prev` and marks the
// blocks a repeat of more than 127 bytes covers: long up to 511 bytes, very long beyond. The
// earlier occurrence's blocks are marked too when it lies in this chunk and `mark_earlier`.
// Returns the common length (0 when `prev` does not qualify).
namespace {
// Length of the common prefix of a and b, at most n bytes; reads no byte past n.
uint32_t commonPrefix(const uint8_t* a, const uint8_t* b, uint32_t n) {
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return i + static_cast<uint32_t>(__builtin_ctzll(x ^ y) >> 3);
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}
}  // namespace

uint32_t DataAnalyzer::markRepeat(const uint8_t* chunk, uint32_t length, const RepeatSource& source, uint32_t pos,
                                  uint32_t offset, uint32_t prev, bool mark_earlier) {
  const uint32_t here = (pos + offset) & source.mask;
  const uint32_t distance = (here - prev) & source.mask;
  if (distance == 0 || distance >= source.max_dist) return 0;
  if (offset + 127 >= length || source.window[(prev + 127) & source.mask] != chunk[offset + 127]) return 0;
  const auto blocks = static_cast<uint32_t>(scores_.size());
  auto mark = [&](uint32_t at, uint16_t value) {
    const uint32_t b = at / kBlock;
    if (b < blocks && scores_[b] != kVeryLongRepeat) scores_[b] = value;
  };
  const uint32_t earlier = (prev - pos) & source.mask;  // offset of `prev` in this chunk, if there
  const uint32_t limit = length - offset;
  // The common length, a word at a time up to the window's end and again from its start.
  uint32_t i = 0;
  while (i < limit) {
    const uint32_t at = (prev + i) & source.mask;
    const uint32_t piece = std::min(limit - i, source.mask + 1 - at);
    const uint32_t same = commonPrefix(source.window + at, chunk + offset + i, piece);
    i += same;
    if (same < piece) break;
  }
  // Every common byte past the 127th marks its block, and its block in the earlier occurrence,
  // as a long repeat, or a very long one past the 511th, which stays. So each block ends with
  // the mark of its last common byte, unless it already was a very long repeat.
  auto markRange = [&](uint32_t base, uint32_t end) {
    for (uint32_t j = 128; j <= end;) {
      const uint32_t last = std::min(end, ((base + j) / kBlock + 1) * kBlock - 1 - base);
      mark(base + last, last <= 511 ? kLongRepeat : kVeryLongRepeat);
      j = last + 1;
    }
  };
  markRange(offset, i);
  if (mark_earlier && earlier < length && i > 127) markRange(earlier, std::min(i, length - 1 - earlier));
  return i;
}

// Finds repeats of earlier data: every 64 bytes through a table of the last position of each
// 5-byte string (every 256 bytes the 16 positions after it are stored too), then every 16 bytes
// through the encoder's own chain heads, which it only reads.
void DataAnalyzer::markLongRepeats(const uint8_t* chunk, uint32_t length, const RepeatSource& source, uint32_t pos) {
  for (uint32_t offset = 0; offset + 5 < length;) {
    const uint32_t h = string_hash5(chunk + offset) & (kRepeatTableSize - 1);
    const uint32_t prev = repeats_[h];
    repeats_[h] = (pos + offset) & source.mask;
    if (offset % kBlock == 0) {
      for (uint32_t k = 1; k <= 16 && offset + k + 5 < length; ++k)
        repeats_[string_hash5(chunk + offset + k) & (kRepeatTableSize - 1)] = (pos + offset + k) & source.mask;
    }
    const uint32_t common = markRepeat(chunk, length, source, pos, offset, prev, true);
    offset = (common > 128 ? (offset + common + 63) & ~63u : offset + 64);
  }
  if (source.heads == nullptr) return;
  for (uint32_t offset = 0; offset + 5 < length;) {
    const uint32_t prev = source.heads[string_hash5(chunk + offset) & source.heads_mask];
    const uint32_t common = prev != 0 ? markRepeat(chunk, length, source, pos, offset, prev, false) : 0;
    offset = (common > 128 ? (offset + common + 15) & ~15u : offset + 16);
  }
}

// Walking backwards, a fully repeating block of one byte value is a very long repeat, and so is
// each long repeat leading up to one.
void DataAnalyzer::markConstantRuns(const uint8_t* chunk) {
  for (size_t b = scores_.size(); b-- > 0;) {
    const uint8_t* p = chunk + b * kBlock;
    if (scores_[b] == kBlock && p[0] == p[1] && p[0] == p[128] && p[0] == p[255])
      scores_[b] = kVeryLongRepeat;
    else if (scores_[b] == kLongRepeat && b + 1 < scores_.size() && scores_[b + 1] == kVeryLongRepeat)
      scores_[b] = kVeryLongRepeat;
  }
}

StandardFilter DataAnalyzer::detectExecutable(const uint8_t* x, uint32_t length) const {
  if (byte_total_ >= kExecutableBytesLimit) return StandardFilter::None;
  const uint8_t e_mode = modules_[kModuleExecutable].mode;
  if (e_mode == kModeForced) return StandardFilter::E8;
  StandardFilter chosen = StandardFilter::None;
  if (e_mode == kModeAuto && length > 5) {
    const uint32_t t = length / 128;
    uint32_t e8 = 0, e9 = 0, repeats = 0;
    bool repeat = false;
    uint32_t previous_target = 0;
    for (uint32_t p = 0; p + 5 < length; ++p) {
      // Eight bytes at a time while none of them is 0xE8 or 0xE9 (equal to 0xE8 but for bit 0).
      if (p + 13 < length) {
        uint64_t w;
        std::memcpy(&w, x + p, 8);
        const uint64_t v = (w ^ 0xE8E8E8E8E8E8E8E8ull) & 0xFEFEFEFEFEFEFEFEull;
        if (((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) == 0) {
          p += 7;
          continue;
        }
      }
      const uint8_t b = x[p];
      if (b != 0xE8 && b != 0xE9) continue;
      const uint32_t a = load_le32(x + p + 1);
      if (!((a >= 1 && a <= 0xFFFFFF) || (a >> 24) == 0xFF)) continue;
      const uint32_t target = a + p;
      if (!repeat && target == previous_target && ++repeats >= 8) repeat = true;
      previous_target = target;
      if (b == 0xE8) {
        if (++e8 >= t && repeat && chosen == StandardFilter::None) chosen = StandardFilter::E8;
      } else if (++e9 >= t / 4 && e8 > t / 2 && chunks_ >= 2 && length == 0x8000 && repeat) {
        return StandardFilter::E8E9;
      }
    }
  }
  if (chosen != StandardFilter::None) return chosen;
  const uint8_t i_mode = modules_[kModuleItanium].mode;
  if (i_mode == kModeForced) return StandardFilter::Itanium;
  if (i_mode != kModeAuto) return StandardFilter::None;
  // Branch slots per template: bit i set for slot i; 0xFF stops the scan.
  static constexpr uint8_t kSlots[32] = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0,
                                         4, 4, 6, 6, 0xFF, 0xFF, 7, 7, 4, 4, 0xFF, 0xFF, 4, 4, 0xFF, 0xFF};
  uint32_t previous = 0xFFFFFFFF, count = 0;
  for (uint32_t offset = 0, bundle = 0; offset + 20 < length; offset += 16, ++bundle) {
    const uint8_t slots = kSlots[x[offset] & 0x1F];
    if (slots == 0xFF) break;
    for (uint32_t s = 0; s < 3; ++s) {
      if ((slots & (1u << s)) == 0) continue;
      const uint32_t op_pos = 41 * s + 42, field_pos = 41 * s + 18;
      if (((load_le32(x + offset + op_pos / 8) >> (op_pos % 8)) & 15) != 5) continue;
      const uint32_t target = ((load_le32(x + offset + field_pos / 8) >> (field_pos % 8)) & 0xFFFFF) + bundle;
      if (target == previous && ++count >= 5) return StandardFilter::Itanium;
      previous = target;
    }
  }
  return StandardFilter::None;
}

bool DataAnalyzer::takeRegion(const uint8_t* x, uint32_t length, uint32_t channels, uint32_t score_sum,
                              uint32_t busy_blocks, FilterRegion& region) const {
  if (length <= 512 || (channels == 1 && length <= 1024) || length <= 128 * channels) return false;
  if (!worthFiltering(x, length, channels, static_cast<uint32_t>(uint64_t{score_sum} * 256 / length))) return false;
  StandardFilter kind = classify(x, length, channels);
  if (kind == StandardFilter::TrueColour && busy_blocks != 0 && length / busy_blocks < 0x4000) kind = StandardFilter::Delta;
  region.r0 = channels;
  if (kind == StandardFilter::TrueColour) {
    const uint32_t width = rowWidth(x, length);
    if (width == 0) {
      kind = StandardFilter::Delta;
    } else {
      region.r0 = width + 3;
      region.r1 = redPosition(x, length);
    }
  }
  const ModuleEntry entry = kind == StandardFilter::Audio        ? kModuleAudio
                            : kind == StandardFilter::TrueColour ? kModuleTrueColour
                                                                 : kModuleDelta;
  if (modules_[entry].mode == kModeOff) return false;
  region.kind = kind;
  region.length = length;
  return true;
}

// The channel count of each 256-byte block: the stride whose linear prediction errs least.
// Blocks are estimated coarse to fine (every 16th, then every 8th, 4th and each), so that a
// block between two blocks without channels is passed over, and the strides tried shrink while
// the blocks show only small ones. The previous chunk's dominant count is kept unless another
// stride errs clearly less. Then the chunk's dominant count pulls its multiples and near-runs
// to it, lone blocks take their neighbours' count, and repeats get none.
namespace {
// The stride errors of a chunk's blocks, each worked out once: blocks with the same bytes (the
// 264 from the block's start that the error of a stride up to 32 reads, all inside the chunk)
// share their errors, as the blocks of data repeating itself do.
class StrideErrors {
 public:
  static constexpr uint32_t kMaxStride = 32;
  // Bytes read from a block's start: its last group's eight, 192 on, and two strides past them.
  static constexpr uint32_t kReach = 192 + 8 + 2 * kMaxStride;

  StrideErrors(const uint8_t* x, uint32_t length, uint32_t blocks)
      : x_(x), length_(length), same_(blocks), known_(blocks, 0), errors_(blocks) {
    uint32_t seen[64] = {};  // a block + 1 by hash of its bytes
    for (uint32_t b = 0; b < blocks; ++b) {
      same_[b] = b;
      const uint32_t at = b * DataAnalyzer::kBlock;
      if (at + kReach > length) continue;
      uint64_t h = 0;
      for (uint32_t i = 0; i < kReach; i += 8) {
        uint64_t w;
        std::memcpy(&w, x + at + i, 8);
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
      }
      uint32_t& slot = seen[h >> 58];
      if (slot != 0 && std::memcmp(x + (slot - 1) * DataAnalyzer::kBlock, x + at, kReach) == 0)
        same_[b] = slot - 1;
      else
        slot = b + 1;
    }
  }
  // strideError of block b.
  uint32_t operator()(uint32_t b, uint32_t stride) {
    const uint32_t r = same_[b];
    if ((known_[r] >> stride & 1) == 0) {
      errors_[r][stride] = strideError(x_, length_, r * DataAnalyzer::kBlock, stride);
      known_[r] |= uint64_t{1} << stride;
    }
    return errors_[r][stride];
  }

 private:
  const uint8_t* x_;
  uint32_t length_;
  std::vector<uint32_t> same_;  // the first block with the same bytes
  std::vector<uint64_t> known_;  // by stride: errors_ holds the error
  std::vector<std::array<uint32_t, kMaxStride + 1>> errors_;
};
}  // namespace

std::vector<uint32_t> DataAnalyzer::estimateChannels(const uint8_t* x, uint32_t length) {
  const auto n = static_cast<uint32_t>(scores_.size());
  StrideErrors stride_errors(x, length, n);
  constexpr uint32_t kUnset = UINT32_MAX;
  std::vector<uint32_t> est(n, kUnset);
  const uint32_t preferred = dominant_channels_;
  uint32_t max_stride = StrideErrors::kMaxStride;
  const uint32_t steps[4] = {16, 8, 4, 1};
  for (uint32_t pass = 0; pass < 4; ++pass) {
    const uint32_t step = steps[pass];
    bool wide = false;
    for (uint32_t b = pass; b < n; b += step) {
      if (est[b] != kUnset) continue;
      if (b > 0 && b + 1 < n && est[b - 1] == 0 && est[b + 1] == 0) {
        est[b] = 0;
        continue;
      }
      uint32_t best = 0, best_error = 0;
      for (uint32_t i = 1; i <= max_stride; ++i) {
        const uint32_t error = stride_errors(b, i);
        if (best == 0 || (error < best_error && !(best == preferred && uint64_t{error} * 5 >= uint64_t{best_error} * 4))) {
          best = i;
          best_error = error;
        }
        if (error < 16) break;
      }
      est[b] = uint64_t{scores_[b]} * best_error > 0xBFFF ? 0 : best;
      wide = wide || est[b] > step / 2;
    }
    if (!wide && max_stride > 1) max_stride /= 2;
  }

  // The dominant count.
  uint32_t counts[33] = {}, nonzero = 0;
  for (uint32_t e : est) {
    if (e == 0) continue;
    ++counts[e];
    ++nonzero;
  }
  const auto d = static_cast<uint32_t>(std::max_element(counts + 1, counts + 33) - counts);
  uint32_t multiples = 0;
  for (uint32_t e : est) multiples += e != 0 && e % d == 0 ? 1 : 0;
  dominant_channels_ = 0;
  if (nonzero > 16 && multiples * 2 > nonzero) {
    dominant_channels_ = d;
    const std::vector<uint32_t> before = est;
    for (uint32_t b = 0; b < n; ++b) {
      const uint32_t e = before[b];
      if (e <= 4 || e == d || e % d != 0) continue;
      uint32_t first = b, last = b;
      while (first > 0 && before[first - 1] == e) --first;
      while (last + 1 < n && before[last + 1] == e) ++last;
      if (last - first + 1 <= 3) est[b] = d;
    }
    // Groups of 16 blocks, so that a filled group cannot spread into the next one.
    for (uint32_t b = 0; b + 16 <= n; b += 16) {
      const auto equal = static_cast<uint32_t>(std::count(est.begin() + b, est.begin() + b + 16, d));
      if (equal >= 12 && equal < 16) std::fill(est.begin() + b, est.begin() + b + 16, d);
    }
  }

  // Neighbour smoothing, then no channels for repeats and what lies close between them.
  const std::vector<uint32_t> before = est;
  for (uint32_t b = 2; b + 2 < n; ++b) {
    const uint32_t v = before[b - 1];
    if (before[b - 2] == v && before[b + 1] == v && before[b + 2] == v) est[b] = v;
  }
  uint32_t last_repeat = UINT32_MAX;
  for (uint32_t b = 0; b < n; ++b) {
    if (scores_[b] != kVeryLongRepeat) continue;
    if (last_repeat != UINT32_MAX && b - last_repeat < 10) std::fill(est.begin() + last_repeat, est.begin() + b, 0u);
    est[b] = 0;
    last_repeat = b;
  }
  return est;
}

void DataAnalyzer::detectMultimedia(const uint8_t* x, uint32_t length, std::vector<FilterRegion>& regions) {
  const ModuleEntry entries[3] = {kModuleAudio, kModuleTrueColour, kModuleDelta};
  const StandardFilter kinds[3] = {StandardFilter::Audio, StandardFilter::TrueColour, StandardFilter::Delta};
  StandardFilter forced_kind = StandardFilter::None;
  for (int i = 0; i < 3; ++i) {
    const ModuleSetting& m = modules_[entries[i]];
    if (m.mode != kModeForced) continue;
    const uint32_t channels = kinds[i] == StandardFilter::TrueColour ? 3 : m.param1;
    if (channels < 1 || channels > 31) {
      // Without a usable channel count the detection finds the regions and the kind is forced.
      forced_kind = kinds[i];
      break;
    }
    FilterRegion region{kinds[i], 0, length, channels, 0};
    if (region.kind == StandardFilter::TrueColour) {
      const uint32_t width = rowWidth(x, length);
      region.r0 = (width != 0 ? width : 3) + 3;
      region.r1 = redPosition(x, length);
    }
    regions.push_back(region);
    return;
  }
  if (scores_.empty() || (modules_[kModuleAudio].mode == kModeOff && modules_[kModuleTrueColour].mode == kModeOff &&
                          modules_[kModuleDelta].mode == kModeOff))
    return;

  const std::vector<uint32_t> est = estimateChannels(x, length);
  const auto blocks = static_cast<uint32_t>(est.size());
  constexpr uint32_t kMaxRuns = 32;
  uint32_t runs = 0;
  for (uint32_t b = 0; b < blocks && runs < kMaxRuns && regions.size() < kMaxRegions;) {
    const uint32_t channels = est[b];
    uint32_t e = b;
    uint32_t score_sum = 0, busy = 0;
    for (; e < blocks && est[e] == channels; ++e) {
      score_sum += scores_[e];
      busy += scores_[e] > 237 ? 1 : 0;
    }
    if (channels != 0) {
      ++runs;
      const uint32_t start = b * kBlock;
      const uint32_t end = e == blocks ? length : e * kBlock;  // the last run takes the tail
      FilterRegion region;
      region.start = start;
      if (takeRegion(x + start, end - start, channels, score_sum, busy, region)) {
        if (forced_kind != StandardFilter::None) {
          region.kind = forced_kind;
          region.r0 = channels;
          region.r1 = 0;
        }
        regions.push_back(region);
      }
    }
    b = e;
  }
}

std::vector<FilterRegion> DataAnalyzer::choose_filters(const uint8_t* chunk, uint32_t length, const RepeatSource* source,
                                                       uint32_t pos) {
  std::vector<FilterRegion> regions;
  scoreBlocks(chunk, length);
  if (source != nullptr) markLongRepeats(chunk, length, *source, pos);
  markConstantRuns(chunk);
  multimedia_ = false;
  code_chunk_ = false;
  if (chunks_++ == 0) executable_ = x86_executable_signature(chunk, length);
  if (length <= 128) return regions;
  detectMultimedia(chunk, length, regions);
  multimedia_ = !regions.empty();
  StandardFilter exe = detectExecutable(chunk, length);
  code_chunk_ = exe == StandardFilter::E8 || exe == StandardFilter::E8E9;
  if (code_chunk_ && executable_split_) exe = jumpsRepeat(chunk, length) ? StandardFilter::E8E9 : StandardFilter::E8;
  executable_ = executable_ || code_chunk_;
  if (exe != StandardFilter::None) {
    // Executable code fills the gaps of more than 100 bytes around the multimedia regions.
    std::vector<FilterRegion> all;
    uint32_t at = 0;
    auto gap = [&](uint32_t end) {
      if (end > at + 100 && all.size() < kMaxRegions) all.push_back(FilterRegion{exe, at, end - at, 0, 0});
    };
    for (const FilterRegion& r : regions) {
      gap(r.start);
      if (all.size() < kMaxRegions) all.push_back(r);
      at = r.start + r.length;
    }
    gap(length);
    regions = std::move(all);
  }
  if (exe == StandardFilter::None && regions.empty() && executable_split_ && executable_ &&
      modules_[kModuleDelta].mode == kModeAuto) {
    // Piece by piece, since a table often ends inside a chunk; equal neighbours make one region.
    for (uint32_t at = 0; at < length && regions.size() < kMaxRegions; at += kTablePiece) {
      const uint32_t n = std::min(kTablePiece, length - at);
      const uint32_t stride = tableStride(chunk + at, n);
      if (stride == 0) continue;
      FilterRegion* last = regions.empty() ? nullptr : &regions.back();
      if (last != nullptr && last->r0 == stride && last->start + last->length == at)
        last->length += n;
      else
        regions.push_back(FilterRegion{StandardFilter::Delta, at, n, stride, 0});
    }
  }
  byte_total_ += length;
  return regions;
}

// The record size of a table of fixed-size records filling the chunk `x` (relocations, symbols,
// address pairs of an executable), or 0: the stride whose byte differences (what the delta
// filter leaves) have an order-0 entropy clearly below that of the bytes themselves. Fields that
// count up from record to record (offsets, addresses) become runs of equal differences there.
uint32_t DataAnalyzer::tableStride(const uint8_t* x, uint32_t length) {
  if (length < kTablePiece) return 0;
  auto entropy = [](const uint32_t (&count)[256]) {
    double sum = 0, bits = 0;
    for (uint32_t c : count) {
      if (c == 0) continue;
      sum += c;
      bits -= c * std::log2(static_cast<double>(c));
    }
    return bits / sum + std::log2(sum);
  };
  uint32_t count[256] = {};
  for (uint32_t i = 0; i < length; ++i) ++count[x[i]];
  const double plain = entropy(count);
  double best = plain * kTableGain;
  uint32_t best_stride = 0;
  for (uint32_t stride : {2u, 4u, 6u, 8u, 12u, 16u, 20u, 24u, 32u, 40u, 48u, 64u}) {
    std::fill(std::begin(count), std::end(count), 0u);
    for (uint32_t i = stride; i < length; ++i) ++count[static_cast<uint8_t>(x[i - stride] - x[i])];
    const double bits = entropy(count);
    if (bits < best) {
      best = bits;
      best_stride = stride;
    }
  }
  return best_stride;
}

ModeChoice DataAnalyzer::choose_mode(const uint8_t* x, uint32_t length, bool ppm_now) {
  ModeChoice choice;
  const uint8_t text = modules_[kModuleText].mode;
  const ChunkMode away = ppm_now ? ChunkMode::Lz : ChunkMode::Keep;
  if (text == kModeOff || multimedia_ || length == 0 || (length < 8192 && chunks_ > 1 && !ppm_now)) {
    choice.mode = away;
    return choice;
  }
  const bool split = executable_split_ && text == kModeAuto && executable_;
  if (split && !code_chunk_) {
    choice.mode = ChunkMode::Lz;
    return choice;
  }
  // Forced PPM, or x86 code that the split gives to PPM.
  const bool forced = text == kModeForced || split;
  // Repeats and binary data: blocks that score low code better as LZ.
  uint32_t low = 0;
  for (uint16_t score : scores_) low += score < 70 || score >= kLongRepeat ? 1 : 0;
  bool lz = !forced && low * 4 > scores_.size();
  if (lz && length == 0x8000 && x[length - 1] == x[0]) {
    // A constant chunk is left to PPM all the same.
    bool constant = true;
    for (uint32_t i = 0; i < length && constant; i += 17) constant = x[i] == x[0];
    for (uint32_t i = 0; i < length && constant; i += 31) constant = x[i] == x[0];
    lz = !constant;
  }
  if (lz) {
    choice.mode = ChunkMode::Lz;
    return choice;
  }
  uint32_t hist[256] = {};
  for (uint32_t i = 0; i + 4 <= length; i += 4) {
    ++hist[x[i]];
    ++hist[x[i + 1]];
    ++hist[x[i + 2]];
    ++hist[x[i + 3]];
  }
  uint32_t frequent = 0;
  for (uint32_t c : hist) frequent += c > 9 ? 1 : 0;
  if (frequent > 128 && !forced) {
    choice.mode = ChunkMode::Lz;
    return choice;
  }
  const auto rarest = static_cast<uint8_t>(std::min_element(hist, hist + 256) - hist);
  if (hist[escape_] > hist[rarest] + 10) escape_ = rarest;
  if (length >= 2048) {
    uint32_t present = 0, changed = 0;
    for (int i = 0; i < 256; ++i) {
      present += hist[i] > 0 ? 1 : 0;
      changed += (hist[i] > 50 && reference_[i] == 0) || (hist[i] == 0 && reference_[i] > 50) ? 1 : 0;
    }
    choice.reset_model = present > 0 && changed * 2 > present;
  }
  std::copy(hist, hist + 256, reference_);
  choice.mode = ChunkMode::Ppm;
  return choice;
}

bool DataAnalyzer::apply(const FilterRegion& region, uint8_t* chunk, uint64_t chunk_file_pos) {
  uint8_t* data = chunk + region.start;
  const uint32_t n = region.length;
  const auto file_pos = static_cast<uint32_t>(chunk_file_pos + region.start);
  switch (region.kind) {
    case StandardFilter::E8:
    case StandardFilter::E8E9:
      if (chunk_file_pos + region.start >= kX86FilePosLimit) return false;
      encode_x86(data, n, file_pos, region.kind == StandardFilter::E8E9);
      return true;
    case StandardFilter::Itanium:
      encode_itanium(data, n, file_pos);
      return true;
    default:
      break;
  }
  std::vector<uint8_t> source(data, data + n);
  switch (region.kind) {
    case StandardFilter::Delta: encode_delta(source.data(), data, n, region.r0); break;
    case StandardFilter::Audio: encode_audio(source.data(), data, n, region.r0); break;
    case StandardFilter::TrueColour: encode_true_colour(source.data(), data, n, region.r0 - 3, region.r1); break;
    default: return false;
  }
  return true;
}

FilterRecordBytes DataAnalyzer::make_record(const FilterRegion& region, uint32_t start) {
  RecordWriter w;
  uint8_t flags = 0;
  bool is_new = false;
  uint32_t number = 0;
  if (reset_pending_) {
    reset_pending_ = false;
    filters_.clear();
    filters_.push_back({region.kind, 0});
    flags |= 0x80;
    VarNumber::write(w, 0);
    is_new = true;
  } else {
    const auto found = std::find_if(filters_.begin(), filters_.end(),
                                    [&](const Defined& d) { return d.kind == region.kind; });
    number = static_cast<uint32_t>(found - filters_.begin());
    if (found == filters_.end()) {
      filters_.push_back({region.kind, 0});
      is_new = true;
    }
    if (number != last_number_) {
      flags |= 0x80;
      VarNumber::write(w, number + 1);
    }
  }
  last_number_ = number;
  if (start > 257) {
    flags |= 0x40;
    VarNumber::write(w, start - 258);
  } else {
    VarNumber::write(w, start);
  }
  Defined& def = filters_[number];
  if (is_new || def.last_length != region.length) {
    flags |= 0x20;
    VarNumber::write(w, region.length);
  }
  def.last_length = region.length;
  if (region.kind == StandardFilter::Delta || region.kind == StandardFilter::Audio) {
    flags |= 0x10;
    w.put(7, 1);
    VarNumber::write(w, region.r0);
  } else if (region.kind == StandardFilter::TrueColour) {
    flags |= 0x10;
    w.put(7, 3);
    VarNumber::write(w, region.r0);
    VarNumber::write(w, region.r1);
  }
  if (is_new) {
    const auto program = standard_filter_program(region.kind);
    VarNumber::write(w, static_cast<uint32_t>(program.size()));
    for (uint8_t b : program) w.put(8, b);
  }
  w.flush_bits();
  w.flush();
  FilterRecordBytes record;
  const auto n = static_cast<uint32_t>(w.out.size());
  record.first = static_cast<uint8_t>(flags | (n <= 6 ? n - 1 : n <= 262 ? 6 : 7));
  record.bytes = std::move(w.out);
  return record;
}

}  // namespace zup
