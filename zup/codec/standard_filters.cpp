/*
 * Turns filtered blocks back into their original bytes with native code, chosen by the length and
 * CRC of a filter program, and holds the encoder transforms that produce such blocks.
 * recognise_standard_filter maps a program to a filter; run_standard_filter then takes that
 * filter, the memory with the block at offset 0 and the initial registers. The x86 and Itanium
 * filters rewrite the block in place, while the others write their result right behind it. Both
 * directions share scanX86, itanium, predictPixel and AudioPredictor, so changing one of these
 * changes the stored format as well.
 */
#include "zup/codec/standard_filters.h"

#include <algorithm>
#include <cstdint>
#include <vector>
#include <cstdlib>
#include <cstring>

#include "zup/integrity/crc32.h"
#include "zup/codec/filter_vm_internal.h"

namespace zup {

namespace {

constexpr uint8_t kE8Program[] = {0x97, 0x1b, 0x01, 0x28, 0x07, 0x06, 0x98, 0x08, 0x00, 0x00, 0x00, 0xd1, 0x3a, 0x10,
                                  0x15, 0x92, 0xec, 0x50, 0xcb, 0x99, 0x20, 0xb9, 0x25, 0xf0, 0x29, 0x19, 0x15, 0x53,
                                  0x03, 0x12, 0xae, 0x51, 0x10, 0x35, 0x59, 0x2b, 0x60, 0x04, 0x15, 0x6d, 0x40, 0x66,
                                  0xab, 0x02, 0x34, 0x49, 0x04, 0x36, 0x02, 0x52, 0x3e, 0x97, 0x00};
constexpr uint8_t kE8E9Program[] = {0x84, 0x1b, 0x01, 0x28, 0x11, 0x10, 0x69, 0x80, 0x80, 0x00, 0x00, 0x0d,
                                    0x13, 0xa1, 0x01, 0xc6, 0x89, 0xd2, 0x80, 0xac, 0x97, 0x62, 0x85, 0x5c,
                                    0xc9, 0x05, 0xc9, 0x2f, 0x81, 0x48, 0xc8, 0xaa, 0x98, 0x18, 0x95, 0x72,
                                    0x88, 0x81, 0xaa, 0xc9, 0x5b, 0x00, 0x20, 0xab, 0x6a, 0x03, 0x35, 0x58,
                                    0x11, 0xa2, 0x48, 0x21, 0xb0, 0x12, 0x91, 0xf4, 0xb8};
constexpr uint8_t kAudioProgram[] = {
    0x47, 0x01, 0x9a, 0x41, 0x95, 0xe5, 0x72, 0x0d, 0xc2, 0x64, 0x82, 0x74, 0x93, 0x24, 0xb1, 0x40, 0x06, 0xd8,
    0x38, 0x44, 0x00, 0xa8, 0x01, 0x34, 0x11, 0xdc, 0xa1, 0xba, 0x01, 0x99, 0x0c, 0xc4, 0x03, 0x31, 0x19, 0xa4,
    0x06, 0x66, 0x22, 0x60, 0x4d, 0x9a, 0x40, 0x0d, 0x66, 0x8e, 0x60, 0xd0, 0x30, 0x40, 0x18, 0x26, 0xc1, 0xc8,
    0xf6, 0xe6, 0x26, 0x13, 0x78, 0x92, 0x08, 0xe8, 0x50, 0xbc, 0x5a, 0x07, 0xc6, 0xe9, 0xf5, 0x20, 0xa9, 0xa0,
    0xed, 0x37, 0x33, 0x47, 0x39, 0x66, 0x90, 0x70, 0x19, 0xa3, 0x9b, 0xcf, 0x25, 0x83, 0x80, 0xc1, 0xbd, 0x30,
    0x16, 0x6e, 0x23, 0x34, 0x93, 0x81, 0x16, 0x09, 0xb0, 0x50, 0x18, 0x3b, 0x4d, 0xc8, 0x4c, 0x05, 0x9b, 0x88,
    0xc5, 0x28, 0xe0, 0x76, 0x93, 0x90, 0x98, 0x0b, 0x37, 0x11, 0x8a, 0x59, 0xc4, 0x80, 0x42, 0x48, 0x43, 0xa9,
    0x47, 0xee, 0x43, 0x34, 0x60, 0x47, 0xd4, 0x4a, 0x0d, 0xbb, 0xd3, 0x59, 0xa4, 0x86, 0xee, 0x05, 0x09, 0x40,
    0x26, 0xc9, 0x34, 0x24, 0x76, 0xa0, 0x30, 0x6a, 0x20, 0xea, 0x02, 0x20, 0x04, 0xa0, 0x41, 0x50, 0x9e, 0x50,
    0x3f, 0xe6, 0xe1, 0x28, 0x94, 0x46, 0x01, 0xbd, 0x8b, 0x40, 0xf0, 0x68, 0x11, 0x36, 0xc9, 0xa1, 0x92, 0x38,
    0x11, 0x41, 0x9c, 0xa8, 0x95, 0x10, 0xee, 0x50, 0x66, 0x2b, 0x00, 0x20, 0x95, 0x11, 0x04, 0x02, 0x62, 0xac,
    0x66, 0x8c, 0x6a, 0xca, 0x26, 0x40, 0xb2, 0x67, 0x1b, 0x4b, 0x26, 0xcc, 0x64, 0x8a, 0x62, 0x71, 0xa2, 0xb8};
constexpr uint8_t kTrueColourProgram[] = {
    0xc5, 0x01, 0x9a, 0x41, 0x95, 0xc9, 0xa6, 0x4d, 0xba, 0x4b, 0x14, 0x0a, 0xf4, 0x9b, 0x80, 0x4c, 0x00, 0x15,
    0xa6, 0xa8, 0x07, 0x26, 0x2a, 0xc9, 0xc4, 0x8b, 0x86, 0x62, 0x32, 0x0f, 0x86, 0x64, 0x24, 0x06, 0x66, 0x71,
    0x19, 0x98, 0xcc, 0x43, 0x33, 0x31, 0x99, 0x00, 0x66, 0x88, 0x33, 0x30, 0xcc, 0xd1, 0x0e, 0x98, 0x0b, 0x33,
    0x34, 0x40, 0x0c, 0xd1, 0x46, 0x66, 0x19, 0x9a, 0x28, 0xcc, 0x49, 0x80, 0xb3, 0x33, 0x45, 0x00, 0xcd, 0x18,
    0x66, 0x61, 0x99, 0xa3, 0x0c, 0xc8, 0x98, 0x0b, 0x33, 0x34, 0x60, 0x4c, 0xd1, 0x06, 0x68, 0xa5, 0x20, 0x62,
    0x66, 0x88, 0x33, 0x46, 0x28, 0x05, 0x0f, 0x32, 0x0c, 0x4c, 0xd1, 0x46, 0x68, 0xc5, 0x00, 0x41, 0xe4, 0x8f,
    0xc8, 0x85, 0x5e, 0x02, 0x7c, 0xc9, 0x26, 0x81, 0x83, 0xb0, 0x9d, 0xc2, 0xde, 0x9c, 0x78, 0xac, 0xd6, 0x68,
    0xb4, 0x0e, 0x71, 0xdb, 0xb2, 0x49, 0x38, 0x6e, 0x02, 0x2a, 0x2c, 0x41, 0x2b, 0x10, 0x98, 0x82, 0x49, 0x03,
    0x14, 0xf4, 0xe1, 0x97, 0x00};
constexpr uint8_t kDeltaProgram[] = {0x2f, 0x01, 0x9a, 0x41, 0x80, 0xec, 0x27, 0x48, 0x2f, 0x09,
                                     0x76, 0x6d, 0xd3, 0xea, 0x41, 0x5b, 0x59, 0x44, 0xe8, 0x17,
                                     0x5c, 0xe1, 0x6c, 0x91, 0x4c, 0x4e, 0x3f, 0x77, 0x00};
constexpr uint8_t kItaniumProgram[] = {
    0x46, 0x9e, 0x08, 0x08, 0x0c, 0x0c, 0x00, 0x00, 0x0e, 0x0e, 0x08, 0x08, 0x00, 0x00, 0x08, 0x08, 0x00, 0x00,
    0x6c, 0x11, 0x5a, 0x04, 0xac, 0x0c, 0xc4, 0xcc, 0x5c, 0x08, 0x18, 0x46, 0x24, 0x08, 0xf9, 0xa0, 0x44, 0x25,
    0x12, 0x12, 0x45, 0x85, 0x99, 0x0c, 0x14, 0x00, 0x26, 0x25, 0x58, 0x99, 0x90, 0x03, 0x38, 0x1a, 0x08, 0xdc,
    0x02, 0x30, 0x0c, 0x4e, 0xd1, 0x1d, 0x89, 0xa1, 0xe2, 0xd0, 0x55, 0x11, 0x33, 0x60, 0x8c, 0x5a, 0x23, 0x06,
    0xde, 0x06, 0x18, 0x00, 0x7f, 0xff, 0xfc, 0x4d, 0xcc, 0x19, 0x17, 0xb3, 0x06, 0xc4, 0x44, 0xb2, 0x32, 0x5a,
    0x44, 0xc4, 0xa6, 0x01, 0xf4, 0x24, 0x88, 0x83, 0x38, 0xcc, 0xc4, 0x11, 0x09, 0x87, 0xa6, 0xe0, 0x46, 0x02,
    0xb2, 0x24, 0x03, 0xe2, 0xa0, 0x32, 0x54, 0x83, 0x52, 0xc5, 0xb1, 0x70};

// The sizes have to equal the lengths in kSignatures, because a program of any other length is not
// recognised.
static_assert(sizeof kE8Program == 53 && sizeof kE8E9Program == 57 && sizeof kAudioProgram == 216);
static_assert(sizeof kTrueColourProgram == 149 && sizeof kDeltaProgram == 29 && sizeof kItaniumProgram == 120);

struct Signature {
  uint32_t length;
  uint32_t crc;
  StandardFilter filter;
};
// A program has to match in both length and CRC. CaseFold has a row here but no stored program, so
// it can be recognised but not sent.
constexpr Signature kSignatures[] = {
    {53, 0xAD576887, StandardFilter::E8},      {57, 0x3CD7E57E, StandardFilter::E8E9},
    {120, 0x3769893F, StandardFilter::Itanium}, {29, 0x0E06077D, StandardFilter::Delta},
    {149, 0x1C2C5DC8, StandardFilter::TrueColour}, {216, 0xBC85E701, StandardFilter::Audio},
    {40, 0x46B9C560, StandardFilter::CaseFold},
};


// --- x86 ---

// The address field as the filter restores it. `offset` is the field's position in the file.
int64_t x86Decoded(int32_t a, int64_t offset) {
  // A stored value from 0 to 0xFFFFFF is an absolute target, and subtracting the field's position
  // makes it relative again: 0x1200 at offset 0x1000 gives 0x200. A negative value that reaches
  // zero or more with the offset added has been wrapped and gets 0x1000000 back: -0x800 at offset
  // 0x1000 gives 0xFFF800. Other values pass unchanged.
  if (a < 0) return a + offset >= 0 ? int64_t{a} + 0x1000000 : a;
  if (a < 0x1000000) return a - offset;
  return a;
}

// Calls `change` for the four address bytes after each opcode found and stores its result. The
// opcode itself stays as it is and the scan jumps over the field, so encoder and decoder stop at
// the same places although the address bytes differ between them.
template <class Change>
void scanX86(uint8_t* data, uint32_t n, uint32_t file_pos, bool jumps_too, Change change) {
  if (n < 4) return;
  for (uint32_t p = 0; p + 4 < n; ++p) {
    const uint8_t b = data[p];
    if (b != 0xE8 && !(jumps_too && b == 0xE9)) continue;
    // The sum is formed in 64 bits so that a block far into a large file does not wrap the
    // position.
    const int64_t offset = int64_t{p} + 1 + file_pos;
    const int32_t a = static_cast<int32_t>(load_le32(data + p + 1));
    store_le32(data + p + 1, static_cast<uint32_t>(change(a, offset)));
    // With the loop's own increment this moves five bytes on. An 0xE8 inside the address must not
    // count as an opcode, since it may be there on one side and not on the other.
    p += 4;
  }
}

// --- Itanium ---

constexpr uint8_t kBranchMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

// Reads a field that may start at any bit. One 32-bit load has to cover it, so pos % 8 + count
// must not exceed 32; the 20-bit field at bit 100 starts at bit 4 of byte 12 and needs 24 bits.
uint32_t getBits(const uint8_t* bundle, uint32_t pos, uint32_t count) {
  return (load_le32(bundle + pos / 8) >> (pos % 8)) & ((1u << count) - 1);
}
// Replaces the field and keeps the neighbouring bits of the same four bytes. The limit on pos and
// count is that of getBits.
void setBits(uint8_t* bundle, uint32_t pos, uint32_t count, uint32_t value) {
  const uint32_t shift = pos % 8;
  const uint32_t mask = ((1u << count) - 1) << shift;
  uint8_t* p = bundle + pos / 8;
  store_le32(p, (load_le32(p) & ~mask) | ((value << shift) & mask));
}

// Converts the 20-bit branch field of 16-byte bundles between relative and absolute by adding or
// subtracting the bundle's number in the file, modulo 2^20. The template and opcode bits that
// select a slot are not modified, so both directions pick the same slots.
void itanium(uint8_t* data, uint32_t n, uint32_t file_pos, bool encode) {
  uint32_t f = file_pos >> 4;
  // The bound leaves the last bundles of a block untouched in both directions. It also covers the
  // load for the opcode of slot 2, which starts at byte 15 and reads up to byte 18, past the end
  // of the bundle.
  for (uint32_t offset = 0; offset + 21 < n; offset += 16, ++f) {
    uint8_t* bundle = data + offset;
    const uint32_t t = bundle[0] & 0x1F;
    if (t < 16) continue;
    // Bit i of the mask says that slot i can hold a branch. Template 18, for example, gives mask
    // 6, so slots 1 and 2 are looked at.
    const uint32_t mask = kBranchMasks[t - 16];
    for (uint32_t i = 0; i < 3; ++i) {
      if ((mask & (1u << i)) == 0) continue;
      // Three slots of 41 bits follow the 5 template bits, so they start at bits 5, 46 and 87. The
      // opcode is the top four bits of a slot.
      const uint32_t s = 41 * i + 5;
      if (getBits(bundle, s + 37, 4) != 5) continue;
      const uint32_t v = getBits(bundle, s + 13, 20);
      setBits(bundle, s + 13, 20, (encode ? v + f : v - f) & 0xFFFFF);
    }
  }
}

// --- true-colour ---

// The prediction from the left (prev), upper and upper-left bytes.
int predictPixel(int prev, int up, int upleft) {
  // These are the distances of prev + up - upleft from each of the three neighbours, and the
  // nearest neighbour wins. Ties go to prev, then to up, and both directions depend on that order.
  // With prev 10, up 20 and upleft 10 the distances are 10, 0 and 10, so the prediction is 20.
  const int pa = std::abs(up - upleft);
  const int pb = std::abs(prev - upleft);
  const int pc = std::abs(prev + up - 2 * upleft);
  if (pa <= pb && pa <= pc) return prev;
  return pb <= pc ? up : upleft;
}

// --- audio ---

class AudioPredictor {
 public:
  // Has to run once before each update(), which measures its errors against the d1_, d2_ and d3_
  // set here. The weights count in eighths, hence the factor 8 on the last byte and the shift by
  // 3.
  int predict() {
    d3_ = d2_;
    d2_ = prev_delta_ - d1_;
    d1_ = prev_delta_;
    return ((8 * prev_byte_ + k1_ * d1_ + k2_ * d2_ + k3_ * d3_) >> 3) & 0xFF;
  }
  // `out` is the restored byte, `coded` the stored one.
  void update(uint8_t out, uint8_t coded) {
    // The difference wraps to a signed byte, so a step from 250 to 4 counts as +10 and not as
    // -246.
    prev_delta_ = static_cast<int8_t>(out - prev_byte_);
    prev_byte_ = out;
    const int d = static_cast<int8_t>(coded) * 8;
    // The coded byte is prediction minus actual, so d is the error in eighths. Lowering k1_ by one
    // would have changed it to about d - d1_, and raising it to d + d1_. The sums thus total the
    // error for the present weights and for six one-step changes.
    sums_[0] += static_cast<uint32_t>(std::abs(d));
    sums_[1] += static_cast<uint32_t>(std::abs(d - d1_));
    sums_[2] += static_cast<uint32_t>(std::abs(d + d1_));
    sums_[3] += static_cast<uint32_t>(std::abs(d - d2_));
    sums_[4] += static_cast<uint32_t>(std::abs(d + d2_));
    sums_[5] += static_cast<uint32_t>(std::abs(d - d3_));
    sums_[6] += static_cast<uint32_t>(std::abs(d + d3_));
    // The weights are reconsidered at the first byte and then every 32 bytes. At the first byte
    // the differences are still zero, all sums are equal and nothing changes.
    if ((count_++ & 31) != 0) return;
    int best = 0;
    // The strict comparison keeps the lowest index on a tie, so the present weights stay unless a
    // change would have been better.
    for (int j = 1; j < 7; ++j)
      if (sums_[j] < sums_[best]) best = j;
    std::fill(std::begin(sums_), std::end(sums_), 0u);
    // One weight moves by one step at most. The tests let a weight range from -17 to 16, and
    // encoder and decoder must keep these exact limits to stay in step.
    switch (best) {
      case 1: if (k1_ >= -16) --k1_; break;
      case 2: if (k1_ < 16) ++k1_; break;
      case 3: if (k2_ >= -16) --k2_; break;
      case 4: if (k2_ < 16) ++k2_; break;
      case 5: if (k3_ >= -16) --k3_; break;
      case 6: if (k3_ < 16) ++k3_; break;
      default: break;
    }
  }

