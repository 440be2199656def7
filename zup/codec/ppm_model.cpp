/*
 * Predicts each byte from the bytes before it and turns the prediction into intervals for a range
 * coder, in both directions. Contexts, state arrays and stored text share one heap and refer to
 * each other by offset. Coding starts in the current context; when the byte is missing there an
 * escape is coded and shorter suffix contexts are tried, with the symbols already ruled out
 * masked. The model is then extended with the byte and moves to the next context. Encoder and
 * decoder must change the model identically and in the same order, since the stream carries only
 * coded symbols, never model contents.
 */
#include "zup/codec/ppm_model.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "zup/codec/bit_io.h"

namespace zup {

namespace {

// The heap holds 12-byte units addressed by their byte offset from the heap start; offset 0
// (the start of the text area) doubles as the null reference, since no context or state array
// ever lives there.
//
// Context (one unit):  0 number of states (16 bits)
//                      2 sum of frequencies (16 bits)  | the only state of a binary context
//                      4 state array                   |   (symbol, frequency, successor)
//                      8 suffix context
// State (6 bytes):     0 symbol, 1 frequency, 2 successor (a context, or a position in the text
//                      area for a successor not yet built)
constexpr uint32_t kUnit = 12;
// Two states fill one unit exactly, so n states take (n + 1) / 2 units.
constexpr uint32_t kState = 6;
constexpr int kIndexes = 38;
constexpr int kPeriodBits = 7;
constexpr int kTotalBits = 14;
// One step of the binary estimate. The scale is 128 times as large, so repeated hits settle at
// 16352 and repeated escapes at 95, and neither the symbol nor the escape is left with an empty
// interval.
constexpr uint32_t kInterval = 1u << 7;
constexpr uint32_t kBinScale = 1u << kTotalBits;
// Frequencies are bytes and grow by 4 before this limit is tested, so the headroom above 124 keeps
// them from wrapping.
constexpr uint32_t kMaxFreq = 124;
constexpr uint32_t kNone = 0xFFFFFFFFu;  // end marker of the block list while gluing

constexpr uint16_t kInitBinEscape[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

struct SizeClasses {
  uint8_t units[kIndexes];   // units of each size class
  uint8_t index[128];        // size class of n + 1 units
  uint8_t ns_to_index[256];  // SEE row by number of states - 1
  uint8_t ns_to_bs_index[256];
  uint8_t high_bit_flag[256];
};

// Units per class run 1 to 4 by ones, 6 to 12 by twos, 15 to 24 by threes and 28 to 128 by fours.
// A block may therefore be slightly larger than was asked for, which lets small growth happen in
// place.
constexpr SizeClasses makeClasses() {
  SizeClasses t{};
  int i = 0, k = 1;
  for (; i < 4; ++i, k += 1) t.units[i] = static_cast<uint8_t>(k);
  for (++k; i < 8; ++i, k += 2) t.units[i] = static_cast<uint8_t>(k);
  for (++k; i < 12; ++i, k += 3) t.units[i] = static_cast<uint8_t>(k);
  for (++k; i < kIndexes; ++i, k += 4) t.units[i] = static_cast<uint8_t>(k);
  i = 0;
  // Finds the smallest class that holds k + 1 units: requests for 5 and for 6 units both give
  // class 4, whose blocks have 6.
  for (k = 0; k < 128; ++k) {
    i += t.units[i] < k + 1;
    t.index[k] = static_cast<uint8_t>(i);
  }
  // The first three counts get rows of their own; after that the rows cover runs of 1, 2, 3 and
  // more counts, so index 3 is row 3, 4 and 5 are row 4, and 6 to 8 are row 5. Row 24 is the last
  // one see2 has.
  for (i = 0; i < 3; ++i) t.ns_to_index[i] = static_cast<uint8_t>(i);
  int m = i, step = 1;
  k = 1;
  for (; i < 256; ++i) {
    t.ns_to_index[i] = static_cast<uint8_t>(m);
    if (--k == 0) {
      k = ++step;
      ++m;
    }
  }
  // The values are even because they are added to a 0 or 1 in binSumm. One state gives 0, two give
  // 2, 3 to 11 give 4, more give 6.
  t.ns_to_bs_index[0] = 0;
  t.ns_to_bs_index[1] = 2;
  for (i = 2; i < 11; ++i) t.ns_to_bs_index[i] = 4;
  for (i = 11; i < 256; ++i) t.ns_to_bs_index[i] = 6;
  for (i = 0; i < 256; ++i) t.high_bit_flag[i] = i < 0x40 ? 0 : 8;
  return t;
}

constexpr SizeClasses kClasses = makeClasses();
static_assert(kClasses.units[kIndexes - 1] == 128 && kClasses.units[12] == 28);
static_assert(kClasses.ns_to_index[254] == 24);

// Secondary escape estimation: an adaptive mean of escape frequencies.
struct See2 {
  // The mean multiplied by 2^shift, so a larger shift makes the estimate move more slowly.
  uint16_t summ;
  uint8_t shift;
  uint8_t count;

  void init(uint32_t value) {
    shift = kPeriodBits - 4;
    summ = static_cast<uint16_t>(value << shift);
    count = 4;
  }
  // Takes the mean out of the sum; only an escape adds the actual total back, so contexts that
  // keep finding their symbol drift towards a small escape share. At least 1 is returned, or the
  // escape would have no interval.
  uint32_t mean() {
    const uint32_t r = static_cast<uint32_t>(summ >> shift);
    summ = static_cast<uint16_t>(summ - r);
    return r + (r == 0);
  }
  // Called when a symbol was found. As the counter runs out the sum and its divisor double
  // together: a sum of 80 at shift 3 becomes 160 at shift 4, still a mean of 10. The waits grow
  // from 4 to 24, 48, 96 and 192 calls, until shift reaches 7.
  void update() {
    if (shift < kPeriodBits && --count == 0) {
      summ = static_cast<uint16_t>(summ + summ);
      count = static_cast<uint8_t>(3 << shift++);
    }
  }
};

}  // namespace

// The text area grows up from offset 0 and the units lie above it. A successor is told apart by
// its offset alone: at or below `text` it is a text position, above it a context.
struct PpmCoder::Model {
  // ===== heap =====
  uint8_t* heap = nullptr;
  uint32_t size = 0;      // requested model memory in bytes
  uint32_t heap_end = 0;  // offset of the end of the usable heap
  uint32_t text = 0;      // next free byte of the text area
  // The unused middle of the units lies between lo_unit and hi_unit: blocks are cut from its low
  // end, contexts from its high end. units_start moves down when a block has to be taken from the
  // gap above the text.
  uint32_t units_start = 0, lo_unit = 0, hi_unit = 0;
  // Counts down the requests that found no larger free block either; gluing is costly and is
  // repeated only when this reaches 0.
  int glue_count = 0;
  uint32_t free_list[kIndexes] = {};
  uint32_t glue_head = kNone;  // list of free blocks while gluing

