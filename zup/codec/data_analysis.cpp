#include "zup/codec/data_analysis.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "zup/codec/bit_io.h"
#include "zup/codec/filter_vm_internal.h"

namespace zup {

namespace {

constexpr uint32_t kHashSize = 0x8000;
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
// of 8 positions per 256-byte block.
uint32_t strideError(const uint8_t* x, uint32_t length, uint32_t stride) {
  uint32_t error = 0;
  for (uint32_t block = 0; block + 256 <= length; block += 256) {
    for (uint32_t g = 0; g < 256; g += 64) {
      for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t p = block + g + k;
        if (p + 2 * stride >= length) break;
        const int d1 = sbyte(x[p + stride] - x[p]);
        const int d2 = sbyte(x[p + 2 * stride] - x[p + stride]);
        error += static_cast<uint32_t>(std::min(std::abs(d1 - d2), 32));
      }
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

// Row width in bytes of a true-colour region (a multiple of 3 from 48), or 0 if none shows.
uint32_t rowWidth(const uint8_t* x, uint32_t length) {
  std::vector<uint32_t> votes;
  for (uint32_t step = 0; step + 60 < length; step += 1920) {
    uint64_t best_sum = UINT64_MAX;
    uint32_t best_w = 0;
    // Three rows, so that a width of two rows or half a row does not fit as well.
    for (uint32_t w = 48; w < 8192 && step + 2 * w + 60 <= length; w += 3) {
      uint64_t sum = 0;
      const uint8_t* a = x + step;
      for (uint32_t k = 0; k < 60 && sum < best_sum; ++k)
        sum += static_cast<uint64_t>(std::abs(a[k] - a[w + k]) + std::abs(a[w + k] - a[2 * w + k]));
      if (sum < best_sum) {
        best_sum = sum;
        best_w = w;
      }
    }
    if (best_w != 0) votes.push_back(best_w);
  }
  // The width most steps agree on.
  uint32_t best = 0, best_count = 0;
  for (uint32_t w : votes) {
    const auto count = static_cast<uint32_t>(std::count(votes.begin(), votes.end(), w));
    if (count > best_count || (count == best_count && w < best)) {
      best = w;
      best_count = count;
    }
  }
  return best_count >= 2 || votes.size() == 1 ? best : 0;
}

}  // namespace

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

DataAnalyzer::DataAnalyzer() : hash_(kHashSize, 0) {}

void DataAnalyzer::reset(bool solid, const ModuleSettings& modules) {
  if (!solid) {
    std::fill(hash_.begin(), hash_.end(), 0u);
    stamp_ = 16;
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
}

void DataAnalyzer::scoreBlocks(const uint8_t* chunk, uint32_t length) {
  scores_.clear();
  for (uint32_t b = 0; b + kBlock <= length; b += kBlock) {
    if (++stamp_ >= 0x40000000) {
      std::fill(hash_.begin(), hash_.end(), 0u);
      stamp_ = 17;
    }
    uint32_t h = 0, hits = 0;
    for (uint32_t i = 0; i < kBlock; ++i) {
      h = ((h << 5) & 0x7FFF) ^ chunk[b + i];
      if (hash_[h] + 3 >= stamp_) ++hits;
      hash_[h] = stamp_;
    }
    scores_.push_back(static_cast<uint16_t>(hits));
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

bool DataAnalyzer::classifyRegion(const uint8_t* x, uint32_t length, uint32_t score_avg, uint32_t busy_blocks,
                                  FilterRegion& region) {
  // The channel count: the stride whose linear prediction errs least, the smallest one among
  // those within a tenth of the best.
  uint32_t errors[33] = {};
  uint32_t best = 0;
  for (uint32_t i = 1; i <= 32; ++i) {
    errors[i] = strideError(x, length, i);
    if (best == 0 || errors[i] < errors[best]) best = i;
  }
  uint32_t channels = best;
  for (uint32_t i = 1; i < best; ++i) {
    if (best % i == 0 && uint64_t{errors[i]} * 10 <= uint64_t{errors[best]} * 11) {
      channels = i;
      break;
    }
  }
  // The previous chunk's count is kept unless this one is clearly better.
  if (dominant_channels_ != 0 && channels != dominant_channels_ &&
      uint64_t{errors[dominant_channels_]} * 4 <= uint64_t{errors[channels]} * 5)
    channels = dominant_channels_;
  if (length <= 512 || (channels == 1 && length <= 1024) || length <= 128 * channels) return false;
  if (!worthFiltering(x, length, channels, score_avg)) return false;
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
  new_dominant_ = std::max(new_dominant_, channels);
  return true;
}

void DataAnalyzer::detectMultimedia(const uint8_t* x, uint32_t length, std::vector<FilterRegion>& regions) {
  const ModuleEntry entries[3] = {kModuleAudio, kModuleTrueColour, kModuleDelta};
  const StandardFilter kinds[3] = {StandardFilter::Audio, StandardFilter::TrueColour, StandardFilter::Delta};
  for (int i = 0; i < 3; ++i) {
    const ModuleSetting& m = modules_[entries[i]];
    if (m.mode != kModeForced) continue;
    const uint32_t channels = kinds[i] == StandardFilter::TrueColour ? 3 : m.param1;
    if (channels < 1 || channels > 31) break;
    FilterRegion region{kinds[i], 0, length, channels, 0};
    if (region.kind == StandardFilter::TrueColour) {
      const uint32_t width = rowWidth(x, length);
      region.r0 = (width != 0 ? width : 3) + 3;
      region.r1 = redPosition(x, length);
    }
    regions.push_back(region);
    return;
  }
  if (length < 1024 || (modules_[kModuleAudio].mode == kModeOff && modules_[kModuleTrueColour].mode == kModeOff &&
                        modules_[kModuleDelta].mode == kModeOff))
    return;

  // Constant blocks split the chunk: they code best as they are, and so does anything caught
  // between two of them less than 10 blocks apart.
  const auto blocks = static_cast<uint32_t>(scores_.size());
  std::vector<bool> flat(blocks, false);
  uint32_t last_flat = UINT32_MAX;
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint8_t* p = x + b * kBlock;
    if (scores_[b] >= kBlock && p[0] == p[1] && p[0] == p[128] && p[0] == p[255]) {
      if (last_flat != UINT32_MAX && b - last_flat < 10) std::fill(flat.begin() + last_flat, flat.begin() + b, true);
      flat[b] = true;
      last_flat = b;
    }
  }
  new_dominant_ = 0;
  for (uint32_t b = 0; b < blocks && regions.size() < kMaxRegions;) {
    if (flat[b]) {
      ++b;
      continue;
    }
    uint32_t e = b;
    uint64_t score_sum = 0;
    uint32_t busy = 0;
    for (; e < blocks && !flat[e]; ++e) {
      score_sum += scores_[e];
      busy += scores_[e] > 237 ? 1 : 0;
    }
    const uint32_t start = b * kBlock;
    const uint32_t end = e == blocks ? length : e * kBlock;  // the last run takes the tail
    FilterRegion region;
    region.start = start;
    if (classifyRegion(x + start, end - start, static_cast<uint32_t>(score_sum / (e - b)), busy, region))
      regions.push_back(region);
    b = e;
  }
  dominant_channels_ = new_dominant_;
}

std::vector<FilterRegion> DataAnalyzer::choose_filters(const uint8_t* chunk, uint32_t length) {
  std::vector<FilterRegion> regions;
  scoreBlocks(chunk, length);
  multimedia_ = false;
  ++chunks_;
  if (length <= 128) return regions;
  detectMultimedia(chunk, length, regions);
  multimedia_ = !regions.empty();
  const StandardFilter exe = detectExecutable(chunk, length);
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
  byte_total_ += length;
  return regions;
}

ModeChoice DataAnalyzer::choose_mode(const uint8_t* x, uint32_t length, bool ppm_now) {
  ModeChoice choice;
  const uint8_t text = modules_[kModuleText].mode;
  const ChunkMode away = ppm_now ? ChunkMode::Lz : ChunkMode::Keep;
  if (text == kModeOff || multimedia_ || length == 0 || (length < 8192 && chunks_ > 1 && !ppm_now)) {
    choice.mode = away;
    return choice;
  }
  const bool forced = text == kModeForced;
  // Repeats and binary data: blocks that score low code better as LZ.
  uint32_t low = 0;
  for (uint16_t score : scores_) low += score < 70 ? 1 : 0;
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
