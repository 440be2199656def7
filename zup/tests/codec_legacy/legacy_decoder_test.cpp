// The decoders of the older method generations, fed by the test kit's encoders: round trips of
// every symbol kind, solid streams, refills at small reads, pauses, and damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <vector>

#include "zup/codec/bit_io.h"
#include "zup/codec/codec_io.h"
#include "zup/codec/lz_decoder.h"
#include "zup/tests/codec/pausing_io.h"
#include "zup/tests/codec_legacy/legacy15_encoder.h"
#include "zup/tests/codec_legacy/legacy20_encoder.h"
#include "zup/tests/codec_legacy/legacy_test_data.h"

namespace zup {
namespace {

using test::Legacy15Encoder;
using test::Legacy20File;
using test::Legacy20Options;
using test::Legacy20Stats;
using test::packLegacy20;
using Bytes = std::vector<uint8_t>;

struct Decoded {
  std::vector<Bytes> files;
  std::vector<bool> ok;
};

// Decodes the packed files of one stream with `method`, each with its unpacked size.
Decoded decodeStream(int method, const std::vector<Bytes>& packed, const std::vector<size_t>& sizes,
                     bool solid, int max_read = 0) {
  MemoryCodecIO io;
  io.set_max_read(max_read);
  LzDecoder decoder(io);
  EXPECT_TRUE(decoder.init());
  Decoded out;
  for (size_t i = 0; i < packed.size(); ++i) {
    io.set_input(packed[i]);
    io.output().clear();
    decoder.set_dest_size(sizes[i]);
    decoder.set_paused(false);
    out.ok.push_back(decoder.decode_file(method, solid && i > 0));
    out.files.push_back(io.output());
  }
  return out;
}

// ---- First generation ----

TEST(Legacy15, GreedyRoundTripsOverTextBinaryAndRuns) {
  const struct {
    const char* name;
    Bytes data;
  } cases[] = {
      {"text", test::legacyText(200000, 1)}, {"binary", test::legacyBinary(200000, 2, 0xFFFF)},
      {"runs", Bytes(70000, 'r')},           {"empty", Bytes()},
      {"one byte", Bytes(1, 'x')},
  };
  for (const auto& c : cases) {
    for (int max_read : {0, 16}) {
      Legacy15Encoder enc;
      const Bytes packed = enc.packFile(c.data, false);
      const Decoded d = decodeStream(15, {packed}, {c.data.size()}, false, max_read);
      EXPECT_TRUE(d.ok[0]) << c.name;
      EXPECT_TRUE(d.files[0] == c.data) << c.name << " read " << max_read;
    }
  }
}

TEST(Legacy15, SolidStreamKeepsTheStateAcrossFiles) {
  const Bytes a = test::legacyText(50000, 3), b = test::legacyText(30000, 4),
              c = test::legacyBinary(40000, 5);
  Legacy15Encoder enc;
  std::vector<Bytes> packed = {enc.packFile(a, false), enc.packFile(b, true), enc.packFile(Bytes(), true),
                               enc.packFile(c, true)};
  const Decoded d = decodeStream(15, packed, {a.size(), b.size(), 0, c.size()}, true);
  EXPECT_TRUE(d.files[0] == a);
  EXPECT_TRUE(d.files[1] == b);
  EXPECT_TRUE(d.files[2].empty());
  EXPECT_TRUE(d.files[3] == c);
  // The second file refers back into the first: decoded on its own it differs.
  const Decoded alone = decodeStream(15, {packed[1]}, {b.size()}, false);
  EXPECT_FALSE(alone.files[0] == b);
}

// Random tokens of every kind, each in every state that changes its coding; the decoder must
// produce what the encoder's mirror of its state says.
TEST(Legacy15, EveryFlagPathSymbolKindAndCodeTable) {
  Legacy15Encoder enc;
  const uint64_t size = 400000;
  enc.beginFile(size, false);
  std::mt19937 rng(7);
  struct {
    bool lit_favoured = false, lit_unfavoured = false, long_favoured = false, long_unfavoured = false;
    bool lit_mode = false, escape = false, leave = false, prefixed_repeat = false, toggle_a = false;
    bool toggle_b = false, far_short = false, short_b = false, recent[5] = {};
    bool places[3] = {}, lit_tables[5] = {}, far_len_modes[3] = {}, threshold_high = false;
  } seen;
  // The first short-code table with both toggle states, then a history in which every
  // distance up to 65535 is valid.
  seen.toggle_a = enc.toggle() && enc.toggle();
  while (enc.fileOutput().size() < 70000) (void)enc.literal(static_cast<uint8_t>(rng()));
  while (enc.fileOutput().size() + 300 < size) {
    const uint32_t pos = static_cast<uint32_t>(enc.fileOutput().size());
    // Phases of small and large literal alphabets and match lengths walk the running
    // averages through every range.
    const uint32_t phase = pos / 40000 % 3;
    const uint32_t alphabet = phase == 0 ? 3 : phase == 1 ? 60 : 256;
    const uint32_t a = enc.state().avg_lit_place;
    seen.lit_tables[a > 0x75FF ? 4 : a > 0x5DFF ? 3 : a > 0x35FF ? 2 : a > 0x0DFF ? 1 : 0] = true;
    const int kind = static_cast<int>(rng() % 12);
    if (enc.state().lit_mode) {
      if (kind < 2) {
        seen.escape |= enc.escapeCopy(3 + rng() % 2, 1 + rng() % 8000);
      } else if (kind < 3) {
        seen.leave |= enc.leaveLiteralMode();
      } else {
        (void)enc.literal(static_cast<uint8_t>(rng() % alphabet));
      }
      continue;
    }
    const bool favoured = enc.state().matchFavoured();
    const bool table_b = enc.state().avg_short_len >= 37;
    switch (kind) {
      case 0:
      case 1: {
        // Literals: long runs of them start literal mode; random bytes move the places up.
        const int run = kind == 0 ? 20 : 1;
        for (int i = 0; i < run; ++i) (void)enc.literal(static_cast<uint8_t>(rng() % alphabet));
        (favoured ? seen.lit_unfavoured : seen.lit_favoured) = true;
        seen.lit_mode |= enc.state().lit_mode;
        break;
      }
      case 2:
      case 3: {
        const uint32_t f = enc.state().avg_far_place;
        const uint32_t l = enc.state().avg_far_len;
        const uint32_t distance = kind == 2 ? 1 + rng() % 0x7FFF : 1 + rng() % 300;
        const uint32_t length = (distance <= 256 ? 11 : 4) + rng() % (phase == 0 ? 2 : phase == 1 ? 6 : 200);
        if (enc.longMatch(length, distance)) {
          (favoured ? seen.long_favoured : seen.long_unfavoured) = true;
          seen.places[f > 0x28FF ? 2 : f > 0x6FF ? 1 : 0] = true;
          seen.far_len_modes[l >= 122 ? 2 : l >= 64 ? 1 : 0] = true;
          seen.threshold_high |= enc.state().far_threshold == 0x7F00;
        }
        break;
      }
      case 4:
      case 5: {
        const uint32_t length = kind == 4 ? 2 + rng() % 3 : 6 + rng() % 5;
        if (enc.shortMatch(length, 1 + rng() % 256)) seen.short_b |= table_b;
        break;
      }
      case 6: {
        const int back = 1 + static_cast<int>(rng() % 4);
        const uint32_t d = enc.state().recentDistance(static_cast<uint32_t>(back));
        if (d != 0 && d <= pos) seen.recent[back] |= enc.repeatRecent(back, 4 + rng() % 30);
        break;
      }
      case 7: {
        if (enc.state().last_length == 0) break;
        const bool prefixed = enc.state().short9_count == 2;
        if (enc.repeatLast()) seen.prefixed_repeat |= prefixed;
        break;
      }
      case 8: {
        if (rng() % 8 == 0 && enc.toggle()) seen.toggle_b |= table_b;
        break;
      }
      default: {
        if (!enc.state().short_toggle) break;
        seen.far_short |= enc.farShortMatch(5 + rng() % 250, 0x8000 + rng() % 0x8000 % (pos - 0x8000));
        break;
      }
    }
  }
  while (enc.fileOutput().size() < size) {
    if (enc.state().lit_mode && enc.fileOutput().size() + 4 <= size && enc.escapeCopy(4, 9)) continue;
    (void)enc.literal('z');
  }
  const Bytes expected(enc.fileOutput().begin(), enc.fileOutput().end());
  const Bytes packed = enc.endFile();
  const Decoded d = decodeStream(15, {packed}, {size}, false, 48);
  EXPECT_TRUE(d.ok[0]);
  ASSERT_EQ(d.files[0].size(), expected.size());
  EXPECT_TRUE(d.files[0] == expected);

  EXPECT_TRUE(seen.lit_favoured && seen.lit_unfavoured && seen.long_favoured && seen.long_unfavoured);
  EXPECT_TRUE(seen.lit_mode && seen.escape && seen.leave);
  EXPECT_TRUE(seen.prefixed_repeat && seen.toggle_a && seen.toggle_b && seen.far_short && seen.short_b);
  EXPECT_TRUE(seen.recent[1] && seen.recent[2] && seen.recent[3] && seen.recent[4]);
  EXPECT_TRUE(seen.places[0] && seen.places[1] && seen.places[2]);
  EXPECT_TRUE(seen.far_len_modes[0] && seen.far_len_modes[1] && seen.far_len_modes[2]);
  EXPECT_TRUE(seen.threshold_high);
  for (bool t : seen.lit_tables) EXPECT_TRUE(t);
}

// Code 10 with the longest length flips short_toggle, which lengthens code 1 (first table)
// or 3 (second) from 3 to 4 bits and frees code 14 for distances of 32768 and more.
TEST(Legacy15, ShortToggleChangesTheShortCodes) {
  Legacy15Encoder enc;
  const uint64_t size = 0x9000 + 40;
  enc.beginFile(size, false);
  for (int i = 0; i < 0x9000; ++i) ASSERT_TRUE(enc.literal(static_cast<uint8_t>(i * 7 + (i >> 8))));
  ASSERT_TRUE(enc.leaveLiteralMode());
  EXPECT_FALSE(enc.farShortMatch(8, 0x8800));  // code 14 is hidden behind code 1
  ASSERT_TRUE(enc.shortMatch(3, 5));           // code 1 with 3 bits
  ASSERT_TRUE(enc.toggle());
  ASSERT_TRUE(enc.shortMatch(3, 9));  // code 1 with 4 bits
  ASSERT_TRUE(enc.farShortMatch(8, 0x8800));
  ASSERT_TRUE(enc.toggle());
  ASSERT_TRUE(enc.shortMatch(3, 2));
  while (enc.fileOutput().size() < size) ASSERT_TRUE(enc.literal('.'));
  const Bytes expected(enc.fileOutput().begin(), enc.fileOutput().end());
  const Decoded d = decodeStream(15, {enc.endFile()}, {size}, false);
  EXPECT_TRUE(d.files[0] == expected);
}

// ---- Second generation ----

TEST(Legacy20, RoundTripsLzAndAudioOfOneToFourChannels) {
  const Bytes text = test::legacyText(300000, 6);
  const Bytes binary = test::legacyBinary(1200000, 7, 0xFFFFF);
  const Bytes runs(50000, 0);
  std::vector<Bytes> audio;
  for (int c = 1; c <= 4; ++c) audio.push_back(test::legacyAudio(20000, c, static_cast<uint32_t>(c)));
  std::vector<Legacy20File> files = {{text, 0}, {binary, 0}, {runs, 0}};
  // 16-bit samples: one byte stream per byte of a frame.
  for (int c = 1; c <= 4; ++c) files.push_back({audio[static_cast<size_t>(c - 1)], c == 1 ? 2 : c});
  files.push_back({audio[3], 1});
  std::vector<size_t> sizes;
  for (const Legacy20File& f : files) sizes.push_back(f.data.size());
  for (const bool solid : {false, true}) {
    Legacy20Stats stats;
    const std::vector<Bytes> packed = packLegacy20(files, solid, {.block_symbols = 20000}, &stats);
    for (const int method : {20, 26}) {
      const Decoded d = decodeStream(method, packed, sizes, solid, 32);
      for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_TRUE(d.ok[i]) << i;
        EXPECT_TRUE(d.files[i] == Bytes(files[i].data.begin(), files[i].data.end()))
            << "file " << i << " solid " << solid;
      }
    }
    EXPECT_GT(stats.literals * stats.repeat_last * stats.recent * stats.short_matches * stats.matches, 0u);
    EXPECT_GT(stats.recent_far, 0u);  // a repeat of a distance above 256 gets one more byte
    EXPECT_GT(stats.far_matches, 0u);
    EXPECT_GT(stats.audio_bytes, 0u);
    EXPECT_GT(stats.kept_headers, 0u);
    // Every symbol that is not a literal, and every distance slot up to 1 MB.
    for (uint32_t sym = 256; sym < 298; ++sym) EXPECT_GT(stats.main_symbols[sym], 0u) << sym;
    for (uint32_t slot = 0; slot < 48; ++slot) EXPECT_GT(stats.distance_slots[slot], 0u) << slot;
    if (solid) {
      EXPECT_GT(stats.trailing_headers, 0u);
    }
  }
}

// A stream written bit by bit, without the test kit: 300 literals, a match of 3 bytes 300 back,
// then a repeat of that distance with the shortest length slot (2), which a distance above 256
// makes 3, then a literal that shows where the repeat ended.
TEST(Legacy20, ARepeatedDistanceAbove256IsOneLonger) {
  MemoryCodecIO packed;
  BitWriter w(&packed);
  w.put(2, 0);  // LZ tables, previous lengths cleared
  // Pre-code: symbols 0..4 and 16..18 with 3 bits each, so the codes are their ranks.
  const int pre_symbols[] = {0, 1, 2, 3, 4, 16, 17, 18};
  for (int sym = 0; sym < 19; ++sym)
    w.put(4, std::find(std::begin(pre_symbols), std::end(pre_symbols), sym) != std::end(pre_symbols) ? 3 : 0);
  auto pre = [&](int sym) {
    w.put(3, static_cast<uint32_t>(std::find(std::begin(pre_symbols), std::end(pre_symbols), sym) -
                                   pre_symbols));
  };
  auto zeros = [&](int n) {
    for (; n >= 11; n -= std::min(n, 138)) {
      pre(18);
      w.put(7, static_cast<uint32_t>(std::min(n, 138) - 11));
    }
    for (; n >= 3; n -= std::min(n, 10)) {
      pre(17);
      w.put(3, static_cast<uint32_t>(std::min(n, 10) - 3));
    }
    for (; n > 0; --n) pre(0);
  };
  // Main: 'a' 97 and 257 and 270 with 2 bits, 'b' 98 and 269 with 3; distance slots 16 and 17
  // and repeat-length slots 0 and 1 with 1 bit.
  zeros(97), pre(2), pre(3), zeros(158), pre(2), zeros(11), pre(3), pre(2), zeros(27);
  zeros(16), pre(1), pre(1), zeros(30);
  pre(1), pre(1), zeros(26);
  Bytes expected;
  for (int i = 0; i < 300; ++i) {
    const bool b = i % 3 == 0;
    w.put(b ? 3 : 2, b ? 6 : 0);
    expected.push_back(b ? 'b' : 'a');
  }
  w.put(2, 2);   // 270: length slot 0, 3 bytes
  w.put(1, 0);   // distance slot 16: 257 + 7 bits
  w.put(7, 43);  // 300
  w.put(2, 1);   // 257: the last distance again
  w.put(1, 0);   // repeat-length slot 0: 2 bytes, and one more for 300 > 256
  w.put(3, 6);   // 'b'
  for (int copy = 0; copy < 2; ++copy)
    for (int i = 0; i < 3; ++i) expected.push_back(expected[expected.size() - 300]);
  expected.push_back('b');
  w.flush_bits();
  w.flush();
  const Decoded d = decodeStream(20, {packed.output()}, {expected.size()}, false);
  EXPECT_TRUE(d.ok[0]);
  EXPECT_TRUE(d.files[0] == expected);
}

// A solid file that ends right before a table switch: the header behind its last symbol is
// read with it, so the next file starts with those tables. Without the switch the next file
// continues with the tables in force.
TEST(Legacy20, TablesSentAtTheEndOfAFileServeTheNext) {
  const Bytes a = test::legacyText(20000, 8), b = test::legacyAudio(5000, 2, 9),
              c = test::legacyText(10000, 10);
  const std::vector<Legacy20File> files = {{a, 0}, {b, 2}, {c, 2}, {Bytes(), 0}, {a, 0}};
  for (const bool per_file : {true, false}) {
    Legacy20Stats stats;
    const std::vector<Bytes> packed = packLegacy20(files, true, {.tables_per_file = per_file}, &stats);
    const Decoded d = decodeStream(20, packed, {a.size(), b.size(), c.size(), 0, a.size()}, true);
    EXPECT_TRUE(d.files[0] == a);
    EXPECT_TRUE(d.files[1] == b);
    EXPECT_TRUE(d.files[2] == c);
    EXPECT_TRUE(d.files[3].empty());
    EXPECT_TRUE(d.files[4] == a);
    EXPECT_EQ(stats.trailing_headers, per_file ? 4u : 2u);
    if (per_file) {
      // The first file's data ends with the switch and the second file's tables.
      const Decoded without = decodeStream(20, {Bytes(packed[0].begin(), packed[0].end() - 8), packed[1]},
                                           {a.size(), b.size()}, true);
      EXPECT_FALSE(without.files[1] == b);
    }
  }
}

// ---- Both ----

// The I/O layer pauses the decoder after every output piece (as repacking does); calling
// decode_file again resumes where it stopped.
TEST(LegacyBoth, PausedDecodingResumes) {
  // More than the 4 MB window, so the window is written out before the end.
  const Bytes data = test::legacyText(6000000, 11);
  Legacy15Encoder enc;
  const Bytes v15 = enc.packFile(data, false);
  const Bytes v20 = packLegacy20({{data, 0}}, false).front();
  for (const auto& [method, packed] : {std::pair{15, v15}, std::pair{20, v20}}) {
    test::PausingIO io(packed);
    LzDecoder decoder(io);
    io.decoder = &decoder;
    ASSERT_TRUE(decoder.init());
    decoder.set_dest_size(data.size());
    decoder.set_paused(false);
    int calls = 0;
    do {
      ASSERT_TRUE(decoder.decode_file(method, false));
      ++calls;
    } while (!decoder.file_done() && calls < 1000);
    EXPECT_GT(calls, 1);
    EXPECT_TRUE(io.output() == data) << method;
  }
}

// Cut or damaged packed data ends the file: never more output than the file plus one copy,
// and never the right bytes.
TEST(LegacyBoth, CutAndDamagedStreamsEndTheFile) {
  const Bytes data = test::legacyText(100000, 12);
  Legacy15Encoder enc;
  const Bytes v15 = enc.packFile(data, false);
  const Bytes v20 = packLegacy20({{data, 0}}, false).front();
  for (const auto& [method, packed] : {std::pair{15, v15}, std::pair{20, v20}}) {
    for (const size_t cut : {size_t{0}, size_t{3}, size_t{40}, packed.size() / 2, packed.size() - 1}) {
      const Decoded d = decodeStream(method, {Bytes(packed.begin(), packed.begin() + static_cast<long>(cut))},
                                     {data.size()}, false);
      EXPECT_FALSE(d.files[0] == data) << method << " cut " << cut;
      EXPECT_LE(d.files[0].size(), data.size() + 270);
    }
    Bytes damaged = packed;
    for (size_t i = 100; i < damaged.size(); i += 997) damaged[i] ^= 0x24;
    const Decoded d = decodeStream(method, {damaged}, {data.size()}, false);
    EXPECT_FALSE(d.files[0] == data) << method;
    EXPECT_LE(d.files[0].size(), data.size() + 270);
  }
}

}  // namespace
}  // namespace zup