 private:
  // State of one channel: the last byte and its change, the recent differences, their weights, and
  // the error sums since the last adjustment.
  int prev_byte_ = 0, prev_delta_ = 0;
  int d1_ = 0, d2_ = 0, d3_ = 0;
  int k1_ = 0, k2_ = 0, k3_ = 0;
  uint32_t sums_[7] = {};
  uint32_t count_ = 0;
};

// --- native decoders over filter memory ---

void decodeDelta(const uint8_t* src, uint8_t* out, uint32_t n, uint32_t channels) {
  // Zero channels give no pass at all, which also avoids a loop with a step of zero. The 64-bit
  // index keeps a huge channel count from wrapping.
  const uint32_t used = std::min(channels, n);
  for (uint32_t c = 0; c < used; ++c) {
    uint8_t prev = 0;
    for (uint64_t i = c; i < n; i += channels) out[i] = prev = static_cast<uint8_t>(prev - *src++);
  }
}

void decodeTrueColour(const uint8_t* src, uint8_t* out, uint32_t n, uint32_t r0, uint32_t red) {
  const int64_t width = int64_t{r0} - 3;
  for (uint32_t c = 0; c < 3; ++c) {
    // Set once per colour and not per row, so the left neighbour of a row's first pixel is the
    // last pixel of the row above.
    int prev = 0;
    for (int64_t i = c; i < n; i += 3) {
      int prediction = prev;
      // The upper-left byte exists from i = width + 3 on. With r0 = 33 the width is 30, so bytes 0
      // to 32 are predicted from the left alone.
      if (i - width >= 3) prediction = predictPixel(prev, out[i - width], out[i - width - 3]);
      out[i] = static_cast<uint8_t>(prediction - *src++);
      prev = out[i];
    }
  }
  // Green is added back after all three planes are finished, because the prediction works on the
  // differences and would otherwise read restored colours.
  for (uint64_t i = red; i + 2 < n; i += 3) {
    out[i] = static_cast<uint8_t>(out[i] + out[i + 1]);
    out[i + 2] = static_cast<uint8_t>(out[i + 2] + out[i + 1]);
  }
}

void decodeAudio(const uint8_t* src, uint8_t* out, uint32_t n, uint32_t channels) {
  const uint32_t used = std::min(channels, n);
  for (uint32_t c = 0; c < used; ++c) {
    // A fresh predictor per channel keeps the history and weights of one channel out of the next.
    AudioPredictor predictor;
    for (uint64_t i = c; i < n; i += channels) {
      const int predicted = predictor.predict();
      const uint8_t b = *src++;
      out[i] = static_cast<uint8_t>(predicted - b);
      predictor.update(out[i], b);
    }
  }
}

// Returns the number of bytes written.
uint32_t decodeCaseFold(const uint8_t* src, uint8_t* out, uint32_t n) {
  uint8_t* const start = out;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t b = src[i];
    // The escape byte 2 is followed by either another 2, meaning a literal 2, or a letter to lower
    // by 32: 2, 97 gives 65. An escape at the very end of the block is copied as it is, so the
    // next byte is not read past n.
    if (b == 2 && i + 1 < n) {
      const uint8_t next = src[++i];
      *out++ = next == 2 ? 2 : static_cast<uint8_t>(next - 32);
    } else {
      *out++ = b;
    }
  }
  return static_cast<uint32_t>(out - start);
}

}  // namespace

