// Writes the committed seeds of the two older generations' fuzz targets (see README):
//   make_legacy_seeds <seeds15 dir> <seeds20 dir>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "zup/tests/codec_legacy/legacy15_encoder.h"
#include "zup/tests/codec_legacy/legacy20_encoder.h"
#include "zup/tests/codec_legacy/legacy_test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The fuzz input for packed files of the given unpacked sizes (multiples of 64).
Bytes seed(uint8_t flags, const std::vector<Bytes>& packed, const std::vector<size_t>& sizes) {
  // The low two bits of the first byte hold the file count less one, so one to four files fit and
  // the flags must leave those bits clear: 4 with three files gives 4 | 2 = 6.
  Bytes out{static_cast<uint8_t>(flags | (packed.size() - 1))};
  for (size_t i = 0; i < packed.size(); ++i) {
    // Each file but the last carries its packed size in 16 bits, low byte first, so that size must
    // stay below 65536. The last file's data runs to the end of the input.
    if (i + 1 < packed.size()) {
      out.push_back(static_cast<uint8_t>(packed[i].size()));
      out.push_back(static_cast<uint8_t>(packed[i].size() >> 8));
    }
    // The unpacked size goes out in units of 64, low byte first: 0x8000 + 640 = 33408 is 522
    // units, stored as 0x0A 0x02.
    out.push_back(static_cast<uint8_t>(sizes[i] / 64));
    out.push_back(static_cast<uint8_t>(sizes[i] / 64 >> 8));
  }
  for (const Bytes& p : packed) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void write(const std::string& dir, const std::string& name, const Bytes& bytes) {
  std::ofstream(dir + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zup::test;
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_legacy_seeds <seeds15> <seeds20>\n");
    return 2;
  }
  const std::string d15 = argv[1], d20 = argv[2];
  const Bytes text = legacyText(6400, 1), binary = legacyBinary(9600, 2, 9600), runs(3200, 'r');

  {
    Legacy15Encoder e;
    write(d15, "good-text", seed(0, {e.packFile(text, false)}, {text.size()}));
    write(d15, "good-binary-small-reads", seed(8, {e.packFile(binary, false)}, {binary.size()}));
    // A braced list is evaluated left to right, which keeps the three calls in stream order; the
    // two solid ones continue the history and state left by the one before.
    std::vector<Bytes> solid = {e.packFile(text, false), e.packFile(runs, true), e.packFile(binary, true)};
    write(d15, "good-solid-three-files", seed(4, solid, {text.size(), runs.size(), binary.size()}));
    // Literal mode with escapes, toggles and the code for distances of 32 KB and more.
    e.beginFile(0x8000 + 640, false);
    (void)e.toggle();
    // These 32768 bytes are the history that farShortMatch needs, as its distances start at
    // 0x8000. A long run of literals is also what lets literal() enter literal mode, without which
    // escapeCopy returns false.
    for (int i = 0; i < 0x8000; ++i) (void)e.literal(static_cast<uint8_t>(i * 13 + (i >> 7)));
    (void)e.escapeCopy(4, 300);
    (void)e.leaveLiteralMode();
    (void)e.farShortMatch(200, 0x8000);
    (void)e.repeatLast();
    (void)e.repeatLast();
    (void)e.repeatLast();
    while (e.fileOutput().size() < 0x8000 + 640) (void)e.literal('q');
    write(d15, "good-literal-mode-far-codes", seed(0, {e.endFile()}, {0x8000 + 640}));
    write(d15, "start-then-garbage", seed(16, {Bytes{0x5A, 0xC3, 0x00, 0xFF, 0x12, 0x34}}, {6400}));
  }
  {
    write(d20, "good-lz-blocks",
          seed(0, packLegacy20({{binary, 0}}, false, {.block_symbols = 700}), {binary.size()}));
    std::vector<Legacy20File> audio;
    std::vector<Bytes> waves;
    for (int c = 1; c <= 4; ++c) waves.push_back(legacyAudio(400, 2, static_cast<uint32_t>(c)));
    for (int c = 1; c <= 4; ++c) audio.push_back({waves[static_cast<size_t>(c - 1)], c});
    write(d20, "good-audio-one-to-four-channels",
          seed(8, packLegacy20(audio, false), {1600, 1600, 1600, 1600}));
    // The channel counts run 0, 2, 0, 0, so the first two file ends force a new block whatever the
    // options say.
    const std::vector<Legacy20File> mixed = {{text, 0}, {waves[0], 2}, {runs, 0}, {binary, 0}};
    write(d20, "good-solid-tables-at-file-ends",
          seed(4, packLegacy20(mixed, true), {text.size(), waves[0].size(), runs.size(), binary.size()}));
    // With equal channel counts and tables_per_file off, the file end adds no header, and the
    // second file goes on with the codes in force.
    write(d20, "good-solid-shared-tables",
          seed(4, packLegacy20({{text, 0}, {text, 0}}, true, {.tables_per_file = false}),
               {text.size(), text.size()}));
    write(d20, "start-then-garbage", seed(16, {Bytes{0xA5, 0x3C, 0xFF, 0x00, 0x80, 0x01}}, {6400}));
  }
  return 0;
}
