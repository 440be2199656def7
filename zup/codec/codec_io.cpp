/*
 * Serves packed and source reads from one span with a shared position, and appends both kinds of
 * output to one vector.
 */
#include "zup/codec/codec_io.h"

#include <algorithm>
#include <cstring>

namespace zup {

int MemoryCodecIO::readInput(uint8_t* buffer, int count) {
  if (count <= 0) return 0;
  if (fail_after_ >= 0 && static_cast<int64_t>(input_pos_) >= fail_after_) return -1;
  size_t n = std::min(static_cast<size_t>(count), input_.size() - input_pos_);
  if (max_read_ > 0) n = std::min(n, static_cast<size_t>(max_read_));
  // Ends the read exactly at the failure point: with a limit of 100 and 96 bytes delivered, 4 more
  // arrive before -1.
  if (fail_after_ >= 0) n = std::min(n, static_cast<size_t>(fail_after_ - static_cast<int64_t>(input_pos_)));
  if (n > 0) std::memcpy(buffer, input_.data() + input_pos_, n);
  input_pos_ += n;
  return static_cast<int>(n);
}

void MemoryCodecIO::append(const uint8_t* buffer, size_t count) {
  ++write_calls_;
  output_.insert(output_.end(), buffer, buffer + count);
}

}  // namespace zup
