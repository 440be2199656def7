#include "zup/codec/lz_encoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "zup/codec/bit_io.h"
#include "zup/codec/data_analysis.h"
#include "zup/codec/huffman.h"
#include "zup/codec/lz_block_writer.h"
#include "zup/codec/lz_decoder.h"
#include "zup/codec/lz_insert_ahead.h"
#include "zup/codec/lz_match_finder.h"
#include "zup/codec/lz_optimal_parse.h"
#include "zup/codec/lz_search_ahead.h"
#include "zup/codec/ppm_model.h"
#include "zup/codec/table_header.h"

namespace zup {

namespace {

using lz::commonLength;
using lz::DistanceByLength;
using lz::kChunk;
using lz::kMaxMatch;
using lz::kMirror;
using lz::Token;
using lz::TokenKind;

constexpr uint32_t kLookahead = 272;  // a chunk is read when no more than this is ahead
constexpr size_t kTokenCapacity = 16384;
// The maximum mode buffers this many tokens before it writes them, and the block writer cuts them
// into blocks where that costs least: where code lengths hardly change (compressed data) one
// table serves them all, instead of a header every 16K tokens (1.3 KB a MB on the benchmark's
// compressed files; images, audio and executables 0.02-0.05 % smaller than with 16K buffers cut
// the same way).
constexpr size_t kLongBlockTokens = 65536;
// Covered positions past this many go through MatchFinder::insertSpan rather than the prefetching
// loop: a long run or match of a period costs one comparison per position there.
constexpr uint32_t kSpanInsertion = 64;
// The parse asks for what the search at the position kWalkAhead ahead reads first (its table
// candidates' bytes and first three chain links), and kSearchAhead ahead, once those have
// arrived, for the three links after them: through incompressible data it moves one position at
// a time, and each stage needs a memory latency's head start. Measured at level 1 with one stage
// at 4: 10% less CPU on compressed files and audio, 6% on the whole corpus (2 and 3 did as well;
// 8 gained nothing). The second stage at 4 after one at 8: another 20% less on compressed files
// and audio, 5% on the corpus; stages at 6 and 3, or 12, 8 and 4, did worse.
constexpr uint32_t kWalkAhead = 8;
constexpr uint32_t kSearchAhead = 4;
constexpr int kChainDepth[LzEncoder::kLevels] = {2, 6, 12, 30, 70};
// A chunk is read with at most kLookahead bytes ahead, so no stretch of LZ is longer than this.
static_assert(kChunk + kLookahead <= lz::InsertAhead::kSpan);
static_assert(LzEncoder::kMaxDictionary <= lz::kMaxWindow);

inline bool worthwhile(uint32_t length, uint32_t distance) {
  return (length == 2 && distance < 256) || (length == 3 && distance < 8192) ||
         (length == 4 && distance < 0x40000) || length > 4;
}

// The PPM model's memory in MB for the text module's second parameter: 0 takes the level's
// default (the most in the maximum mode), more than 128 is 128.
int ppmMemoryMb(int level, uint32_t memory, bool max_mode) {
  if (memory == 0) return max_mode ? 128 : 5 * (level + 1);
  return memory > 128 ? 128 : static_cast<int>(memory);
}
// The maximum mode's default PPM order (kMaxModePpmOrder, 14): with the full memory, PPM alone
// on the benchmark corpus coded text best at order 16, source at 32 and logs at 13; order 14 is
// within 1 % of the best on each (order 16 loses 1.4 % on logs, where the level 5 default then
// does better).
// In the maximum mode a file of at most this many bytes is coded as LZ: on a solid stream of
// 3-byte text files PPM took 6 to 7 bytes a file, LZ 2 to 3.
constexpr uint32_t kTinyFile = 128;

// Whether `dictionary` is a dictionary size the format allows.
bool validDictionary(uint32_t dictionary) {
  return dictionary >= LzEncoder::kMinDictionary && dictionary <= LzEncoder::kMaxDictionary &&
         (dictionary & (dictionary - 1)) == 0;
}

}  // namespace

// The parse and the coding modes around the match finder; tokens go to the block writer.
struct LzEncoder::Impl : lz::MatchFinder {
  Impl(uint32_t dictionary, CodecIO& codec_io)
      : lz::MatchFinder(validDictionary(dictionary) ? dictionary : LzEncoder::kMaxDictionary),
        io(codec_io),
        blocks(&codec_io),
        dict_invalid(!validDictionary(dictionary)) {}

  // --- configuration and structures ---
  CodecIO& io;
  lz::BlockWriter blocks;
  BitWriter& writer = blocks.writer();  // the PPM blocks write through the block writer's bits
  bool dict_invalid = false;
  bool allocated = false;

  ModuleSettings modules{};
  bool analysis_off = false;  // every module is off for the current file
  DataAnalyzer analyzer;
  uint64_t file_bytes = 0;  // source bytes of the current file read so far
  int ppm_order = 4;
  int ppm_memory_mb = 15;

  // --- coding mode ---
  // Each file starts with no mode; the first stretch decides. PPM blocks carry their own
  // escape symbol; the decoder knows the one of the last block header (2 at a stream start).
  enum class Mode { None, Lz, Ppm, Fast };
  Mode mode = Mode::None;
  PpmCoder ppm;
  uint8_t ppm_escape = 2;       // escape symbol of the current (or last) PPM block
  uint8_t ppm_told_escape = 2;  // escape symbol the decoder knows
  uint8_t ppm_next_escape = 2;  // escape symbol the analysis chose for the next PPM block
  bool ppm_force_reset = true;  // the next PPM block restarts the model
  int ppm_model_order = 0;      // order the model last restarted with (0: not known)
  bool file_had_ppm = false;    // the last file was coded in PPM blocks, at least in part
  bool ppm_memory_failed = false;
  LzModeChooser* chooser = nullptr;
  // Mode changes waiting for their position (counted in bytes of the stream), oldest first.
  // Each carries its chunk's escape symbol and model restart, so that a later chunk's choice
  // cannot overwrite them before they apply.
  struct ModeEvent {
    uint64_t at;
    Mode mode;
    uint8_t escape;    // escape symbol of the next PPM block
    bool reset_model;  // the next PPM block restarts the model
    bool new_block;    // in LZ mode, the tokens so far are written as a block here
  };
  static constexpr size_t kMaxEvents = 128;
  ModeEvent events[kMaxEvents] = {};
  size_t event_count = 0;

