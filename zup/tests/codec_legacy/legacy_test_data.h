#pragma once
// Inputs for the older generations' tests, seeds and benchmark: text, binary with structure,
// runs, and 16-bit audio of one to four channels.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace zup::test {

inline std::vector<uint8_t> legacyText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"the ",    "window ", "legacy ", "stream\n", "of ",
                                       "packed ", "data, ",  "table ",  "audio ",   "and "};
  std::vector<uint8_t> out;
  uint32_t x = seed * 2654435761u + 7;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    const std::string w = kWords[(x >> 16) % 10];
    out.insert(out.end(), w.begin(), w.end());
    if ((x >> 9) % 7 == 0) {
      const std::string n = std::to_string(x % 100000);
      out.insert(out.end(), n.begin(), n.end());
    }
  }
  out.resize(size);
  return out;
}

// Random bytes with repeated pieces at every distance up to `reach`, and runs.
inline std::vector<uint8_t> legacyBinary(size_t size, uint32_t seed, size_t reach = 0x8000) {
  std::vector<uint8_t> out;
  uint32_t x = seed * 2246822519u + 3;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  while (out.size() < size) {
    const uint32_t r = next();
    const uint32_t kind = r % 8;
    if (kind < 3 || out.size() < 16) {
      for (int i = 0; i < 1 + static_cast<int>(r >> 28); ++i) out.push_back(static_cast<uint8_t>(next()));
    } else if (kind < 6) {
      const size_t back = 1 + next() % std::min(reach, out.size());
      const size_t length = 2 + next() % (kind == 5 ? 300 : 12);
      for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - back]);
    } else {
      out.insert(out.end(), 1 + next() % 400, static_cast<uint8_t>(r >> 8));
    }
  }
  out.resize(size);
  return out;
}

// Interleaved little-endian 16-bit samples: a sum of sines per channel with a little noise.
inline std::vector<uint8_t> legacyAudio(size_t frames, int channels, uint32_t seed) {
  std::vector<uint8_t> out;
  uint32_t x = seed + 1;
  for (size_t f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      x = x * 1664525u + 1013904223u;
      const double t = static_cast<double>(f);
      const double v = 9000 * std::sin(t * (0.013 + 0.004 * c)) + 3000 * std::sin(t * 0.121 + c) +
                       static_cast<double>(static_cast<int>(x >> 24) - 128);
      const int16_t s = static_cast<int16_t>(v);
      out.push_back(static_cast<uint8_t>(s));
      out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
  }
  return out;
}

}  // namespace zup::test