StandardFilter recognise_standard_filter(const uint8_t* code, uint32_t length) {
  bool known_length = false;
  // The CRC is computed just for lengths found in the table, which spares the work for other
  // programs.
  for (const Signature& s : kSignatures) known_length = known_length || s.length == length;
  if (!known_length) return StandardFilter::None;
  const uint32_t crc = ~Crc32(0xFFFFFFFF, code, length);
  for (const Signature& s : kSignatures)
    if (s.length == length && s.crc == crc) return s.filter;
  return StandardFilter::None;
}

// The span refers to a constant array, so the caller need not free or copy it.
std::span<const uint8_t> standard_filter_program(StandardFilter filter) {
  switch (filter) {
    case StandardFilter::E8: return kE8Program;
    case StandardFilter::E8E9: return kE8E9Program;
    case StandardFilter::Itanium: return kItaniumProgram;
    case StandardFilter::Delta: return kDeltaProgram;
    case StandardFilter::TrueColour: return kTrueColourProgram;
    case StandardFilter::Audio: return kAudioProgram;
    case StandardFilter::None:
    case StandardFilter::CaseFold: break;
  }
  return {};
}

void run_standard_filter(StandardFilter filter, uint8_t* memory, const uint32_t (&r)[7]) {
  // R4 is the block length and R6 its file position; R0 and R1 carry the filter's own parameters.
  const uint32_t n = r[4];
  switch (filter) {
    case StandardFilter::E8:
    case StandardFilter::E8E9:
      if (n >= 4 && n < kInPlaceLimit)
        scanX86(memory, n, r[6], filter == StandardFilter::E8E9,
                [](int32_t a, int64_t offset) { return x86Decoded(a, offset); });
      return;
    case StandardFilter::Itanium:
      if (n < kInPlaceLimit) itanium(memory, n, r[6], false);
      return;
    case StandardFilter::None:
      return;
    default:
      break;
  }
  // The remaining filters write their output behind the block.
  store_le32(memory + kFilterOutPosition, n);
  // Below this limit block and output together end before 0x3C000, so the output cannot overwrite
  // the global area.
  if (n >= kOutOfPlaceLimit) return;
  switch (filter) {
    case StandardFilter::Delta: decodeDelta(memory, memory + n, n, r[0]); break;
    case StandardFilter::TrueColour: decodeTrueColour(memory, memory + n, n, r[0], r[1]); break;
    case StandardFilter::Audio: decodeAudio(memory, memory + n, n, r[0]); break;
    // Escapes shrink the output, so this filter also stores the resulting length; the other
    // filters write exactly n bytes.
    case StandardFilter::CaseFold: store_le32(memory + kFilterOutLength, decodeCaseFold(memory, memory + n, n)); break;
    default: break;
  }
}