  // --- stream position ---
  uint32_t cur = 0;       // next position to code
  uint32_t read_pos = 0;  // end of the bytes read into the window
  uint64_t history = 0;   // bytes of this stream behind `cur` (bounds every distance)
  bool end_of_data = false;

  // --- parse state ---
  int chain_depth = 2;
  int lazy_depth = 0;
  bool lazy = false;
  lz::RepState reps;
  uint32_t (&recent)[4] = reps.recent;
  uint32_t& last_len = reps.last_len;
  uint32_t& last_dist = reps.last_dist;
  // The maximum mode codes LZ stretches with the optimal parse instead of the lazy one.
  bool max_mode = false;
  bool long_blocks = false;  // the buffers hold kLongBlockTokens (maximum mode)
  lz::OptimalParser optimal;
  std::vector<lz::ParseStep> parse_steps;

  bool lit_pending = false;
  uint8_t lit_byte = 0;
  uint32_t lit_pos = 0, lit_len = 0, lit_dist = 0, older_lit_dist = 0;
  bool match_pending = false;
  uint32_t pending_pos = 0, pending_len = 0, pending_dist = 0;
  DistanceByLength found_distances[2];
  int found_current = 0;

  // --- tokens and blocks ---
  std::vector<Token> tokens;
  std::unique_ptr<lz::BlockWriterThread> block_thread;  // set with two threads or more
  lz::SearchAhead search_ahead{*this};  // outlives the insertion thread, which may use it
  lz::InsertAhead insert_ahead{*this};
  unsigned threads = 1;

  bool started = false;  // a file has been packed since the last non-solid start
  bool fresh_analysis = false;  // the stream was taken over: the next file starts the analysis anew
  uint32_t taken_histogram[256] = {};  // bytes of the last 16 KB of a stream taken over

  // ===== allocation =====
  bool allocate(bool share_window) {
    allocated = allocateTables(share_window, LzEncoder::kMaxDictionary) && insert_ahead.reserve();
    if (allocated) {
      try {
        tokens.reserve(kTokenCapacity + 8);
        reserveLongBlocks();
      } catch (const std::bad_alloc&) {
        allocated = false;
      }
    }
    reserveThreads();
    return allocated;
  }

  void setThreads(unsigned n) {
    waitForBlocks();
    threads = n;
    if (n <= 1) {
      block_thread.reset();
      insert_ahead.stopThread();
      return;
    }
    if (!block_thread) block_thread.reset(new (std::nothrow) lz::BlockWriterThread(blocks));
    reserveThreads();
  }
  // Without memory for its buffers a thread's work is done on this thread.
  void reserveThreads() {
    if (!allocated) return;
    if (threads > 1) {
      if (search_ahead.reserve()) insert_ahead.attach(&search_ahead);
      insert_ahead.startThread();
    }
    if (block_thread && !block_thread->reserve(blockCapacity() + 8)) block_thread.reset();
  }
  // The buffers of long blocks, where the maximum mode is on and memory allows.
  void reserveLongBlocks() {
    long_blocks = false;
    if (!max_mode || !allocated) return;
    try {
      tokens.reserve(kLongBlockTokens + 8);
    } catch (const std::bad_alloc&) {
      return;
    }
    long_blocks = !block_thread || block_thread->reserve(kLongBlockTokens + 8);
  }
  size_t blockCapacity() const { return long_blocks ? kLongBlockTokens : kTokenCapacity; }
  void setMaxMode(bool on) {
    waitForBlocks();
    max_mode = on;
    blocks.setCutting(on);
    reserveLongBlocks();
  }

  // ===== blocks =====
  // Writes the buffered tokens as one block and empties the buffer: on the block writer's thread
  // when there is one, which the parse does not wait for.
  void writeTokenBlock() {
    if (block_thread)
      block_thread->write(tokens);
    else
      blocks.write(tokens);
  }
  // Waits for the block writer's thread and makes its output calls here. Whatever uses the block
  // writer, its bits (PPM blocks) or the output directly calls this first.
  void waitForBlocks() {
    if (block_thread) block_thread->wait();
  }

  // ===== reading =====
  bool readChunk() {
    const uint32_t n = std::min(W - read_pos, kChunk);
    std::fill(chain.get() + read_pos, chain.get() + read_pos + n, lz::ChainLink{});
    uint32_t got = 0;
    while (got < n) {
      const int r = io.read_source(window.get() + read_pos + got, static_cast<int>(n - got));
      if (r <= 0) break;  // a read error counts as the end of the data
      got += static_cast<uint32_t>(r);
    }
    if (got == 0) return false;
    noteRead(read_pos, got);
    analyseChunk(window.get() + read_pos, got);
    file_bytes += got;
    if (read_pos < kMirror) std::memcpy(window.get() + W, window.get(), kMirror);
    read_pos = (read_pos + got) & mask;
    return true;
  }

  uint32_t ahead() const { return (read_pos - cur) & mask; }