  ~Model() { delete[] heap; }

  // Copied bytewise because states are 6 bytes long and heap offsets need not be aligned.
  uint16_t get16(uint32_t o) const {
    uint16_t v;
    std::memcpy(&v, heap + o, 2);
    return v;
  }
  uint32_t get32(uint32_t o) const {
    uint32_t v;
    std::memcpy(&v, heap + o, 4);
    return v;
  }
  void put16(uint32_t o, uint32_t v) {
    const uint16_t x = static_cast<uint16_t>(v);
    std::memcpy(heap + o, &x, 2);
  }
  void put32(uint32_t o, uint32_t v) { std::memcpy(heap + o, &v, 4); }

  // Context fields.
  uint32_t numStats(uint32_t c) const { return get16(c); }
  void setNumStats(uint32_t c, uint32_t n) { put16(c, n); }
  uint32_t summFreq(uint32_t c) const { return get16(c + 2); }
  void setSummFreq(uint32_t c, uint32_t n) { put16(c + 2, n); }
  uint32_t stats(uint32_t c) const { return get32(c + 4); }
  void setStats(uint32_t c, uint32_t s) { put32(c + 4, s); }
  uint32_t suffix(uint32_t c) const { return get32(c + 8); }
  void setSuffix(uint32_t c, uint32_t s) { put32(c + 8, s); }
  // The single state overlaps the frequency sum and the state array offset. It must be copied out
  // before either of those is written.
  static uint32_t oneState(uint32_t c) { return c + 2; }

  // State fields.
  uint8_t& sym(uint32_t s) { return heap[s]; }
  uint8_t& freq(uint32_t s) { return heap[s + 1]; }
  uint32_t successor(uint32_t s) const { return get32(s + 2); }
  void setSuccessor(uint32_t s, uint32_t v) { put32(s + 2, v); }
  // Only the contents move: an offset held by the caller, `found` included, still names the same
  // place and must be adjusted.
  void swapStates(uint32_t a, uint32_t b) {
    uint8_t t[kState];
    std::memcpy(t, heap + a, kState);
    std::memmove(heap + a, heap + b, kState);
    std::memcpy(heap + b, t, kState);
  }
  void copyState(uint32_t to, uint32_t from) { std::memmove(heap + to, heap + from, kState); }

  // A heap of the same size is kept with its old contents, so the caller has to restart the model
  // before using it.
  bool allocate(uint32_t bytes) {
    if (heap != nullptr && size == bytes) return true;
    delete[] heap;
    size = 0;
    // Two spare units behind the units area read as "not free" while free blocks are glued.
    heap = new (std::nothrow) uint8_t[static_cast<size_t>(bytes) + 2 * kUnit];
    if (heap == nullptr) return false;
    std::memset(heap + bytes, 0, 2 * kUnit);
    size = bytes;
    // Rounding down still admits the topmost context, which starts one unit below `size`: for 1 MB
    // the limit is 1048572 and that context is at 1048564.
    heap_end = bytes / kUnit * kUnit;
    return true;
  }
  void freeHeap() {
    delete[] heap;
    heap = nullptr;
    size = 0;
    // Offset 0 marks the model as absent, which has_model and start_decoding test.
    min_context = max_context = found = 0;
  }

  // About seven eighths go to the units and the rest to the text. For 1 MB, 1048576 / 8 / 12 * 7 =
  // 76454 units take 917448 bytes, and the units start at 131128.
  void initAllocator() {
    std::fill(std::begin(free_list), std::end(free_list), 0u);
    text = 0;
    const uint32_t size2 = kUnit * (size / 8 / kUnit * 7);
    const uint32_t size1 = size - size2;
    units_start = lo_unit = size1;
    hi_unit = lo_unit + size2;
    glue_count = 0;
  }

  // The link to the next free block is kept inside the block, at byte 4, so the lists need no
  // memory of their own.
  void insertNode(uint32_t p, int index) {
    put32(p + 4, free_list[index]);
    free_list[index] = p;
  }
  // The list must not be empty; callers test it first.
  uint32_t removeNode(int index) {
    const uint32_t r = free_list[index];
    free_list[index] = get32(r + 4);
    return r;
  }
  static uint32_t bytesOf(int index) { return kUnit * kClasses.units[index]; }

  // Keeps the front of the block and frees the tail. A tail that matches no class becomes two
  // blocks: cutting 15 units to 10 leaves 5, freed as 4 and 1. Neighbouring classes differ by at
  // most 4 units, so the second piece is at most 3 and has an exact class.
  void splitBlock(uint32_t p, int old_index, int new_index) {
    uint32_t diff = kClasses.units[old_index] - kClasses.units[new_index];
    p += bytesOf(new_index);
    int i = kClasses.index[diff - 1];
    if (kClasses.units[i] != diff) {
      insertNode(p, --i);
      p += bytesOf(i);
      diff -= kClasses.units[i];
    }
    insertNode(p, kClasses.index[diff - 1]);
  }

