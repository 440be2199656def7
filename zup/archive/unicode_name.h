#pragma once
// The compact encoding of a Unicode name that follows the 8-bit name in a file header.
// It refers to the 8-bit name, so runs that repeat it cost one or two bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zup {

// Encodes `wide` against the 8-bit `name`.
[[nodiscard]] std::vector<uint8_t> encodeUnicodeName(std::string_view name, std::u16string_view wide);

// Decodes at most `maxChars` characters; stops at the end of the encoded bytes, at a zero
// character, or where an operation would need bytes or 8-bit name characters that are not
// there. An empty result means there is no usable Unicode name.
[[nodiscard]] std::u16string decodeUnicodeName(std::string_view name, const uint8_t* encoded, size_t size,
                                               size_t maxChars = 1024);

}  // namespace zup
