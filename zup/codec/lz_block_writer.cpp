
/*
 * Turns buffered tokens into Huffman-coded blocks. Each block is passed over twice:
 * countBlockSymbols tallies its symbols and marks runs of low distance bits in the tokens
 * themselves, then writeToken emits codes built from those tallies and relies on the marks.
 * BlockWriter adds table headers, end codes and listener calls, and carries the previous code
 * lengths from block to block. BlockWriterThread runs the same writer on a second thread, where an
 * OutputLog stands in for the output and listener until wait() replays it on the owner's thread.
 * The two threads take turns with the block writer, so the owner must call wait() before touching
 * it.
 */
#include "zup/codec/lz_block_writer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "zup/codec/bit_io.h"
#include "zup/codec/huffman.h"
#include "zup/codec/lz_block_split.h"
#include "zup/codec/lz_slots.h"
#include "zup/codec/table_header.h"

namespace zup::lz {

namespace {

// Start of each alphabet within the single lengths and codes arrays of BlockCodes. writeToken and
// buildBlockCodes must use the same offsets, or symbols get the codes of another alphabet.
constexpr int kMainOffset = 0;
constexpr int kDistOffset = kMainSymbols;
constexpr int kLowOffset = kDistOffset + kDistanceSymbols;
constexpr int kRepOffset = kLowOffset + kLowDistanceSymbols;

// Reverse look-ups of the shared slot tables: the slot of a value.
struct SlotIndex {
  uint8_t length_slot[256];
  uint8_t dist_small[4096];  // slot of values below 4096
  uint8_t dist_large[8192];  // slot of value >> 9 for values from 4096 (bases there are multiples of 512)
  uint8_t short_slot[256];

