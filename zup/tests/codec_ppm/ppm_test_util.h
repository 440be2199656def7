/*
 * Gives the PPM tests both ends of a coding round trip in memory. Bytes that a BitWriter passes on
 * collect in one vector, and a byte source plays a vector back while it counts reads past the end.
 * The generators seed their own engine on each call, so a repeated size and seed give the same
 * bytes.
 */
#pragma once
// Helpers of the PPM tests: a bit writer into memory, a byte source over memory, and test data.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zup/codec/bit_io.h"
#include "zup/codec/range_coder.h"

namespace zup::test {

class VectorWriter : public BitWriter {
 public:
  std::vector<uint8_t> out;
  // Both flushes come before the copy, because out grows only when the base class calls
  // hand_over().
  std::vector<uint8_t> finish() {
    flush_bits();
    flush();
    return out;
  }

 protected:
  void hand_over(const uint8_t* bytes, size_t count) override { out.insert(out.end(), bytes, bytes + count); }
};

class VectorSource : public PpmByteSource {
 public:
  explicit VectorSource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  uint32_t next_byte() override {
    if (pos_ >= bytes_.size()) {
      // Reading past the end yields zeros and leaves pos_ at the size; the count lets a test see
      // how far a reader overran.
      ++overrun_;
      return 0;
    }
    return bytes_[pos_++];
  }
  size_t pos() const { return pos_; }
  size_t overrun() const { return overrun_; }

 private:
  // Held by reference, so the vector must outlive the source.
  const std::vector<uint8_t>& bytes_;
  size_t pos_ = 0;
  size_t overrun_ = 0;
};

// English-like text from a small vocabulary, reproducible by seed.
inline std::vector<uint8_t> textData(size_t size, uint32_t seed = 1) {
  static const char* const kWords[] = {"the",   "model",     "of",     "text", "context", "symbol", "and",
                                       "range", "coder",     "escape", "to",   "a",       "order",  "memory",
                                       "is",    "frequency", "with",   "in",   "block",   "data\n"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  while (out.size() < size) {
    // 20 is the number of entries in kWords; change the two together.
    const std::string w = kWords[rng() % 20];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(rng() % 7 == 0 ? ',' : ' ');
  }
  // The last word may overshoot, so the tail is cut to the exact size.
  out.resize(size);
  return out;
}

// Source-code-like text with many distinct identifiers and numbers.
inline std::vector<uint8_t> sourceData(size_t size, uint32_t seed = 2) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  while (out.size() < size) {
    std::string line = "  int v" + std::to_string(rng() % 5000) + " = f(" + std::to_string(rng() % 100000) +
                       ", x" + std::to_string(rng() % 300) + ");\n";
    // About one line in five is replaced by a function head.
    if (rng() % 5 == 0) line = "}\n\nstatic void g" + std::to_string(rng() % 1000) + "() {\n";
    out.insert(out.end(), line.begin(), line.end());
  }
  out.resize(size);
  return out;
}

inline std::vector<uint8_t> randomData(size_t size, uint32_t seed = 3) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

}  // namespace zup::test