  // Blocks while gluing: 16-bit stamp 0xFFFF, 16-bit unit count, next, previous.
  uint32_t blockNext(uint32_t p) const { return p == kNone ? glue_head : get32(p + 4); }
  // kNone acts as the node that closes the list into a ring, with glue_head and glue_tail as its
  // links. Removal thus needs no special case at either end.
  void setBlockNext(uint32_t p, uint32_t v) {
    if (p == kNone)
      glue_head = v;
    else
      put32(p + 4, v);
  }
  uint32_t glue_tail = kNone;
  uint32_t blockPrev(uint32_t p) const { return p == kNone ? glue_tail : get32(p + 8); }
  void setBlockPrev(uint32_t p, uint32_t v) {
    if (p == kNone)
      glue_tail = v;
    else
      put32(p + 8, v);
  }
  void blockRemove(uint32_t p) {
    const uint32_t next = blockNext(p), prev = blockPrev(p);
    setBlockNext(prev, next);
    setBlockPrev(next, prev);
  }

  // Merges neighbouring free blocks and sorts them back into the size classes.
  void glueFreeBlocks() {
    glue_head = glue_tail = kNone;
    // Clears the stamp of the unused middle, so that a free block ending at lo_unit is not merged
    // with stale bytes there. When the middle is empty, a real block may start at this offset and
    // must not be touched.
    if (lo_unit != hi_unit) put16(lo_unit, 0);
    for (int i = 0; i < kIndexes; ++i) {
      while (free_list[i] != 0) {
        const uint32_t p = removeNode(i);
        // Insert at the head of the list.
        setBlockPrev(p, kNone);
        setBlockNext(p, glue_head);
        setBlockPrev(glue_head, p);
        glue_head = p;
        put16(p, 0xFFFF);
        put16(p + 2, kClasses.units[i]);
      }
    }
    for (uint32_t p = glue_head; p != kNone; p = blockNext(p)) {
      for (;;) {
        // The unit right after the block is free if it bears the stamp. Blocks in use cannot look
        // so: a context starts with a count of at most 256, a state array with a symbol and a
        // frequency far below 0xFF. Merging repeats until the neighbour is in use or the count
        // would overflow 16 bits.
        const uint32_t p1 = p + get16(p + 2) * kUnit;
        if (get16(p1) != 0xFFFF || uint32_t{get16(p + 2)} + get16(p1 + 2) >= 0x10000) break;
        blockRemove(p1);
        put16(p + 2, get16(p + 2) + get16(p1 + 2));
      }
    }
    while (glue_head != kNone) {
      uint32_t p = glue_head;
      blockRemove(p);
      uint32_t sz = get16(p + 2);
      // Merged runs can exceed the largest class, so they are cut into blocks of 128 units first.
      for (; sz > 128; sz -= 128, p += 128 * kUnit) insertNode(p, kIndexes - 1);
      int i = kClasses.index[sz - 1];
      if (kClasses.units[i] != sz) {
        // Splits an inexact size into the next smaller class and a rest of 1 to 3 units, whose
        // class is simply its size less one: 27 units become 24 and 3.
        const uint32_t k = sz - kClasses.units[--i];
        insertNode(p + (sz - k) * kUnit, static_cast<int>(k) - 1);
      }
      insertNode(p, i);
    }
  }

  // Tries gluing if it is due, then splitting a larger free block, then the gap above the text. A
  // result of 0 means the heap is exhausted, and the model has to be restarted.
  uint32_t allocUnitsRare(int index) {
    if (glue_count == 0) {
      glue_count = 255;
      glueFreeBlocks();
      if (free_list[index] != 0) return removeNode(index);
    }
    int i = index;
    do {
      if (++i == kIndexes) {
        --glue_count;
        const uint32_t bytes = bytesOf(index);
        if (units_start - text > bytes) {
          units_start -= bytes;
          return units_start;
        }
        return 0;
      }
    } while (free_list[i] == 0);
    const uint32_t r = removeNode(i);
    splitBlock(r, i, index);
    return r;
  }
  // Advances lo_unit first and takes the step back if it crossed hi_unit, so a failed attempt
  // leaves the middle unchanged.
  uint32_t allocUnits(uint32_t units) {
    const int index = kClasses.index[units - 1];
    if (free_list[index] != 0) return removeNode(index);
    const uint32_t r = lo_unit;
    lo_unit += bytesOf(index);
    if (lo_unit <= hi_unit) return r;
    lo_unit -= bytesOf(index);
    return allocUnitsRare(index);
  }
  // Taking contexts from the top keeps them away from the state arrays growing at the other end.
  uint32_t allocContext() {
    if (hi_unit != lo_unit) return hi_unit -= kUnit;
    if (free_list[0] != 0) return removeNode(0);
    return allocUnitsRare(0);
  }
  // Makes room for one more unit. Growing from 5 to 6 units stays in the same class and returns
  // the old block. On failure the old block is still intact and still owned by the context.
  uint32_t expandUnits(uint32_t old, uint32_t old_units) {
    const int i0 = kClasses.index[old_units - 1], i1 = kClasses.index[old_units];
    if (i0 == i1) return old;
    const uint32_t p = allocUnits(old_units + 1);
    if (p != 0) {
      std::memcpy(heap + p, heap + old, old_units * kUnit);
      insertNode(old, i0);
    }
    return p;
  }
  // Prefers moving into a free block of the exact class, which leaves the larger block whole for
  // later use; otherwise the tail is cut off in place.
  uint32_t shrinkUnits(uint32_t old, uint32_t old_units, uint32_t new_units) {
    const int i0 = kClasses.index[old_units - 1], i1 = kClasses.index[new_units - 1];
    if (i0 == i1) return old;
    if (free_list[i1] != 0) {
      const uint32_t p = removeNode(i1);
      std::memcpy(heap + p, heap + old, new_units * kUnit);
      insertNode(old, i0);
      return p;
    }
    splitBlock(old, i0, i1);
    return old;
  }
  void freeUnits(uint32_t p, uint32_t units) { insertNode(p, kClasses.index[units - 1]); }

