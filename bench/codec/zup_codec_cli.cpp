// zup-codec: packs or unpacks one stream with zup's codec, outside any archive.
//
//   zup-codec c LEVEL DICT_KB INPUT OUTPUT [analysis|PPM] [tN]   pack INPUT (level 1..5, or x for
//                                                           the maximum mode) into OUTPUT
//   zup-codec d INPUT OUTPUT                                unpack OUTPUT from a file made by "c"
//
// By default the stream is LZ alone: every data-analysis module (filters, text decision) is off,
// so the output depends on the match finder and the block coder only. "analysis" turns on the
// level's default modules, as zup a does. PPM forces PPM blocks for the whole stream, as the
// text module of -mc with "+" does (the other modules at the level's default). It is "ORDER:MB"
// (0 for either takes the level's default) or "ppm" for both defaults. "tN" packs with N threads
// (2: the blocks are coded on a second thread); the output is the same for every N.
//
// The packed file is an 8-byte little-endian unpacked size followed by the packed stream.
// Exit code 0 on success, 1 on any error (with a message on stderr).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "zup/codec/codec_io.h"
#include "zup/codec/data_analysis.h"
#include "zup/codec/lz_decoder.h"
#include "zup/codec/lz_encoder.h"

namespace {

class FileCodecIO : public zup::CodecIO {
 public:
  FileCodecIO(FILE* in, FILE* out) : in_(in), out_(out) {}
  int read_packed(uint8_t* buffer, int count) override { return readIn(buffer, count); }
  void write_unpacked(const uint8_t* buffer, size_t count) override { writeOut(buffer, count); }
  int read_source(uint8_t* buffer, int count) override { return readIn(buffer, count); }
  void write_packed(const uint8_t* buffer, size_t count) override { writeOut(buffer, count); }
  bool failed() const { return failed_; }
  uint64_t bytes_in() const { return bytes_in_; }

 private:
  int readIn(uint8_t* buffer, int count) {
    const size_t n = std::fread(buffer, 1, static_cast<size_t>(count), in_);
    if (n == 0 && std::ferror(in_)) return -1;
    bytes_in_ += n;
    return static_cast<int>(n);
  }
  void writeOut(const uint8_t* buffer, size_t count) {
    if (std::fwrite(buffer, 1, count, out_) != count) failed_ = true;
  }
  FILE* in_;
  FILE* out_;
  bool failed_ = false;
  uint64_t bytes_in_ = 0;
};

int usage() {
  std::fprintf(stderr,
               "usage: zup-codec c LEVEL DICT_KB INPUT OUTPUT [analysis|ORDER:MB|ppm] [tN] | zup-codec d "
               "INPUT OUTPUT\n");
  return 1;
}

int fail(const char* what, const char* name) {
  std::fprintf(stderr, "zup-codec: %s %s\n", what, name);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const bool pack = std::strcmp(argv[1], "c") == 0;
  if (!pack && std::strcmp(argv[1], "d") != 0) return usage();
  // A last argument "tN" is the number of threads.
  unsigned threads = 1;
  if (pack && argc >= 7 && argv[argc - 1][0] == 't') {
    char* end = nullptr;
    threads = static_cast<unsigned>(std::strtoul(argv[argc - 1] + 1, &end, 10));
    if (end == argv[argc - 1] + 1 || *end != '\0' || threads < 1 || threads > 64)
      return fail("bad threads", argv[argc - 1]);
    --argc;
  }
  if ((pack && argc != 6 && argc != 7) || (!pack && argc != 4)) return usage();
  const char* in_name = argv[pack ? 4 : 2];
  const char* out_name = argv[pack ? 5 : 3];
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(in_name, "rb"), &std::fclose);
  if (!in) return fail("cannot open", in_name);
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(out_name, "wb"), &std::fclose);
  if (!out) return fail("cannot create", out_name);
  FileCodecIO io(in.get(), out.get());

  if (pack) {
    const bool max_mode = std::strcmp(argv[2], "x") == 0;
    const int level = max_mode ? 5 : std::atoi(argv[2]);
    const uint32_t dict = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) * 1024;
    if (level < 1 || level > 5) return fail("bad level", argv[2]);
    uint8_t header[8] = {};
    if (std::fwrite(header, 1, 8, out.get()) != 8) return fail("cannot write", out_name);
    zup::LzEncoder enc(dict, io);
    if (enc.dictionary_was_invalid()) return fail("bad dictionary size", argv[3]);
    enc.set_threads(threads);
    enc.set_max_mode(max_mode);
    if (!enc.allocate()) return fail("not enough memory for", in_name);
    zup::ModuleSettings modules{};
    if (argc == 6) {
      for (zup::ModuleSetting& m : modules) m.mode = zup::kModeOff;
    } else if (std::strcmp(argv[6], "analysis") != 0) {
      unsigned order = 0, memory = 0;
      if (std::strcmp(argv[6], "ppm") != 0 && std::sscanf(argv[6], "%u:%u", &order, &memory) != 2)
        return fail("bad PPM parameters", argv[6]);
      modules[zup::kModuleText] = {zup::kModeForced, order, memory};
    }
    if (!enc.pack_file(level - 1, false, modules)) return fail("cannot pack", in_name);
    if (enc.ppm_memory_failed()) return fail("not enough memory for the PPM model of", in_name);
    enc.finish();
    uint64_t size = io.bytes_in();
    for (int i = 0; i < 8; ++i) header[i] = static_cast<uint8_t>(size >> (8 * i));
    if (std::fseek(out.get(), 0, SEEK_SET) != 0 || std::fwrite(header, 1, 8, out.get()) != 8)
      return fail("cannot write", out_name);
  } else {
    uint8_t header[8];
    if (std::fread(header, 1, 8, in.get()) != 8) return fail("not a packed file:", in_name);
    uint64_t size = 0;
    for (int i = 0; i < 8; ++i) size |= uint64_t{header[i]} << (8 * i);
    zup::LzDecoder dec(io);
    if (!dec.init()) return fail("not enough memory for", in_name);
    dec.set_dest_size(size);
    if (!dec.decode_file(29, false) || dec.written_size() != size)
      return fail(
          dec.error() == zup::DecodeError::None ? "short data in" : zup::decode_error_text(dec.error()),
          in_name);
  }
  if (io.failed() || std::fflush(out.get()) != 0) return fail("cannot write", out_name);
  return 0;
}
