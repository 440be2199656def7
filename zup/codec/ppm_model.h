#pragma once
// The PPM text model of PPM blocks: context modelling up to order 64 with information
// inheritance, secondary escape estimation, binary contexts and a unit sub-allocator inside one
// heap of the requested size, driving the carry-less range coder. The LZ decoder pulls symbols
// with decode(); the encoder pushes them with encode(). The model outlives blocks: a later block
// whose header does not ask for a reset continues with all its statistics.

#include <cstdint>
#include <memory>

#include "zup/codec/range_coder.h"

namespace zup {

class BitWriter;

enum class PpmStart {
  Ok,
  BadHeader,  // no model to continue, order 1, or a model that could not start
  NoMemory,   // the model memory could not be allocated
};

class PpmCoder {
 public:
  static constexpr int kMaxOrder = 64;
  static constexpr int kMaxMemoryMb = 256;

  PpmCoder();
  ~PpmCoder();
  PpmCoder(const PpmCoder&) = delete;
  PpmCoder& operator=(const PpmCoder&) = delete;

  // Reads a block header from `in` (flags, then memory and escape bytes as the flags say) and
  // starts the range decoder. A new escape symbol is stored in `escape`.
  [[nodiscard]] PpmStart start_decoding(PpmByteSource& in, uint8_t& escape);
  // The next symbol 0..255, or -1 when the coded data does not fit the model.
  [[nodiscard]] int decode();

  // Writes a block header into `out` (byte-aligned) and starts the range encoder. Orders above
  // 16 are lowered to 16 + 3k; `escape` < 0 leaves the escape symbol out of the header. The model
  // continues unless it has no memory or `force_reset` is set.
  [[nodiscard]] PpmStart start_encoding(int order, int escape, BitWriter& out, bool force_reset,
                                        int memory_mb);
  void encode(uint8_t symbol);
  // Writes the last four bytes of the range encoder; with `release`, frees the model memory.
  void finish_encoding(bool release);
  // Frees the model memory.
  void release();
  // Drops the model but keeps its memory: a block must restart the model before decoding (a new
  // stream cannot continue the model of another).
  void forget();

  bool has_memory() const;
  // Whether a model is running that a block may continue without a reset.
  bool has_model() const;
  // Takes over `from`'s model with all its statistics (and gives it this one's): an encoder
  // continuing a stream that a decoder has read goes on from the decoder's model.
  void take_model(PpmCoder& from);
  // How often the model ran out of memory and started afresh since it was created.
  uint32_t restarts() const;
  // The order a block header can express for `order` (orders above 16 step by 3).
  static int expressible_order(int order);

  struct Model;

 private:
  std::unique_ptr<Model> model_;
  ppm::RangeDecoder decoder_;
  ppm::RangeEncoder encoder_;
};

}  // namespace zup
