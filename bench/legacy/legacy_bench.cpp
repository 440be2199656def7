// Decoding speed of the older generations (15, 20) beside the current format (29) on the same
// 20 MB: 8 MB of text, 8 MB of binary data with matches and 4 MB of 16-bit stereo audio, as three
// files of one solid stream. Packing happens once, before the timed runs; each run decodes the
// whole stream with a fresh decoder. Figures: bytes per second, and the packed ratio.
//   build/bench/zup_legacy_bench [--benchmark_min_time=...]

#include <benchmark/benchmark.h>

#include <span>
#include <vector>

#include "zup/codec/codec_io.h"
#include "zup/codec/lz_decoder.h"
#include "zup/codec/lz_encoder.h"
#include "zup/tests/codec_legacy/legacy15_encoder.h"
#include "zup/tests/codec_legacy/legacy20_encoder.h"
#include "zup/tests/codec_legacy/legacy_test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Stream {
  std::vector<Bytes> packed;  // per file
  size_t packed_size = 0;
};

const std::vector<Bytes>& files() {
  static const std::vector<Bytes> f = {zup::test::legacyText(8u << 20, 1),
                                       zup::test::legacyBinary(8u << 20, 2, 0x7FFF),
                                       zup::test::legacyAudio(1u << 20, 2, 3)};
  return f;
}

size_t totalSize() {
  size_t n = 0;
  for (const Bytes& f : files()) n += f.size();
  return n;
}

// Where each file's packed data begins and ends in the current encoder's output.
class Boundaries : public zup::LzFileListener {
 public:
  explicit Boundaries(zup::MemoryCodecIO& io) : io_(io) {}
  void begin_file_output() override { begins.push_back(io_.output().size()); }
  void end_file_output() override { ends.push_back(io_.output().size()); }
  std::vector<size_t> begins, ends;

 private:
  zup::MemoryCodecIO& io_;
};

Stream pack(int method) {
  Stream s;
  if (method == 15) {
    zup::test::Legacy15Encoder encoder;
    for (size_t i = 0; i < files().size(); ++i) s.packed.push_back(encoder.packFile(files()[i], i > 0));
  } else if (method == 20) {
    s.packed = zup::test::packLegacy20({{files()[0], 0}, {files()[1], 0}, {files()[2], 4}}, true,
                                       {.block_symbols = 1u << 16});
  } else {
    zup::MemoryCodecIO io;
    zup::LzEncoder encoder(zup::LzEncoder::kMaxDictionary, io);
    Boundaries b(io);
    if (!encoder.allocate()) return s;
    encoder.set_listener(&b);
    for (size_t i = 0; i < files().size(); ++i) {
      io.set_input(files()[i]);
      (void)encoder.pack_file(2, i > 0);
    }
    encoder.finish();
    for (size_t i = 0; i < b.begins.size() && i < b.ends.size(); ++i)
      s.packed.emplace_back(io.output().begin() + static_cast<long>(b.begins[i]),
                            io.output().begin() + static_cast<long>(b.ends[i]));
  }
  for (const Bytes& p : s.packed) s.packed_size += p.size();
  return s;
}

const Stream& stream(int method) {
  static const Stream s15 = pack(15), s20 = pack(20), s29 = pack(29);
  return method == 15 ? s15 : method == 20 ? s20 : s29;
}

// Counts the output instead of keeping it.
class CountingIO : public zup::MemoryCodecIO {
 public:
  void write_unpacked(const uint8_t*, size_t count) override { written += count; }
  size_t written = 0;
};

void BM_Decode(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0));
  const Stream& s = stream(method);
  for (auto _ : state) {
    CountingIO io;
    zup::LzDecoder decoder(io);
    if (!decoder.init()) state.SkipWithError("no memory");
    for (size_t i = 0; i < s.packed.size(); ++i) {
      io.set_input(s.packed[i]);
      decoder.set_dest_size(files()[i].size());
      decoder.set_paused(false);
      if (!decoder.decode_file(method, i > 0)) state.SkipWithError("decoding failed");
    }
    if (io.written != totalSize()) state.SkipWithError("wrong output size");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalSize()));
  state.counters["ratio"] = static_cast<double>(totalSize()) / static_cast<double>(s.packed_size);
}
BENCHMARK(BM_Decode)->Arg(15)->Arg(20)->Arg(29)->Unit(benchmark::kMillisecond)->ArgName("method");

}  // namespace

BENCHMARK_MAIN();
