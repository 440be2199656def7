#pragma once
// Match finder of the LZ encoder: the window with its mirrored tail, the 2-, 3- and 4-byte hash
// tables holding the last position of each hash, and the 5-byte hash chains linking each
// position to the previous one of its hash (and, as a prefetch hint, to the one before that).
// The parse (lz_encoder.cpp) drives it: it reads source bytes into the window, inserts every
// coded position and asks for the best match.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "zup/codec/large_buffer.h"

namespace zup::lz {

constexpr uint32_t kMirror = 273;                // bytes mirrored behind the window end
constexpr uint32_t kMaxMatch = 257;              // longest match the parse produces
constexpr uint32_t kChunk = 0x8000;              // source bytes read at a time
constexpr uint32_t kReserve = kChunk + kMirror;  // distances this close to W would reach unread data

// Common length of a and b, at most `limit` bytes. Both may be read up to 8 bytes past the
// limit: the window's mirror tail leaves room for that.
inline uint32_t commonLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t i = 0;
  while (i + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    const uint64_t diff = x ^ y;
    if (diff != 0) return i + static_cast<uint32_t>(__builtin_ctzll(diff) >> 3);
    i += 8;
  }
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

// Distances found at one position, by match length; a shorter prefix of a match may use the
// distance of any longer one.
struct DistanceByLength {
  uint32_t dist[kMaxMatch + 1] = {};
  uint32_t max_len = 0;
  uint16_t used[kMaxMatch + 1] = {};  // lengths set since the last clear
  uint32_t used_count = 0;

  void clear() {
    for (uint32_t i = 0; i < used_count; ++i) dist[used[i]] = 0;
    used_count = 0;
    max_len = 0;
  }
  void record(uint32_t length, uint32_t distance) {
    if (dist[length] == 0) used[used_count++] = static_cast<uint16_t>(length);
    if (dist[length] == 0 || distance < dist[length]) dist[length] = distance;
    max_len = std::max(max_len, length);
  }
  // Smallest distance recorded for `length` or more; 0 if none.
  uint32_t lookup(uint32_t length) const {
    uint32_t best = 0;
    for (uint32_t l = length; l <= max_len; ++l)
      if (dist[l] != 0 && (best == 0 || dist[l] < best)) best = dist[l];
    return best;
  }
};

constexpr uint32_t kMaxWindow = 1u << 22;  // largest dictionary: positions fit in 22 bits

// The chain entry of a position: the previous position of its 5-byte hash, exact, and the two
// before that as hints, to the cache line of their own entries. A walk along the chain waits for
// each link before it can ask for the next; the hints let it ask for the entries two and three
// steps ahead, so that three loads are on their way at once. Packing all three into 8 bytes
// keeps the chain as small as one with a single hint (the line of 8 entries needs 19 bits).
class ChainLink {
 public:
  ChainLink() = default;
  ChainLink(uint32_t prev, uint32_t prev2, uint32_t prev3)
      : bits_(uint64_t{prev} | uint64_t{prev2 >> kLineShift} << kPositionBits |
              uint64_t{prev3 >> kLineShift} << (kPositionBits + kHintBits)) {}
  // The previous position of the same 5-byte hash; 0: none.
  uint32_t prev() const { return static_cast<uint32_t>(bits_ & (kMaxWindow - 1)); }
  // `prev`'s own previous position and the one before it when this entry was made, each to a
  // multiple of 8: only hints, which the walk never follows.
  uint32_t hint2() const { return hint(kPositionBits); }
  uint32_t hint3() const { return hint(kPositionBits + kHintBits); }
  // The link with every position `step` (a multiple of 8) further on, in a window of mask + 1:
  // the three fields moved at once. A hint that wraps at 4 MB carries into the next one, which
  // then points a line off; prev() is exact as long as it does not wrap (data behind it).
  ChainLink movedBy(uint32_t step, uint32_t mask) const {
    const uint64_t lines = step >> kLineShift, line_mask = mask >> kLineShift;
    ChainLink e;
    e.bits_ = (bits_ + (step | lines << kPositionBits | lines << (kPositionBits + kHintBits))) &
              (mask | line_mask << kPositionBits | line_mask << (kPositionBits + kHintBits));
    return e;
  }

