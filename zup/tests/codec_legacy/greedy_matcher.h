#pragma once
// A plain hash-chain match finder over a growing history, for the test kit's encoders of the
// older method generations: the longest match within a distance limit, or none.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zup::test {

class GreedyMatcher {
 public:
  explicit GreedyMatcher(const std::vector<uint8_t>& history, int depth = 16) : h_(history), depth_(depth) {
    head_.assign(kHashSize, -1);
    pair_.assign(1u << 16, -1);
  }

  struct Match {
    uint32_t length = 0;
    uint32_t distance = 0;
  };

  // Makes every position before `end` findable (a position needs 3 bytes of history from it).
  void insertUpTo(size_t end) {
    for (; inserted_ < end && inserted_ + 2 <= h_.size(); ++inserted_) {
      pair_[h_[inserted_] << 8 | h_[inserted_ + 1]] = static_cast<int64_t>(inserted_);
      if (inserted_ + 3 > h_.size()) {
        prev_.push_back(-1);
        continue;
      }
      const uint32_t k = hash(inserted_);
      prev_.push_back(head_[k]);
      head_[k] = static_cast<int64_t>(inserted_);
    }
  }
  // Forgets every position, for a new stream.

  // The longest match for `pos` of at most `max_length` bytes within `max_distance`.
  Match find(size_t pos, uint32_t max_distance, uint32_t max_length) const {
    Match best;
    if (pos + 3 > h_.size()) return best;
    int64_t cand = head_[hash(pos)];
    for (int n = 0; n < depth_ && cand >= 0; ++n, cand = prev_[static_cast<size_t>(cand)]) {
      const size_t c = static_cast<size_t>(cand);
      if (c >= pos) continue;
      const size_t distance = pos - c;
      if (distance > max_distance) break;
      const uint32_t length = matchLength(pos, distance, max_length);
      if (length > best.length) best = {length, static_cast<uint32_t>(distance)};
    }
    return best;
  }
  // The distance of the latest earlier position holding the two bytes at `pos`; 0 for none.
  uint32_t findPair(size_t pos) const {
    if (pos + 2 > h_.size()) return 0;
    const int64_t c = pair_[h_[pos] << 8 | h_[pos + 1]];
    return c >= 0 && static_cast<size_t>(c) < pos ? static_cast<uint32_t>(pos - static_cast<size_t>(c)) : 0;
  }
  // How many bytes from `pos` equal those `distance` bytes back (overlapping), at most `max`.
  uint32_t matchLength(size_t pos, size_t distance, uint32_t max) const {
    if (distance == 0 || distance > pos) return 0;
    uint32_t n = 0;
    while (n < max && pos + n < h_.size() && h_[pos + n] == h_[pos + n - distance]) ++n;
    return n;
  }

 private:
  static constexpr uint32_t kHashSize = 1u << 16;
  uint32_t hash(size_t p) const { return ((h_[p] << 16 | h_[p + 1] << 8 | h_[p + 2]) * 2654435761u) >> 16; }

  const std::vector<uint8_t>& h_;
  int depth_;
  std::vector<int64_t> head_;
  std::vector<int64_t> prev_;
  std::vector<int64_t> pair_;
  size_t inserted_ = 0;
};

}  // namespace zup::test
