#include "zup/codec/lz_insert_ahead.h"

#include <algorithm>
#include <system_error>

namespace zup::lz {

namespace {
// A spinning thread's breath: lets the other hardware thread and the memory system go first.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The thread's wait for work: a breath, and now and then the core offered to other threads,
// should the parse have to share it. Every 256th breath: paired runs on the 96 MB corpus (a -m3
// -mt4 and a -s -m5 -mt2, three each, separate cores, same output) gave every 64th +17 % and
// +2 % wall, +3 % and +2 % CPU; every 1024th +7 % and -3 % wall, +2 % and -3 % CPU: no change
// beyond the runs' own spread (about 10 % on this shared machine), so 256 stays.
inline void breathe(unsigned& spins) {
  cpuRelax();
  if (++spins % 256 == 0) std::this_thread::yield();
}

// The parse's wait for the thread: short, so it spins; past a while the thread may have lost its
// core, and the parse yields it. 1024 spins, down from 4096: in the same paired runs 16384 gave
// +1 % and -1 % wall, +2 % and +9 % CPU; 1024 gave 0 % and -7 % wall, 0 % and -6 % CPU, and six
// more -s -m5 pairs -6 % wall, -7 % CPU (faster in 8 of the 9 -m5 pairs).
template <class Done>
void spinUntil(Done&& done) {
  for (unsigned spins = 0; !done(); ++spins) {
    if (spins < 1024)
      cpuRelax();
    else
      std::this_thread::yield();
  }
}
}  // namespace

bool InsertAhead::reserve() {
  if (!candidates_) candidates_ = make_large_array<MatchFinder::Candidates>(kSpan);
  return static_cast<bool>(candidates_);
}

void InsertAhead::startThread() {
  if (thread_.joinable() || !candidates_) return;
  quit_.store(false, std::memory_order_relaxed);
  try {
    // The thread waits for the next stretch after those already handed over (or stopped).
    const uint32_t seen = posted_.load(std::memory_order_relaxed);
    thread_ = std::thread([this, seen] { run(seen); });
  } catch (const std::system_error&) {
    // No second thread: every stretch is inserted on the parse's thread.
  }
}

void InsertAhead::stopThread() {
  if (!thread_.joinable()) return;
  quit_.store(true, std::memory_order_relaxed);
  posted_.fetch_add(1, std::memory_order_release);
  posted_.notify_one();
  thread_.join();
}

void InsertAhead::start(const LzStretch& s) {
  known_ = 0;
  from_ = s.from;
  count_ = s.count;
  history_ = s.history;
  data_end_ = s.history + s.avail;
  on_thread_ = thread_.joinable() && count_ >= kThreadMin && s.depth >= kThreadMinDepth;
  if (!on_thread_) return;  // inserted a batch at a time as the parse asks
  done_.store(0, std::memory_order_relaxed);
  // The stretch's number is the one posted_ takes now.
  if (search_ != nullptr) search_->begin(s, posted_.load(std::memory_order_relaxed) + 1, candidates_.get());
  posted_.fetch_add(1, std::memory_order_release);
  posted_.notify_one();
}

void InsertAhead::end() {
  waitFor(count_);
  if (!on_thread_) return;
  const uint32_t id = posted_.load(std::memory_order_relaxed);
  ended_.store(id, std::memory_order_release);
  spinUntil([&] { return left_.load(std::memory_order_acquire) == id; });
  on_thread_ = false;
}

void InsertAhead::waitSlow(uint32_t n) {
  if (!on_thread_) {
    const uint32_t end = std::min(count_, std::max(n, known_ + kBatch));
    insertRange(known_, end, false);
    known_ = end;
    return;
  }
  known_ = done_.load(std::memory_order_acquire);
  if (known_ >= n) return;
  parse_waits_.store(true, std::memory_order_relaxed);
  spinUntil([&] {
    known_ = done_.load(std::memory_order_acquire);
    return known_ >= n;
  });
  parse_waits_.store(false, std::memory_order_relaxed);
}

void InsertAhead::run(uint32_t seen) {
  for (;;) {
    // The next stretch usually follows within a chunk's reading and analysis: look for it a
    // while before sleeping, as waking the thread takes longer than inserting the first links.
    // 20000 breaths: in the paired runs above 5000 gave -5 % and +12 % wall, -2 % and +6 % CPU;
    // 80000 gave +6 % and -4 % wall, +1 % and -2 % CPU: within the spread, so 20000 stays.
    for (unsigned spins = 0; spins < 20000 && posted_.load(std::memory_order_relaxed) == seen;) breathe(spins);
    posted_.wait(seen, std::memory_order_acquire);
    seen = posted_.load(std::memory_order_acquire);
    if (quit_.load(std::memory_order_relaxed)) return;
    serveStretch(seen);
    left_.store(seen, std::memory_order_release);
  }
}

// The thread's work on the stretch numbered `id`: its insertion, then with a search attached, the
// search ahead of the parse until the parse ends the stretch. Inserting everything first, in one
// tight loop, left the search more time than inserting a little ahead of the parse between
// searches.
void InsertAhead::serveStretch(uint32_t id) {
  insertRange(0, count_, true);
  if (search_ == nullptr) return;
  // When nothing is left to search, until the parse moves on or ends the stretch, it breathes.
  for (unsigned idle = 0; ended_.load(std::memory_order_acquire) != id;)
    if (!search_->advance(count_)) breathe(idle);
}

// Inserts positions [begin, end) of the stretch, their loads asked for ahead. On the thread,
// which has time to spare, it also asks for the links two and four steps down each new chain and
// their window bytes: the parse's search walks there next, and finds them in the shared cache.
// While the parse waits for the thread, it does not. Only the thread publishes its progress.
void InsertAhead::insertRange(uint32_t begin, uint32_t end, bool on_thread) {
  const uint32_t mask = finder_.mask;
  const ChainLink* chain = finder_.chain.get();
  const uint8_t* window = finder_.window.get();
  InsertPrefetcher ahead(finder_, false);
  ahead.start((from_ + begin) & mask);
  uint32_t probe = begin;  // the next position that may start a periodic stretch
  for (uint32_t i = begin; i < end; ++i) {
    const uint32_t q = (from_ + i) & mask;
    const MatchFinder::Hashes h = ahead.next();
    const MatchFinder::Candidates k = finder_.candidatesOf(h);
    candidates_[q & (kSpan - 1)] = k;
    finder_.insertWith(q, h);
    if (i >= probe && i + 1 < end) {
      const uint32_t period = (q - k.head) & mask;
      const uint32_t to = insertPeriodic(i + 1, end, period);
      if (to > i + 1) {
        i = to - 1;
        if (on_thread) done_.store(to, std::memory_order_release);
        if (to < end) ahead.start((from_ + to) & mask);
        continue;
      }
      if (to == 0) probe = i + kProbeGap;
    }
    const uint32_t two = chain[q].hint2();
    if (on_thread && two != 0 && !parse_waits_.load(std::memory_order_relaxed)) {
      __builtin_prefetch(&chain[two]);
      __builtin_prefetch(&window[two]);
      const uint32_t four = chain[two].hint2();
      __builtin_prefetch(&chain[four]);
      __builtin_prefetch(&window[four]);
    }
    if (on_thread && (i & 15) == 15) done_.store(i + 1, std::memory_order_release);
  }
  if (on_thread) done_.store(end, std::memory_order_release);
}

// Data of a short period (runs of one byte, of a few bytes, a small block repeated) make every
// candidate and chain link a copy of the one a period before, moved by the period
// (MatchFinder::periodicAt). This inserts such positions from stretch position `begin` on
// without hashing them or touching the tables, and sets the tables at the end by inserting the
// last period's positions again, which leaves every entry as inserting them all one by one
// would. The positions from two periods before the first one belong to the stretch, so all
// were inserted into every table, and their candidates are still kept. Returns the stretch
// position where it stopped (`begin` when no position counted; 0 when `period` does not fit).
uint32_t InsertAhead::insertPeriodic(uint32_t begin, uint32_t end, uint32_t period) {
  if (period > kMaxPeriod) return insertLongPeriod(begin, end, period);
  const uint32_t mask = finder_.mask;
  uint32_t q = (from_ + begin) & mask;
  if (begin < 2 * period || !finder_.periodicAt(q, period)) return 0;
  const uint32_t count = finder_.periodicRun(q, period, end - begin);
  // The candidates of a position are those `back` positions before moved by `back`, a multiple
  // of the period. They, and the links, come from a step of one or more periods back once that
  // lies no more than a period before q, so that no position waits on the one just written.
  auto move = [&](uint32_t at, uint32_t back) {
    MatchFinder::Candidates k = candidates_[(at - back) & (kSpan - 1)];
    k.c4 = (k.c4 + back) & mask;
    k.head = (k.head + back) & mask;
    k.c3 = static_cast<uint16_t>(k.c3 + back);
    k.c2 = static_cast<uint8_t>(k.c2 + back);
    candidates_[at & (kSpan - 1)] = k;
    return k.head;
  };
  const uint32_t step = MatchFinder::periodicStep(period);
  const uint32_t near = step == 0 ? count : std::min(count, step - period);
  for (uint32_t j = 0; j < near; ++j) finder_.link(q + j, move(q + j, period));
  for (uint32_t j = near; j < count; ++j) {
    const uint32_t head = move(q + j, step);
    if (!finder_.copyLink(q + j, step)) finder_.link(q + j, head);
  }
  q += count;
  finder_.setTablesBefore(q, std::min(count, period));
  return begin + count;
}

// Whether the stream bytes from the one `period` before q (at stream offset `at`) up to q + 4
// each equal the byte a period before them, as periodicAt() asks, with positions masked. What
// is known from earlier calls for the same period is not compared again: the bytes of a long
// period would otherwise be compared once per stretch, and a guess fails at once while a byte
// known to differ lies among them. Bytes are compared from q back, so that a repeat that is no
// period stops at its start and that byte stays known for every later position of the repeat.
// Only bytes read so far count as known, since those past them change.
bool InsertAhead::longPeriodHolds(uint32_t q, uint64_t at, uint32_t period) {
  const uint32_t mask = finder_.mask;
  const uint8_t* window = finder_.window.get();
  const uint32_t q_at = q - static_cast<uint32_t>(at);  // window position of stream offset 0, masked
  auto same = [&](uint64_t z) {
    const uint32_t w = (q_at + static_cast<uint32_t>(z)) & mask;
    return window[w] == window[(w - period) & mask];
  };
  const uint64_t from = at - period, to = at + 5;
  const bool known = repeat_period_ == period && repeat_epoch_ == finder_.stream_epoch;
  if (known && repeat_break_ >= from && repeat_break_ < to) return false;
  if (known && repeat_from_ <= from && repeat_to_ >= from) {
    for (uint64_t z = repeat_to_; z < to; ++z) {
      if (same(z)) continue;
      repeat_to_ = std::min(z, data_end_);
      if (z < data_end_) repeat_break_ = z;
      return false;
    }
    repeat_to_ = std::max(repeat_to_, std::min(to, data_end_));
    return true;
  }
  uint64_t z = to;
  while (z > from && same(z - 1)) --z;
  if (z > from && z - 1 >= data_end_) return false;  // a byte not read yet differs: nothing known
  repeat_period_ = period;
  repeat_epoch_ = finder_.stream_epoch;
  repeat_from_ = z;
  repeat_to_ = std::min(to, data_end_);
  repeat_break_ = z > from ? z - 1 : UINT64_MAX;
  return z == from;
}

// Data that repeats a block longer than kMaxPeriod: the candidates of a position are too far
// back to be kept, so they come from the tables as usual, but its chain head is the link of the
// position a period before moved by the period (periodicAt()), which the whole window's chain
// keeps: no wait on the chain entry of the head, a random place in the window, nor on the
// head's byte. The hints move by the period too, to within a line. Where the link a period
// before is empty, the position is inserted as usual. Positions two periods back must be of
// this stream. Returns as insertPeriodic().
uint32_t InsertAhead::insertLongPeriod(uint32_t begin, uint32_t end, uint32_t period) {
  const uint32_t mask = finder_.mask;
  const uint64_t at = history_ + begin;
  if (2 * uint64_t{period} > std::min<uint64_t>(at, finder_.max_dist)) return 0;
  uint32_t q = (from_ + begin) & mask;
  // Most far hash twins are no repeat of a period. In one, the position before q has its head a
  // period back, and that head's own head lies a period further: its link, which the insertion
  // of that position has just read, tells without a look at the window far back.
  const uint32_t head = (q - 1 - period) & mask;
  if (finder_.chain[head].prev() != ((head - period) & mask) || !longPeriodHolds(q, at, period)) return 0;
  const uint8_t* window = finder_.window.get();
  end = std::min(end, begin + kLongRun);
  uint32_t i = begin;
  for (; i < end; ++i, q = (q + 1) & mask) {
    if (window[(q + 4) & mask] != window[(q + 4 - period) & mask]) break;
    finder_.prefetch(finder_.hashAt((q + InsertPrefetcher::kTablesAhead) & mask));
    const MatchFinder::Hashes h = finder_.hashAt(q);
    const ChainLink before = finder_.chain[(q - period) & mask];
    MatchFinder::Candidates k{finder_.tab4[h.h4], 0, finder_.tab3[h.h3], finder_.tab2[h.h2]};
    if (before.prev() != 0) {
      k.head = (before.prev() + period) & mask;
      finder_.chain[q] = ChainLink{k.head, (before.hint2() + period) & mask, (before.hint3() + period) & mask};
    } else {
      k.head = finder_.tab5[h.h5];
      finder_.link(q, k.head);
    }
    candidates_[q & (kSpan - 1)] = k;
    finder_.setTables(q, h);
  }
  repeat_to_ = std::max(repeat_to_, std::min(at - begin + i + 4, data_end_));
  return i;
}

}  // namespace zup::lz
