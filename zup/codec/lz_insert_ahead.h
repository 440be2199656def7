#pragma once
// Inserting positions into the match finder's tables ahead of the parse. Every position of a
// stretch coded as LZ is inserted in order whatever the parse decides, so the insertion can run
// ahead: a batch at a time on the parse's own thread, where a tight loop of independent
// positions keeps more loads in flight than insertions spread between searches, or on a thread
// of its own. A search at p needs the tables as they were just before p's insertion, which are
// kept per position (the candidates), and the chain links of the positions before p, which no
// later insertion of the stretch changes: a stretch never reaches the positions whose links a
// valid distance can lead to (kReserve). While a stretch is in progress the parse does not
// touch the tables. Once the thread has inserted its stretch, it searches ahead of the parse
// (lz_search_ahead.h) until the parse ends the stretch.

#include <atomic>
#include <cstdint>
#include <thread>

#include "zup/codec/large_buffer.h"
#include "zup/codec/lz_match_finder.h"
#include "zup/codec/lz_search_ahead.h"

namespace zup::lz {

// Threads. Two share an InsertAhead: the parse (the encoder's calling thread) and the insertion
// thread.
// States: idle between stretches (the thread spins a while on posted_, then sleeps on it);
// a stretch handed over (start() raises posted_) that the thread inserts, publishing how far
// in done_; then, with a search attached, the search ahead until the parse ends the stretch
// (end() stores ended_ and waits for left_); idle again. A stretch below kThreadMin or searched
// below kThreadMinDepth, or any when there is no thread, is inserted on the parse's thread a
// batch at a time.
// Ownership: from_, count_, on_thread_, known_ and search_ are the parse's; it writes from_ and
// count_ (and the search's stretch) before the release of posted_, which the thread acquires
// before reading them. The match finder's tables and chain links are the thread's from that
// release until its release of left_, which end() acquires; meanwhile the parse reads only the
// candidates and links of positions below done_ (stored with release after each position's
// insertion, loaded with acquire). parse_waits_ is a hint (relaxed): the thread then skips its
// prefetches. quit_ is read after the acquire of the posted_ raise that follows it.
class InsertAhead {
 public:
  static constexpr uint32_t kSpan = SearchAhead::kSpan;  // longest stretch; candidates kept per position
  // Positions inserted at a time on the parse's thread: a run of independent insertions keeps
  // more loads in flight than insertions between searches; 4096 stays within a chunk's bytes.
  // Paired runs on the 96 MB corpus (a -m3 -mt4 and a -s -m5 -mt2, three each, separate cores,
  // same output): 1024 gave +10 % and 0 % wall, +2 % and +1 % CPU; 16384 +11 % and -2 % wall,
  // 0 % and -3 % CPU: no gain beyond the runs' spread (about 10 %), so 4096 stays.
  static constexpr uint32_t kBatch = 4096;
  // Shorter stretches are inserted on the parse's thread: handing one over costs a wake-up and
  // two cache-line transfers, more than inserting a few thousand positions.
  static constexpr uint32_t kThreadMin = 2048;
  // Nor at a chain depth below this (levels 1 and 2): the parse's searches there take little
  // more than the insertion, so it soon waits for the thread at every position, and both spin.
  // Measured with two threads as one stream (wall / CPU seconds): level 1 of the corpus 5.5 /
  // 11.5 with the thread, 4.2 / 4.7 without; of /usr/include 6.2-7.2 / 13-15 against 2.5 / 2.8;
  // level 2 of /usr/include 5.2 / 10.7 against 3.3 / 3.5, of the corpus 4.7 / 9.8 against
  // 5.5 / 5.8. From level 3 on the thread saves wall time on the corpus.
  static constexpr int kThreadMinDepth = 12;

  explicit InsertAhead(MatchFinder& finder) : finder_(finder) {}
  ~InsertAhead() { stopThread(); }
  InsertAhead(const InsertAhead&) = delete;
  InsertAhead& operator=(const InsertAhead&) = delete;

