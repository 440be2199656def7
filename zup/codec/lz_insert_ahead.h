#pragma once
// Inserting positions into the match finder's tables on a second thread, ahead of the parse.
// Every position of a stretch coded as LZ is inserted in order whatever the parse decides, so a
// thread can do it while the parse searches. A search at p needs the tables as they were just
// before p's insertion, which the thread keeps per position (the candidates), and the chain
// links of the positions before p, which no later insertion of the stretch changes: a stretch
// never reaches the positions whose links a valid distance can lead to (kReserve). While a
// stretch is in progress only the thread touches the tables.

#include <atomic>
#include <cstdint>
#include <thread>

#include "zup/codec/large_buffer.h"
#include "zup/codec/lz_match_finder.h"

namespace zup::lz {

class InsertAhead {
 public:
  static constexpr uint32_t kSpan = 0x10000;  // longest stretch; candidates kept per position

  explicit InsertAhead(MatchFinder& finder) : finder_(finder) {}
  ~InsertAhead();
  InsertAhead(const InsertAhead&) = delete;
  InsertAhead& operator=(const InsertAhead&) = delete;

  // Allocates the candidates once and starts the thread; false when memory is short. Without a
  // thread (one could not be started) start() inserts the stretch itself.
  [[nodiscard]] bool reserve();

  // Hands over the `count` positions from window position `from` (at most kSpan). The previous
  // stretch must be done (waitFor its count).
  void start(uint32_t from, uint32_t count);
  // Waits until the first `n` positions of the stretch are inserted.
  void waitFor(uint32_t n) {
    if (n > known_) waitSlow(n);
  }
  // The table candidates of an inserted position of the stretch, read before its insertion.
  const MatchFinder::Candidates& candidates(uint32_t p) const { return candidates_[p & (kSpan - 1)]; }

 private:
  void run();
  void waitSlow(uint32_t n);
  void insertStretch(uint32_t from, uint32_t count);

  MatchFinder& finder_;
  LargeArray<MatchFinder::Candidates> candidates_;
  std::thread thread_;
  std::atomic<uint32_t> done_{0};    // positions of the stretch inserted so far
  std::atomic<uint32_t> posted_{0};  // stretches handed over; the thread sleeps on it
  std::atomic<bool> quit_{false};
  std::atomic<bool> parse_waits_{false};  // the owner is waiting for inserted positions
  uint32_t from_ = 0, count_ = 0;    // the stretch, set before posted_ is raised
  uint32_t known_ = 0;               // the owner's last reading of done_
};

}  // namespace zup::lz