  // Inverts the slot tables by filling every value a slot covers, from its base up to base +
  // 2^bits. The bounds on v keep slots that reach past an array from writing outside it.
  constexpr SlotIndex() : length_slot(), dist_small(), dist_large(), short_slot() {
    for (int s = 0; s < kLengthSlots.kSize; ++s) {
      const uint32_t base = kLengthSlots.base[s];
      for (uint32_t v = base; v < base + (1u << kLengthSlots.bits[s]) && v < 256; ++v)
        length_slot[v] = static_cast<uint8_t>(s);
    }
    for (int s = 0; s < kDistanceSlots.kSize; ++s) {
      const uint32_t base = kDistanceSlots.base[s];
      const uint32_t end = base + (1u << kDistanceSlots.bits[s]);
      for (uint32_t v = base; v < end && v < 4096; ++v) dist_small[v] = static_cast<uint8_t>(s);
      // A slot may straddle 4096, so the part above it starts at 4096 >> 9 = 8; entries 0 to 7 of
      // dist_large are never looked up, as smaller values go to dist_small.
      if (end > 4096)
        for (uint32_t v = std::max(base, 4096u) >> 9; v < (end >> 9); ++v)
          dist_large[v] = static_cast<uint8_t>(s);
    }
    for (int s = 0; s < kShortSlots.kSize; ++s)
      for (uint32_t v = kShortSlots.base[s]; v < kShortSlots.base[s] + (1u << kShortSlots.bits[s]); ++v)
        short_slot[v] = static_cast<uint8_t>(s);
  }
};

// Built on first use. Initialisation of a local static is thread-safe, which matters because the
// parse and the block writer thread may both get here first.
const SlotIndex& slots() {
  static const SlotIndex index;
  return index;
}

// Builds one alphabet's code from its frequencies into lengths/codes at `offset`.
void buildAlphabet(int n, uint32_t* freq, BlockCodes& codes, int offset) {
  ensure_two(n, freq);
  build_code(n, freq, codes.lengths + offset, codes.codes + offset);
}

}  // namespace

int lengthSlot(uint32_t value) { return slots().length_slot[value & 0xFF]; }
uint32_t lengthBase(int slot) { return kLengthSlots.base[slot]; }
int lengthBits(int slot) { return kLengthSlots.bits[slot]; }
// Small values are looked up directly, larger ones by their multiple of 512: 5000 gives 5000 >> 9
// = 9, and the largest value, 0x3FFFFF, gives 8191, the last entry.
int distanceSlot(uint32_t value) {
  return value < 4096 ? slots().dist_small[value] : slots().dist_large[(value >> 9) & 8191];
}
uint32_t distanceBase(int slot) { return kDistanceSlots.base[slot]; }
int distanceBits(int slot) { return kDistanceSlots.bits[slot]; }
int shortSlot(uint32_t value) { return slots().short_slot[value & 0xFF]; }
uint32_t shortBase(int slot) { return kShortSlots.base[slot]; }
int shortBits(int slot) { return kShortSlots.bits[slot]; }

void BlockCodes::put(BitWriter& w, int index) const { w.put(lengths[index], codes[index]); }

// Any change to which symbols are counted here must be matched in writeToken: a symbol written but
// not counted may have no code.
void countBlockSymbols(std::span<Token> tokens, SymbolCounts& counts) {
  counts = SymbolCounts{};
  uint32_t* main = counts.main;
  uint32_t* dist = counts.dist;
  uint32_t* low = counts.low;
  uint32_t* rep = counts.rep;

  // Low distance bits: after one coded value, 16 further equal values become one symbol 16.
  uint32_t last_low = 0;
  bool last_known = false;
  // Indexes of the tokens in the current incomplete run. They are held back because only a full 16
  // may become one symbol; a shorter run is counted as plain values by endRun.
  size_t run[16];
  size_t run_len = 0;
  auto endRun = [&] {
    low[last_low] += static_cast<uint32_t>(run_len);
    run_len = 0;
  };

  for (size_t i = 0; i < tokens.size(); ++i) {
    Token& t = tokens[i];
    // Clears marks from an earlier count: choose_block_ends also counts these tokens, in pieces
    // whose runs break elsewhere.
    t.low_repeat = 0;
    switch (t.kind) {
      case TokenKind::Literal:
        ++main[t.value];
        break;
      case TokenKind::Match: {
        ++main[271 + lengthSlot(t.length)];
        const int ds = distanceSlot(t.distance);
        ++dist[ds];
        // From slot 10 on, the low four bits have an alphabet of their own. Taking them from the
        // distance itself agrees with the offset writeToken uses only while the bases of these
        // slots are multiples of 16.
        if (ds > 9) {
          const uint32_t lo = t.distance & 15;
          // Tokens of other kinds, and matches in slots up to 9, do not break a run, since they
          // carry no low symbol.
          if (last_known && lo == last_low) {
            run[run_len++] = i;
            if (run_len == 16) {
              tokens[run[0]].low_repeat = 16;
              ++low[16];
              run_len = 0;
            }
          } else {
            endRun();
            ++low[lo];
            last_low = lo;
            last_known = true;
          }
        }
        break;
      }
      case TokenKind::ShortMatch:
        ++main[263 + shortSlot(t.distance)];
        break;
      case TokenKind::RepeatLast:
        ++main[258];
        break;
      case TokenKind::RecentMatch:
        ++main[259 + t.distance];
        ++rep[lengthSlot(t.length)];
        break;
      case TokenKind::FilterRecord:
        ++main[257];
        break;
      case TokenKind::FileStart:
      case TokenKind::FileEnd:
        endRun();
        // The next low value must be coded in full, so no repeat refers back across a file
        // boundary.
        last_known = false;
        break;
      case TokenKind::FilterByte:
        break;
    }
  }
  endRun();
}

void buildBlockCodes(const SymbolCounts& counts, BlockCodes& codes) {
  // The code builder works in arrays of twice the alphabet.
  uint32_t main[2 * kMainSymbols] = {};
  uint32_t dist[2 * kDistanceSymbols] = {};
  uint32_t low[2 * kLowDistanceSymbols] = {};
  uint32_t rep[2 * kRepeatLengthSymbols] = {};
  std::copy(std::begin(counts.main), std::end(counts.main), main);
  std::copy(std::begin(counts.dist), std::end(counts.dist), dist);
  std::copy(std::begin(counts.low), std::end(counts.low), low);
  std::copy(std::begin(counts.rep), std::end(counts.rep), rep);
  // The counts leave this symbol out, yet the block needs a code for it. One is enough even when
  // several files end in the block, as the frequency affects only the code's length.
  main[256] = 1;  // the end of the block
  buildAlphabet(kMainSymbols, main, codes, kMainOffset);
  buildAlphabet(kDistanceSymbols, dist, codes, kDistOffset);
  buildAlphabet(kLowDistanceSymbols, low, codes, kLowOffset);
  buildAlphabet(kRepeatLengthSymbols, rep, codes, kRepOffset);
}

// Also sets low_repeat in the tokens, so it has to run on exactly the span that is then written.
void buildBlockCodes(std::vector<Token>& tokens, BlockCodes& codes) {
  SymbolCounts counts;
  countBlockSymbols(tokens, counts);
  buildBlockCodes(counts, codes);
}

// Must see the tokens in the order they were counted, with low_repeats at 0 at the start of a
// block. Marked runs are always 16 long and never cross a file boundary, so the counter is back at
// 0 by the next file.
void writeToken(BitWriter& w, const BlockCodes& codes, const Token& t, uint32_t& low_repeats) {
  const SlotIndex& s = slots();
  switch (t.kind) {
    case TokenKind::Literal:
      codes.put(w, kMainOffset + t.value);
      break;
    case TokenKind::Match: {
      const int ls = s.length_slot[t.length];
      codes.put(w, kMainOffset + 271 + ls);
      if (kLengthSlots.bits[ls]) w.put(kLengthSlots.bits[ls], t.length - kLengthSlots.base[ls]);
      const int ds = distanceSlot(t.distance);
      codes.put(w, kDistOffset + ds);
      const int b = kDistanceSlots.bits[ds];
      const uint32_t v = t.distance - kDistanceSlots.base[ds];
      if (ds <= 9) {
        if (b > 0) w.put(b, v);
      } else {
        // The upper bits go out raw and the low four as a Huffman symbol. With exactly 4 extra
        // bits there is no upper part.
        if (b > 4) w.put(b - 4, v >> 4);
        if (low_repeats > 0) {
          --low_repeats;
        } else if (t.low_repeat == 16) {
          codes.put(w, kLowOffset + 16);
          // This token is the first of the 16, so 15 more matches write no low symbol.
          low_repeats = 15;
        } else {
          codes.put(w, kLowOffset + static_cast<int>(v & 15));
        }
      }
      break;
    }
    case TokenKind::ShortMatch: {
      const int ss = s.short_slot[t.distance];
      codes.put(w, kMainOffset + 263 + ss);
      w.put(kShortSlots.bits[ss], t.distance - kShortSlots.base[ss]);
      break;
    }
    case TokenKind::RepeatLast:
      codes.put(w, kMainOffset + 258);
      break;
    case TokenKind::RecentMatch: {
      codes.put(w, kMainOffset + 259 + static_cast<int>(t.distance));
      const int ls = s.length_slot[t.length];
      codes.put(w, kRepOffset + ls);
      if (kLengthSlots.bits[ls]) w.put(kLengthSlots.bits[ls], t.length - kLengthSlots.base[ls]);
      break;
    }
    case TokenKind::FilterRecord: {
      codes.put(w, kMainOffset + 257);
      w.put(8, t.length);
      const uint32_t n = t.distance;
      // Lengths from 7 to 262 fit one byte as 0 to 255, longer ones take 16 bits, and below 7
      // nothing is added after the first byte.
      if (n > 262)
        w.put(16, n);
      else if (n >= 7)
        w.put(8, n - 7);
      break;
    }
    case TokenKind::FilterByte:
      w.put(8, t.value);
      break;
    case TokenKind::FileStart:
    case TokenKind::FileEnd:
      break;
  }
}

// Padding adds at most 15 bytes, so the 16 spare ones are enough for a full buffer.
PaddedWriter::PaddedWriter(CodecIO* out) : BitWriter(out), staging_(new uint8_t[kBufferSize + 16]) {}

void PaddedWriter::hand_over(const uint8_t* bytes, size_t count) {
  // Rounds up to a multiple of 16: 33 becomes 48 and 32 stays 32. Without padding the memset below
  // covers zero bytes.
  const size_t padded = padding_ ? (count + 15) & ~size_t{15} : count;
  std::memcpy(staging_.get(), bytes, count);
  std::memset(staging_.get() + count, 0, padded - count);
  out_->write_packed(staging_.get(), padded);
}

void OutputLog::write_packed(const uint8_t* buffer, size_t count) {
  // Keeps an offset and not a pointer, since bytes_ may move as it grows. The bytes are copied
  // because the caller reuses its staging buffer.
  events_.push_back({Event::Bytes, bytes_.size(), count});
  bytes_.insert(bytes_.end(), buffer, buffer + count);
}

void OutputLog::replay(CodecIO& out, LzFileListener* listener) {
  for (const Event& e : events_) {
    switch (e.kind) {
      case Event::Bytes:
        out.write_packed(bytes_.data() + e.offset, e.size);
        break;
      case Event::Begin:
        if (listener) listener->begin_file_output();
        break;
      case Event::End:
        if (listener) listener->end_file_output();
        break;
      case Event::FlushTable:
        if (listener) listener->flush_file_table();
        break;
    }
  }
  // Clearing keeps the vectors' capacity, so the next block is logged without allocating afresh.
  events_.clear();
  bytes_.clear();
}

// Switches the packed bytes and the listener calls together, which keeps their relative order.
// Bytes still buffered in the writer are not flushed here; they go to the new destination with the
// next hand-over.
void BlockWriter::captureInto(OutputLog* log) {
  log_ = log;
  writer_.setOutput(log != nullptr ? static_cast<CodecIO*>(log) : out_);
}

void BlockWriter::startStream() {
  // The old stream's bits must be handed over before the reset. A token count of 0 then keeps the
  // next header from being coded against the old one.
  writer_.flush_bits();
  writer_.flush();
  writer_.reset();
  previous_token_count_ = 0;
  std::memset(previous_lengths_, 0, sizeof(previous_lengths_));
  continued_ = false;
}

void BlockWriter::continueStream(const uint8_t* lengths) {
  // Has to come first, as it zeroes previous_lengths_ and continued_; for the same reason
  // `lengths` must not point into this object.
  startStream();
  std::memcpy(previous_lengths_, lengths, sizeof(previous_lengths_));
  continued_ = true;
}

void BlockWriter::endPpmFile() {
  // The file's last bytes must reach the output before the listener hears that the file has ended.
  writer_.flush_bits();
  writer_.flush();
  if (LzFileListener* to = target()) {
    to->end_file_output();
    to->flush_file_table();
  }
}

void BlockWriter::writeHeader(const BlockCodes& codes, bool keep) {
  // Applies once, to the first header actually written, and overrides the caller's choice. On
  // equal cost the header is coded on its own.
  if (continued_) {
    keep = table_header_bits(codes.lengths, previous_lengths_, true) <
           table_header_bits(codes.lengths, previous_lengths_, false);
    continued_ = false;
  }
  write_table_header(writer_, codes.lengths, previous_lengths_, keep);
}

void BlockWriter::write(std::vector<Token>& tokens) {
  if (cutting_ && tokens.size() >= 2 * kSplitPiece) {
    const bool keep = tokens.front().kind != TokenKind::FileStart && previous_token_count_ >= 1000 && !continued_;
    const std::vector<size_t> ends = choose_block_ends(tokens, previous_lengths_, keep);
    if (ends.size() > 1) {
      size_t begin = 0;
      for (size_t end : ends) {
        // Each piece is copied and counted afresh by writeBlock, because a run of low bits marked
        // over the whole buffer could cross a cut.
        piece_.assign(tokens.begin() + static_cast<long>(begin), tokens.begin() + static_cast<long>(end));
        writeBlock(piece_);
        begin = end;
      }
      tokens.clear();
      return;
    }
  }
  writeBlock(tokens);
}

void BlockWriter::writeBlock(std::vector<Token>& tokens) {
  if (tokens.empty()) return;
  BlockCodes codes;
  buildBlockCodes(tokens, codes);
  // The header belongs to the new file's data, so it waits until the FileStart token has flushed
  // the old bytes and announced the file.
  const bool deferred = tokens.front().kind == TokenKind::FileStart;
  const bool keep = !deferred && previous_token_count_ >= 1000;
  bool header_written = false;
  if (!deferred) {
    writeHeader(codes, keep);
    header_written = true;
  }
  uint32_t low_repeats = 0;
  const size_t n = tokens.size();
  for (size_t i = 0; i < n; ++i) {
    const Token& t = tokens[i];
    switch (t.kind) {
      case TokenKind::FileStart:
        writer_.flush_bits();
        writer_.flush();
        if (LzFileListener* to = target()) to->begin_file_output();
        // Further files in the block share its codes and get no header. A block holding only a
        // FileStart gets none either, and then no end code below.
        if (!header_written && i + 1 < n) {
          writeHeader(codes, false);
          header_written = true;
        }
        break;
      case TokenKind::FileEnd:
        codes.putMain(writer_, 256);
        // The value is 1 when the block ends with this file and 0 when its codes go on into the
        // next file.
        writer_.put(2, i + 1 == n ? 1 : 0);
        writer_.flush_bits();
        writer_.flush();
        if (LzFileListener* to = target()) to->end_file_output();
        break;
      default:
        writeToken(writer_, codes, t, low_repeats);
        break;
    }
  }
  // A final FileEnd has already written the end code, so it is written here only for a block that
  // stops inside a file.
  if (header_written && tokens.back().kind != TokenKind::FileEnd) {
    codes.putMain(writer_, 256);
    writer_.put(1, 1);
    writer_.flush_bits();
  }
  // The next block's header is coded against this one only if this count reaches 1000.
  previous_token_count_ = n;
  tokens.clear();
  if (LzFileListener* to = target()) to->flush_file_table();
}

BlockWriterThread::~BlockWriterThread() {
  // The thread starts with the first write, so there may be none to stop. A block still in
  // progress is finished into the log, but only wait() replays it.
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool BlockWriterThread::reserve(size_t capacity) {
  try {
    spare_.reserve(capacity);
    log_.reserve(capacity * 8);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void BlockWriterThread::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return busy_ || quit_; });
    // Checking busy_ and not quit_ lets a block already handed over be written before the thread
    // ends.
    if (!busy_) return;
    // The lock is dropped while writing. The buffer, log and block writer need no lock, because
    // the owner leaves them alone until it has seen busy_ go false under the mutex.
    lock.unlock();
    blocks_.write(spare_);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

void BlockWriterThread::write(std::vector<Token>& tokens) {
  // Leaves the log and spare_ empty, so the swap below gives the caller an empty buffer. It comes
  // before the empty check so that earlier output is replayed even when there is nothing new.
  wait();
  if (tokens.empty()) return;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      blocks_.write(tokens);  // no thread to be had: write it here
      return;
    }
  }
  std::swap(tokens, spare_);
  // Must precede setting busy_, after which the thread may already be writing.
  blocks_.captureInto(&log_);
  in_progress_ = true;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    busy_ = true;
  }
  changed_.notify_all();
}

void BlockWriterThread::wait() {
  if (!in_progress_) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
  }
  in_progress_ = false;
  // Restores the direct output before the replay, so anything the owner writes next follows the
  // replayed bytes.
  blocks_.captureInto(nullptr);
  log_.replay(blocks_.output(), blocks_.listener());
}

}  // namespace zup::lz
