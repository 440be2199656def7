#pragma once
// The check of the encoder fuzz targets: the packed stream decodes to the input exactly, or the
// target aborts.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "zup/codec/codec_io.h"
#include "zup/codec/lz_decoder.h"
#include "zup/codec/lz_encoder.h"

namespace zup::test {

// Decodes `packed` as one file of the current format (not solid); aborts unless it gives `input`.
inline void requireDecodesTo(const std::vector<uint8_t>& packed, std::span<const uint8_t> input) {
  MemoryCodecIO dec_io(packed);
  LzDecoder dec(dec_io);
  if (!dec.init()) return;
  dec.set_dest_size(input.size());
  if (!dec.decode_file(29, false)) abort();
  if (dec_io.output().size() != input.size() || !std::equal(input.begin(), input.end(), dec_io.output().begin())) abort();
}

// Records where each file's packed data begins and ends in a solid stream.
class FileBoundaries : public LzFileListener {
 public:
  explicit FileBoundaries(const MemoryCodecIO& io) : io_(io) {}
  void begin_file_output() override { begins.push_back(io_.output().size()); }
  void end_file_output() override { ends.push_back(io_.output().size()); }
  std::vector<size_t> begins, ends;

 private:
  const MemoryCodecIO& io_;
};

// Decodes the files of the solid stream `packed`, cut where `b` saw them begin and end; aborts
// unless they give `inputs`.
inline void requireSolidDecodesTo(const std::vector<uint8_t>& packed, const FileBoundaries& b,
                                  const std::vector<std::span<const uint8_t>>& inputs) {
  if (b.begins.size() != inputs.size() || b.ends.size() != inputs.size()) abort();
  MemoryCodecIO dec_io;
  LzDecoder dec(dec_io);
  if (!dec.init()) return;
  for (size_t i = 0; i < inputs.size(); ++i) {
    dec_io.output().clear();
    dec_io.set_input(std::span<const uint8_t>(packed).subspan(b.begins[i], b.ends[i] - b.begins[i]));
    dec.set_dest_size(inputs[i].size());
    if (!dec.decode_file(29, i > 0)) abort();
    const std::vector<uint8_t>& out = dec_io.output();
    if (out.size() != inputs[i].size() || !std::equal(inputs[i].begin(), inputs[i].end(), out.begin())) abort();
  }
}

}  // namespace zup::test