  // ===== model =====
  uint32_t min_context = 0, max_context = 0, found = 0;
  // num_masked is the state count of the context last escaped from. order_fall is how far the
  // current context is below the full order, 0 meaning that it is there. run_length starts at the
  // negative init_rl and rises with well predicted symbols; binSumm uses only its sign.
  int num_masked = 0, init_esc = 0, order_fall = 0, max_order = 0, run_length = 0, init_rl = 0;
  // A symbol is masked when its char_mask entry equals esc_count, so raising esc_count unmasks all
  // of them at once.
  uint8_t esc_count = 0, prev_success = 0, hi_bits_flag = 0;
  uint8_t char_mask[256] = {};
  See2 see2[25][16] = {};
  See2 dummy_see2 = {};
  uint16_t bin_summ[128][64] = {};
  ppm::SubRange range;

  // Back to the empty order-0 model: every byte once, nothing else.
  void restart() {
    std::memset(char_mask, 0, sizeof char_mask);
    initAllocator();
    // Minus the order, capped at 12, less one: order 8 gives -9.
    init_rl = -(max_order < 12 ? max_order : 12) - 1;
    const uint32_t c = allocContext();
    min_context = max_context = c;
    setSuffix(c, 0);
    order_fall = max_order;
    setNumStats(c, 256);
    // 256 frequencies of 1, and 1 more for the escape.
    setSummFreq(c, 257);
    // The results are not tested because a freshly laid out heap of 1 MB or more has room for
    // these first blocks.
    const uint32_t s = allocUnits(256 / 2);
    found = s;
    setStats(c, s);
    for (uint32_t i = 0; i < 256; ++i) {
      heap[s + i * kState] = static_cast<uint8_t>(i);
      heap[s + i * kState + 1] = 1;
      setSuccessor(s + i * kState, 0);
    }
    run_length = init_rl;
    prev_success = 0;
    // Rows stand for the frequency of the only state, less one. Higher rows subtract less, so the
    // symbol starts out more likely: column 0 holds 16384 - 15581 / 2 = 8594 in row 0 and 16384 -
    // 15581 / 129 = 16264 in row 127.
    for (int i = 0; i < 128; ++i)
      for (int k = 0; k < 8; ++k)
        for (int m = 0; m < 64; m += 8)
          bin_summ[i][k + m] = static_cast<uint16_t>(kBinScale - kInitBinEscape[k] / (i + 2));
    for (int i = 0; i < 25; ++i)
      for (int k = 0; k < 16; ++k) see2[i][k].init(static_cast<uint32_t>(5 * i + 10));
  }

  // The order must be set before the restart, which derives init_rl and order_fall from it.
  void start(int order) {
    esc_count = 1;
    max_order = order;
    restart();
    // At this shift update() does nothing, so the dummy never adapts its shift or count.
    dummy_see2.shift = kPeriodBits;
  }

  void clearMask() {
    esc_count = 1;
    std::memset(char_mask, 0, sizeof char_mask);
  }

  // Makes a context with one state, with `parent` as its suffix, and points `parent_state` at it.
  // When memory runs out nothing is linked and 0 is returned.
  uint32_t createChild(uint32_t parent, uint32_t parent_state, uint8_t first_sym, uint8_t first_freq,
                       uint32_t first_successor) {
    const uint32_t c = allocContext();
    if (c == 0) return 0;
    setNumStats(c, 1);
    sym(oneState(c)) = first_sym;
    freq(oneState(c)) = first_freq;
    setSuccessor(oneState(c), first_successor);
    setSuffix(c, parent);
    setSuccessor(parent_state, c);
    return c;
  }

  // Builds the chain of contexts that the found state leads to, from the deepest existing one
  // up; `p1` is the found symbol's state in the suffix, if already known.
  uint32_t createSuccessors(bool skip, uint32_t p1) {
    uint32_t pc = min_context;
    // A text position here, not a context. The states still waiting for a context of their own
    // share this same value, which is how the walk below recognises them.
    const uint32_t up_branch = successor(found);
    const uint8_t found_sym = sym(found);
    uint32_t chain[kMaxOrder];
    int n = 0;
    bool walk = true;
    // With `skip` the caller links the found state to the result itself, so it is left out of the
    // chain.
    if (!skip) {
      chain[n++] = found;
      if (suffix(pc) == 0) walk = false;
    }
    if (walk) {
      uint32_t p = 0;
      bool have_p = false;
      if (p1 != 0) {
        p = p1;
        pc = suffix(pc);
        have_p = true;
      }
      for (;;) {
        if (!have_p) {
          pc = suffix(pc);
          if (numStats(pc) != 1) {
            p = stats(pc);
            while (sym(p) != found_sym) p += kState;
          } else {
            p = oneState(pc);
          }
        }
        have_p = false;
        // This state already leads to a real context, which becomes the suffix of the shortest one
        // to be built.
        if (successor(p) != up_branch) {
          pc = successor(p);
          break;
        }
        if (n >= kMaxOrder) return 0;
        chain[n++] = p;
        if (suffix(pc) == 0) break;
      }
    }
    if (n == 0) return pc;
    // The byte stored at the text position is the one that followed last time. It becomes the only
    // state of each new context, with the position after it as successor.
    const uint8_t up_sym = heap[up_branch];
    const uint32_t up_successor = up_branch + 1;
    uint8_t up_freq;
    if (numStats(pc) != 1) {
      if (pc <= text) return 0;
      uint32_t p = stats(pc);
      while (sym(p) != up_sym) p += kState;
      // Estimates the new state's frequency from the symbol's share in the base context. With
      // frequency 5, sum 20 and 4 states, cf is 4 and s0 is 12, giving 1 + 1 = 2; with 20, 30 and
      // 3, cf is 19 and s0 is 8, giving 1 + 61 / 16 = 4.
      const uint32_t cf = freq(p) - 1u;
      uint32_t s0 = summFreq(pc) - numStats(pc) - cf;
      // Prevents a division by zero below.
      if (s0 == 0) s0 = 1;
      up_freq =
          static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
    } else {
      up_freq = freq(oneState(pc));
    }
    // The chain was filled from the longest context down, so it is emptied from the end: each new
    // context is the suffix of the next.
    do {
      pc = createChild(pc, chain[--n], up_sym, up_freq, up_successor);
      if (pc == 0) return 0;
    } while (n != 0);
    return pc;
  }

