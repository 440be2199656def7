#pragma once
// The narrow channel between the codec and the outside world. The decoders pull packed bytes
// and push unpacked bytes; the encoder pulls source bytes and pushes packed bytes. The program
// implements it with PackedDataIO (volumes, ciphers, CRCs); tests, fuzzers and benchmarks use
// MemoryCodecIO below.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zup {

class CodecIO {
 public:
  virtual ~CodecIO() = default;

  // Reads up to `count` packed bytes. Returns the number read, 0 at the end of the data and -1
  // on a read error. The decoders always ask for multiples of 16 bytes.
  [[nodiscard]] virtual int read_packed(uint8_t* buffer, int count) = 0;
  // Takes a piece of decoder output.
  virtual void write_unpacked(const uint8_t* buffer, size_t count) = 0;

  // Reads up to `count` source bytes for the encoder: count, 0 at end, -1 on error.
  [[nodiscard]] virtual int read_source(uint8_t* buffer, int count) = 0;
  // Takes a piece of encoder output.
  virtual void write_packed(const uint8_t* buffer, size_t count) = 0;
};

// A CodecIO over memory: packed input (decoding) or source input (encoding) comes from one
// span, output is appended to a vector. `max_read` limits every read, so tests can exercise
// refills at arbitrary boundaries; `fail_after` makes reads return -1 once that many bytes
// have been delivered.
class MemoryCodecIO : public CodecIO {
 public:
  MemoryCodecIO() = default;
  explicit MemoryCodecIO(std::span<const uint8_t> input) : input_(input) {}

  void set_input(std::span<const uint8_t> input) {
    input_ = input;
    input_pos_ = 0;
  }
  void set_max_read(int max_read) { max_read_ = max_read; }
  void set_fail_after(int64_t bytes) { fail_after_ = bytes; }

  [[nodiscard]] int read_packed(uint8_t* buffer, int count) override { return readInput(buffer, count); }
  void write_unpacked(const uint8_t* buffer, size_t count) override { append(buffer, count); }
  [[nodiscard]] int read_source(uint8_t* buffer, int count) override { return readInput(buffer, count); }
  void write_packed(const uint8_t* buffer, size_t count) override { append(buffer, count); }

  const std::vector<uint8_t>& output() const { return output_; }
  std::vector<uint8_t>& output() { return output_; }
  size_t input_pos() const { return input_pos_; }
  size_t write_calls() const { return write_calls_; }

 private:
  int readInput(uint8_t* buffer, int count);
  void append(const uint8_t* buffer, size_t count);

  std::span<const uint8_t> input_;
  size_t input_pos_ = 0;
  int max_read_ = 0;  // 0: no limit
  int64_t fail_after_ = -1;
  std::vector<uint8_t> output_;
  size_t write_calls_ = 0;
};

}  // namespace zup