  // Lets the analysis look at the chunk just read at read_pos: it filters stretches of it in
  // place, and the text decision (or the caller's chooser) picks the coding mode from the
  // chunk's first byte on. A filter record goes out at once in the mode in force at `cur`; its
  // block start counts from `cur`, which the coded output must reach exactly first.
  void analyseChunk(uint8_t* chunk, uint32_t length) {
    // With every module off the analysis can neither filter nor leave LZ: skip its scoring.
    if (analysis_off) {
      switchMode(Mode::Lz);
      return;
    }
    const RepeatSource source{window.get(), mask, max_dist, chainHeads(), H - 1};
    const std::vector<FilterRegion> regions = analyzer.choose_filters(chunk, length, &source, read_pos);
    chooseChunkMode(chunk, length);
    if (regions.empty()) return;
    flushPending();
    const Mode back = requestedMode() == Mode::Ppm ? Mode::Ppm : Mode::Lz;
    for (const FilterRegion& region : regions) {
      if (!DataAnalyzer::apply(region, chunk, file_bytes)) continue;
      queueRegionEvents(region, back);
      const uint32_t start = (read_pos + region.start - cur) & mask;
      const FilterRecordBytes record = analyzer.make_record(region, start);
      const auto n = static_cast<uint32_t>(record.bytes.size());
      if (mode == Mode::Ppm) {
        waitForBlocks();
        ppmEscape(3);
        ppm.encode(record.first);
        if ((record.first & 7) == 6) {
          ppm.encode(static_cast<uint8_t>(n - 7));
        } else if ((record.first & 7) == 7) {
          ppm.encode(static_cast<uint8_t>(n >> 8));
          ppm.encode(static_cast<uint8_t>(n));
        }
        for (uint8_t b : record.bytes) ppm.encode(b);
        continue;
      }
      // A record and its bytes stay in one block.
      if (tokens.size() + 20 + n > blockCapacity()) writeTokenBlock();
      push(Token{TokenKind::FilterRecord, 0, record.first, 0, n});
      for (uint8_t b : record.bytes) push(Token{TokenKind::FilterByte, b, 0, 0, 0});
    }
  }

  // Filtered multimedia is coded in the fast mode from each channel's start (the filter leaves
  // the channels one after another) up to the region's end, then in `back`; long delta channels
  // each start a block of their own, and so does what follows them.
  void queueRegionEvents(const FilterRegion& region, Mode back) {
    const bool fast = region.kind == StandardFilter::Audio || region.kind == StandardFilter::TrueColour;
    const uint32_t channels = region.kind == StandardFilter::TrueColour ? 3 : region.r0;
    if (!fast && !(region.kind == StandardFilter::Delta && channels != 0 && region.length / channels > 7424)) return;
    const uint32_t start = read_pos + region.start;
    uint32_t at = 0;
    for (uint32_t c = 0; c < channels && c < region.length; ++c) {
      requestMode(start + at, fast ? ModeEvent{0, Mode::Fast, requestedEscape(), false, false}
                                   : ModeEvent{0, requestedMode(), requestedEscape(), false, true});
      at += (region.length - c + channels - 1) / channels;
    }
    requestMode(start + region.length, ModeEvent{0, fast ? back : requestedMode(), requestedEscape(), false, !fast});
  }

  // ===== token output =====
  void push(const Token& t) {
    tokens.push_back(t);
    if (tokens.size() >= blockCapacity()) writeTokenBlock();
  }
  void emitLiteral(uint8_t b) { push(Token{TokenKind::Literal, b, 0, 0, 0}); }

  int recentIndex(uint32_t d) const { return reps.index(d); }

  // Emits the match (n, d) starting at window position p. A pair the format cannot express
  // (never produced by the parse, kept as a guard) goes out as literals.
  void emitMatch(uint32_t p, uint32_t n, uint32_t d) {
    Token t{};
    if (!reps.matchToken(n, d, t)) {
      for (uint32_t i = 0; i < n; ++i) emitLiteral(*at(p + i));
      return;
    }
    push(t);
  }

  void flushPending() {
    if (lit_pending) {
      emitLiteral(lit_byte);
      lit_pending = false;
    }
    if (match_pending) {
      emitMatch(pending_pos, pending_len, pending_dist);
      match_pending = false;
    }
  }

  // Whether coding the match (len, d) at p is worse than waiting one byte. `next_candidates()`
  // gives the table candidates of p + 1 (p inserted); it is called only when they are needed.
  template <class NextCandidates>
  bool lazyPrefersNext(uint32_t p, NextCandidates&& next_candidates, uint32_t len, uint32_t d, uint32_t max_len) {
    if (recentIndex(d) >= 0 || (lit_pending && (d == lit_dist || d == older_lit_dist))) return false;
    const uint32_t next_pos = (p + 1) & mask;
    const uint64_t next_history = history + 1;
    const uint32_t next_max = max_len - 1;
    const uint8_t* next_bytes = window.get() + next_pos;
    if (len < 6) {
      for (int i = 0; i < 4; ++i) {
        const uint32_t recent_dist = (i == 3 && match_pending) ? pending_dist : recent[i];
        if (!validAt(recent_dist, next_history)) continue;
        const uint32_t recent_len =
            commonLength(next_bytes, at(next_pos - recent_dist), std::min<uint32_t>(7, next_max));
        if (worthwhile(recent_len, recent_dist) && recent_len + 2 >= len && !(len == recent_len + 1 && d <= 2047) &&
            !(len == recent_len + 2 && d <= 0x3FFF))
          return true;
      }
    }
    const Candidates next = next_candidates();
    if (len < 5 && next_max >= 4) {
      const uint32_t four_pos = next.c4;
      const uint32_t four_dist = (next_pos - four_pos) & mask;
      if (validAt(four_dist, next_history) && four_dist < 0x40000 &&
          std::memcmp(window.get() + four_pos, next_bytes, 4) == 0 &&
          ((len < 3 && four_dist / 4 < d) || (len < 4 && four_dist < d) || (len < 5 && four_dist < d / 4)))
        return true;
    }
    const uint32_t head = next.head;
    if (!headFits(head, next_pos) || lazy_depth == 0) return false;
    // Chain search from the next position, judged against the current match.
    uint32_t candidate = head;
    const uint32_t probe = len >= 1 ? len - 1 : 0;
    // Each step measures one candidate or gives up after six links that fail the quick test.
    for (int steps = 0, links = 0; steps < lazy_depth && candidate != 0;) {
      const uint32_t distance = (next_pos - candidate) & mask;
      if (!validAt(distance, next_history)) return false;
      const lz::ChainLink entry = chain[candidate];
      prefetchAhead(entry, probe);
      if (probe < next_max && window[candidate + probe] == next_bytes[probe]) {
        ++steps;
        links = 0;
        const uint32_t length = commonLength(next_bytes, window.get() + candidate, next_max);
        if (length >= len &&
            (4 * uint64_t{distance} < d || (length > len && distance < 2 * uint64_t{d}) || length >= len + 2))
          return true;
      } else if (++links == 6) {
        ++steps;
        links = 0;
      }
      const uint32_t next = entry.prev();
      if (next == 0 || ((next_pos - next) & mask) <= distance) return false;
      candidate = next;
    }
    return false;
  }