  // After a symbol: adds it to every context from the longest down to the one it was found in,
  // and moves to the context that follows.
  void updateModel() {
    // These are copied first because the steps below can move states or change the found state's
    // successor.
    const uint8_t fs_sym = sym(found);
    const uint8_t fs_freq = freq(found);
    uint32_t fs_successor = successor(found);
    uint32_t p = 0;
    // A rarely seen symbol is also strengthened in the suffix context. The state located here is
    // passed on as `p`, saving createSuccessors the search.
    if (fs_freq < kMaxFreq / 4) {
      const uint32_t pc = suffix(min_context);
      if (pc != 0) {
        if (numStats(pc) != 1) {
          p = stats(pc);
          if (sym(p) != fs_sym) {
            do {
              p += kState;
            } while (sym(p) != fs_sym);
            if (freq(p) >= freq(p - kState)) {
              swapStates(p, p - kState);
              p -= kState;
            }
          }
          if (freq(p) < kMaxFreq - 9) {
            freq(p) = static_cast<uint8_t>(freq(p) + 2);
            setSummFreq(pc, summFreq(pc) + 2);
          }
        } else {
          p = oneState(pc);
          freq(p) = static_cast<uint8_t>(freq(p) + (freq(p) < 32));
        }
      }
    }
    // At full order there is no longer context to extend, so the following contexts are built at
    // once and no byte goes into the text.
    if (order_fall == 0) {
      const uint32_t c = createSuccessors(true, p);
      min_context = max_context = c;
      if (c == 0) return restartAfterExhaustion();
      setSuccessor(found, c);
      return;
    }
    heap[text++] = fs_sym;
    uint32_t next = text;
    if (text >= units_start) return restartAfterExhaustion();
    if (fs_successor != 0) {
      // Still a text position: the contexts it stands for are needed now and have to be built.
      if (fs_successor <= text) {
        fs_successor = createSuccessors(false, p);
        if (fs_successor == 0) return restartAfterExhaustion();
      }
      // The next context has the full order, so the states added below point straight at it
      // instead of into the text.
      if (--order_fall == 0) {
        next = fs_successor;
        text -= (max_context != min_context);
      }
    } else {
      // Nothing has followed this state yet. It now refers to the position after the stored byte,
      // and coding continues from the current context.
      setSuccessor(found, next);
      fs_successor = min_context;
    }
    const uint32_t ns = numStats(min_context);
    const uint32_t s0 = summFreq(min_context) - ns - (fs_freq - 1u);
    for (uint32_t pc = max_context; pc != min_context; pc = suffix(pc)) {
      const uint32_t ns1 = numStats(pc);
      if (ns1 != 1) {
        // An even number of states fills its units, so one more unit is needed; an odd number
        // leaves half a unit free.
        if ((ns1 & 1) == 0) {
          const uint32_t s = expandUnits(stats(pc), ns1 >> 1);
          if (s == 0) return restartAfterExhaustion();
          setStats(pc, s);
        }
        const uint32_t sf = summFreq(pc);
        // Raises the sum, and with it the escape share, of contexts much smaller than the one that
        // knew the symbol. With ns 40, ns1 4 and sf 20 it adds 1 + 2.
        setSummFreq(pc, sf + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (sf <= 8 * ns1)));
      } else {
        // A binary context gets a state array: one unit holds the old state and the new one. The
        // state is copied before setStats overwrites it.
        const uint32_t s = allocUnits(1);
        if (s == 0) return restartAfterExhaustion();
        copyState(s, oneState(pc));
        setStats(pc, s);
        if (freq(s) < kMaxFreq / 4 - 1)
          freq(s) = static_cast<uint8_t>(freq(s) * 2);
        else
          freq(s) = static_cast<uint8_t>(kMaxFreq - 4);
        setSummFreq(pc, freq(s) + init_esc + (ns > 3));
      }
      // Chooses the new symbol's starting frequency from its weight in the shorter context. With
      // fs_freq 1, s0 20 and sum 10, cf is 32 and sf is 30, so it starts at 2 and the sum grows by
      // 3. With fs_freq 10 and s0 5, cf is 320 and sf is 15, which gives the maximum of 7.
      uint32_t cf = 2u * fs_freq * (summFreq(pc) + 6);
      const uint32_t sf = s0 + summFreq(pc);
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf) + (cf >= 4 * sf);
        setSummFreq(pc, summFreq(pc) + 3);
      } else {
        cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
        setSummFreq(pc, summFreq(pc) + cf);
      }
      const uint32_t np = stats(pc) + ns1 * kState;
      setSuccessor(np, next);
      sym(np) = fs_sym;
      freq(np) = static_cast<uint8_t>(cf);
      setNumStats(pc, ns1 + 1);
    }
    max_context = min_context = fs_successor;
  }

  uint32_t restarts = 0;
  // Throws the whole model away when memory is exhausted. Both directions reach this at the same
  // symbol, so nothing about it is sent. The zero in esc_count makes afterSymbol clear the mask.
  void restartAfterExhaustion() {
    ++restarts;
    restart();
    esc_count = 0;
    found = 0;
  }

  // Halves the frequencies of a context whose found symbol grew too large, dropping symbols
  // that fall to zero.
  void rescale(uint32_t c) {
    // Needs at least two states, as the halving loop runs before it tests its counter.
    const uint32_t old_ns = numStats(c);
    int i = static_cast<int>(old_ns) - 1;
    const uint32_t s = stats(c);
    uint32_t p = found;
    // Brings the found symbol to the front, shifting the others back one place in their order.
    for (; p != s; p -= kState) swapStates(p, p - kState);
    freq(s) = static_cast<uint8_t>(freq(s) + 4);
    setSummFreq(c, summFreq(c) + 4);
    int esc_freq = static_cast<int>(summFreq(c)) - freq(s);
    // Below full order the halving rounds up, so a frequency of 1 survives; at full order it falls
    // to 0 and the symbol is dropped.
    const int adder = order_fall != 0;
    freq(s) = static_cast<uint8_t>((freq(s) + adder) >> 1);
    uint32_t summ = freq(s);
    do {
      p += kState;
      esc_freq -= freq(p);
      freq(p) = static_cast<uint8_t>((freq(p) + adder) >> 1);
      summ += freq(p);
      // Insertion sort step: keeps frequencies descending, which also gathers the zeros at the
      // end.
      if (freq(p) > freq(p - kState)) {
        uint8_t tmp[kState];
        std::memcpy(tmp, heap + p, kState);
        uint32_t p1 = p;
        do {
          copyState(p1, p1 - kState);
          p1 -= kState;
        } while (p1 != s && tmp[1] > freq(p1 - kState));
        std::memcpy(heap + p1, tmp, kState);
      }
    } while (--i != 0);
    if (freq(p) == 0) {
      do {
        ++i;
        p -= kState;
      } while (freq(p) == 0);
      esc_freq += i;
      setNumStats(c, numStats(c) - static_cast<uint32_t>(i));
      if (numStats(c) == 1) {
        uint8_t tmp[kState];
        std::memcpy(tmp, heap + s, kState);
        // One state is left, so the context becomes binary. Its frequency is halved, rounding up,
        // along with the escape weight: 62 with a weight of 5 becomes 31 with 2, then 16 with 1.
        do {
          tmp[1] = static_cast<uint8_t>(tmp[1] - (tmp[1] >> 1));
          esc_freq >>= 1;
        } while (esc_freq > 1);
        freeUnits(s, (old_ns + 1) >> 1);
        found = oneState(c);
        std::memcpy(heap + found, tmp, kState);
        return;
      }
    }
    esc_freq -= esc_freq >> 1;
    setSummFreq(c, summ + static_cast<uint32_t>(esc_freq));
    const uint32_t n0 = (old_ns + 1) >> 1, n1 = (numStats(c) + 1) >> 1;
    if (n0 != n1) setStats(c, shrinkUnits(s, n0, n1));
    // Shrinking may have moved the array; the found symbol is its first state.
    found = stats(c);
  }

  // Must run before `found` is replaced, since it reads the previously coded symbol through it.
  uint16_t& binSumm(uint32_t c) {
    const uint32_t rs = oneState(c);
    hi_bits_flag = kClasses.high_bit_flag[sym(found)];
    // The parts occupy separate bits and add up to at most 63: previous success 1, suffix size up
    // to 6, previous symbol 8, this symbol 16, and 32 while run_length is negative.
    const uint32_t column = prev_success + kClasses.ns_to_bs_index[(numStats(suffix(c)) - 1) & 0xFF] +
                            hi_bits_flag + 2u * kClasses.high_bit_flag[sym(rs)] +
                            ((static_cast<uint32_t>(run_length) >> 26) & 0x20);
    return bin_summ[(freq(rs) - 1) & 0x7F][column];
  }
  // The interval is taken before the estimate moves, because the other side codes with the old
  // value. An estimate of 8594 becomes 8594 + 128 - 67 = 8655.
  void binFound(uint32_t c, uint16_t& bs) {
    const uint32_t rs = oneState(c);
    found = rs;
    freq(rs) = static_cast<uint8_t>(freq(rs) + (freq(rs) < 128));
    range.low_count = 0;
    range.high_count = bs;
    bs = static_cast<uint16_t>(bs + kInterval - ((bs + 32) >> 7));
    prev_success = 1;
    ++run_length;
  }
  // The symbol's estimate falls, for example from 8594 to 8527, and its top four bits, here 8,
  // choose init_esc 4 for updateModel.
  void binEscape(uint32_t c, uint16_t& bs) {
    range.low_count = bs;
    bs = static_cast<uint16_t>(bs - ((bs + 32) >> 7));
    range.high_count = kBinScale;
    init_esc = kExpEscape[bs >> 10];
    num_masked = 1;
    char_mask[sym(oneState(c))] = esc_count;
    prev_success = 0;
    found = 0;
  }

  // `p` must not be the first state, since it is compared with the one before it. Moving up one
  // place at a time keeps frequent symbols near the front, where the searches start.
  void update1(uint32_t c, uint32_t p) {
    found = p;
    freq(p) = static_cast<uint8_t>(freq(p) + 4);
    setSummFreq(c, summFreq(c) + 4);
    if (freq(p) > freq(p - kState)) {
      swapStates(p, p - kState);
      found = p -= kState;
      if (freq(p) > kMaxFreq) rescale(c);
    }
  }
  // Raising esc_count cancels the masks set during the escapes. It can wrap to 0, which
  // afterSymbol handles.
  void update2(uint32_t c, uint32_t p) {
    found = p;
    freq(p) = static_cast<uint8_t>(freq(p) + 4);
    setSummFreq(c, summFreq(c) + 4);
    if (freq(p) > kMaxFreq) rescale(c);
    ++esc_count;
    run_length = init_rl;
  }
  // The first symbol of a context was found (both directions share this).
  void firstFound(uint32_t c, uint32_t p) {
    const uint32_t hi = freq(p);
    range.high_count = hi;
    // Counts as a success only when the first symbol holds more than half the scale: 12 of 20
    // does, 10 of 20 does not.
    prev_success = 2 * hi > range.scale;
    run_length += prev_success;
    found = p;
    freq(p) = static_cast<uint8_t>(hi + 4);
    setSummFreq(c, summFreq(c) + 4);
    if (hi + 4 > kMaxFreq) rescale(c);
    range.low_count = 0;
  }
  // No symbol of the context matched: mask them all.
  void maskAll(uint32_t c, uint32_t last, uint32_t total) {
    // Reads the previous symbol through `found`, so this must precede the reset to 0 that signals
    // the escape.
    hi_bits_flag = kClasses.high_bit_flag[sym(found)];
    range.low_count = total;
    range.high_count = range.scale;
    num_masked = static_cast<int>(numStats(c));
    const uint32_t s = stats(c);
    for (uint32_t p = last;; p -= kState) {
      char_mask[sym(p)] = esc_count;
      if (p == s) break;
    }
    found = 0;
  }

  // `diff` is the number of symbols not yet masked. The scale is set to the escape's share alone;
  // the caller adds the frequencies of those symbols. A context with all 256 symbols has a fixed
  // share of 1.
  See2* makeEscFreq2(uint32_t c, uint32_t diff) {
    const uint32_t ns = numStats(c);
    if (ns != 256) {
      const int suffix_extra = static_cast<int>(numStats(suffix(c))) - static_cast<int>(ns);
      See2* see = &see2[kClasses.ns_to_index[diff - 1]][0] + (static_cast<int>(diff) < suffix_extra) +
                  2 * (summFreq(c) < 11 * ns) + 4 * (static_cast<uint32_t>(num_masked) > diff) + hi_bits_flag;
      range.scale = see->mean();
      return see;
    }
    range.scale = 1;
    return &dummy_see2;
  }

  // ===== decoding =====
  bool contextInHeap(uint32_t c) const { return c > text && c <= heap_end; }

  // False means the stream gave a value outside the scale, which only damaged data does.
  bool decodeSymbol1(ppm::RangeDecoder& rc, uint32_t c) {
    range.scale = summFreq(c);
    uint32_t p = stats(c);
    const uint32_t count = rc.count(range.scale);
    if (count >= range.scale) return false;
    uint32_t hi = freq(p);
    if (count < hi) {
      firstFound(c, p);
      return true;
    }
    prev_success = 0;
    uint32_t i = numStats(c) - 1;
    while ((hi += freq(p += kState)) <= count) {
      // The last state has been passed as well, so the value lies in the escape's interval above
      // the symbols.
      if (--i == 0) {
        maskAll(c, p, hi);
        return true;
      }
    }
    range.high_count = hi;
    range.low_count = hi - freq(p);
    update1(c, p);
    return true;
  }

  void decodeBinSymbol(ppm::RangeDecoder& rc, uint32_t c) {
    uint16_t& bs = binSumm(c);
    if (rc.count_shift(kTotalBits) < bs)
      binFound(c, bs);
    else
      binEscape(c, bs);
  }

  bool decodeSymbol2(ppm::RangeDecoder& rc, uint32_t c) {
    uint32_t i = numStats(c) - static_cast<uint32_t>(num_masked);
    See2* see = makeEscFreq2(c, i);
    // Remembers the candidates, so that the search and the masking below need not test the mask
    // again.
    uint32_t unmasked[256];
    const uint32_t end = stats(c) + numStats(c) * kState;
    uint32_t n = 0, hi = 0;
    uint32_t p = stats(c);
    do {
      while (p < end && char_mask[sym(p)] == esc_count) p += kState;
      // Fewer unmasked symbols than counted: stops before reading past the state array.
      if (p >= end) return false;
      hi += freq(p);
      unmasked[n++] = p;
      p += kState;
    } while (--i != 0);
    range.scale += hi;
    const uint32_t count = rc.count(range.scale);
    if (count >= range.scale) return false;
    if (count < hi) {
      hi = 0;
      uint32_t k = 0;
      while ((hi += freq(unmasked[k])) <= count) ++k;
      p = unmasked[k];
      range.high_count = hi;
      range.low_count = hi - freq(p);
      see->update();
      update2(c, p);
    } else {
      range.low_count = hi;
      range.high_count = range.scale;
      for (uint32_t k = 0; k < n; ++k) char_mask[sym(unmasked[k])] = esc_count;
      // An escape returns the full total to the estimate, raising the mean that was taken out.
      see->summ = static_cast<uint16_t>(see->summ + range.scale);
      num_masked = static_cast<int>(numStats(c));
    }
    return true;
  }

  // After the symbol's state is known: the next context.
  void afterSymbol() {
    // At full order with the next context already built, moving there is enough. An escape raises
    // order_fall, so this path is not taken after one.
    if (order_fall == 0 && successor(found) > text) {
      min_context = max_context = successor(found);
    } else {
      updateModel();
      // After esc_count has wrapped, old stamps in the mask could match again, so the mask is
      // cleared and counting restarts at 1.
      if (esc_count == 0) clearMask();
    }
  }

  // Returns the byte, or -1 on damaged data. Offsets are tested before use because a damaged
  // stream can lead the model anywhere.
  int decode(ppm::RangeDecoder& rc) {
    uint32_t c = min_context;
    if (heap == nullptr || !contextInHeap(c)) return -1;
    if (numStats(c) != 1) {
      if (!contextInHeap(stats(c))) return -1;
      if (!decodeSymbol1(rc, c)) return -1;
      rc.remove(range);
    } else {
      decodeBinSymbol(rc, c);
      rc.remove(range);
    }
    while (found == 0) {
      rc.normalize();
      do {
        // A suffix context with as many states as are masked has no new symbol to offer, so it is
        // passed over without coding anything. The suffix of the root is 0, which fails the heap
        // test and ends the walk.
        ++order_fall;
        c = suffix(c);
        if (!contextInHeap(c)) return -1;
      } while (numStats(c) == static_cast<uint32_t>(num_masked));
      min_context = c;
      if (!contextInHeap(stats(c))) return -1;
      if (!decodeSymbol2(rc, c)) return -1;
      rc.remove(range);
    }
    // Read now, because updating the model can move the state or restart the heap.
    const int symbol = sym(found);
    afterSymbol();
    rc.normalize();
    return symbol;
  }

  // ===== encoding =====
  void encodeSymbol1(uint32_t c, uint8_t symbol) {
    range.scale = summFreq(c);
    uint32_t p = stats(c);
    if (sym(p) == symbol) {
      firstFound(c, p);
      return;
    }
    prev_success = 0;
    uint32_t low = freq(p);
    uint32_t i = numStats(c) - 1;
    while (sym(p += kState) != symbol) {
      low += freq(p);
      // The symbol is not in this context: `low` now covers all states, and the escape takes what
      // remains of the scale.
      if (--i == 0) {
        maskAll(c, p, low);
        return;
      }
    }
    range.low_count = low;
    range.high_count = low + freq(p);
    update1(c, p);
  }

  void encodeBinSymbol(uint32_t c, uint8_t symbol) {
    uint16_t& bs = binSumm(c);
    if (sym(oneState(c)) == symbol)
      binFound(c, bs);
    else
      binEscape(c, bs);
  }

  void encodeSymbol2(uint32_t c, uint8_t symbol) {
    uint32_t i = numStats(c) - static_cast<uint32_t>(num_masked);
    See2* see = makeEscFreq2(c, i);
    uint32_t p = stats(c);
    uint32_t hi = 0;
    for (;; p += kState) {
      if (char_mask[sym(p)] == esc_count) continue;
      hi += freq(p);
      if (sym(p) == symbol) break;
      // Masks while searching. If the symbol turns up later in this context, update2 cancels these
      // marks by raising esc_count.
      char_mask[sym(p)] = esc_count;
      if (--i == 0) {
        range.scale += hi;
        range.low_count = hi;
        range.high_count = range.scale;
        see->summ = static_cast<uint16_t>(see->summ + range.scale);
        num_masked = static_cast<int>(numStats(c));
        return;
      }
    }
    range.high_count = hi;
    range.low_count = hi - freq(p);
    // The scale needs the unmasked symbols after the found one too; `i` still counts the found
    // one, hence the decrement before the test.
    for (uint32_t q = p; --i != 0;) {
      do {
        q += kState;
      } while (char_mask[sym(q)] == esc_count);
      hi += freq(q);
    }
    range.scale += hi;
    see->update();
    update2(c, p);
  }

  // Needs a started model. It mirrors decode() step for step but has no damage tests, since the
  // contexts come from its own model.
  void encode(ppm::RangeEncoder& rc, uint8_t symbol) {
    uint32_t c = min_context;
    if (numStats(c) != 1) {
      encodeSymbol1(c, symbol);
      rc.encode(range);
    } else {
      encodeBinSymbol(c, symbol);
      rc.encode_shift(range, kTotalBits);
    }
    while (found == 0) {
      rc.normalize();
      do {
        ++order_fall;
        c = suffix(c);
      } while (numStats(c) == static_cast<uint32_t>(num_masked));
      min_context = c;
      encodeSymbol2(c, symbol);
      rc.encode(range);
    }
    afterSymbol();
    rc.normalize();
  }
};

