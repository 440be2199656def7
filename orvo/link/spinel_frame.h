#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvo {

// Frames and receive buffers are raw bytes 0..255; no character conversion is ever applied.
using ByteString = std::string;

// The format of a frame, as its format character: 'a' for binary, 'A' for ASCII.
enum class FrameFormat : std::uint8_t { None = 0, Format97 = 0x61, Format65 = 0x41 };

// The result of a frame check: valid, or the first rule that failed.
enum class FrameCheck {
  Valid,
  TooShort,     // fewer than 8 bytes
  BadPrefix,    // byte 0 is not '*'
  BadFormat,    // byte 1 is not the format character
  BadLength,    // (format 97) the length is not NUM + 4
  BadChecksum,  // (format 97) SUMA does not match
  BadEnd,       // the last byte is not 0x0D
};

inline constexpr std::uint8_t kFramePrefix = 0x2A;  // '*'
inline constexpr std::uint8_t kFrameEnd = 0x0D;
// Bytes of a format-97 frame around its data: PRE FRM NUM NUM ADR SIG INST ... SUMA END.
inline constexpr std::size_t kFrame97Overhead = 9;
inline constexpr std::size_t kFrame97SigOffset = 5;
inline constexpr std::size_t kFrame97InstOffset = 6;
inline constexpr std::size_t kFrame97DataOffset = 7;

// 0xFF minus the byte sum modulo 256 (the sum XOR 0xFF).
std::uint8_t SpinelChecksum(std::string_view bytes);

// A complete frame in format 'a' or 'A'; an empty string for any other format character or
// for data too long for the 16-bit length field of format 97.
ByteString BuildSpinelFrame(char format, std::uint8_t adr, std::uint8_t sig, std::uint8_t inst,
                            std::string_view data);

FrameCheck CheckFrame97(std::string_view frame);
FrameCheck CheckFrame65(std::string_view frame);

// The frame at the start of the buffer, or empty when none is complete there. With consume set,
// exactly the frame's bytes are removed from the front of the buffer.
ByteString CutFrame97(ByteString& buffer, bool consume);
ByteString CutFrame65(ByteString& buffer, bool consume);

// The format of a valid frame at the start of the buffer; None below 9 bytes.
FrameFormat DetectFrameFormat(std::string_view buffer);

// Resynchronises the buffer on its last '*' when it does not start with one, then cuts one
// complete valid frame from its start. An incomplete frame stays in the buffer.
ByteString TakeFrame(ByteString& buffer, bool consume);

// Readable form of bytes for logs: upper-case hex pairs separated by spaces.
std::string HexText(std::string_view bytes);

}  // namespace orvo