  // Settles the pending match against the new match (len, d) at p and returns how many bytes
  // from p the coded output now covers.
  uint32_t defer(uint32_t p, uint32_t len, uint32_t d, uint32_t max_len) {
    if (match_pending) {
      if (recentIndex(pending_dist) < 0 && pending_dist != d) {
        // Start the new match earlier, taking bytes from the end of the pending one.
        const DistanceByLength& prev = found_distances[found_current ^ 1];
        uint32_t best_c = 0, best_md = 0xFFFFFFFFu;
        for (uint32_t i = 1; i < pending_len; ++i) {
          if (len + i > kMaxMatch || d + i > history) break;
          if (*at(p - i) != *at(p - i - d)) break;
          const uint32_t m = pending_len - i;
          uint32_t md = prev.lookup(m);
          if (md == 0) md = pending_dist;
          if ((worthwhile(m, md) && md < best_md) || m < 3 || (m == 3 && best_md > 0x4000)) {
            best_c = i;
            best_md = md;
          }
        }
        if (best_c > 0) {
          const uint32_t m = pending_len - best_c;
          if (lit_pending && m < lit_len && m < kMaxMatch && worthwhile(m + 1, lit_dist)) {
            emitMatch(lit_pos, m + 1, lit_dist);
          } else {
            if (lit_pending) emitLiteral(lit_byte);
            if (m >= 2 && worthwhile(m, best_md)) {
              emitMatch(pending_pos, m, best_md);
            } else {
              for (uint32_t i = 0; i < m; ++i) emitLiteral(*at(pending_pos + i));
            }
          }
          lit_pending = false;
          match_pending = false;
          emitMatch((p - best_c) & mask, len + best_c, d);
          return len;
        }
      }
      flushPending();
    }
    // A recent distance that is nearly as long is cheaper than a new one.
    uint32_t best_j = 0, best_r = 0;
    const bool d_recent = recentIndex(d) >= 0;
    const uint32_t limit = max_len;
    for (int i = 0; i < 4; ++i) {
      const uint32_t r = recent[i];
      if (!validAt(r, history) || r == d) continue;
      const uint32_t j = commonLength(window.get() + p, at(p - r), limit);
      if (j < 2 || (d_recent && j <= len) || j + 3 < len) continue;
      if ((len == j + 1 && d <= 255) || (len == j + 2 && d <= 2047) || (len == j + 3 && d <= 0xFFFF)) continue;
      if (j > best_j) {
        best_j = j;
        best_r = r;
      }
    }
    if (best_j > 0) {
      flushPending();
      emitMatch(p, best_j, best_r);
      return best_j;
    }
    match_pending = true;
    pending_pos = p;
    pending_len = len;
    pending_dist = d;
    found_current ^= 1;
    return len;
  }

  void advance(uint32_t n) {
    cur = (cur + n) & mask;
    history += n;
  }
  // Skips the rest of a match, inserting every covered position. As in the parse, the table
  // entries are asked for four positions ahead and their targets one ahead, so that the
  // positions after the match find them in the cache too. Returns the hashes of the position
  // it stops at, which the parse goes on with.
  Hashes advanceInserting(uint32_t n) {
    // A long stretch (a run, a long match) is inserted as one, where data of a period is cheap.
    if (n > kSpanInsertion) {
      insertSpan((cur + 1) & mask, n - 1, history + 1);
      advance(n);
      return hashAt(cur);
    }
    advance(1);
    Hashes h = hashAt(cur);
    for (uint32_t i = 1; i < n; ++i) {
      const Hashes next = hashAt((cur + 1) & mask);
      prefetch(hashAt((cur + 4) & mask));
      prefetchTargets(next);
      insertWith(cur, h);
      advance(1);
      h = next;
    }
    return h;
  }

  // The coding of position p, whose best match is (len, d): a literal, a literal for now with
  // the match kept for the lazy step, or the match, settled against a pending one. Returns how
  // many positions from p are coded.
  template <class NextCandidates>
  uint32_t codePosition(uint32_t p, uint32_t len, uint32_t d, uint32_t max_len, NextCandidates&& next_candidates) {
    if (len < 2) {
      flushPending();
      emitLiteral(window[p]);
      return 1;
    }
    if (lazy && len < max_len && lazyPrefersNext(p, next_candidates, len, d, max_len)) {
      flushPending();
      older_lit_dist = lit_dist;
      lit_pending = true;
      lit_byte = window[p];
      lit_pos = p;
      lit_len = len;
      lit_dist = d;
      return 1;
    }
    return defer(p, len, d, max_len);
  }

