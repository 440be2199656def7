/*
 * Turns one stretch of the window into match and literal steps that should cost few bits under the
 * block's codes. The parser first gathers the candidate matches of each position, then runs
 * several cheapest-path passes and one greedy pass over the same candidates. Each pass is
 * converted to tokens, a code is built from those tokens, and its lengths become the prices of the
 * following pass. The cheapest pass is kept, and its prices carry over to the next stretch until a
 * reset. The state of recent distances decides how a match is coded, so pricing and token making
 * must agree on its rules.
 */
#include "zup/codec/lz_optimal_parse.h"

#include <algorithm>
#include <limits>

namespace zup::lz {

namespace {

// The highest possible value, so the first step that arrives at a node always lowers its cost.
constexpr uint32_t kUnreached = std::numeric_limits<uint32_t>::max();
// A symbol the code leaves unused would need a new table to get one: priced as a long code, so a
// pass takes it only where it saves more than that.
constexpr uint32_t kUnusedPrice = 14;

// A block's code lengths lie in one array: main symbols, distances, low distances, then repeat
// lengths.
constexpr int kDistOffset = kMainSymbols;
constexpr int kLowOffset = kDistOffset + kDistanceSymbols;
constexpr int kRepOffset = kLowOffset + kLowDistanceSymbols;

uint32_t priceOf(uint8_t length) { return length != 0 ? length : kUnusedPrice; }

// The extra distance bits of slots 0..9 are sent as they are; above, the low four go through the
// low-distance code.
constexpr int kLastPlainDistanceSlot = 9;

}  // namespace

// Codes the match (n, d) in the first form that fits: a repeat of the last match, one of the
// recent distances, or a new distance. On success the state is updated; on false it is left
// untouched, so the caller can fall back to literals.
bool RepState::matchToken(uint32_t n, uint32_t d, Token& t) {
  const int idx = index(d);
  if (idx >= 0 && n == last_len && d == last_dist) {
    t = Token{TokenKind::RepeatLast, 0, 0, 0, 0};
    return true;
  }
  if (idx >= 0) {
    if (n < 2 || n > kMaxMatch) return false;
    // Moves d to the front and keeps the others in order: with d at index 2, {a, b, d, e} becomes
    // {d, a, b, e}.
    for (int i = idx; i > 0; --i) recent[i] = recent[i - 1];
    recent[0] = d;
    t = Token{TokenKind::RecentMatch, 0, static_cast<uint8_t>(n - 2), 0, static_cast<uint32_t>(idx)};
  } else {
    // A far distance shifts the shortest codable length up, by one from 0x2000 and by one more
    // from 0x40000. At d = 0x40000 a length of 5 is stored as 0 and a length of 4 is refused.
    // Length 2 has a form of its own, for distances up to 256 only.
    const uint32_t adjust = (d >= 0x2000 ? 1 : 0) + (d >= 0x40000 ? 1 : 0);
    const bool encodable = n == 2 ? d <= 256 : (n >= 3 + adjust && n - 3 - adjust <= 255);
    if (!encodable || d == 0) return false;
    recent[3] = recent[2];
    recent[2] = recent[1];
    recent[1] = recent[0];
    recent[0] = d;
    if (n == 2)
      t = Token{TokenKind::ShortMatch, 0, 0, 0, d - 1};
    else
      t = Token{TokenKind::Match, 0, static_cast<uint8_t>(n - 3 - adjust), 0, d - 1};
  }
  last_len = n;
  last_dist = d;
  return true;
}

// Sums the arrays that grow with a stretch: nodes, match indexes, covered flags, matches (reckoned
// at 16 a position), two step lists and the tokens.
uint64_t OptimalParser::memoryNeeded() {
  constexpr uint64_t kPositions = kChunk + kMirror;
  constexpr uint64_t kMatchesPerPosition = 16;
  return kPositions * (sizeof(Node) + sizeof(uint32_t) + 1 + kMatchesPerPosition * sizeof(Match) +
                       2 * sizeof(ParseStep) + sizeof(Token));
}

// Forgets the learned prices, so the next stretch starts from the fixed ones set in parse.
void OptimalParser::reset() { have_prices_ = false; }

void OptimalParser::setPrices(const BlockCodes& codes) {
  for (int i = 0; i < kMainSymbols; ++i) prices_.main[i] = priceOf(codes.lengths[i]);
  for (int i = 0; i < kDistanceSymbols; ++i) prices_.dist[i] = priceOf(codes.lengths[kDistOffset + i]);
  for (int i = 0; i < kLowDistanceSymbols; ++i) prices_.low[i] = priceOf(codes.lengths[kLowOffset + i]);
  for (int i = 0; i < kRepeatLengthSymbols; ++i) prices_.rep[i] = priceOf(codes.lengths[kRepOffset + i]);
  have_prices_ = true;
}

// Takes the distance less one, as tokens store it. Above the plain slots the low four bits are
// priced by their own symbol and leave the raw bits: a value ending in hex digit 4 pays low[4].
uint32_t OptimalParser::distancePrice(const Prices& p, uint32_t value) const {
  const int slot = distanceSlot(value);
  const auto bits = static_cast<uint32_t>(distanceBits(slot));
  if (slot <= kLastPlainDistanceSlot) return p.dist[slot] + bits;
  return p.dist[slot] + (bits - 4) + p.low[value & 15];
}

// The bits of one token, symbols plus extra bits. Lengths here are already reduced as matchToken
// stores them, so the slots are looked up without further adjustment.
uint32_t OptimalParser::tokenPrice(const Prices& p, const Token& t) const {
  switch (t.kind) {
    case TokenKind::Literal:
      return p.main[t.value];
    case TokenKind::Match: {
      const int ls = lengthSlot(t.length);
      return p.main[271 + ls] + static_cast<uint32_t>(lengthBits(ls)) + distancePrice(p, t.distance);
    }
    case TokenKind::ShortMatch: {
      const int ss = shortSlot(t.distance);
      return p.main[263 + ss] + static_cast<uint32_t>(shortBits(ss));
    }
    case TokenKind::RepeatLast:
      return p.main[258];
    case TokenKind::RecentMatch: {
      const int ls = lengthSlot(t.length);
      return p.main[259 + t.distance] + p.rep[ls] + static_cast<uint32_t>(lengthBits(ls));
    }
    default:
      return 0;
  }
}

// Fills matches_ with the candidates of position i at first_match_[i] up to first_match_[i + 1],
// which is why there is one entry more than positions. It also inserts the stretch into the
// finder, so it must run just once per stretch, before the passes.
void OptimalParser::collect(MatchFinder& finder, uint32_t from, uint32_t count, uint64_t hist) {
  matches_.clear();
  first_match_.assign(count + 1, 0);
  covered_.assign(count, 0);
  const uint8_t* window = finder.window.get();
  struct Found {
    uint32_t distance, length;
  };
  std::vector<Found> found;
  found.reserve(kChainDepth + 4);
  // The tables and chains are far larger than the caches: each position's entries are asked for
  // ahead of it, and each chain step asks for the next links' entries and bytes.
  InsertPrefetcher ahead(finder, false);
  ahead.start(from);
  for (uint32_t i = 0; i < count;) {
    const uint32_t p = (from + i) & finder.mask;
    const uint64_t h_i = hist + i;
    const MatchFinder::Hashes h = ahead.next();
    const MatchFinder::Candidates k = finder.candidatesOf(h);
    first_match_[i] = static_cast<uint32_t>(matches_.size());
    // No match may run past the end of the stretch, which keeps every index below within count.
    const uint32_t max_len = std::min(kMaxMatch, count - i);
    found.clear();
    uint32_t best = 1;
    if (max_len >= 2) {
      const uint8_t* cp = window + p;
      auto consider = [&](uint32_t d) {
        if (!finder.validAt(d, h_i)) return;
        const uint32_t len = commonLength(cp, finder.at(p - d), max_len);
        if (len < 2) return;
        found.push_back({d, len});
        best = std::max(best, len);
      };
      // Only the low bits of the distance are recovered here, so 0 stands for a full turn: 256,
      // and 0x10000 for the next table. The bytes are compared afterwards, so a wrong candidate is
      // dropped.
      const uint32_t d2 = (p - k.c2) & 0xFF;
      consider(d2 == 0 ? 256 : d2);
      const uint32_t d3 = (p - k.c3) & 0xFFFF;
      consider(d3 == 0 ? 0x10000 : d3);
      consider((p - k.c4) & finder.mask);
      // The chain: only a candidate whose byte at the best length so far agrees can be longer.
      uint32_t c = k.head;
      if (finder.headFits(c, p)) {
        for (int steps = 0; steps < kChainDepth && best < max_len; ++steps) {
          const uint32_t d = (p - c) & finder.mask;
          if (!finder.validAt(d, h_i)) break;
          const ChainLink entry = finder.chain[c];
          finder.prefetchAhead(entry, best);
          if (window[c + best] == cp[best]) {
            const uint32_t len = commonLength(cp, window + c, max_len);
            if (len > best) {
              found.push_back({d, len});
              best = len;
            }
          }
          // Distances must grow along a chain. A link that leads to an equal or smaller one has
          // been overwritten by a newer position, and following it could loop.
          const uint32_t next = entry.prev();
          if (next == 0 || ((p - next) & finder.mask) <= d) break;  // a stale link
          c = next;
        }
      }
      // For each length the closest distance: by distance, each kept one longer than all closer.
      std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.distance < b.distance || (a.distance == b.distance && a.length > b.length);
      });
      // Found as (distance, length) pairs (5, 3), (9, 3) and (20, 7), only (5, 3) and (20, 7)
      // stay. Both lengths and distances therefore rise within a position's list, which both kinds
      // of pass rely on.
      uint32_t longest = 1;
      for (const Found& f : found) {
        if (f.length <= longest) continue;
        matches_.push_back({f.length, f.distance});
        longest = f.length;
      }
    }
    // Inserted only after the search, so that the position does not meet itself as a candidate.
    finder.insertWith(p, h);
    // A match this long is accepted without searching inside it, which keeps long runs fast. The
    // positions inside get empty match lists and are marked covered, but still enter the finder
    // for later data to refer to.
    if (best >= kNiceLength) {
      for (uint32_t j = i + 1; j < i + best; ++j) {
        first_match_[j] = static_cast<uint32_t>(matches_.size());
        covered_[j] = 1;
      }
      finder.insertSpan((p + 1) & finder.mask, best - 1, h_i + 1);
      i += best;
      // The prefetcher walks position by position, so after a jump it must be started again at the
      // new place.
      ahead.start((from + i) & finder.mask);
    } else {
      ++i;
    }
  }
  first_match_[count] = static_cast<uint32_t>(matches_.size());
}