 private:
  static constexpr int kPositionBits = 22;
  static constexpr int kLineShift = 3;  // entries per 64-byte line: 8
  static constexpr int kHintBits = kPositionBits - kLineShift;
  static_assert(kMaxWindow == 1u << kPositionBits && kPositionBits + 2 * kHintBits <= 64);
  uint32_t hint(int shift) const {
    return static_cast<uint32_t>(bits_ >> shift & ((uint64_t{1} << kHintBits) - 1)) << kLineShift;
  }
  uint64_t bits_ = 0;
};
static_assert(sizeof(ChainLink) == 8);

// The hashes of the 2, 3, 4 and 5 bytes at `b`, mixed through the CRC byte table `crc`; h5 is
// left whole for the caller to mask to its table.
struct StringHashes {
  uint32_t h2, h3, h4, h5;
};
inline StringHashes stringHashes(const uint32_t* crc, const uint8_t* b) {
  StringHashes h;
  h.h2 = ((uint32_t{b[1]} << 8) & 0x3FFF) | b[0];
  h.h3 = (crc[b[2]] * 1024 + crc[b[1]] * 16 + b[0]) & 0x3FFFF;
  h.h4 = (h.h3 + crc[b[3]] * 64) & 0x3FFFF;
  h.h5 = h.h4 + crc[b[4]] * 256;
  return h;
}

class MatchFinder {
 public:
  // `window_size` is the dictionary size: a power of two from 64 KB to kMaxWindow (4 MB).
  explicit MatchFinder(uint32_t window_size);

  // Allocates and zeroes the window and tables; false when memory is short. `share_window`
  // sizes the window for `max_window` bytes regardless of the dictionary.
  [[nodiscard]] bool allocateTables(bool share_window, uint32_t max_window);
  // Empties the hash tables unless they hold no position since the last call.
  void clearHashTables();
  // Tells the finder that `count` source bytes were read into the window at `start`. While the
  // tables hold only positions of one read at the window's start (a small non-solid file), the
  // next clear recomputes those positions' hashes and empties just their entries.
  void noteRead(uint32_t start, uint32_t count) {
    one_read_end = one_read_end == 0 && start == 0 ? count : kManyReads;
  }

  using Hashes = StringHashes;
  // What the hash tables hold for a position's hashes just before it is inserted: the last
  // position of its 4-, 3- and 2-byte hash (the last two cut to 16 and 8 bits) and the head of
  // its 5-byte chain. A search needs only these and the chain links behind the position, so it
  // can run while the tables already move on (see lz_insert_ahead.h).
  struct Candidates {
    uint32_t c4;
    uint32_t head;
    uint16_t c3;
    uint8_t c2;
  };
  Candidates candidatesOf(const Hashes& h) const { return Candidates{tab4[h.h4], tab5[h.h5], tab3[h.h3], tab2[h.h2]}; }

  Hashes hashAt(uint32_t p) const {
    Hashes h = stringHashes(crc, window.get() + p);
    h.h5 &= H - 1;
    return h;
  }
  void insertWith(uint32_t p, const Hashes& h) {
    link(p, tab5[h.h5]);
    setTables(p, h);
  }
  // Makes p the last position of its hashes, leaving the chain as it is.
  void setTables(uint32_t p, const Hashes& h) {
    tab2[h.h2] = static_cast<uint8_t>(p);
    tab3[h.h3] = static_cast<uint16_t>(p);
    tab4[h.h4] = p;
    tab5[h.h5] = p;
  }
  // Whether the chain head `head` may start p's chain: it exists and its first byte agrees with
  // p's in the low four bits, which the 5-byte hash leaves to the byte itself.
  bool headFits(uint32_t head, uint32_t p) const { return head != 0 && ((window[head] ^ window[p]) & 15) == 0; }
  // Links p to `head`, the last position of its 5-byte hash, when their first bytes agree in
  // the low four bits; else p starts a chain.
  void link(uint32_t p, uint32_t head) {
    if (headFits(head, p)) {
      const ChainLink e = chain[head];
      chain[p] = ChainLink{head, e.prev(), e.hint2()};
    } else {
      chain[p] = ChainLink{};
    }
  }
  void insert(uint32_t p) { insertWith(p, hashAt(p)); }
  // Inserts the n positions from p on, in order, with `hist` bytes of the stream before p: the
  // same entries and links as insert() of each, with data of a period found cheaply (below).
  void insertSpan(uint32_t p, uint32_t n, uint64_t hist);