  // Asks for what a search at q, a position of the stretch already inserted, reads first: the
  // bytes its table candidates point to and the first links of its chain.
  [[gnu::always_inline]] void prefetchSearch(uint32_t q) const {
    const Candidates& k = insert_ahead.candidates(q);
    __builtin_prefetch(&window[k.head]);
    __builtin_prefetch(&window[k.c4]);
    prefetchWalk(q);
  }

  // Codes positions while more than `stop` bytes are ahead; with `bounded` no match reaches into
  // those bytes (a mode change starts there). The positions that it codes for certain (all but
  // the end of a last match that reaches into the `stop` bytes) form the stretch: they are
  // inserted into the tables ahead of the parse, on the second thread when there is one and the
  // stretch is long enough, and that thread then searches ahead of the parse too. The parse
  // takes each position's candidates from the insertion and reads only chain links behind the
  // position, which stay as they are; it touches the tables again once the stretch is ended.
  void runLz(uint32_t stop, bool bounded) {
    const uint32_t avail = ahead();
    if (avail <= stop) return;
    if (max_mode) {
      runLzOptimal(avail - stop);
      return;
    }
    const lz::LzStretch s{cur, avail - stop, avail, bounded, history, chain_depth};
    insert_ahead.start(s);
    bool searching = insert_ahead.searching();
    // The stretch positions (plus 1) whose walk's first stage was asked for, by position modulo
    // kStaged: the second stage follows only those, as the others' links are not on their way.
    constexpr uint32_t kStaged = 16;
    static_assert(kWalkAhead < kStaged);
    uint32_t staged[kStaged] = {};
    uint32_t i = 0;  // positions coded since s.from
    while (i < s.count) {
      const uint32_t p = cur;
      const uint32_t max_len = s.maxLen(i);
      // p is inserted and so, for the lazy step, is p + 1 unless it lies past the stretch.
      insert_ahead.waitFor(std::min(i + 2, s.count));
      // Each search waits on one chain link after another: the first links of p's walk, and of
      // the lazy step's at p + 1, are asked for at once.
      prefetchWalk(p);
      if (i + 1 < s.count) prefetchSearch((p + 1) & mask);
      if (i + kWalkAhead < insert_ahead.inserted()) {
        prefetchSearch((p + kWalkAhead) & mask);
        staged[(i + kWalkAhead) % kStaged] = i + kWalkAhead + 1;
      }
      if (staged[(i + kSearchAhead) % kStaged] == i + kSearchAhead + 1)
        prefetchWalkDeeper((p + kSearchAhead) & mask);
      uint32_t len = 0, d = 0;
      DistanceByLength& found = found_distances[found_current];
      if (searching) {
        search_ahead.reached(i);
        __builtin_prefetch(search_ahead.slotOf(i + 16));
      }
      if (max_len >= 2 && !(searching && search_ahead.take(i, found, len, d)))
        lz::SearchAhead::search(*this, insert_ahead.candidateTable(), s, i, found, len, d);
      // The parse most likely goes on at p + len: its search gets a head start while this
      // position is settled.
      if (len >= 2 && i + len < insert_ahead.inserted()) prefetchSearch((p + len) & mask);
      const uint32_t step = codePosition(p, len, d, max_len, [&] {
        const uint32_t next = (p + 1) & mask;
        // Past the stretch the insertion is done and the tables are the parse's again.
        return i + 1 < s.count ? insert_ahead.candidates(next) : candidatesOf(hashAt(next));
      });
      // The end of a match past the stretch is inserted here, once the stretch is ended.
      if (i + step > s.count) {
        insert_ahead.end();
        searching = false;
        for (uint32_t j = std::max(i + 1, s.count); j < i + step; ++j) insert((s.from + j) & mask);
      }
      advance(step);
      i += step;
    }
    insert_ahead.end();
  }

  // Codes the next `count` positions with the optimal parse; no match reaches past them. It runs
  // on this thread alone, so its tokens are the same whatever the thread count.
  void runLzOptimal(uint32_t count) {
    flushPending();
    optimal.parse(*this, cur, count, history, reps, parse_steps);
    for (const lz::ParseStep& step : parse_steps) {
      if (step.length == 1)
        emitLiteral(window[cur]);
      else
        emitMatch(cur, step.length, step.distance);
      advance(step.length);
    }
  }

  // ===== PPM mode =====
  void ppmEscape(uint8_t code) {
    ppm.encode(ppm_escape);
    ppm.encode(code);
  }

  // Codes positions in the PPM block while more than `stop` bytes are ahead: literals, runs of
  // the previous byte, and long matches found at every 16th position. Only the 5-byte chain is
  // kept per literal; positions inside runs and matches go into every table. With `bounded` no
  // run or match reaches into the last `stop` bytes.
  void runPpm(uint32_t stop, bool bounded) {
    uint32_t avail = ahead();
    Hashes next_h = hashAt(cur);
    Hashes after_h = hashAt((cur + 1) & mask);
    while (avail > stop) {
      const uint32_t p = cur;
      const Hashes h = next_h;
      // The chain heads and the window are far larger than the caches. Two positions ahead the
      // chain head is asked for; one position ahead the byte (and for a match search, the chain
      // link and the compared byte) that it points to.
      next_h = after_h;
      after_h = hashAt((p + 2) & mask);
      __builtin_prefetch(&tab5[after_h.h5]);
      const uint32_t next_head = tab5[next_h.h5];
      __builtin_prefetch(&window[next_head]);
      if (((p + 1) & 15) == 0) {
        __builtin_prefetch(&chain[next_head]);
        __builtin_prefetch(&window[next_head + 127]);
      }
      const uint32_t head = tab5[h.h5];
      uint32_t step = 1;
      const uint32_t room = bounded ? avail - stop : avail;
      if (history > 0) {
        const uint8_t prev = *at(p - 1);
        const uint32_t limit = std::min<uint32_t>(256, room);
        uint32_t run = 0;
        while (run < limit && *at(p + run) == prev) ++run;
        if (run > 6) {
          ppmEscape(5);
          ppm.encode(static_cast<uint8_t>(run - 4));
          step = run;
        }
      }
      if (step == 1 && (p & 15) == 0 && room >= 128 && headFits(head, p)) {
        uint32_t len = 127, d = 0xFFFFFFFFu;
        chainSearch(p, history, head, 1, std::min(kMaxMatch, room), len, d, nullptr);
        if (len >= 128 && d >= 2 && d != 0xFFFFFFFFu) {
          const uint32_t field = d - 2;
          ppmEscape(4);
          ppm.encode(static_cast<uint8_t>(field >> 16));
          ppm.encode(static_cast<uint8_t>(field >> 8));
          ppm.encode(static_cast<uint8_t>(field));
          ppm.encode(static_cast<uint8_t>(len - 32));
          step = len;
        }
      }
      if (step == 1) {
        const uint8_t b = window[p];
        ppm.encode(b);
        if (b == ppm_escape) ppm.encode(1);
        link(p, head);
        tab5[h.h5] = p;
        advance(1);
      } else {
        insertWith(p, h);
        next_h = advanceInserting(step);
        after_h = hashAt((cur + 1) & mask);
      }
      avail -= step;
    }
  }

