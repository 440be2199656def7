#pragma once
// Block boundaries chosen by cost, for the maximum mode: a buffer of tokens is cut where coding
// its parts with tables of their own (each header coded against the one before) takes fewer bits
// than one block with one table, as where executable code gives way to a table of records.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zup/codec/lz_block_writer.h"

namespace zup::lz {

// Blocks are cut only between pieces of this many tokens (moved on to the next literal or match).
inline constexpr size_t kSplitPiece = 1024;

// The ends of the blocks `tokens` is best coded in, in order; the last is tokens.size(). A cut
// never falls inside a filter record. `previous` holds the code lengths of the block before
// (kTableLengths) and `keep` tells whether the first block's header is coded against them.
// Marks the tokens' runs of low distance bits as countBlockSymbols does.
std::vector<size_t> choose_block_ends(std::span<Token> tokens, const uint8_t* previous, bool keep);

}  // namespace zup::lz