void encode_x86(uint8_t* data, uint32_t n, uint32_t file_pos, bool jumps_too) {
  scanX86(data, n, file_pos, jumps_too, [](int32_t a, int64_t offset) -> int64_t {
    const int64_t d = a + offset;
    // The filter leaves both kinds of field alone: a negative value that stays negative with the
    // offset added, and a value of 0x1000000 or more.
    if (d < 0 || a >= 0x1000000) return a;
    // A target up to 0xFFFFFF is stored directly, a higher one as a negative value. At offset
    // 0x1000, 0x200 becomes 0x1200, while 0xFFF800 would reach 0x1000800 and becomes -0x800.
    const int64_t stored = d <= 0xFFFFFF ? d : int64_t{a} - 0x1000000;
    // Only a block more than 2 GB into its file could produce a value the filter would not
    // restore; such a field is left as it is.
    return stored >= INT32_MIN && x86Decoded(static_cast<int32_t>(stored), offset) == a ? stored : a;
  });
}

void encode_itanium(uint8_t* data, uint32_t n, uint32_t file_pos) { itanium(data, n, file_pos, true); }

// Writes n bytes to dst, channel after channel, unless channels is zero. The buffers must not
// overlap, since src[i] is read again after the write.
void encode_delta(const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t channels) {
  const uint32_t used = std::min(channels, n);
  for (uint32_t c = 0; c < used; ++c) {
    uint8_t prev = 0;
    for (uint64_t i = c; i < n; i += channels) {
      *dst++ = static_cast<uint8_t>(prev - src[i]);
      prev = src[i];
    }
  }
}

