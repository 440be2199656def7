#pragma once
// A MemoryCodecIO that pauses its decoder on every piece of output, as the repacking I/O does,
// so tests can check that decode_file resumes where it stopped.

#include "zup/codec/codec_io.h"
#include "zup/codec/lz_decoder.h"

namespace zup::test {

class PausingIO : public MemoryCodecIO {
 public:
  using MemoryCodecIO::MemoryCodecIO;
  LzDecoder* decoder = nullptr;
  void write_unpacked(const uint8_t* buffer, size_t count) override {
    MemoryCodecIO::write_unpacked(buffer, count);
    decoder->set_paused(true);
  }
};

}  // namespace zup::test