  // Allocates the candidates once; false when memory is short.
  [[nodiscard]] bool reserve();
  // Starts the thread that takes long stretches (after reserve); without one (it could not be
  // started) every stretch is inserted on the parse's thread. Between stretches only.
  void startThread();
  void stopThread();

  // With a search (kept alive by the owner), the thread searches ahead of the parse once it has
  // inserted its stretch. Between stretches only.
  void attach(SearchAhead* search) { search_ = search; }
  // Begins the stretch. The previous one must be ended.
  void start(const LzStretch& s);
  // Whether the thread searches ahead in the current stretch (results in the attached search).
  bool searching() const { return on_thread_ && search_ != nullptr; }
  // Returns once the stretch is inserted and the thread has left it.
  void end();
  // Returns once the first `n` positions of the stretch are inserted.
  void waitFor(uint32_t n) {
    if (n > known_) waitSlow(n);
  }
  // How many positions of the stretch are known to be inserted.
  uint32_t inserted() const { return known_; }
  // The table candidates of an inserted position of the stretch, read before its insertion.
  const MatchFinder::Candidates& candidates(uint32_t p) const { return candidates_[p & (kSpan - 1)]; }
  // All of them, by window position modulo kSpan.
  const MatchFinder::Candidates* candidateTable() const { return candidates_.get(); }

 private:
  void run(uint32_t seen);
  void serveStretch(uint32_t id);
  void waitSlow(uint32_t n);
  void insertRange(uint32_t begin, uint32_t end, bool on_thread);
  uint32_t insertPeriodic(uint32_t begin, uint32_t end, uint32_t period);
  uint32_t insertLongPeriod(uint32_t begin, uint32_t end, uint32_t period);
  bool longPeriodHolds(uint32_t q, uint64_t at, uint32_t period);
  // Periods up to a quarter of the candidates' ring, so that the two periods behind a position
  // are still there; after a position whose last hash twin does not start such data, the next
  // few are not tried (a wrong guess costs a comparison of a few bytes). Longer periods go in
  // runs of at most kLongRun positions, so that a thread publishes its progress between them.
  static constexpr uint32_t kMaxPeriod = kSpan / 4, kProbeGap = 4, kLongRun = 1024;

  MatchFinder& finder_;
  LargeArray<MatchFinder::Candidates> candidates_;
  std::thread thread_;
  // Each on a cache line of its own: the thread writes done_ while the parse reads it, and
  // spins on posted_ between stretches.
  alignas(64) std::atomic<uint32_t> done_{0};    // positions of the thread's stretch inserted so far
  alignas(64) std::atomic<uint32_t> posted_{0};  // stretches handed over; the thread sleeps on it
  std::atomic<bool> quit_{false};
  alignas(64) std::atomic<bool> parse_waits_{false};  // the owner is waiting for inserted positions
  alignas(64) std::atomic<uint32_t> ended_{0};        // the last stretch the parse ended (numbered by posted_)
  alignas(64) std::atomic<uint32_t> left_{0};         // the last stretch the thread has left
  SearchAhead* search_ = nullptr;
  uint32_t from_ = 0, count_ = 0;    // the stretch, set before posted_ is raised
  uint64_t history_ = 0;             // bytes of the stream before the stretch's first position
  uint64_t data_end_ = 0;            // the stream's bytes read so far
  // Periods longer than kMaxPeriod (insertLongPeriod): the stream bytes z in [repeat_from_,
  // repeat_to_) are known to equal those `repeat_period_` before them, and the one at
  // repeat_break_ is known not to, in the stream of repeat_epoch_ (MatchFinder::stream_epoch).
  // The insertion's own (its thread's while a stretch is handed over).
  uint32_t repeat_period_ = 0, repeat_epoch_ = 0;
  uint64_t repeat_from_ = 0, repeat_to_ = 0, repeat_break_ = UINT64_MAX;
  bool on_thread_ = false;           // the thread inserts the current stretch
  uint32_t known_ = 0;               // positions known to be inserted
};

}  // namespace zup::lz
