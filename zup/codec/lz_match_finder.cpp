#include "zup/codec/lz_match_finder.h"

#include "zup/integrity/crc32.h"

namespace zup::lz {

MatchFinder::MatchFinder(uint32_t window_size)
    : W(window_size),
      mask(window_size - 1),
      H(window_size <= 0x100000 ? 0x40000 : window_size / 2),
      max_dist(window_size - kReserve),
      crc(Crc32ByteTable()) {}

bool MatchFinder::allocateTables(bool share_window, uint32_t max_window) {
  const uint32_t window_size = (share_window ? max_window : W) + kMirror + 16;
  window = make_large_array<uint8_t>(window_size);
  chain = make_large_array<ChainLink>(W);
  tab2 = make_large_array<uint8_t>(0x4000);
  tab3 = make_large_array<uint16_t>(0x40000);
  tab4 = make_large_array<uint32_t>(0x40000);
  tab5 = make_large_array<uint32_t>(H);
  tables_clean = true;
  return window && chain && tab2 && tab3 && tab4 && tab5;
}

void MatchFinder::clearHashTables() {
  ++stream_epoch;
  const uint32_t end = one_read_end;
  one_read_end = 0;
  if (tables_clean) return;
  tables_clean = true;
  if (end != kManyReads) {
    // Every position hashed since the last clear lies below `end`, and the window still holds
    // the bytes their hashes were made of (nothing was read after them): empty exactly those
    // entries, far less work than the whole tables for a small file.
    for (uint32_t p = 0; p < end; ++p) {
      const Hashes h = hashAt(p);
      tab2[h.h2] = 0;
      tab3[h.h3] = 0;
      tab4[h.h4] = 0;
      tab5[h.h5] = 0;
    }
    return;
  }
  std::memset(tab2.get(), 0, 0x4000);
  std::memset(tab3.get(), 0, 0x40000 * sizeof(uint16_t));
  std::memset(tab4.get(), 0, 0x40000 * sizeof(uint32_t));
  std::memset(tab5.get(), 0, H * sizeof(uint32_t));
}

void MatchFinder::insertSpan(uint32_t p, uint32_t n, uint64_t hist) {
  for (uint32_t i = 0; i < n;) {
    const uint32_t q = (p + i) & mask;
    const Hashes h = hashAt(q);
    const uint32_t head = tab5[h.h5];
    insertWith(q, h);
    ++i;
    // Where the data has a period, each link is the one a period before moved by the period,
    // found without the tables, which are set once at the end. The period is guessed from the
    // distance to the position's last twin and checked. The links of two periods back are
    // still those of this stream, and none of them lies in the chunk read last.
    uint32_t r = (q + 1) & mask;
    const uint32_t period = (q - head) & mask;
    if (i >= n || 2 * uint64_t{period} > std::min<uint64_t>(hist + i, max_dist) || !periodicAt(r, period)) continue;
    // Links from r - period on repeat with the period: they are copied from a step of one or
    // more periods back once that lies there.
    const uint32_t count = periodicRun(r, period, n - i);
    const uint32_t step = periodicStep(period);
    const uint32_t near = step == 0 ? count : std::min(count, step - period);
    uint32_t j = 0;
    for (; j < count; ++j) {
      if (j >= near && copyLink(r + j, step)) continue;
      const uint32_t before = chain[r + j - period].prev();
      if (before == 0) break;  // the head a period before is unknown: the tables must tell
      link(r + j, (before + period) & mask);
    }
    i += j;
    setTablesBefore(r + j, std::min(j, period));
  }
}

void MatchFinder::chainSearch(uint32_t p, uint64_t hist, uint32_t start, int depth, uint32_t max_len,
                              uint32_t& best_len, uint32_t& best_dist, DistanceByLength* table) const {
  const uint8_t* cur_ptr = window.get() + p;
  uint32_t c = start;
  for (int steps = 0; steps < depth;) {
    // Up to six links per step for a candidate whose byte at the best length agrees.
    const uint32_t off = std::min(best_len, max_len - 1);
    bool found = false;
    for (int t = 0; t < 6; ++t) {
      if (c == 0) return;
      const uint32_t d = (p - c) & mask;
      if (!validAt(d, hist)) return;
      const ChainLink entry = chain[c];
      const uint32_t next = entry.prev();
      prefetchAhead(entry, off);
      if (window[c + off] == cur_ptr[off]) {
        found = true;
        break;
      }
      if (t == 5 && next != 0 && ((window[next] ^ cur_ptr[0]) & 15) != 0) return;
      c = next;
    }
    ++steps;
    if (!found) continue;  // six links without a candidate use up one step
    const uint32_t d = (p - c) & mask;
    const uint32_t len = commonLength(cur_ptr, window.get() + c, max_len);
    uint32_t next = chain[c].prev();
    if (len >= best_len && len >= 2) {
      // Any longer match must also hold each 5-byte string inside this one, so the chain of
      // the rarest of them gives the next place to look.
      // From p on (k >= d) no position is linked yet: reading a chunk empties the links of its
      // positions, so those strings give nothing.
      // No place is needed after the last step, nor after a match of the maximum length that
      // becomes the best: the search ends there. At low depths and in long matches that look
      // is most of the search's work.
      const bool ends = steps >= depth || (len > best_len && len >= max_len);
      uint32_t next_dist = next != 0 ? ((p - next) & mask) : 0;
      for (uint32_t k = 1; !ends && k + 5 <= len && k < d; ++k) {
        const uint32_t link = chain[(c + k) & mask].prev();
        if (link == 0) continue;
        const uint32_t cand = (link - k) & mask;
        const uint32_t cd = (p - cand) & mask;
        if (cd > next_dist) {
          next_dist = cd;
          next = cand;
        }
      }
      if (len > best_len) {
        if (len > 4 && (len >= best_len + 2 || (len == best_len + 1 && (d >> 5) <= best_dist))) {
          best_len = len;
          best_dist = d;
        }
        if (table) table->record(len, d);
        if (len >= max_len) return;
      }
    }
    if (next == 0 || ((p - next) & mask) <= d) return;  // no progress: stale link
    c = next;
  }
}

void MatchFinder::findMatch(uint32_t p, uint64_t hist, const Candidates& k, uint32_t head, uint32_t max_len,
                            int depth, DistanceByLength& table, uint32_t& best_len,
                            uint32_t& best_dist) const {
  table.clear();
  best_len = 0;
  best_dist = 0;
  const uint8_t* cp = window.get() + p;
  {
    const uint32_t c4 = k.c4;
    const uint32_t d = (p - c4) & mask;
    if (max_len >= 4 && validAt(d, hist) && d < 0x40000 && std::memcmp(window.get() + c4, cp, 4) == 0) {
      best_len = 4;
      best_dist = d;
      table.record(4, d);
    }
  }
  {
    uint32_t d = (p - k.c3) & 0xFFFF;
    if (d == 0) d = 0x10000;
    const uint8_t* c3 = at(p - d);
    if (max_len >= 3 && validAt(d, hist) && d < 8192 && c3[0] == cp[0] && c3[1] == cp[1] && c3[2] == cp[2] &&
        (best_len == 0 || d < best_dist / 32)) {
      best_len = 3;
      best_dist = d;
      table.record(3, d);
    }
  }
  if (best_len < 4) {
    uint32_t d = (p - k.c2) & 0xFF;
    if (d == 0) d = 256;
    const uint8_t* c2 = at(p - d);
    if (max_len >= 2 && validAt(d, hist) && c2[0] == cp[0] && c2[1] == cp[1] &&
        (best_len == 0 || d < best_dist / 1024)) {
      best_len = 2;
      best_dist = d;
      table.record(2, d);
    }
  }
  if (head != 0 && max_len > best_len)
    chainSearch(p, hist, head, depth, max_len, best_len, best_dist, &table);
}

}  // namespace zup::lz