// Allocation may fail quietly here; the start functions then report NoMemory.
PpmCoder::PpmCoder() : model_(new (std::nothrow) Model) {}
PpmCoder::~PpmCoder() = default;

bool PpmCoder::has_memory() const { return model_ != nullptr && model_->heap != nullptr; }
bool PpmCoder::has_model() const { return has_memory() && model_->min_context != 0; }

// Exchanges the models only; the range coders stay with their owners.
void PpmCoder::take_model(PpmCoder& from) { std::swap(model_, from.model_); }

uint32_t PpmCoder::restarts() const { return model_ ? model_->restarts : 0; }

void PpmCoder::release() {
  if (model_) model_->freeHeap();
}

// Keeps the heap, but a block without a reset is then refused by start_decoding.
void PpmCoder::forget() {
  if (model_) model_->min_context = model_->max_context = model_->found = 0;
}

// Orders above 16 can be written only in steps of three: 18 becomes 16 and 20 becomes 19.
int PpmCoder::expressible_order(int order) {
  order = std::clamp(order, 2, kMaxOrder);
  return order > 16 ? order - (order - 16) % 3 : order;
}

// Reads the flags, then the memory size if 0x20 is set, then the escape byte if 0x40 is set, and
// only then starts the range decoder. Without a reset the model of the previous block goes on, so
// its heap must still exist.
PpmStart PpmCoder::start_decoding(PpmByteSource& in, uint8_t& escape) {
  if (!model_) return PpmStart::NoMemory;
  const uint32_t flags = in.next_byte() & 0xFF;
  const bool reset = (flags & 0x20) != 0;
  uint32_t memory_mb = 0;
  if (reset) {
    memory_mb = (in.next_byte() & 0xFF) + 1;
  } else if (!has_memory()) {
    return PpmStart::BadHeader;
  }
  if (flags & 0x40) escape = static_cast<uint8_t>(in.next_byte());
  decoder_.start(in);
  if (reset) {
    const int code = static_cast<int>(flags & 0x1F);
    // Codes below 16 mean orders 1 to 16; above that 16 means 19 and 31 means 64.
    const int order = code < 16 ? code + 1 : 3 * code - 29;
    if (order == 1) {
      release();
      return PpmStart::BadHeader;
    }
    if (!model_->allocate(memory_mb << 20)) return PpmStart::NoMemory;
    model_->start(order);
  }
  return model_->min_context != 0 ? PpmStart::Ok : PpmStart::BadHeader;
}