// Finds a cheap path from 0 to count under the current prices. Steps only lead forward, so a
// node's cost is final when the loop reaches it. Each node keeps the recent distances of its
// cheapest path alone, so a dearer path with more useful distances is lost.
void OptimalParser::parsePass(const MatchFinder& finder, uint32_t from, uint32_t count, uint64_t hist,
                              const RepState& reps, std::vector<ParseStep>& steps) {
  nodes_.assign(count + 1, Node{kUnreached, 0, 0, {}});
  nodes_[0].cost = 0;
  nodes_[0].reps = reps;
  const Prices& pr = prices_;
  const uint8_t* window = finder.window.get();
  for (uint32_t i = 0; i < count; ++i) {
    const Node& node = nodes_[i];
    // No step leaves a covered position, so a path that lands on one ends there.
    if (node.cost == kUnreached || covered_[i]) continue;
    const uint32_t p = (from + i) & finder.mask;
    const uint64_t h_i = hist + i;
    const uint32_t max_len = std::min(kMaxMatch, count - i);
    const uint32_t cost = node.cost;
    // Reaching i + n with the step (n, d) for `price`; the node keeps the recent distances after it.
    auto relax = [&](uint32_t n, uint32_t d, uint32_t price) {
      Node& to = nodes_[i + n];
      // On equal cost the earlier step stays.
      if (cost + price >= to.cost) return;
      to.cost = cost + price;
      to.length = n;
      to.distance = d;
      // The state is taken from the start node and then advanced by the match; a literal leaves it
      // unchanged, so the last match can still be repeated after literals.
      to.reps = nodes_[i].reps;
      if (n > 1) {
        Token unused;
        (void)to.reps.matchToken(n, d, unused);
      }
    };
    relax(1, 0, pr.main[window[p]]);
    if (max_len < 2) continue;
    const RepState& rs = node.reps;
    for (int idx = 0; idx < 4; ++idx) {
      const uint32_t r = rs.recent[idx];
      // A distance held twice is priced only at the index that matchToken would choose for it.
      if (!finder.validAt(r, h_i) || rs.index(r) != idx) continue;
      const uint32_t len = commonLength(window + p, finder.at(p - r), max_len);
      if (len < 2) continue;
      const uint32_t base = pr.main[259 + idx];
      // Every length from 2 is tried, except that a long match is taken whole to save time.
      for (uint32_t n = len >= kNiceLength ? len : 2; n <= len; ++n) {
        const int ls = lengthSlot(n - 2);
        // The same test as in matchToken, where a repeat of the last match needs a single symbol.
        const uint32_t price = n == rs.last_len && r == rs.last_dist
                                   ? pr.main[258]
                                   : base + pr.rep[ls] + static_cast<uint32_t>(lengthBits(ls));
        relax(n, r, price);
      }
    }
    // The closest match serves each length: with (length 3, distance 5) and (length 7, distance
    // 20), lengths 2 and 3 use distance 5, and 4 to 7 use distance 20. It has to advance even for
    // a match skipped as a recent distance.
    uint32_t shorter = 1;
    for (uint32_t m = first_match_[i]; m < first_match_[i + 1]; ++m) {
      const Match match = matches_[m];
      const uint32_t d = match.distance;
      const uint32_t from_len = match.length >= kNiceLength ? match.length : shorter + 1;
      shorter = match.length;
      if (rs.index(d) >= 0) continue;  // coded as a recent distance above
      const uint32_t dist_price = distancePrice(pr, d - 1);
      // Must stay equal to the adjustment in matchToken, or the pass would price lengths that
      // cannot be coded.
      const uint32_t adjust = (d >= 0x2000 ? 1 : 0) + (d >= 0x40000 ? 1 : 0);
      for (uint32_t n = from_len; n <= match.length; ++n) {
        if (n == 2) {
          if (d > 256) continue;
          const int ss = shortSlot(d - 1);
          relax(2, d, pr.main[263 + ss] + static_cast<uint32_t>(shortBits(ss)));
          continue;
        }
        if (n < 3 + adjust) continue;
        const int ls = lengthSlot(n - 3 - adjust);
        relax(n, d, pr.main[271 + ls] + static_cast<uint32_t>(lengthBits(ls)) + dist_price);
      }
    }
  }
  steps.clear();
  // Each node knows only the step that reached it, so the path is read from the end and then
  // reversed.
  for (uint32_t j = count; j > 0; j -= nodes_[j].length) steps.push_back({nodes_[j].length, nodes_[j].distance});
  std::reverse(steps.begin(), steps.end());
}