  // Data of a period: where every byte from position q - period to q + 4 equals the byte a
  // period before it, q hashes as q - period does, and so does every position between and its
  // predecessor a period before. The last position of each hash then moves forward by the
  // period with each period, and so do the chain links. Positions are compared unmasked: true
  // only when none lies below the window's start.
  bool periodicAt(uint32_t q, uint32_t period) const {
    if (period == 0 || q < 2 * period) return false;
    uint64_t a, b;
    std::memcpy(&a, &window[q - period], 8);
    std::memcpy(&b, &window[q - 2 * period], 8);
    return a == b && std::memcmp(&window[q - period], &window[q - 2 * period], period + 5) == 0;
  }
  // Whether q, the position after one that periodicAt() held for, holds too: its last byte agrees.
  // Only below the window's end.
  bool periodicNext(uint32_t q, uint32_t period) const { return q < W && window[q + 4] == window[q + 4 - period]; }
  // A position's link in data of a period is copied from one a multiple of the period back
  // (periodicStep) rather than made from its head: the head often lies so few positions back
  // that each link would wait on the one just written, and a copy reads nothing else.
  static constexpr uint32_t kMaxStep = 4096;
  // The multiple of `period` by which links are copied: a multiple of 8, so that the hints, kept
  // to a multiple of 8, move exactly, and at least 16 positions back; 0 past kMaxStep.
  static uint32_t periodicStep(uint32_t period) {
    uint32_t step = period;
    while (step % 8 != 0) step += period;
    while (step < 16) step *= 2;
    return step <= kMaxStep ? step : 0;
  }
  // In data of a period whose links from q - step on are those a period before moved by it, the
  // link of q is that of q - step moved by step. False (nothing set) when that link is empty:
  // near the window's start position 0 counts as none, so emptiness need not repeat.
  bool copyLink(uint32_t q, uint32_t step) {
    const ChainLink e = chain[(q - step) & mask];
    if (e.prev() == 0) return false;
    chain[q] = e.movedBy(step, mask);
    return true;
  }
  // How many positions from q on, at most n, hold for periodicNext one after another.
  uint32_t periodicRun(uint32_t q, uint32_t period, uint32_t n) const {
    return commonLength(&window[q + 4], &window[q + 4 - period], std::min(n, W - q));
  }
  // Sets the tables for the last `n` (at most a period) of the positions before q, which stand for
  // all those of the same period before them.
  void setTablesBefore(uint32_t q, uint32_t n) {
    for (uint32_t x = q - n; x < q; ++x) setTables(x, hashAt(x));
  }
  // The prefetch helpers are always inlined: a prefetch has no effect the compiler can see, so
  // it would drop a call to one that it did not inline, prefetches and all.
  //
  // Pointer chasing: while a walk compares the link whose chain entry is `entry`, this starts
  // the loads of the next three links and of their bytes at `offset`, which the walk compares
  // next (those of the hinted links to within 7 bytes).
  [[gnu::always_inline]] void prefetchAhead(const ChainLink& entry, uint32_t offset) const {
    const uint32_t next = entry.prev(), two = entry.hint2(), three = entry.hint3();
    __builtin_prefetch(&window[next + offset]);
    __builtin_prefetch(&chain[next]);
    __builtin_prefetch(&chain[two]);
    __builtin_prefetch(&window[two + offset]);
    __builtin_prefetch(&chain[three]);
    __builtin_prefetch(&window[three + offset]);
  }
  // The window byte and chain entry of the chain head in the 5-byte table entry of `h`.
  [[gnu::always_inline]] void prefetchHead(const Hashes& h) const {
    const uint32_t head = tab5[h.h5];
    __builtin_prefetch(&window[head]);
    __builtin_prefetch(&chain[head]);
  }
  // The window bytes and chain link that the table entries of `h` point to.
  [[gnu::always_inline]] void prefetchTargets(const Hashes& h) const {
    prefetchHead(h);
    __builtin_prefetch(&window[tab4[h.h4]]);
  }
  // Asks for the first three chain entries that a search at the inserted position p walks: its
  // head's, and through p's own entry, the two after it.
  [[gnu::always_inline]] void prefetchWalk(uint32_t p) const {
    const ChainLink e = chain[p];
    __builtin_prefetch(&chain[e.prev()]);
    __builtin_prefetch(&chain[e.hint2()]);
    __builtin_prefetch(&chain[e.hint3()]);
  }
  // The second stage of prefetchWalk(), some positions later, once the entries it asked for
  // have arrived: follows the first three links of the walk at p exactly and asks for the entries
  // and window bytes of the three after them. Through data with few matches a walk often takes
  // six links, which then all wait in the cache. It stops where the walk would, at a link of 0 or
  // one out of reach.
  [[gnu::always_inline]] void prefetchWalkDeeper(uint32_t p) const {
    uint32_t c = chain[p].prev();
    for (int k = 1;; ++k) {
      const uint32_t d = (p - c) & mask;
      if (c == 0 || d == 0 || d >= max_dist) return;
      const ChainLink e = chain[c];
      if (k == 3) {
        prefetchAhead(e, 0);
        return;
      }
      c = e.prev();
    }
  }
  // The table entries of `h`.
  [[gnu::always_inline]] void prefetch(const Hashes& h) const {
    __builtin_prefetch(&tab3[h.h3]);
    __builtin_prefetch(&tab4[h.h4]);
    __builtin_prefetch(&tab5[h.h5]);
  }

