// Encoder and decoder throughput on generated text and mixed data, per level.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "zup/codec/codec_io.h"
#include "zup/codec/lz_decoder.h"
#include "zup/codec/lz_encoder.h"

namespace {

// The fixed seed gives the same bytes on every run, so figures can be compared between runs. About
// one round in eight adds 64 random bytes and the others add a word and a space. The size is
// tested only between rounds, so the result is 4 MiB plus at most 63 bytes.
std::vector<uint8_t> sampleData() {
  static const char* kWords[] = {"alpha", "beta", "gamma", "delta", "window", "match", "block", "and",
                                 "file",  "data", "codes", "length", "table", "header", "is", "a"};
  std::mt19937 rng(1);
  std::vector<uint8_t> d;
  while (d.size() < (4u << 20)) {
    if (rng() % 8 == 0) {
      for (int i = 0; i < 64; ++i) d.push_back(static_cast<uint8_t>(rng()));
    } else {
      const std::string w = kWords[rng() % 16];
      d.insert(d.end(), w.begin(), w.end());
      d.push_back(' ');
    }
  }
  return d;
}

const std::vector<uint8_t>& data() {
  static const std::vector<uint8_t> d = sampleData();
  return d;
}

// Returns an empty vector when allocation or packing fails. Levels count from 0 here, as pack_file
// takes them: 0 to 4 are levels 1 to 5 of the command-line tool.
std::vector<uint8_t> packData(int level) {
  zup::MemoryCodecIO io(data());
  zup::LzEncoder enc(0x400000, io);
  if (!enc.allocate() || !enc.pack_file(level, false)) return {};
  enc.finish();
  return io.output();
}

void BM_Pack(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  size_t packed = 0;
  for (auto _ : state) packed = packData(level).size();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data().size()));
  state.counters["ratio"] = static_cast<double>(data().size()) / static_cast<double>(packed);
}
BENCHMARK(BM_Pack)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_Unpack(benchmark::State& state) {
  // Packed once before the loop, so that packing stays out of the measured time; creating and
  // initialising the decoder is inside it.
  const std::vector<uint8_t> packed = packData(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    zup::MemoryCodecIO io(packed);
    zup::LzDecoder dec(io);
    if (!dec.init()) state.SkipWithError("no memory");
    dec.set_dest_size(data().size());
    if (!dec.decode_file(29, false)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(io.output().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data().size()));
}
BENCHMARK(BM_Unpack)->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
