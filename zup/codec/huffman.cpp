/*
 * Converts between code lengths and canonical Huffman codes in both directions. HuffTable::build
 * turns a list of lengths into limits, start indices and a prefix table, from which decode and
 * decodeLong find a symbol. build_code merges symbol frequencies into a tree, caps the depths at
 * 15 and numbers the codes by length, then by symbol. build uses the same order, so the lengths
 * alone are enough to recover the codes.
 */
#include "zup/codec/huffman.h"

#include <algorithm>
#include <cassert>


namespace zup {

void HuffTable::build(const uint8_t* lengths, int n) {
  assert(n >= 0 && n <= kMaxHuffSymbols);
  uint32_t count[16] = {};
  for (int i = 0; i < n; ++i) ++count[lengths[i] & 15];
  // Unused symbols must not take up slots: first_[1] is derived from count[0].
  count[0] = 0;
  std::fill(symbols_, symbols_ + kMaxHuffSymbols, uint16_t{0});

  uint32_t code = 0;
  uint32_t next[16];
  first_[0] = 0;
  limit_[0] = 0;
  next[0] = 0;
  // Lengths {1, 2, 2} give limit_[1] = 0x8000, limit_[2] capped at 0xFFFF and first_[2] = 1; the
  // bits 0xC000 then decode to index 1 + (0x4000 >> 14) = 2.
  for (int len = 1; len < 16; ++len) {
    code = 2 * (code + count[len]);
    // A complete code reaches 0x10000 and an oversubscribed one goes beyond; both are capped,
    // which changes nothing because the compared bits never exceed 0xFFFE.
    limit_[len] = std::min<uint32_t>(code << (15 - len), 0xFFFF);
    first_[len] = first_[len - 1] + count[len - 1];
    next[len] = first_[len];
  }
  for (int s = 0; s < n; ++s) {
    const int len = lengths[s] & 15;
    if (len != 0) symbols_[next[len]++] = static_cast<uint16_t>(s);
  }
  symbol_count_ = n;

  // Codes of at most kQuickBits bits are fully determined by that many leading bits, because
  // every limit up to that length is a multiple of 1 << (16 - kQuickBits) (or capped at 0xFFFF,
  // above every compared value). The limits never decrease, so each length owns one range of
  // prefixes.
  constexpr int kShift = 16 - kQuickBits;
  uint32_t prefix = 0;
  for (int len = 1; len <= kQuickBits; ++len) {
    // Rounding up lets a limit capped at 0xFFFF cover all 1024 prefixes, while an exact multiple
    // such as 0x8000 still gives 512.
    const uint32_t end = (limit_[len] + (1u << kShift) - 1) >> kShift;
    for (; prefix < end; ++prefix) {
      uint32_t index = first_[len] + (((prefix << kShift) - limit_[len - 1]) >> (16 - len));
      if (index >= static_cast<uint32_t>(n)) index = 0;
      quick_[prefix] = static_cast<uint16_t>((symbols_[index] << 4) | len);
    }
  }
  for (; prefix < (1u << kQuickBits); ++prefix) quick_[prefix] = 0;
}

uint32_t HuffTable::decodeLong(uint32_t bits, int& length) const {
  // decode comes here only for prefixes at or above limit_[10], so the subtraction below cannot
  // wrap. A pattern above the last limit stops at length 15.
  int len = kQuickBits + 1;
  while (len < 15 && bits >= limit_[len]) ++len;
  length = len;
  uint32_t index = first_[len] + ((bits - limit_[len - 1]) >> (16 - len));
  if (index >= static_cast<uint32_t>(symbol_count_)) index = 0;
  return symbols_[index];
}

namespace {

struct CodeBuilder {
  const uint32_t* freq;
  int heap[kMaxHuffSymbols + 1];
  int heap_size = 0;

