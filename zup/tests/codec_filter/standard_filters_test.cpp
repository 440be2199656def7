// The standard filters: recognition of their programs, encoder transform then native filter as
// an identity over sizes around their limits, the x86 edge positions, and filtered blocks
// decoded end to end through the LZ decoder.

#include "zup/codec/standard_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "filter_test_util.h"
#include "zup/codec/codec_io.h"
#include "zup/codec/lz_decoder.h"

namespace zup {
namespace {

using Bytes = std::vector<uint8_t>;

// Compiling a stored program replaces its commands with a call to the native filter. The
// recogniser is asked first on its own, then the compiler, so both must name the same filter.
TEST(StandardFilters, StoredProgramsAreRecognisedAndPassTheirCheckByte) {
  for (StandardFilter f : {StandardFilter::E8, StandardFilter::E8E9, StandardFilter::Itanium, StandardFilter::Delta,
                           StandardFilter::TrueColour, StandardFilter::Audio}) {
    const auto program = standard_filter_program(f);
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(recognise_standard_filter(program.data(), static_cast<uint32_t>(program.size())), f);
    CompiledFilter c;
    Bytes static_data;
    FilterMachine::compile(program.data(), static_cast<uint32_t>(program.size()), c, static_data);
    EXPECT_EQ(c.standard, f);
    // One command is the native filter and the other the closing return. More would mean the
    // program had been parsed for interpretation.
    ASSERT_EQ(c.commands.size(), 2u);
    EXPECT_EQ(c.commands[0].op, FilterOpcode::Standard);
    // One changed byte is an unknown program.
    Bytes changed(program.begin(), program.end());
    // Flipping one bit leaves the length as it was, so the rejection has to come from the content.
    // The index needs a program of at least six bytes.
    changed[5] ^= 0x40;
    EXPECT_EQ(recognise_standard_filter(changed.data(), static_cast<uint32_t>(changed.size())), StandardFilter::None);
  }
}

// Runs the stored program of `f` on `coded` as the decoder would, returning the output.
Bytes runFilter(StandardFilter f, const Bytes& coded, uint32_t r0, uint32_t r1, uint32_t file_pos) {
  // One machine serves all calls, so its memory is reused from run to run.
  static FilterMachine vm;
  const auto code = standard_filter_program(f);
  CompiledFilter program;
  Bytes static_data;
  FilterMachine::compile(code.data(), static_cast<uint32_t>(code.size()), program, static_data);
  EXPECT_TRUE(vm.load_memory(0, coded.data(), static_cast<uint32_t>(coded.size())));
  // R0 and R1 carry the filter's parameters, R3 the address of the global data, R4 the block
  // length and R6 the file position.
  const uint32_t r[7] = {r0, r1, 0, 0x3C000, static_cast<uint32_t>(coded.size()), 0, file_pos};
  // The registers fill offsets 0 to 0x1B and the block length goes to 0x1C. The output position at
  // 0x20 stays zero, so a program that changes nothing hands back the block in place.
  Bytes global(64, 0);
  for (int i = 0; i < 7; ++i) test::put32(global.data() + 4 * i, r[i]);
  test::put32(global.data() + 0x1C, r[4]);
  uint32_t pos = 0, length = 0;
  EXPECT_TRUE(vm.execute(program, r, global, static_data, pos, length));
  // The output is copied because the next call overwrites the machine's memory.
  return Bytes(vm.memory() + pos, vm.memory() + pos + length);
}

// Data that gives each filter work: x86-like calls, Itanium bundles with branch slots, and
// smooth multi-channel signals.
Bytes sample(StandardFilter f, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    switch (f) {
      case StandardFilter::E8:
      case StandardFilter::E8E9: {
        // Half the bytes are random and an eighth each are E8, E9, FF and 00. FF or 00 as the top
        // byte of a little-endian operand makes a short backward or forward displacement.
        const uint32_t r = rng() % 8;
        b[i] = r == 0 ? 0xE8 : r == 1 ? 0xE9 : r == 2 ? 0xFF : r == 3 ? 0 : static_cast<uint8_t>(rng());
        break;
      }
      case StandardFilter::Itanium:
        b[i] = static_cast<uint8_t>(rng());
        // Bit 4 is forced on at the start of each 16-byte bundle, which puts the five-bit template
        // in 0x10 to 0x1F, the range that holds the branch templates.
        if (i % 16 == 0) b[i] = static_cast<uint8_t>(0x10 | (rng() & 0xEF));
        break;
      default:
        phase += 0.05;
        // The value stays between 28 and 232 (128 - 100 up to 128 + 100 + 4), so the cast to a
        // byte cannot wrap.
        b[i] = static_cast<uint8_t>(128 + 100 * std::sin(phase + static_cast<double>(i % 7)) + (rng() % 5));
        break;
    }
  }
  return b;
}

TEST(StandardFilters, TransformThenFilterGivesBackTheInput) {
  struct Case {
    StandardFilter filter;
    std::vector<uint32_t> sizes;
    std::vector<uint32_t> params;  // channels, or row widths
  };
  // The short sizes include 4 and 5, on either side of the smallest block the x86 filters
  // translate, and 0, where there is nothing to transform.
  const std::vector<uint32_t> small = {0, 1, 2, 3, 4, 5, 6, 9, 21, 22, 37, 38, 255, 1001, 4099};
  auto with = [&](std::vector<uint32_t> extra) {
    std::vector<uint32_t> s = small;
    s.insert(s.end(), extra.begin(), extra.end());
    return s;
  };
  // 0x3BFFF is one byte below the in-place limit of 0x3C000. 0x1DFFF is one below half of it, so a
  // block and an output of equal length still fit under the global data: 2 * 0x1DFFF = 0x3BFFE.
  const Case cases[] = {
      {StandardFilter::E8, with({0x3BFFF}), {0, 0x10000, 0x7EF00000}},
      {StandardFilter::E8E9, with({0x3BFFF}), {0, 12345}},
      {StandardFilter::Itanium, with({0x3BFFF}), {0, 0x123450}},
      {StandardFilter::Delta, with({0x1DFFF}), {1, 2, 3, 4, 7, 31}},
      {StandardFilter::Audio, with({0x1DFFF}), {1, 2, 4}},
      {StandardFilter::TrueColour, with({0x1DFFF}), {6, 30, 303}},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    for (uint32_t n : c.sizes) {
      for (uint32_t p : c.params) {
        const Bytes input = sample(c.filter, n, seed++);
        Bytes coded(n);
        uint32_t r0 = 0, r1 = 0, file_pos = 0;
        switch (c.filter) {
          case StandardFilter::E8:
          case StandardFilter::E8E9:
            coded = input;
            // The translation depends on the file position, so the encoder and the filter's R6
            // must be given the same one.
            file_pos = p;
            encode_x86(coded.data(), n, p, c.filter == StandardFilter::E8E9);
            break;
          case StandardFilter::Itanium:
            coded = input;
            file_pos = p;
            encode_itanium(coded.data(), n, p);
            break;
          case StandardFilter::Delta:
            r0 = p;
            encode_delta(input.data(), coded.data(), n, p);
            break;
          case StandardFilter::Audio:
            r0 = p;
            encode_audio(input.data(), coded.data(), n, p);
            break;
          default:
            // The program expects the row width plus 3 in R0, while the encoder takes the plain
            // width: 30 becomes 33.
            r0 = p + 3;
            // The seed has already moved on here. The earlier filters use seeds 1 to 256, so width
            // 6 gets 258 % 3 = 0, width 30 gets 1 and width 303 gets 2.
            r1 = seed % 3;
            encode_true_colour(input.data(), coded.data(), n, p, r1);
            break;
        }
        // Without this check, an encoder and a filter that both did nothing would pass the
        // identity test below.
        if (n > 1000 && c.filter != StandardFilter::E8E9) {
          EXPECT_NE(coded, input) << static_cast<int>(c.filter) << " " << n;
        }
        EXPECT_EQ(runFilter(c.filter, coded, r0, r1, file_pos), input)
            << "filter " << static_cast<int>(c.filter) << " size " << n << " parameter " << p;
      }
    }
  }
}

TEST(StandardFilters, InterpretedStoredProgramsMatchTheNativeFilters) {
  // A zero byte behind a stored program keeps its check byte but not its checksum, so the
  // interpreter runs the program itself.
  struct Case {
    StandardFilter filter;
    uint32_t r0, r1;
  };
  const Case cases[] = {{StandardFilter::E8, 0, 0},        {StandardFilter::E8E9, 0, 0}, {StandardFilter::Itanium, 0, 0},
                        {StandardFilter::Delta, 3, 0},     {StandardFilter::Audio, 2, 0},
                        {StandardFilter::TrueColour, 33, 1}};
  for (const Case& c : cases) {
    const auto stored = standard_filter_program(c.filter);
    Bytes code(stored.begin(), stored.end());
    code.push_back(0);
    // (An empty block is left out: the stored true-colour program never ends on one.)
    for (uint32_t n : {1u, 5u, 100u, 4099u}) {
      const Bytes block = sample(c.filter, n, n + 3);
      // No encoder takes part: the block is plain sample data, since the two implementations only
      // have to agree on the same input.
      const uint32_t r[7] = {c.r0, c.r1, 0, 0x3C000, n, 0, 0x1234};
      Bytes global(64, 0);
      for (int i = 0; i < 7; ++i) test::put32(global.data() + 4 * i, r[i]);
      test::put32(global.data() + 0x1C, n);
      auto run = [&](const Bytes& program_code) {
        // A fresh machine per run keeps the native output from lingering in memory and hiding a
        // wrong interpreted result.
        FilterMachine vm;
        CompiledFilter program;
        Bytes static_data;
        FilterMachine::compile(program_code.data(), static_cast<uint32_t>(program_code.size()), program, static_data);
        EXPECT_TRUE(vm.load_memory(0, block.data(), n));
        uint32_t pos = 0, length = 0;
        EXPECT_TRUE(vm.execute(program, r, global, static_data, pos, length))
            << "filter " << static_cast<int>(c.filter) << " size " << n << " commands " << program.commands.size();
        return std::make_pair(program.standard, Bytes(vm.memory() + pos, vm.memory() + pos + length));
      };
      const auto native = run(Bytes(stored.begin(), stored.end()));
      const auto interpreted = run(code);
      // These two checks prove that the runs took different paths. If the longer program were
      // recognised too, the comparison would set the native filter against itself.
      EXPECT_EQ(native.first, c.filter);
      EXPECT_EQ(interpreted.first, StandardFilter::None);
      EXPECT_EQ(interpreted.second, native.second) << "filter " << static_cast<int>(c.filter) << " size " << n;
    }
  }
}

TEST(StandardFilters, X86EdgesAndLimits) {
  // An E8 in the last four positions is left alone; so is a block shorter than 5 bytes.
  Bytes tail = {0, 0, 0, 0, 0xE8, 1, 2, 3};
  // The E8 sits at index 4 of 8, so only three of its four operand bytes exist.
  EXPECT_EQ(runFilter(StandardFilter::E8, tail, 0, 0, 0), tail);
  Bytes translated = {0xE8, 0x10, 0, 0, 0, 0xE8, 1, 2, 3};
  const Bytes out = runFilter(StandardFilter::E8, translated, 0, 0, 0);
  EXPECT_EQ(test::get32(out.data() + 1), 0x10u - 1);  // absolute 0x10 from position 1
  // The second E8 is at index 5 of 9, again inside the last four positions, so it and the bytes
  // after it must survive.
  EXPECT_EQ(Bytes(out.begin() + 5, out.end()), Bytes(translated.begin() + 5, translated.end()));
  const Bytes four = {0xE8, 0x10, 0, 0};
  EXPECT_EQ(runFilter(StandardFilter::E8, four, 0, 0, 0), four);
  // At the in-place limit the block passes unchanged.
  Bytes big(0x3C000, 0);
  // A translation would turn the operand 0x20 into 0x1F, so an unchanged block shows that the
  // filter did not run over it.
  big[0] = 0xE8;
  big[1] = 0x20;
  EXPECT_EQ(runFilter(StandardFilter::E8, big, 0, 0, 0), big);
}

TEST(StandardFilters, CaseFoldingUnfoldsEscapedLetters) {
  // Not in the encoder: a program with this length and checksum is run natively all the same.
  const Bytes in = {'a', 2, 'b', 2, 2, 'z', 2};
  // An escape byte 2 before a letter flips its case (0x62 becomes 0x42), a doubled 2 gives one 2,
  // and a lone 2 at the end is kept.
  const Bytes expected = {'a', 'B', 2, 'z', 2};
  uint8_t mem[kFilterMemorySize + 4] = {};
  std::memcpy(mem, in.data(), in.size());
  const uint32_t r[7] = {0, 0, 0, 0, static_cast<uint32_t>(in.size()), 0, 0};
  // The filter runs here without a machine, so it has to write the output position and length into
  // memory itself.
  run_standard_filter(StandardFilter::CaseFold, mem, r);
  const uint32_t pos = test::get32(mem + kFilterOutPosition), length = test::get32(mem + kFilterOutLength);
  // The result is written behind the input, from offset 7, and is shorter than it: 5 bytes from 7.
  EXPECT_EQ(pos, in.size());
  EXPECT_EQ(Bytes(mem + pos, mem + pos + length), expected);
}

// A record that defines filter `number` as `f` over the next `length` bytes, with R0 and R1 when given.
Bytes defineStandard(uint32_t number, StandardFilter f, uint32_t length, int r0 = -1, int r1 = -1) {
  const auto code = standard_filter_program(f);
  // The filter number is stored plus one, so filter 0 is written as 1. The zero after it starts
  // the block at the record's own place in the output.
  std::vector<std::pair<int, uint32_t>> fields = {{0, number + 1}, {0, 0}, {0, length}};
  if (r0 >= 0) {
    // The mask has one bit per register: 1 announces a value for R0, 3 values for R0 and R1. The
    // values must follow in that order.
    fields.push_back({7, r1 >= 0 ? 3u : 1u});
    fields.push_back({0, static_cast<uint32_t>(r0)});
    if (r1 >= 0) fields.push_back({0, static_cast<uint32_t>(r1)});
  }
  fields.push_back({0, static_cast<uint32_t>(code.size())});
  for (uint8_t b : code) fields.push_back({8, b});
  return test::recordBytes(fields);
}

TEST(StandardFilters, FilteredStreamsDecodeThroughTheLzDecoder) {
  // A stream of literals whose middle is stored transformed: a prefix, an E8 block, then a
  // delta block over two channels, and a suffix.
  const Bytes prefix = {'h', 'e', 'a', 'd'};
  const Bytes code = sample(StandardFilter::E8, 3000, 7);
  const Bytes wave = sample(StandardFilter::Delta, 2000, 8);
  Bytes code_t = code;
  // The block starts behind the 4-byte prefix, so the encoder is told position 4. With 0, the
  // translated addresses would come back wrong by 4.
  encode_x86(code_t.data(), static_cast<uint32_t>(code_t.size()), static_cast<uint32_t>(prefix.size()), false);
  Bytes wave_t(wave.size());
  encode_delta(wave.data(), wave_t.data(), static_cast<uint32_t>(wave.size()), 2);

  test::StreamBuilder b;
  for (uint8_t x : prefix) b.literal(x);
  // The record has to come before the literals it covers.
  b.filterRecord(0x80 | 0x20, defineStandard(0, StandardFilter::E8, static_cast<uint32_t>(code.size())));
  for (uint8_t x : code_t) b.literal(x);
  // The extra 0x10 goes with the register mask and value in this record, here R0 = 2 channels. The
  // E8 record has neither.
  b.filterRecord(0x80 | 0x20 | 0x10, defineStandard(1, StandardFilter::Delta, static_cast<uint32_t>(wave.size()), 2));
  for (uint8_t x : wave_t) b.literal(x);
  b.literals("tail");
  b.endFile();
  const Bytes packed = b.finish();

  Bytes expected = prefix;
  expected.insert(expected.end(), code.begin(), code.end());
  expected.insert(expected.end(), wave.begin(), wave.end());
  expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
  for (int max_read : {0, 16}) {
    MemoryCodecIO io(packed);
    io.set_max_read(max_read);
    LzDecoder dec(io);
    ASSERT_TRUE(dec.init());
    // Both filters keep the length, so the size is 4 + 3000 + 2000 + 4 = 5008 bytes with or
    // without them.
    dec.set_dest_size(expected.size());
    EXPECT_TRUE(dec.decode_file(29, false)) << decode_error_text(dec.error());
    EXPECT_EQ(io.output(), expected);
  }
}

TEST(StandardFilters, ABrokenProgramFailsTheFile) {
  test::Asm loop;
  // The single command jumps to itself, so the run ends only when the budget is used up.
  loop.jump(test::Op::Jmp, 0);
  const Bytes program = loop.program();
  std::vector<std::pair<int, uint32_t>> fields = {{0, 0}, {0, 0}, {0, 8}, {0, static_cast<uint32_t>(program.size())}};
  for (uint8_t x : program) fields.push_back({8, x});
  test::StreamBuilder b;
  b.filterRecord(0x80 | 0x20, test::recordBytes(fields));
  // Eight literals complete the eight-byte block, so the filter really is run.
  b.literals("01234567");
  b.endFile();
  const Bytes packed = b.finish();
  MemoryCodecIO io(packed);
  LzDecoder dec(io);
  ASSERT_TRUE(dec.init());
  dec.set_dest_size(8);
  // A failed filter must fail the file; the untransformed bytes may not pass as good output.
  EXPECT_FALSE(dec.decode_file(29, false));
  EXPECT_EQ(dec.error(), DecodeError::FilterFailed);
}

}  // namespace
}  // namespace zup
