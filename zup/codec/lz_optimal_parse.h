#pragma once
// Optimal parse of the LZ encoder's maximum mode. For a stretch of positions it collects every
// useful match (the shortest distance for each length, from the hash tables and a deep walk of
// the 5-byte chain), then finds the cheapest way to code the stretch as literals, new matches
// and matches at recent distances, with each symbol priced by Huffman code lengths. It parses in
// passes: the first with the code lengths of the stretch before, each further one with the code
// the previous pass's tokens would get; the pass whose tokens cost least under their own code is
// kept. A longest-match pass over the same matches is weighed beside them, for data whose carried
// prices mislead the priced passes. The match finder's tables get every position of the stretch,
// as in the lazy parse.

#include <cstdint>
#include <vector>

#include "zup/codec/lz_block_writer.h"
#include "zup/codec/lz_match_finder.h"

namespace zup::lz {

// The recent distances (newest first) and the last match, as the decoder keeps them.
struct RepState {
  uint32_t recent[4] = {};
  uint32_t last_len = 0, last_dist = 0;

  int index(uint32_t d) const {
    for (int i = 0; i < 4; ++i)
      if (recent[i] == d) return i;
    return -1;
  }
  // The token of the match (n, d) and the state after it. False (state unchanged) when the pair
  // has no token in the format: a length 2 beyond distance 256, or a length too short or too
  // long for its distance.
  [[nodiscard]] bool matchToken(uint32_t n, uint32_t d, Token& t);
};

// One decision of the parse: a literal (length 1, distance 0) or a match.
struct ParseStep {
  uint32_t length;
  uint32_t distance;
};

class OptimalParser {
 public:
  // Chain steps walked per position. On source code and executables 48 steps code 0.2 % larger
  // than 96 and 160 steps 0.2 % smaller, for a fifth more time; 64 keeps executables within the
  // CPU time of the slowest peer.
  static constexpr int kChainDepth = 64;
  // A match at least this long is taken as it is, and the positions it covers are neither
  // searched nor parsed: long repeats cost little either way, and the parse stays linear in them.
  static constexpr uint32_t kNiceLength = 128;
  // A third pass saves about 0.1 % more for a tenth more time; a deeper chain as little.
  static constexpr int kPasses = 2;

  // The bytes a stretch takes at most in the parse's buffers, for the usual matches per position.
  static uint64_t memoryNeeded();

  // Forgets the prices learnt so far (a new stream starts).
  void reset();

  // Parses the `count` positions from window position `from` (`hist` bytes of the stream lie
  // before it; no match reaches past the stretch), starting from the recent distances `reps`.
  // Inserts every position into `finder`. The decisions go to `steps` in order.
  void parse(MatchFinder& finder, uint32_t from, uint32_t count, uint64_t hist, const RepState& reps,
             std::vector<ParseStep>& steps);

 private:
  struct Prices {
    uint32_t main[kMainSymbols];
    uint32_t dist[kDistanceSymbols];
    uint32_t low[kLowDistanceSymbols];
    uint32_t rep[kRepeatLengthSymbols];
  };
  struct Match {
    uint32_t length;  // the longest length this distance is the closest for
    uint32_t distance;
  };
  struct Node {
    uint32_t cost;
    uint32_t length;  // of the step that reaches this node (0: not reached)
    uint32_t distance;
    RepState reps;  // after that step
  };

  void collect(MatchFinder& finder, uint32_t from, uint32_t count, uint64_t hist);
  uint32_t distancePrice(const Prices& p, uint32_t value) const;
  uint32_t tokenPrice(const Prices& p, const Token& t) const;
  void setPrices(const BlockCodes& codes);
  // One pass with the current prices; the steps it chose go to `steps`.
  // The longest match at each position, a recent distance where it is nearly as long: a third
  // candidate beside the priced passes, for data whose prices mislead them.
  void greedyPass(const MatchFinder& finder, uint32_t from, uint32_t count, uint64_t hist, const RepState& reps,
                  std::vector<ParseStep>& steps) const;
  void parsePass(const MatchFinder& finder, uint32_t from, uint32_t count, uint64_t hist, const RepState& reps,
                 std::vector<ParseStep>& steps);
  // The tokens of `steps` from `reps` on.
  void tokensOf(const std::vector<ParseStep>& steps, const MatchFinder& finder, uint32_t from, RepState reps,
                std::vector<Token>& tokens) const;

  Prices prices_{};
  bool have_prices_ = false;
  std::vector<Match> matches_;
  std::vector<uint32_t> first_match_;  // per position: its matches in matches_; count + 1 entries
  std::vector<uint8_t> covered_;       // per position: inside a long match, not parsed
  std::vector<Node> nodes_;
  std::vector<Token> scratch_;
};

}  // namespace zup::lz