  void siftDown(int i) {
    const int k = heap[i];
    int j;
    while ((j = 2 * i) <= heap_size) {
      if (j < heap_size && freq[heap[j]] > freq[heap[j + 1]]) ++j;
      if (freq[k] <= freq[heap[j]]) break;
      heap[i] = heap[j];
      i = j;
    }
    heap[i] = k;
  }
};

}  // namespace

int build_code(int n, uint32_t* freq, uint8_t* lengths, uint16_t* codes) {
  assert(n >= 1 && n <= kMaxHuffSymbols);
  CodeBuilder b;
  b.freq = freq;
  b.heap[1] = 0;
  for (int i = 0; i < n; ++i) {
    lengths[i] = 0;
    codes[i] = 0;
    if (freq[i] > 0) b.heap[++b.heap_size] = i;
  }
  if (b.heap_size < 2) {
    codes[b.heap[1]] = 0;
    return b.heap[1];
  }
  for (int i = b.heap_size / 2; i >= 1; --i) b.siftDown(i);

  int left[2 * kMaxHuffSymbols];
  int right[2 * kMaxHuffSymbols];
  int leaf_order[kMaxHuffSymbols];
  int leaves = 0;
  int next_node = n;
  while (b.heap_size > 1) {
    const int i = b.heap[1];
    if (i < n) leaf_order[leaves++] = i;
    b.heap[1] = b.heap[b.heap_size--];
    b.siftDown(1);
    // The second smallest node is read but not removed: its parent overwrites it at the top, which
    // saves a separate insertion. leaf_order ends up listing the leaves rarest first, so the
    // longest lengths can be dealt out from its start.
    const int j = b.heap[1];
    if (j < n) leaf_order[leaves++] = j;
    const int k = next_node++;
    freq[k] = freq[i] + freq[j];
    left[k] = i;
    right[k] = j;
    b.heap[1] = k;
    b.siftDown(1);
  }
  const int root = next_node - 1;

  // Leaf depths, left subtree before right; depths beyond 15 are counted as 15 and fixed below.
  uint32_t cnt[16] = {};
  int stack_node[2 * kMaxHuffSymbols];
  int stack_depth[2 * kMaxHuffSymbols];
  int top = 0;
  stack_node[top] = root;
  stack_depth[top++] = 0;
  while (top > 0) {
    --top;
    const int node = stack_node[top];
    const int depth = stack_depth[top];
    if (node < n) {
      ++cnt[std::min(depth, kMaxCodeLength)];
      continue;
    }
    stack_node[top] = right[node];
    stack_depth[top++] = depth + 1;
    stack_node[top] = left[node];
    stack_depth[top++] = depth + 1;
  }

  uint32_t sum = 0;
  for (int len = 1; len <= 15; ++len) sum += cnt[len] << (15 - len);
  // Capping depths makes the sum too large. Each round drops one 15-bit code and replaces a
  // shorter one by two codes one bit longer, which keeps the number of leaves and lowers the sum
  // by exactly 1.
  while (sum != 0x8000) {
    --cnt[15];
    for (int len = 14; len >= 1; --len) {
      if (cnt[len] > 0) {
        --cnt[len];
        cnt[len + 1] += 2;
        break;
      }
    }
    --sum;
  }

  int pos = 0;
  for (int len = 15; len >= 1; --len) {
    for (uint32_t c = 0; c < cnt[len]; ++c) lengths[leaf_order[pos++]] = static_cast<uint8_t>(len);
  }

  uint32_t start[17] = {};
  // Frequencies {5, 1, 2} give lengths {1, 2, 2}, start[2] = 2 and the binary codes 0, 10 and 11.
  for (int len = 1; len <= 15; ++len) start[len + 1] = (start[len] + cnt[len]) * 2;
  for (int s = 0; s < n; ++s) {
    if (lengths[s] != 0) codes[s] = static_cast<uint16_t>(start[lengths[s]]++);
  }
  return root;
}

void ensure_two(int n, uint32_t* freq) {
  int used = 0;
  for (int i = 0; i < n && used < 2; ++i) {
    if (freq[i] != 0) ++used;
  }
  if (used != 1 || n < 2) return;
  if (freq[0] != 0) {
    freq[1] = 1;
  } else {
    freq[0] = 1;
  }
}

}  // namespace zup
