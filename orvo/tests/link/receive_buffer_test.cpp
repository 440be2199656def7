/*
 * Checks how a receive buffer is brought back into step and when it is emptied.
 * ResyncReceiveBuffer cuts away what stands ahead of the first '*', while TrimReceiveBuffer either
 * keeps the whole buffer or clears it, depending on the frame length the header announces. Both
 * change the buffer in place, so each case works on a copy.
 */
#include "orvo/link/receive_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvo {
namespace {

// Builds the four header bytes of a frame of frameLength bytes. The length field counts what
// follows them, high byte first: 69 gives 65, stored as 0x00 0x41, and 65539 gives 0xFFFF, the
// largest value it holds. frameLength must be at least 4, or the subtraction wraps.
ByteString header(std::size_t frameLength) {
  const std::size_t num = frameLength - 4;
  return ByteString{'*', 'a', static_cast<char>(num >> 8), static_cast<char>(num & 0xFF)};
}

TEST(ReceiveBuffer, Resync) {
  const std::vector<std::pair<ByteString, ByteString>> cases = {
      {"*abc", "*abc"},      // already in step
      {"xy*ab*c", "*ab*c"},  // the first '*'
      {"xyz", "z"},          // no '*': only the last byte stays
      {"xy*", "*"},          // '*' only as the last byte
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    ByteString b = in;
    ResyncReceiveBuffer(b);
    EXPECT_EQ(b, out) << in;
  }
}

TEST(ReceiveBuffer, TrimKeepsFramesThatCanStillComplete) {
  struct Case {
    const char* name;
    ByteString buffer;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"50 bytes of garbage", ByteString(50, 'x'), true},
      {"51 bytes of garbage", ByteString(51, 'x'), false},
      // The fault this mends: the first 60 bytes of a 69-byte reply used to be thrown away.
      {"60 bytes of a 69-byte frame", header(69) + ByteString(56, 'd'), true},
      {"a complete 69-byte frame and 50 bytes", header(69) + ByteString(65 + 50, 'd'), true},
      {"a complete 69-byte frame and 51 bytes", header(69) + ByteString(65 + 51, 'd'), false},
      {"a 256-byte frame begun", header(256) + ByteString(100, 'd'), true},
      {"a 257-byte header", header(257) + ByteString(100, 'd'), false},
      {"a 65539-byte header", header(65539) + ByteString(60, 'd'), false},
      {"a header shorter than any frame", header(8) + ByteString(60, 'd'), false},
      {"an ASCII frame header", ByteString("*A") + ByteString(60, 'd'), false},
  };
  for (const Case& c : cases) {
    ByteString b = c.buffer;
    TrimReceiveBuffer(b);
    EXPECT_EQ(b.size(), c.kept ? c.buffer.size() : 0u) << c.name;
  }
}

}  // namespace
}  // namespace orvo