void encode_true_colour(const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t width, uint32_t red) {
  // The filter restores red and blue from their difference to green; the prediction then runs
  // over those differences.
  std::vector<uint8_t> t(src, src + n);
  for (uint64_t i = red; i + 2 < n; i += 3) {
    t[i] = static_cast<uint8_t>(t[i] - t[i + 1]);
    t[i + 2] = static_cast<uint8_t>(t[i + 2] - t[i + 1]);
  }
  for (uint32_t c = 0; c < 3; ++c) {
    int prev = 0;
    for (uint64_t i = c; i < n; i += 3) {
      int prediction = prev;
      // Same condition as in decodeTrueColour, with the neighbours taken from t, whose values
      // match what the decoder has restored at that point.
      if (i >= uint64_t{width} + 3) prediction = predictPixel(prev, t[i - width], t[i - width - 3]);
      *dst++ = static_cast<uint8_t>(prediction - t[i]);
      prev = t[i];
    }
  }
}

void encode_audio(const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t channels) {
  const uint32_t used = std::min(channels, n);
  for (uint32_t c = 0; c < used; ++c) {
    AudioPredictor predictor;
    for (uint64_t i = c; i < n; i += channels) {
      // The predictor sees the original and the coded byte just as in decodeAudio, so both sides
      // adapt their weights alike.
      const uint8_t coded = static_cast<uint8_t>(predictor.predict() - src[i]);
      *dst++ = coded;
      predictor.update(src[i], coded);
    }
  }
}

}  // namespace zup
