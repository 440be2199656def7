#pragma once
// Searching ahead of the parse on the insertion thread, once it has inserted its stretch. A
// search at a position of an LZ stretch depends only on the data, the tables as they were just
// before the position (InsertAhead keeps them) and the position's place in the stretch; only
// which positions get searched depends on the parse. From a position somewhat ahead of the
// parse the thread follows the path the parse would take from there (a search at q, then q + the
// match length, q + 1 without one); such a path soon meets the parse's own and runs along it.
// Each result is left in the position's slot. The parse takes the result when it finds one and
// searches itself when not: neither thread ever waits for the other.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "zup/codec/lz_match_finder.h"

namespace zup::lz {

// One stretch of LZ: `count` positions from window position `from`, with `avail` source bytes
// ahead of its first position and `history` bytes of the stream behind it.
struct LzStretch {
  uint32_t from = 0;
  uint32_t count = 0;
  uint32_t avail = 0;
  bool bounded = false;  // no match reaches past the stretch's end (a mode change starts there)
  uint64_t history = 0;
  int depth = 0;  // chain steps per search

  // The longest match the parse may take at the stretch's i-th position.
  uint32_t maxLen(uint32_t i) const { return std::min(kMaxMatch, (bounded ? count : avail) - i); }
};

// Threads. The parse writes the stretch (stretch_, id_, candidates_) in begin(), before the
// insertion thread learns of the stretch through InsertAhead's release of posted_; the thread
// only reads them. path_ and table_ are the thread's. A slot is the thread's to fill: it writes
// best, found and by_length and then stores the stretch's id with release; the parse takes a
// slot only when its acquire load of id finds the current stretch, so it never reads a half
// written result (a slot of an earlier stretch carries an older id). parse_at_ is a hint
// (relaxed) that keeps the thread's path ahead of the parse.
class SearchAhead {
 public:
  static constexpr uint32_t kSpan = 0x10000;  // longest stretch
  static constexpr uint32_t kNear = 16;       // a path this close ahead of the parse is left
  static constexpr uint32_t kGap = 512;       // a new path starts this far ahead of the parse

  explicit SearchAhead(const MatchFinder& finder) : finder_(finder) {}

  // Allocates the slots once; false when memory is short.
  [[nodiscard]] bool reserve();

  // The parse: a new stretch, numbered `id` (never 0, never used before), whose table
  // candidates are `candidates`. Before the thread sees it.
  void begin(const LzStretch& s, uint32_t id, const MatchFinder::Candidates* candidates);
  // The parse: the thread's result at the stretch's i-th position, if there is one.
  bool take(uint32_t i, DistanceByLength& table, uint32_t& len, uint32_t& dist) const;
  // The parse: the stretch's i-th position is reached.
  void reached(uint32_t i) { parse_at_.store(i, std::memory_order_relaxed); }
  // Where the parse finds the result of the i-th position (to ask for it early).
  const void* slotOf(uint32_t i) const { return &slots_[i & (kSpan - 1)]; }

  // The thread: one step of its path ahead of the parse, within the first `inserted` positions
  // of the stretch. False when there is nothing to search there.
  bool advance(uint32_t inserted);

  // The search the parse makes at the stretch's i-th position: the best match (len, dist) and
  // every distance found, in `table`. Nothing is searched where no match fits (len 0).
  static void search(const MatchFinder& finder, const MatchFinder::Candidates* candidates, const LzStretch& s,
                     uint32_t i, DistanceByLength& table, uint32_t& len, uint32_t& dist);

 private:
  static constexpr uint32_t kMaxFound = 5;  // distances kept; a search with more is not passed on
  // A match (length, distance) in one word: the distance in the low 23 bits (it is below 4 MB),
  // the length (at most 257) in the 9 above.
  static uint32_t pack(uint32_t len, uint32_t dist) { return len << 23 | dist; }
  static uint32_t lenOf(uint32_t packed) { return packed >> 23; }
  static uint32_t distOf(uint32_t packed) { return packed & 0x7FFFFF; }
  // Written once per stretch by the thread; `id` last.
  struct Slot {
    std::atomic<uint32_t> id{0};
    uint32_t best = 0;                   // packed
    uint32_t found = 0;                  // distances in `by_length`; more than kMaxFound: not kept
    uint32_t by_length[kMaxFound] = {};  // packed
  };
  static_assert(sizeof(Slot) == 32);

  const MatchFinder& finder_;
  std::unique_ptr<Slot[]> slots_;
  LzStretch stretch_;
  uint32_t id_ = 0;
  const MatchFinder::Candidates* candidates_ = nullptr;
  // The thread's.
  uint32_t path_ = 0;  // the next position of its path
  DistanceByLength table_;
  alignas(64) std::atomic<uint32_t> parse_at_{0};  // the parse's position in the stretch
};

}  // namespace zup::lz