// Takes the longest step at each position without looking at prices, as a rival to the
// cheapest-path passes, whose result depends on the prices they started with.
void OptimalParser::greedyPass(const MatchFinder& finder, uint32_t from, uint32_t count, uint64_t hist,
                                const RepState& reps, std::vector<ParseStep>& steps) const {
  steps.clear();
  RepState rs = reps;
  const uint8_t* window = finder.window.get();
  for (uint32_t i = 0; i < count;) {
    const uint32_t p = (from + i) & finder.mask;
    const uint32_t max_len = std::min(kMaxMatch, count - i);
    ParseStep step{1, 0};
    if (first_match_[i] < first_match_[i + 1]) {
      // The last match in the list is the longest one.
      const Match& m = matches_[first_match_[i + 1] - 1];
      step = {m.length, m.distance};
    }
    // The longest recent distance, where it is nearly as long as the longest match.
    uint32_t rep_len = 0, rep_d = 0;
    for (int idx = 0; idx < 4 && max_len >= 2; ++idx) {
      const uint32_t r = rs.recent[idx];
      if (!finder.validAt(r, hist + i) || rs.index(r) != idx) continue;
      const uint32_t len = commonLength(window + p, finder.at(p - r), max_len);
      if (len > rep_len) {
        rep_len = len;
        rep_d = r;
      }
    }
    // A recent distance costs no distance bits, so it may be one byte shorter: length 6 beats a
    // match of 7, but not one of 8.
    if (rep_len >= 2 && rep_len + 1 >= step.length) step = {rep_len, rep_d};
    Token t{};
    RepState next = rs;
    if (step.length < 2 || !next.matchToken(step.length, step.distance, t))
      step = {1, 0};
    else
      rs = next;
    steps.push_back(step);
    i += step.length;
  }
}