  // ===== fast mode =====
  // Codes filtered multimedia while more than `stop` bytes are ahead: runs of the previous byte
  // longer than 10 bytes as matches at distance 1, matches longer than 64 bytes looked for one
  // chain step deep at every 16th position and right after a match, and literals. Only the
  // 5-byte chain is kept per literal; positions inside matches go into every table. With
  // `bounded` no match reaches into the last `stop` bytes.
  void runFast(uint32_t stop, bool bounded) {
    uint32_t avail = ahead();
    bool after_match = false;
    // A literal's linking reads the chain head and its byte and chain entry: asked for ahead.
    lz::InsertPrefetcher link_ahead(*this, true);
    link_ahead.start(cur);
    while (avail > stop) {
      const uint32_t p = cur;
      const uint32_t room = std::min(kMaxMatch, bounded ? avail - stop : avail);
      const Hashes h = link_ahead.next();
      const uint32_t head = tab5[h.h5];
      const bool head_fits = headFits(head, p);
      uint32_t len = 0, d = 0;
      if (history > 0) {
        const uint8_t prev = *at(p - 1);
        uint32_t run = 0;
        while (run < room && *at(p + run) == prev) ++run;
        if (run > 10) {
          len = run;
          d = 1;
        }
      }
      if (len == 0 && ((p & 15) == 0 || after_match) && head_fits && room > 64) {
        // A 65-byte match counts only at a distance below 32.
        uint32_t best_len = 64, best_dist = 0;
        chainSearch(p, history, head, 1, room, best_len, best_dist, nullptr);
        if (best_len > 64 && validAt(best_dist, history)) {
          len = best_len;
          d = best_dist;
        }
      }
      if (len == 0) {
        emitLiteral(window[p]);
        link(p, head);
        tab5[h.h5] = p;
        advance(1);
        after_match = false;
        --avail;
        continue;
      }
      emitMatch(p, len, d);
      insertWith(p, h);
      advanceInserting(len);
      link_ahead.start(cur);
      after_match = true;
      avail -= len;
    }
  }

  // Changes the coding mode at the current position. Leaving PPM ends its block (a table header
  // follows); any other change, except a file's first choice of LZ, writes the tokens so far as a
  // block; entering PPM starts a PPM block. Mode events call this at their chunk's first byte.
  void switchMode(Mode next) {
    if (next == mode) return;
    const Mode previous = mode;
    if (previous == Mode::Ppm) {
      waitForBlocks();
      ppmEscape(0);
      ppm.finish_encoding(false);
    }
    if (!(previous == Mode::None && next == Mode::Lz)) {
      flushPending();
      writeTokenBlock();
    }
    mode = next;
    if (next != Mode::Ppm) return;
    waitForBlocks();
    ppm_escape = ppm_next_escape;
    const int escape = ppm_escape != ppm_told_escape ? ppm_escape : -1;
    if (ppm.start_encoding(ppm_order, escape, writer, ppm_force_reset, ppm_memory_mb) != PpmStart::Ok) {
      // Without model memory the text is coded as LZ; the caller reports the shortage.
      ppm_memory_failed = true;
      mode = Mode::Lz;
      return;
    }
    ppm_told_escape = ppm_escape;
    file_had_ppm = true;
    if (ppm_force_reset) ppm_model_order = ppm_order;
    ppm_force_reset = false;
  }

  // The mode, escape symbol of the next PPM block and model restart the coming chunk starts
  // with: those of the last request still waiting, else those in force.
  Mode requestedMode() const { return event_count > 0 ? events[event_count - 1].mode : mode; }
  uint8_t requestedEscape() const { return event_count > 0 ? events[event_count - 1].escape : ppm_next_escape; }

  void applyEvent(const ModeEvent& e) {
    if (e.new_block && mode == Mode::Lz) {
      flushPending();
      writeTokenBlock();
    }
    ppm_next_escape = e.escape;
    if (e.reset_model) ppm_force_reset = true;
    switchMode(e.mode);
  }

  // Asks for the coding `e` describes from window position `pos` on (at most half a window
  // ahead). At the current position with nothing waiting it applies at once; a request that
  // changes nothing is dropped. With every slot taken the newest request replaces the last one.
  void requestMode(uint32_t pos, ModeEvent e) {
    if (event_count == 0 && pos == cur) {
      applyEvent(e);
      return;
    }
    if (e.mode == requestedMode() && e.escape == requestedEscape() && !e.reset_model && !e.new_block) return;
    e.at = history + ((pos - cur) & mask);
    if (event_count == kMaxEvents) {
      --event_count;
      e.reset_model |= events[event_count].reset_model;
      e.new_block |= events[event_count].new_block;
    }
    events[event_count++] = e;
  }

