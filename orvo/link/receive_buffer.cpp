/*
 * Keeps the received stream aligned on '*' and bounded in size: resync runs before a frame is
 * taken, trim once no complete frame is left.
 */
#include "orvo/link/receive_buffer.h"

namespace orvo {

void ResyncReceiveBuffer(ByteString& buffer) {
  if (buffer.empty() || buffer[0] == '*') return;
  const std::size_t first = buffer.find('*');
  if (first == ByteString::npos || first >= buffer.size() - 1) {
    buffer.erase(0, buffer.size() - 1);
  } else {
    buffer.erase(0, first);
  }
}

void TrimReceiveBuffer(ByteString& buffer) {
  const std::size_t size = buffer.size();
  if (size <= kReceiveLimit) return;
  if (buffer[0] == '*' && buffer[1] == 'a') {
    // The big-endian length counts the bytes after these four: 0x00 0x41 gives 65 + 4 = 69.
    const std::size_t length = ((std::size_t{static_cast<std::uint8_t>(buffer[2])} << 8) |
                                static_cast<std::uint8_t>(buffer[3])) + 4;
    if (length >= kFrame97Overhead && length <= kLongestKeptFrame &&
        size <= length + kReceiveLimit) {
      return;
    }
  }
  buffer.clear();
}

}  // namespace orvo