  // The 5-byte chain heads (H entries), for readers outside the parse.
  const uint32_t* chainHeads() const { return tab5.get(); }

  // A distance usable from a position with `hist` bytes of this stream behind it.
  bool validAt(uint32_t d, uint64_t hist) const { return d != 0 && d < max_dist && d <= hist; }
  const uint8_t* at(uint32_t p) const { return window.get() + (p & mask); }

  // Best match at p (its table candidates `k` read before its insertion) with `hist` bytes of the
  // stream behind it: the hash-table candidates, then `depth` steps of the chain from `head`.
  // Records every distance found in `table`.
  void findMatch(uint32_t p, uint64_t hist, const Candidates& k, uint32_t head, uint32_t max_len, int depth,
                 DistanceByLength& table, uint32_t& best_len, uint32_t& best_dist) const;
  // Follows the 5-byte chain from `start` for `depth` steps, improving (best_len, best_dist) at
  // position p. A step measures one candidate, or gives up after six links whose byte at the
  // best length differs. Records the distances found in `table` if given. It reads the chain
  // links of positions before p only.
  void chainSearch(uint32_t p, uint64_t hist, uint32_t start, int depth, uint32_t max_len, uint32_t& best_len,
                   uint32_t& best_dist, DistanceByLength* table) const;

  uint32_t W = 0, mask = 0, H = 0, max_dist = 0;
  const uint32_t* const crc;  // the string hashes mix bytes through the CRC byte table
  LargeArray<uint8_t> window;
  LargeArray<ChainLink> chain;
  LargeArray<uint8_t> tab2;
  LargeArray<uint16_t> tab3;
  LargeArray<uint32_t> tab4;
  LargeArray<uint32_t> tab5;
  bool tables_clean = true;  // the hash tables hold no position
  // Counts the calls of clearHashTables: a new count means the window may hold another stream.
  uint32_t stream_epoch = 0;
  // Since the last clear: 0 nothing read; else the end of the one read at the window's start,
  // or kManyReads.
  static constexpr uint32_t kManyReads = 0xFFFFFFFF;
  uint32_t one_read_end = 0;
};

// Inserting positions one after another waits on loads from tables far larger than the caches,
// while consecutive positions are independent. This hands out the hashes of the positions from a
// start on, one at a time, having asked for each position's table entries kTablesAhead positions
// before, and for the window byte and chain entry of its chain head kTargetsAhead positions
// before, once the entries have arrived. The bytes of the other candidates are left alone: the
// search that reads them comes later than a cache keeps them (a batch of insertions, or a whole
// stretch on the insertion thread, lies between), and asks for them itself. Positions past the data are hashed too (the window has room
// behind its end), for prefetches only.
class InsertPrefetcher {
 public:
  static constexpr uint32_t kTablesAhead = 20, kTargetsAhead = 8;

  // With `chain_only`, the positions go into the 5-byte chain alone: only its entries are asked for.
  InsertPrefetcher(const MatchFinder& finder, bool chain_only) : finder_(finder), chain_only_(chain_only) {}

  // Starts at position p.
  void start(uint32_t p) {
    p_ = p;
    n_ = 0;
    for (uint32_t k = 0; k < kTablesAhead; ++k) hashAhead(k);
    for (uint32_t k = 0; k < kTargetsAhead; ++k) targetsOf(ring_[k]);
  }
  // The hashes of the next position: the start, then one after another.
  MatchFinder::Hashes next() {
    const uint32_t i = n_++;
    hashAhead(i + kTablesAhead);
    targetsOf(ring_[(i + kTargetsAhead) % kRing]);
    return ring_[i % kRing];
  }

 private:
  static constexpr uint32_t kRing = 32;  // the hashes of the next kTablesAhead positions
  static_assert(kTargetsAhead < kTablesAhead && kTablesAhead < kRing);

  void hashAhead(uint32_t k) {
    MatchFinder::Hashes& h = ring_[k % kRing];
    h = finder_.hashAt((p_ + k) & finder_.mask);
    if (chain_only_)
      __builtin_prefetch(&finder_.tab5[h.h5]);
    else
      finder_.prefetch(h);
  }
  [[gnu::always_inline]] void targetsOf(const MatchFinder::Hashes& h) const {
    finder_.prefetchHead(h);
  }

  const MatchFinder& finder_;
  const bool chain_only_;
  uint32_t p_ = 0, n_ = 0;
  MatchFinder::Hashes ring_[kRing];
};

}  // namespace zup::lz