  // Applies the mode changes whose position has been reached.
  void applyDueEvents() {
    while (event_count > 0 && events[0].at <= history) {
      const ModeEvent e = events[0];
      std::copy(events + 1, events + event_count, events);
      --event_count;
      applyEvent(e);
    }
  }

  // Chooses the coding of the chunk of `length` bytes just read at read_pos, from its first byte
  // on: a chooser set by the caller decides, else the data analysis's text decision, which sees
  // the mode the chunk starts in.
  void chooseChunkMode(const uint8_t* chunk, uint32_t length) {
    const Mode before = requestedMode();
    ModeEvent e{0, before, requestedEscape(), false, false};
    if (chooser != nullptr) {
      const LzChunkChoice choice = chooser->choose(chunk, length);
      e.mode = choice.ppm ? Mode::Ppm : Mode::Lz;
      if (choice.escape >= 0) e.escape = static_cast<uint8_t>(choice.escape);
      e.reset_model = choice.reset_model;
    } else {
      const ModeChoice choice = analyzer.choose_mode(chunk, length, before == Mode::Ppm);
      if (choice.mode != ChunkMode::Keep) e.mode = choice.mode == ChunkMode::Ppm ? Mode::Ppm : Mode::Lz;
      e.escape = analyzer.escape();
      e.reset_model = choice.reset_model;
    }
    if (e.mode == Mode::None) e.mode = Mode::Lz;
    // A whole file this small costs less as LZ: ending its data inside a PPM block takes the
    // escape and the range coder's last bytes, more than its few literals.
    if (max_mode && chooser == nullptr && file_bytes == 0 && length <= kTinyFile) e.mode = Mode::Lz;
    requestMode(read_pos, e);
  }

  // Ends the file's data inside the PPM block: no LZ block follows, so the file's packed data
  // ends with the range coder's last bytes.
  void endPpmFile() {
    waitForBlocks();
    ppmEscape(2);
    ppm.finish_encoding(false);
    blocks.endPpmFile();
  }

  void runFile() {
    tables_clean = false;
    for (;;) {
      if (ahead() <= kLookahead && !end_of_data && !readChunk()) end_of_data = true;
      applyDueEvents();
      const uint32_t avail = ahead();
      if (avail == 0 && end_of_data) break;
      uint32_t stop = end_of_data ? 0 : kLookahead;
      // Code up to the next mode change at most, with no match or run reaching past it.
      bool bounded = false;
      if (event_count > 0) {
        const auto until = static_cast<uint32_t>(std::min<uint64_t>(avail, events[0].at - history));
        bounded = avail - until >= stop;
        if (bounded) stop = avail - until;
      }
      if (mode == Mode::Ppm)
        runPpm(stop, bounded);
      else if (mode == Mode::Fast)
        runFast(stop, bounded);
      else
        runLz(stop, bounded);
    }
    applyDueEvents();
    flushPending();
  }

  // ===== taking over a decoded stream =====
  static constexpr uint32_t kHistogramBytes = 16384;
  bool continueFrom(LzDecoder& decoder) {
    const LzDecoder::StreamEnd end = decoder.stream_end();
    if (!allocated || started || !end.usable) return false;
    waitForBlocks();
    // The next table header may be coded against the last one the decoder read.
    blocks.continueStream(end.previous_lengths);
    tokens.clear();
    // The last min(history, W) bytes of the decoder's ring, at the same positions modulo W, so
    // that every distance means the same bytes to both.
    const uint32_t keep = static_cast<uint32_t>(std::min<uint64_t>(end.history, W));
    cur = read_pos = end.position & mask;
    for (uint32_t k = keep; k > 0; --k)
      window[(cur - k) & mask] = end.window[(end.position - k) & LzDecoder::kWindowMask];
    std::memcpy(window.get() + W, window.get(), kMirror);
    clearHashTables();
    one_read_end = kManyReads;
    tables_clean = false;
    std::fill(chain.get(), chain.get() + W, lz::ChainLink{});
    // The last four positions need bytes the next file brings; the parse inserts them anew.
    for (uint32_t k = keep; k > 4; --k) insert((cur - k) & mask);
    history = end.history;
    std::fill(recent, recent + 4, 0u);
    last_len = last_dist = 0;
    ppm.take_model(decoder.ppm_coder());
    ppm_force_reset = !ppm.has_model();
    ppm_model_order = 0;
    ppm_escape = ppm_told_escape = ppm_next_escape = end.ppm_escape;
    // The text analysis compares the next chunk with these bytes.
    std::fill(std::begin(taken_histogram), std::end(taken_histogram), 0u);
    for (uint32_t k = std::min(keep, kHistogramBytes); k > 0; --k) ++taken_histogram[window[(cur - k) & mask]];
    started = true;
    fresh_analysis = true;
    return true;
  }

  // ===== per file =====
  void applyModules(int level, const ModuleSettings& settings) {
    modules = effective_module_settings(settings, level);
    analysis_off = std::all_of(modules.begin(), modules.end(),
                               [](const ModuleSetting& m) { return m.mode == kModeOff; });
    const int default_order = max_mode ? kMaxModePpmOrder : level == 4 ? 8 : level == 3 ? 6 : 4;
    const uint32_t order = settings[1].param1;
    ppm_order = order < 2 ? default_order : order > 63 ? 63 : static_cast<int>(order);
    ppm_memory_mb = ppmMemoryMb(level, settings[1].param2, max_mode);
    // The maximum mode picks the order per file; a model keeps the order it started with, so a
    // file of a solid stream that asks for another one restarts it, and one that asks for none
    // goes on with the model's.
    if (max_mode && ppm_model_order != 0) {
      if (order < 2)
        ppm_order = ppm_model_order;
      else if (ppm_model_order != ppm_order)
        ppm_force_reset = true;
    }
  }