// Replays the steps on its own copy of the recent distances. A step that cannot be coded as a
// match becomes literals, so the tokens still cover the same bytes.
void OptimalParser::tokensOf(const std::vector<ParseStep>& steps, const MatchFinder& finder, uint32_t from,
                             RepState reps, std::vector<Token>& tokens) const {
  tokens.clear();
  uint32_t p = from;
  for (const ParseStep& s : steps) {
    Token t{};
    if (s.length > 1 && reps.matchToken(s.length, s.distance, t)) {
      tokens.push_back(t);
    } else {
      for (uint32_t i = 0; i < s.length; ++i) tokens.push_back(Token{TokenKind::Literal, *finder.at(p + i), 0, 0, 0});
    }
    p = (p + s.length) & finder.mask;
  }
}

// The finder is changed only by collect; the passes just read it and can therefore be repeated
// over the same candidates.
void OptimalParser::parse(MatchFinder& finder, uint32_t from, uint32_t count, uint64_t hist, const RepState& reps,
                          std::vector<ParseStep>& steps) {
  steps.clear();
  if (count == 0) return;
  collect(finder, from, count, hist);
  if (!have_prices_) {
    // A stream's first stretch: bytes at 8 bits, matches by their slots' extra bits.
    std::fill(std::begin(prices_.main), std::end(prices_.main), 9u);
    std::fill(prices_.main, prices_.main + 256, 8u);
    std::fill(std::begin(prices_.dist), std::end(prices_.dist), 6u);
    std::fill(std::begin(prices_.low), std::end(prices_.low), 4u);
    std::fill(std::begin(prices_.rep), std::end(prices_.rep), 4u);
  }
  std::vector<ParseStep> trial;
  uint64_t best_cost = std::numeric_limits<uint64_t>::max();
  BlockCodes best_codes;
  // The last round is the greedy one.
  for (int pass = 0; pass <= kPasses; ++pass) {
    if (pass < kPasses)
      parsePass(finder, from, count, hist, reps, trial);
    else
      greedyPass(finder, from, count, hist, reps, trial);
    tokensOf(trial, finder, from, reps, scratch_);
    BlockCodes codes;
    buildBlockCodes(scratch_, codes);
    setPrices(codes);
    // Each pass is measured with the code built from its own tokens, so the costs are comparable;
    // the size of the code tables is not counted. On a tie the earlier pass stays.
    uint64_t cost = 0;
    for (const Token& t : scratch_) cost += tokenPrice(prices_, t);
    if (cost < best_cost) {
      best_cost = cost;
      best_codes = codes;
      steps.swap(trial);
    }
  }
  // The next stretch starts from the code of the tokens kept here.
  setPrices(best_codes);
}

}  // namespace zup::lz
