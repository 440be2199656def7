#pragma once

#include "orvo/link/spinel_frame.h"

#include <cstddef>

namespace orvo {

// A receive buffer longer than this after a frame was taken is emptied, unless it starts with
// the header of a frame that can still complete (see TrimReceiveBuffer).
inline constexpr std::size_t kReceiveLimit = 50;
// Longest frame whose header keeps a long buffer. The command set's longest reply is 69 bytes
// (input configuration); the bound lets a corrupt header be flushed after a few more bytes.
inline constexpr std::size_t kLongestKeptFrame = 256;

// After bytes were appended: when the buffer does not start with '*', drops every byte before
// the first '*', or everything but the last byte when no '*' comes before it.
void ResyncReceiveBuffer(ByteString& buffer);

// After a frame was taken: a buffer of more than kReceiveLimit bytes is emptied so garbage never
// accumulates, except when it starts with a format-97 header announcing a frame of at most
// kLongestKeptFrame bytes and holds at most kReceiveLimit bytes beyond that frame. A long
// reply that arrives in two reads is thus kept until its second part completes it.
void TrimReceiveBuffer(ByteString& buffer);

}  // namespace orvo