int PpmCoder::decode() { return model_->decode(decoder_); }

// Writes the header start_decoding reads. A reset with order 6, 16 MB and escape 2 gives the bytes
// 0xE5, 15 and 2. A negative `escape` leaves that byte out, and a missing heap forces a reset even
// if none was asked for.
PpmStart PpmCoder::start_encoding(int order, int escape, BitWriter& out, bool force_reset, int memory_mb) {
  if (!model_) return PpmStart::NoMemory;
  order = expressible_order(order);
  memory_mb = std::clamp(memory_mb, 1, kMaxMemoryMb);
  const bool reset = force_reset || !has_memory();
  if (reset) {
    if (!model_->allocate(static_cast<uint32_t>(memory_mb) << 20)) return PpmStart::NoMemory;
    model_->start(order);
  }
  const int code = order <= 16 ? order - 1 : (order + 29) / 3;
  out.put(8, static_cast<uint32_t>(code) | 0x80 | (escape >= 0 ? 0x40 : 0) | (reset ? 0x20 : 0));
  if (reset) out.put(8, static_cast<uint32_t>(memory_mb - 1));
  if (escape >= 0) out.put(8, static_cast<uint32_t>(escape & 0xFF));
  encoder_.start(out);
  return PpmStart::Ok;
}

void PpmCoder::encode(uint8_t symbol) { model_->encode(encoder_, symbol); }

// Flushing completes the coded data; keeping the memory lets the next block continue the same
// model.
void PpmCoder::finish_encoding(bool release_memory) {
  encoder_.flush();
  if (release_memory) release();
}

}  // namespace zup