  void packFile(int level, bool solid, const ModuleSettings& settings) {
    level = std::clamp(level, 0, LzEncoder::kLevels - 1);
    if (!solid) {
      // Whatever an earlier file left in the buffer belongs to that file's output.
      writeTokenBlock();
      waitForBlocks();
      blocks.startStream();
      tokens.clear();
      // A new stream starts at the window's start, so that its output is the same whatever
      // the encoder packed before.
      cur = read_pos = 0;
    }
    push(Token{TokenKind::FileStart, 0, 0, 0, 0});
    const bool started_before = started;
    if (!solid || !started) {
      clearHashTables();
      history = 0;
      reps = lz::RepState{};
      optimal.reset();
      ppm_force_reset = true;
      ppm_model_order = 0;
      ppm_escape = ppm_told_escape = ppm_next_escape = 2;
    }
    mode = Mode::None;
    event_count = 0;
    started = true;
    lit_pending = match_pending = false;
    chain_depth = kChainDepth[level];
    lazy_depth = chain_depth / 4;
    lazy = level >= 2;
    found_distances[0].clear();
    found_distances[1].clear();
    applyModules(level, settings);
    analyzer.reset(solid && started_before && !fresh_analysis, modules);
    if (fresh_analysis) analyzer.set_reference(taken_histogram);
    fresh_analysis = false;
    file_bytes = 0;
    end_of_data = false;
    file_had_ppm = false;
    runFile();
    if (mode == Mode::Ppm) {
      endPpmFile();
    } else {
      push(Token{TokenKind::FileEnd, 0, 0, 0, 0});
      if (mode == Mode::Fast) writeTokenBlock();
    }
    mode = Mode::None;
    // Every output call of the blocks written for this file is made before it returns, as
    // without a thread.
    waitForBlocks();
  }
};

LzEncoder::LzEncoder(uint32_t dictionary_size, CodecIO& io) : impl_(new Impl(dictionary_size, io)) {}
LzEncoder::~LzEncoder() = default;

bool LzEncoder::allocate(bool share_window) { return impl_->allocate(share_window); }

uint64_t LzEncoder::memory_needed(uint32_t dictionary_size, int level_index, const ModuleSettings& settings,
                                  bool max_mode) {
  const uint32_t w = validDictionary(dictionary_size) ? dictionary_size : kMaxDictionary;
  const uint64_t h = w <= 0x100000 ? 0x40000 : w / 2;
  uint64_t bytes = w + lz::kMirror + 16 + uint64_t{w} * sizeof(lz::ChainLink);  // window and chain
  bytes += 0x4000 + 0x40000 * (sizeof(uint16_t) + sizeof(uint32_t)) + h * sizeof(uint32_t);
  bytes += uint64_t{lz::InsertAhead::kSpan} * sizeof(lz::MatchFinder::Candidates);
  bytes += ((max_mode ? kLongBlockTokens : kTokenCapacity) + 8) * sizeof(Token);
  // The data analysis's tables, its filter buffers and the parse's distance tables.
  bytes += uint64_t{1} << 20;
  // The optimal parse's nodes and matches of one stretch.
  if (max_mode) bytes += lz::OptimalParser::memoryNeeded();
  const int level = std::clamp(level_index, 0, kLevels - 1);
  const ModuleSettings modules = effective_module_settings(settings, level);
  if (modules[1].mode != kModeOff) bytes += uint64_t(ppmMemoryMb(level, settings[1].param2, max_mode)) << 20;
  return bytes;
}
void LzEncoder::set_listener(LzFileListener* listener) {
  impl_->waitForBlocks();
  impl_->blocks.setListener(listener);
}
void LzEncoder::set_threads(unsigned n) { impl_->setThreads(n); }
void LzEncoder::set_max_mode(bool on) {
  impl_->setMaxMode(on);
  set_executable_split(on);
}
void LzEncoder::set_executable_split(bool on) { impl_->analyzer.set_executable_split(on); }
void LzEncoder::set_padding(bool on) {
  impl_->waitForBlocks();
  impl_->blocks.setPadding(on);
}

bool LzEncoder::pack_file(int level_index, bool solid, const ModuleSettings& settings) {
  if (!impl_->allocated) return false;
  impl_->packFile(level_index, solid, settings);
  return true;
}

bool LzEncoder::continue_from(LzDecoder& decoder) { return impl_->continueFrom(decoder); }

void LzEncoder::finish() {
  if (!impl_->allocated) return;
  impl_->writeTokenBlock();
  impl_->waitForBlocks();
  impl_->writer.flush_bits();
  impl_->writer.flush();
}

void LzEncoder::write_block() {
  if (!impl_->allocated) return;
  impl_->writeTokenBlock();
  impl_->waitForBlocks();
}

uint32_t LzEncoder::dictionary_size() const { return impl_->W; }
bool LzEncoder::dictionary_was_invalid() const { return impl_->dict_invalid; }
const ModuleSettings& LzEncoder::effective_modules() const { return impl_->modules; }
int LzEncoder::ppm_order() const { return impl_->ppm_order; }
int LzEncoder::ppm_memory_mb() const { return impl_->ppm_memory_mb; }
bool LzEncoder::ppm_memory_failed() const { return impl_->ppm_memory_failed; }
int LzEncoder::ppm_model_order() const { return impl_->ppm_model_order; }
bool LzEncoder::file_had_ppm() const { return impl_->file_had_ppm; }
void LzEncoder::restart_ppm_model() { impl_->ppm_force_reset = true; }
void LzEncoder::set_mode_chooser(LzModeChooser* chooser) { impl_->chooser = chooser; }

}  // namespace zup
