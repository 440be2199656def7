#include "zup/codec/lz_search_ahead.h"

#include <new>

namespace zup::lz {

bool SearchAhead::reserve() {
  if (!slots_) slots_.reset(new (std::nothrow) Slot[kSpan]);
  return static_cast<bool>(slots_);
}

void SearchAhead::begin(const LzStretch& s, uint32_t id, const MatchFinder::Candidates* candidates) {
  stretch_ = s;
  id_ = id;
  candidates_ = candidates;
  path_ = 0;
  parse_at_.store(0, std::memory_order_relaxed);
}

void SearchAhead::search(const MatchFinder& finder, const MatchFinder::Candidates* candidates, const LzStretch& s,
                         uint32_t i, DistanceByLength& table, uint32_t& len, uint32_t& dist) {
  len = dist = 0;
  const uint32_t max_len = s.maxLen(i);
  if (max_len < 2) return;
  const uint32_t p = (s.from + i) & finder.mask;
  // p is inserted: its chain link is its head if the head fits, which the insertion has checked.
  finder.findMatch(p, s.history + i, candidates[p & (kSpan - 1)], finder.chain[p].prev(), max_len, s.depth, table,
                   len, dist);
}

bool SearchAhead::take(uint32_t i, DistanceByLength& table, uint32_t& len, uint32_t& dist) const {
  const Slot& slot = slots_[i];
  if (slot.id.load(std::memory_order_acquire) != id_ || slot.found > kMaxFound) return false;
  table.clear();
  for (uint32_t k = 0; k < slot.found; ++k) table.record(lenOf(slot.by_length[k]), distOf(slot.by_length[k]));
  len = lenOf(slot.best);
  dist = distOf(slot.best);
  return true;
}

// Starts a path kGap positions ahead of the parse, and a new one whenever the parse comes within
// kNear positions of it: there the two would only search the same positions at the same time.
bool SearchAhead::advance(uint32_t inserted) {
  const uint32_t parse_at = parse_at_.load(std::memory_order_relaxed);
  if (path_ < parse_at + kNear) path_ = parse_at + kGap;
  const uint32_t q = path_;
  if (q >= inserted) return false;
  Slot& slot = slots_[q];
  uint32_t len = 0;
  if (slot.id.load(std::memory_order_relaxed) == id_) {
    len = lenOf(slot.best);  // an earlier path of this stretch came this way
  } else if (stretch_.maxLen(q) >= 2) {
    uint32_t dist = 0;
    search(finder_, candidates_, stretch_, q, table_, len, dist);
    slot.best = pack(len, dist);
    slot.found = table_.used_count;
    if (table_.used_count <= kMaxFound)
      for (uint32_t k = 0; k < table_.used_count; ++k) {
        const uint32_t l = table_.used[k];
        slot.by_length[k] = pack(l, table_.dist[l]);
      }
    slot.id.store(id_, std::memory_order_release);
  }
  path_ = q + (len >= 2 ? len : 1);
  return true;
}

}  // namespace zup::lz
