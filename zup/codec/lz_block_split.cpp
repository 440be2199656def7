#include "zup/codec/lz_block_split.h"

#include <algorithm>

#include "zup/codec/table_header.h"

namespace zup::lz {

namespace {

// A cut saves at least this many bits, or it is not made: each block more costs its end symbol,
// a bit and the padding to a byte before the next header.
constexpr uint64_t kCutMargin = 32;
constexpr size_t kCandidates = 16;

bool startsBlock(TokenKind kind) {
  return kind == TokenKind::Literal || kind == TokenKind::Match || kind == TokenKind::ShortMatch ||
         kind == TokenKind::RepeatLast || kind == TokenKind::RecentMatch;
}

void addCounts(SymbolCounts& to, const SymbolCounts& a, const SymbolCounts& b, int sign) {
  auto add = [sign](uint32_t* t, const uint32_t* x, const uint32_t* y, size_t n) {
    for (size_t i = 0; i < n; ++i) t[i] = sign > 0 ? x[i] + y[i] : x[i] - y[i];
  };
  add(to.main, a.main, b.main, kMainSymbols);
  add(to.dist, a.dist, b.dist, kDistanceSymbols);
  add(to.low, a.low, b.low, kLowDistanceSymbols);
  add(to.rep, a.rep, b.rep, kRepeatLengthSymbols);
}

class Splitter {
 public:
  Splitter(std::span<Token> tokens, std::vector<size_t>& ends) : ends_(ends) {
    bounds_.push_back(0);
    for (size_t at = kSplitPiece; at < tokens.size(); at += kSplitPiece) {
      size_t b = std::max(at, bounds_.back() + 1);
      // Not inside a filter record, nor where a file has just started: its first block keeps the
      // table header behind the file's start.
      while (b < tokens.size() && (!startsBlock(tokens[b].kind) || tokens[b - 1].kind == TokenKind::FileStart)) ++b;
      if (b + kSplitPiece / 2 < tokens.size()) bounds_.push_back(b);
    }
    bounds_.push_back(tokens.size());
    prefix_.resize(bounds_.size());
    prefix_[0] = SymbolCounts{};
    for (size_t k = 0; k + 1 < bounds_.size(); ++k) {
      SymbolCounts piece;
      countBlockSymbols(tokens.subspan(bounds_[k], bounds_[k + 1] - bounds_[k]), piece);
      addCounts(prefix_[k + 1], prefix_[k], piece, 1);
    }
  }

  size_t pieces() const { return bounds_.size() - 1; }

  // Cuts the pieces [i, j) where that pays, the block before having code lengths `previous`.
  void split(size_t i, size_t j, const uint8_t* previous, bool keep) {
    BlockCodes whole_codes;
    const uint64_t whole = bits(i, j, previous, keep, whole_codes);
    uint64_t best = whole > kCutMargin ? whole - kCutMargin : 0;
    size_t best_k = 0;
    BlockCodes best_left;
    // At most kCandidates cuts are weighed at a time, so that a long buffer (64K tokens) costs
    // no more than a few times a short one.
    const size_t step = std::max<size_t>(1, (j - i) / kCandidates);
    for (size_t k = i + step; k < j; k += step) {
      BlockCodes left, right;
      const uint64_t l = bits(i, k, previous, keep, left);
      if (l >= best) break;  // the left part only grows from here on
      const uint64_t cut = l + bits(k, j, left.lengths, true, right);
      if (cut < best) {
        best = cut;
        best_k = k;
        best_left = left;
      }
    }
    if (best_k == 0) {
      ends_.push_back(bounds_[j]);
      return;
    }
    split(i, best_k, previous, keep);
    split(best_k, j, best_left.lengths, true);
  }

 private:
  // The bits of pieces [i, j) as one block: its header and its Huffman-coded symbols (extra bits
  // are the same however the tokens are cut, so they are left out).
  uint64_t bits(size_t i, size_t j, const uint8_t* previous, bool keep, BlockCodes& codes) const {
    SymbolCounts c;
    addCounts(c, prefix_[j], prefix_[i], -1);
    buildBlockCodes(c, codes);
    uint64_t total = table_header_bits(codes.lengths, previous, keep) + codes.lengths[256];
    auto sum = [&](const uint32_t* count, int n, int offset) {
      for (int s = 0; s < n; ++s) total += uint64_t{count[s]} * codes.lengths[offset + s];
    };
    sum(c.main, kMainSymbols, 0);
    sum(c.dist, kDistanceSymbols, kMainSymbols);
    sum(c.low, kLowDistanceSymbols, kMainSymbols + kDistanceSymbols);
    sum(c.rep, kRepeatLengthSymbols, kMainSymbols + kDistanceSymbols + kLowDistanceSymbols);
    return total;
  }

  std::vector<size_t> bounds_;  // token index where each piece starts, then the end
  std::vector<SymbolCounts> prefix_;  // counts of the pieces before each bound
  std::vector<size_t>& ends_;
};

}  // namespace

std::vector<size_t> choose_block_ends(std::span<Token> tokens, const uint8_t* previous, bool keep) {
  std::vector<size_t> ends;
  Splitter splitter(tokens, ends);
  if (splitter.pieces() < 2) return {tokens.size()};
  // Without the lengths before, the first header is coded on its own.
  uint8_t none[kTableLengths] = {};
  splitter.split(0, splitter.pieces(), keep ? previous : none, keep);
  return ends;
}

}  // namespace zup::lz
