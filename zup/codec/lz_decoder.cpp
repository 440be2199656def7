/*
 * Turns packed bytes into unpacked ones through a ring window of kWindowSize bytes, then hands
 * them to the CodecIO. Packed input enters through refill(); LZ symbols or PPM steps append at
 * out_pos_, and the stretch from flushed_pos_ up to out_pos_ is decoded but not yet delivered.
 * Flushing writes that stretch and runs queued filter programs over the blocks they cover. init()
 * must succeed before decode_file(), which runs method 29 here and passes older methods to their
 * own decoders. With solid set, the window, distances, tables and filters carry over from the
 * previous file.
 */
#include "zup/codec/lz_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "zup/codec/codec_io.h"
#include "zup/codec/filter_vm.h"
#include "zup/codec/lz_slots.h"
#include "zup/codec/table_header.h"

namespace zup {

namespace {

constexpr int kMainSize = kMainTableSize;
constexpr int kDistanceSize = kDistanceTableSize;
constexpr int kLowDistanceSize = kLowDistanceTableSize;
constexpr int kRepeatLengthSize = kRepeatLengthTableSize;
constexpr int kTableSize = kTableHeaderSize;

// The longest single copy: an LZ match reaches 260 bytes, a PPM long copy 287. The main loop
// flushes whenever no more than this much ring space is free ahead of the output position, so
// no copy can ever fill the ring up to the unflushed data (a full ring would look empty).
constexpr uint32_t kMaxCopy = 287;
// The same bound for the older generations, whose longest copy is 266 bytes.
constexpr uint32_t kLegacyMaxCopy = 270;
// The input buffer is refilled once fewer than this many bytes separate the read position
// from the end of the valid data; no single symbol reads further.
constexpr int kInputSlack = 30;
// Records are parsed from at most this many bytes; longer records are read and the rest
// ignored.
constexpr uint32_t kMaxParsedRecord = 0x8000;

using lz::kDistanceSlots;
using lz::kLengthSlots;
using lz::kShortSlots;

// Stores v byte by byte, lowest first, so the result does not depend on the host's byte order or
// on p being aligned: 0x3C000 becomes 00 C0 03 00.
void putLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

const char* decode_error_text(DecodeError error) {
  switch (error) {
    case DecodeError::None:
      return "no error";
    case DecodeError::ReadError:
      return "read error in the packed data";
    case DecodeError::Truncated:
      return "unexpected end of the packed data";
    case DecodeError::BadTable:
      return "corrupt table header in the packed data";
    case DecodeError::BadFilter:
      return "corrupt filter record in the packed data";
    case DecodeError::PpmUnsupported:
      return "PPM-compressed data cannot be decoded by this version";
    case DecodeError::BadPpm:
      return "corrupt PPM data in the packed data";
    case DecodeError::NoMemory:
      return "not enough memory for the PPM model";
    case DecodeError::FilterUnsupported:
      return "not enough memory to run a data filter";
    case DecodeError::FilterFailed:
      return "a data filter failed";
    case DecodeError::MethodUnsupported:
      return "unsupported compression method";
    case DecodeError::NoWindow:
      return "decoder not initialised";
  }
  return "unknown error";
}

// No window exists yet; until init() succeeds, decode_file() ends with NoWindow for the methods it
// supports.
LzDecoder::LzDecoder(CodecIO& io) : io_(io) {}

LzDecoder::~LzDecoder() {
  if (!window_borrowed_) delete[] window_;
}

// A null argument makes the decoder allocate and own a window; otherwise the caller keeps
// ownership, and the buffer must hold kWindowSize bytes and outlive its use here. Calling it again
// first releases a window owned from before. If allocation fails, window_ stays null.
bool LzDecoder::init(uint8_t* window) {
  if (!window_borrowed_) delete[] window_;
  window_ = nullptr;
  window_borrowed_ = window != nullptr;
  if (window != nullptr) {
    window_ = window;
  } else {
    // Zeroed, so that a corrupt stream reaching before the start of the data copies zeros.
    window_ = new (std::nothrow) uint8_t[kWindowSize]();
    if (window_ == nullptr) return false;
  }
  reset(false);
  return true;
}

// Splits the state in two: what belongs to a whole solid stream is cleared only when solid is
// false, while the packed input position and the written size start afresh for each file. Buffered
// input left over from the previous file is dropped by setting data_end_ to 0.
void LzDecoder::reset(bool solid) {
  if (!solid) {
    have_tables_ = false;
    std::fill(std::begin(recent_distances_), std::end(recent_distances_), 0u);
    last_length_ = last_distance_ = 0;
    std::fill(std::begin(previous_lengths_), std::end(previous_lengths_), uint8_t{0});
    last_low_bits_ = low_bits_repeats_ = 0;
    out_pos_ = flushed_pos_ = 0;
    stream_bytes_ = 0;
    ppm_escape_ = 2;
    block_kind_ = BlockKind::Lz;
    ppm_.forget();
    // A failed PPM block leaves the stream unusable: later files of the same solid stream stop
    // at once, until a new stream starts here.
    ppm_error_ = false;
    clearFilters();
  }
  reader_.reset();
  ppm_overrun_ = false;
  written_size_ = 0;
  data_end_ = refill_mark_ = 0;
}

// Drops queued records along with the programs, so output they were still waiting for is later
// written unfiltered.
void LzDecoder::clearFilters() {
  filters_.clear();
  filter_block_lengths_.clear();
  pending_.clear();
  current_filter_ = 0;
}

// A runner that has been set takes precedence; otherwise a FilterMachine is created on first use
// and kept. The result is null when that allocation fails, so callers must check it.
FilterRunner* LzDecoder::filterRunner() {
  if (filter_runner_ != nullptr) return filter_runner_;
  if (!filter_machine_) filter_machine_.reset(new (std::nothrow) FilterMachine);
  return filter_machine_.get();
}

// Keeps the first error only, so an outer caller can add a general code without hiding the cause:
// a filter record cut short stays Truncated even though decode29() then reports BadFilter. It
// returns false so that callers can return its result directly.
bool LzDecoder::fail(DecodeError error) {
  if (error_ == DecodeError::None) error_ = error;
  return false;
}

bool LzDecoder::decode_file(int method, bool solid) {
  // A resumed call keeps the error state of the file it continues.
  if (!paused_) error_ = DecodeError::None;
  clip_output_ = method == 29;
  if (method == 29) return decode29(solid);
  if (method == 15 || method == 20 || method == 26) {
    if (window_ == nullptr) return fail(DecodeError::NoWindow);
    return method == 15 ? v15_.decode(solid) : v20_.decode(solid);
  }
  // Any other version is reported by the caller.
  return fail(DecodeError::MethodUnsupported);
}

// Moves the unread tail to the front of the buffer when the read position is past 0x4000, then
// appends more input. Reaching the end of the input is not an error here: got is 0 and the call
// succeeds. Truncation shows only once the reader has passed data_end_ and n turns negative.
bool LzDecoder::refill() {
  const int32_t n = data_end_ - reader_.byte_pos;
  if (n < 0) return fail(DecodeError::Truncated);
  uint8_t* buf = reader_.buffer();
  if (reader_.byte_pos > 0x4000) {
    std::memmove(buf, buf + reader_.byte_pos, static_cast<size_t>(n));
    reader_.byte_pos = 0;
    data_end_ = n;
  }
  // Rounded down to a multiple of 16: with 1000 bytes free, 992 are requested.
  const int want = (BitReader::kBufferSize - data_end_) & ~15;
  int got = io_.read_packed(buf + data_end_, want);
  if (got > want) got = want;
  if (got > 0) data_end_ += got;
  // With data_end_ at 100 the mark is 70, so a read position of 71 triggers the next refill. At
  // the end of the input the mark stays behind the data, and the main loop simply asks again each
  // round.
  refill_mark_ = data_end_ - kInputSlack;
  if (got < 0) return fail(DecodeError::ReadError);
  return true;
}

// Reads a block header at the next byte boundary. The top bit selects PPM; otherwise a small
// pre-code is read first, and the code lengths of the four LZ tables are decoded with it. Members
// are replaced only after the whole header proved to lie within the input, apart from
// previous_lengths_, which may be zeroed earlier.
bool LzDecoder::readTables() {
  if (data_end_ - reader_.byte_pos < 25 && !refill()) return false;
  reader_.align();
  if (reader_.byte_pos >= data_end_) return fail(DecodeError::Truncated);

  const uint32_t head = reader_.peek16();
  if (head & 0x8000) {
    // A PPM block: its header is read by the model, which also starts its range decoder.
    const PpmStart started = ppm_.start_decoding(ppm_input_, ppm_escape_);
    // Tested before the start result, because a model starved of input may also report a failure,
    // and Truncated is the more exact cause.
    if (ppm_overrun_) return fail(DecodeError::Truncated);
    if (started == PpmStart::NoMemory) return fail(DecodeError::NoMemory);
    if (started != PpmStart::Ok) return fail(DecodeError::BadTable);
    block_kind_ = BlockKind::Ppm;
    return true;
  }
  // Table lengths are coded as differences from the previous table. A clear second bit zeroes that
  // base, which makes the coded values absolute.
  if ((head & 0x4000) == 0) std::fill(std::begin(previous_lengths_), std::end(previous_lengths_), uint8_t{0});
  reader_.skip(2);

  uint8_t pre_lengths[kPreCodeSize];
  for (int i = 0; i < kPreCodeSize;) {
    const uint32_t len = reader_.read(4);
    // 15 is an escape, followed by a 4-bit count. A count of 0 means a real length of 15; any
    // other stands for count + 2 zero lengths, so 15 then 3 gives five zeros.
    if (len != 15) {
      pre_lengths[i++] = static_cast<uint8_t>(len);
      continue;
    }
    const uint32_t zeros = reader_.read(4);
    if (zeros == 0) {
      pre_lengths[i++] = 15;
    } else {
      for (uint32_t k = 0; k < zeros + 2 && i < kPreCodeSize; ++k) pre_lengths[i++] = 0;
    }
  }
  pre_code_.build(pre_lengths, kPreCodeSize);

  uint8_t table[kTableSize];
  for (int i = 0; i < kTableSize;) {
    if (data_end_ - reader_.byte_pos < 5 && !refill()) return false;
    const uint32_t sym = pre_code_.decode(reader_);
    if (sym < 16) {
      // The sum wraps modulo 16, so one symbol can also lower a length: previous 14 plus symbol 5
      // gives 3.
      table[i] = static_cast<uint8_t>((sym + previous_lengths_[i]) & 15);
      ++i;
    } else if (sym < 18) {
      // Symbol 16 repeats the preceding length 3 to 10 times, 17 does so 11 to 138 times. Symbols
      // 18 and 19 use the same ranges for zeros. A run that would pass the end of the table is cut
      // there.
      const uint32_t count = sym == 16 ? reader_.read(3) + 3 : reader_.read(7) + 11;
      // A repeat needs a length before it.
      if (i == 0) return fail(DecodeError::BadTable);
      for (uint32_t k = 0; k < count && i < kTableSize; ++k, ++i) table[i] = table[i - 1];
    } else {
      const uint32_t count = sym == 18 ? reader_.read(3) + 3 : reader_.read(7) + 11;
      for (uint32_t k = 0; k < count && i < kTableSize; ++k) table[i++] = 0;
    }
  }
  // refill() succeeds even when no input is left, so the loop may have decoded bits beyond the
  // data. Ending exactly at data_end_ with no bits used of the next byte is still valid.
  if (reader_.byte_pos > data_end_ || (reader_.byte_pos == data_end_ && reader_.bit_pos > 0)) {
    return fail(DecodeError::Truncated);
  }

  have_tables_ = true;
  block_kind_ = BlockKind::Lz;
  // A pending run of repeated low distance bits does not continue past a new set of tables.
  last_low_bits_ = low_bits_repeats_ = 0;
  // The lengths lie back to back in the order main, distance, low distance, repeat length;
  // changing one size shifts the tables behind it.
  main_.build(table, kMainSize);
  distance_.build(table + kMainSize, kDistanceSize);
  low_distance_.build(table + kMainSize + kDistanceSize, kLowDistanceSize);
  repeat_length_.build(table + kMainSize + kDistanceSize + kLowDistanceSize, kRepeatLengthSize);
  std::memcpy(previous_lengths_, table, sizeof table);
  return true;
}

// The low three bits of the first byte give the record length: 1 to 6 directly, 7 adds a further
// byte, 8 is replaced by a 16-bit value. First byte 0x86 followed by 10 thus means 17 bytes. The
// record is copied to record_reader_'s buffer, since a refill on the way may shift the main one.
bool LzDecoder::readFilterRecord() {
  const uint32_t first = reader_.read(8);
  uint32_t length = (first & 7) + 1;
  if (length == 7) {
    length = reader_.read(8) + 7;
  } else if (length == 8) {
    length = reader_.read(16);
  }
  uint8_t* bytes = record_reader_.buffer();
  for (uint32_t i = 0; i < length; ++i) {
    if (data_end_ - reader_.byte_pos < 2 && !refill()) return false;
    // Counts bits, because the record need not start on a byte boundary: one byte left with three
    // of its bits used leaves 5, too few for another byte.
    const int64_t bits_left =
        static_cast<int64_t>(data_end_ - reader_.byte_pos) * 8 - reader_.bit_pos;
    if (bits_left < 8) return fail(DecodeError::Truncated);
    const uint32_t b = reader_.read(8);
    if (i < kMaxParsedRecord) bytes[i] = static_cast<uint8_t>(b);
  }
  return parseFilterRecord(first, bytes, std::min(length, kMaxParsedRecord));
}

// Feeds the PPM model with whole bytes. It cannot report failure through its result, so it returns
// 0 and sets ppm_overrun_, which readTables() and ppmSymbol() check after calling the model.
uint32_t LzDecoder::PpmInput::next_byte() {
  LzDecoder& d = owner_;
  if (d.reader_.byte_pos > d.refill_mark_ && !d.refill()) {
    d.ppm_overrun_ = true;
    return 0;
  }
  if (d.reader_.byte_pos >= d.data_end_) {
    // Every byte the encoder wrote is read exactly once; reading past them is a truncation.
    d.ppm_overrun_ = true;
    return 0;
  }
  return d.reader_.buffer()[d.reader_.byte_pos++];
}

// Decodes one symbol and writes it out only on success. ppm_error_ outlives this file, unlike
// ppm_overrun_, which reset() clears each time.
bool LzDecoder::ppmSymbol(uint32_t& symbol) {
  const int c = ppm_.decode();
  if (c < 0 || ppm_overrun_) {
    // The model and the data no longer agree: nothing after this point can be decoded.
    ppm_error_ = true;
    return fail(ppm_overrun_ ? DecodeError::Truncated : DecodeError::BadPpm);
  }
  symbol = static_cast<uint32_t>(c);
  return true;
}

// Copies forward one byte at a time, so a distance shorter than the length repeats bytes just
// written: distance 1 and length 5 spread one byte over five places. Both positions wrap on their
// own.
void LzDecoder::ringCopy(uint32_t length, uint32_t distance) {
  // Locals, so that the stores to the window do not force the members to be reloaded.
  uint8_t* const window = window_;
  uint32_t out = out_pos_;
  uint32_t src = (out - distance) & kWindowMask;
  while (length-- > 0) {
    window[out] = window[src];
    out = (out + 1) & kWindowMask;
    src = (src + 1) & kWindowMask;
  }
  out_pos_ = out;
}

// Performs one step: a literal byte, or one command introduced by the escape symbol. The caller
// must have made room for a copy of kMaxCopy bytes beforehand.
LzDecoder::PpmStep LzDecoder::decodePpm() {
  uint32_t c = 0;
  if (!ppmSymbol(c)) return PpmStep::Stop;
  if (c == ppm_escape_) {
    if (!ppmSymbol(c)) return PpmStep::Stop;
    switch (c) {
      case 0:  // end of the block: a table header follows
        // The new header may switch to LZ or start another PPM block; the main loop picks this up
        // through block_kind_.
        return readTables() ? PpmStep::Continue : PpmStep::Stop;
      case 2:
        // End of the file's data. The range coder is finished, so the next file of a solid
        // stream starts with a table header of its own.
        have_tables_ = false;
        return PpmStep::EndOfFile;
      case 3:
        if (!readPpmFilterRecord()) {
          fail(DecodeError::BadFilter);
          return PpmStep::Stop;
        }
        return PpmStep::Continue;
      case 4: {  // long match: 24-bit distance - 2, big-endian, then length - 32
        uint32_t distance = 0, length = 0;
        for (int i = 0; i < 3; ++i) {
          if (!ppmSymbol(c)) return PpmStep::Stop;
          distance = distance << 8 | c;
        }
        if (!ppmSymbol(length)) return PpmStep::Stop;
        // Distance bytes 0, 1, 0 give 256 + 2 = 258. A length byte of 255 gives 287, the value of
        // kMaxCopy.
        ringCopy(length + 32, distance + 2);
        return PpmStep::Continue;
      }
      case 5: {  // run of the previous byte
        uint32_t length = 0;
        if (!ppmSymbol(length)) return PpmStep::Stop;
        ringCopy(length + 4, 1);
        return PpmStep::Continue;
      }
      default:  // 1 (and any other value): the escape byte itself
        c = ppm_escape_;
        break;
    }
  }
  window_[out_pos_] = static_cast<uint8_t>(c);
  out_pos_ = (out_pos_ + 1) & kWindowMask;
  return PpmStep::Continue;
}

// Has the same record layout as readFilterRecord(), but each byte is a PPM symbol. The 16-bit
// length comes high byte first: 0x01 then 0x20 gives 0x120.
bool LzDecoder::readPpmFilterRecord() {
  uint32_t first = 0, length = 0, b = 0;
  if (!ppmSymbol(first)) return false;
  length = (first & 7) + 1;
  if (length == 7) {
    if (!ppmSymbol(b)) return false;
    length = b + 7;
  } else if (length == 8) {
    if (!ppmSymbol(b) || !ppmSymbol(length)) return false;
    length |= b << 8;
  }
  uint8_t* bytes = record_reader_.buffer();
  for (uint32_t i = 0; i < length; ++i) {
    if (!ppmSymbol(b)) return false;
    if (i < kMaxParsedRecord) bytes[i] = static_cast<uint8_t>(b);
  }
  return parseFilterRecord(first, bytes, std::min(length, kMaxParsedRecord));
}

// Turns a record into a PendingFilter at the end of the queue. Bits of first tell which optional
// fields follow: 0x80 a filter number, 0x40 an extra 258 on the start, 0x20 a block length, 0x10
// register values, 0x08 extra global data. Fields must be read in the order below, and overrun()
// is checked before the record is accepted.
bool LzDecoder::parseFilterRecord(uint32_t first, const uint8_t* bytes, uint32_t length) {
  (void)bytes;  // already in record_reader_'s buffer
  BitReader& rr = record_reader_;
  rr.reset();
  const int64_t end_bits = static_cast<int64_t>(length) * 8;
  auto used = [&rr] { return static_cast<int64_t>(rr.byte_pos) * 8 + rr.bit_pos; };
  auto overrun = [&] { return used() > end_bits; };
  // Reads `count` bytes, failing first when the record does not hold them.
  auto readBytes = [&](uint8_t* dest, uint32_t count) {
    // Widened to 64 bits before multiplying, so a large count cannot wrap around and pass the
    // test.
    if (used() + static_cast<int64_t>(count) * 8 > end_bits) return false;
    for (uint32_t i = 0; i < count; ++i) dest[i] = static_cast<uint8_t>(rr.read(8));
    return true;
  };

  uint32_t number = current_filter_;
  if (first & 0x80) {
    // 0 discards the known filters and defines the first one anew; other values are the filter's
    // index plus one. Without this field the last used filter applies again.
    const uint32_t n = VarNumber::read(rr);
    if (overrun()) return fail(DecodeError::BadFilter);
    if (n == 0) {
      clearFilters();
      number = 0;
    } else {
      number = n - 1;
    }
  }
  // An index equal to the number of stored filters adds one. With two stored, 0 and 1 reuse, 2
  // adds and 3 is rejected.
  if (number > filters_.size() || number > filter_block_lengths_.size()) return fail(DecodeError::BadFilter);
  current_filter_ = number;
  const bool is_new = number == filters_.size();
  if (is_new) {
    if (filters_.size() >= kMaxFilters) return fail(DecodeError::BadFilter);
    filters_.emplace_back();
    filter_block_lengths_.push_back(0);
  } else {
    ++filters_[number].use_count;
  }

  auto filter = std::make_unique<PendingFilter>();
  filter->use_count = filters_[number].use_count;

  uint32_t start = VarNumber::read(rr);
  if (first & 0x40) start += 258;
  // The start counts from the current output position, so the block covers data that is still to
  // be decoded.
  filter->block_start = (out_pos_ + start) & kWindowMask;
  // Without a length of its own, the record takes the one last used with this filter, which is 0
  // for a new filter.
  filter->block_length = (first & 0x20) ? VarNumber::read(rr) : filter_block_lengths_[number];
  if (overrun()) return fail(DecodeError::BadFilter);
  // True when the block starts beyond the free space ahead of the output, that is, on the next lap
  // of the ring. With flushed_pos_ 1000, out_pos_ 900 and start 150, the block begins at 1050, a
  // place that now holds older unflushed data. The next flush must skip the filter once instead of
  // running it on that data.
  filter->after_wrap = flushed_pos_ != out_pos_ && ((flushed_pos_ - out_pos_) & kWindowMask) <= start;
  filter_block_lengths_[number] = filter->block_length;

  uint32_t* r = filter->init_r;
  r[3] = 0x3C000;
  r[4] = filter->block_length;
  r[5] = filter->use_count;
  // A 7-bit mask tells which registers get explicit values; these replace the defaults set above.
  if (first & 0x10) {
    const uint32_t mask = rr.read(7);
    for (int i = 0; i < 7; ++i) {
      if (mask & (1u << i)) r[i] = VarNumber::read(rr);
    }
    if (overrun()) return fail(DecodeError::BadFilter);
  }

  if (is_new) {
    const uint32_t size = VarNumber::read(rr);
    if (overrun() || size == 0 || size >= 0x10000) return fail(DecodeError::BadFilter);
    auto program = std::make_shared<FilterProgram>();
    program->code.resize(size);
    if (!readBytes(program->code.data(), size)) return fail(DecodeError::BadFilter);
    // A missing runner is not an error yet; flushFilteredWindow() reports it when the block is
    // due.
    if (FilterRunner* runner = filterRunner()) runner->prepare(*program);
    filters_[number].program = std::move(program);
  }
  // The program is shared between uses, while static and global data are separate for each queued
  // run.
  filter->program = filters_[number].program;
  if (filter->program != nullptr) {
    const size_t static_size = filter->program->static_data.size();
    if (static_size >= 1 && static_size <= 0x1FFF) filter->static_data = filter->program->static_data;
  }

  // The first 64 bytes are a fixed area: registers 0 to 6 at offset 0, the block length at 0x1C,
  // the use count at 0x2C. Offsets 0x24 and 0x28 are filled in when the filter runs.
  filter->global_data.assign(64, 0);
  uint8_t* g = filter->global_data.data();
  for (int i = 0; i < 7; ++i) putLe32(g + 4 * i, r[i]);
  putLe32(g + 0x1C, filter->block_length);
  putLe32(g + 0x2C, filter->use_count);
  if (first & 0x08) {
    const uint32_t size = VarNumber::read(rr);
    if (overrun() || size >= 0x10000) return fail(DecodeError::BadFilter);
    // This may move the storage, so g must not be used from here on.
    filter->global_data.resize(64 + size);
    if (!readBytes(filter->global_data.data() + 64, size)) return fail(DecodeError::BadFilter);
  }
  if (overrun()) return fail(DecodeError::BadFilter);

  // Filters that have run leave null entries. Removing them first lets only waiting filters count
  // towards kMaxPending, and it keeps their order, on which stacking depends.
  pending_.erase(std::remove(pending_.begin(), pending_.end(), nullptr), pending_.end());
  if (pending_.size() >= kMaxPending) return fail(DecodeError::BadFilter);
  pending_.push_back(std::move(filter));
  return true;
}

// With clipping on, bytes beyond dest_size_ are dropped, but the whole count is still added. With
// a limit of 100 and 90 written, 30 more bytes deliver 10 and raise written_size_ to 120, which
// tells decode29() that the limit was crossed.
void LzDecoder::writeClipped(const uint8_t* bytes, uint32_t count) {
  if (count == 0) return;
  if (!clip_output_) {
    io_.write_unpacked(bytes, count);
    written_size_ += count;
    return;
  }
  if (written_size_ >= dest_size_) return;
  const uint64_t room = dest_size_ - written_size_;
  io_.write_unpacked(bytes, static_cast<size_t>(std::min<uint64_t>(count, room)));
  written_size_ += count;
}

// Equal positions mean an empty range, never a full window. A range that wraps is written in two
// pieces: the tail of the window, then its beginning.
void LzDecoder::writeRange(uint32_t from, uint32_t to) {
  if (from == to) return;
  some_written_ = true;
  if (to < from) {
    writeClipped(window_ + from, kWindowSize - from);
    writeClipped(window_, to);
    wrapped_ = true;
  } else {
    writeClipped(window_ + from, to - from);
  }
}

bool LzDecoder::flushWindow() {
  const uint32_t before = flushed_pos_;
  const bool ok = flushFilteredWindow();
  // A flush never lets the output fall a whole window behind, so the advance is below it.
  stream_bytes_ += (flushed_pos_ - before) & kWindowMask;
  return ok;
}

// Describes the point between two files of a stream. It is usable only when no error occurred, the
// next file brings its own table header, and no output or filter is still waiting. The window is
// handed out by pointer, so later decoding changes what it shows.
LzDecoder::StreamEnd LzDecoder::stream_end() const {
  StreamEnd end;
  end.window = window_;
  end.position = out_pos_;
  end.history = std::min<uint64_t>(stream_bytes_, kWindowSize);
  end.ppm_escape = ppm_escape_;
  end.previous_lengths = previous_lengths_;
  end.usable = window_ != nullptr && error_ == DecodeError::None && !ppm_error_ && !have_tables_ &&
               flushed_pos_ == out_pos_ &&
               std::all_of(pending_.begin(), pending_.end(), [](const auto& f) { return f == nullptr; });
  return end;
}

// Walks the queue in order: plain output up to a block's start, then the filtered block, then on
// from its end, and finally the plain rest. border is the first position not yet delivered and
// avail the number of decoded bytes from there. Each exit stores border or the final position in
// flushed_pos_, so nothing is written twice.
bool LzDecoder::flushFilteredWindow() {
  uint32_t border = flushed_pos_;
  uint32_t avail = (out_pos_ - border) & kWindowMask;
  for (size_t i = 0; i < pending_.size(); ++i) {
    PendingFilter* filter = pending_[i].get();
    if (filter == nullptr) continue;
    if (filter->after_wrap) {
      filter->after_wrap = false;
      continue;
    }
    const uint32_t block_start = filter->block_start;
    const uint32_t block_length = filter->block_length;
    // The block starts outside the decoded stretch; it stays queued for a later flush.
    if (((block_start - border) & kWindowMask) >= avail) continue;
    if (border != block_start) {
      writeRange(border, block_start);
      border = block_start;
      avail = (out_pos_ - border) & kWindowMask;
    }
    if (block_length > avail) {
      // The block is not complete yet: keep it and everything behind it for the next flush.
      for (size_t j = i; j < pending_.size(); ++j) {
        // This flush counts as the one to skip for the filters behind too; the early return would
        // otherwise leave their flags set and delay them once more.
        if (pending_[j] != nullptr) pending_[j]->after_wrap = false;
      }
      flushed_pos_ = border;
      return true;
    }

    FilterRunner* runner = filterRunner();
    uint8_t* memory = runner != nullptr ? runner->memory() : nullptr;
    if (memory == nullptr) {
      flushed_pos_ = border;
      return fail(DecodeError::FilterUnsupported);
    }
    const uint32_t size = std::min(block_length, runner->memory_size());
    // A block may wrap: if it starts 10 bytes before the window's end and has 30 bytes, 10 come
    // from there and 20 from the beginning.
    const uint32_t head = std::min(size, kWindowSize - block_start);
    // Filters work on a copy. The window must keep the unfiltered bytes, because later matches
    // refer to those.
    std::memcpy(memory, window_ + block_start, head);
    std::memcpy(memory + head, window_, size - head);

    const uint8_t* output = nullptr;
    uint32_t output_size = 0;
    auto run = [&](PendingFilter& f, uint32_t length) {
      if (f.global_data.size() < 64) f.global_data.resize(64, 0);
      // The position in the file where the filter's output begins is known only now, so it is
      // stored just before each run: both halves in the global data, the low half also in register
      // 6.
      putLe32(f.global_data.data() + 0x24, static_cast<uint32_t>(written_size_));
      putLe32(f.global_data.data() + 0x28, static_cast<uint32_t>(written_size_ >> 32));
      f.init_r[6] = static_cast<uint32_t>(written_size_);
      return runner->run(f, length, output, output_size);
    };
    if (!run(*filter, size)) {
      flushed_pos_ = border;
      return fail(DecodeError::FilterFailed);
    }
    // Cleared rather than erased, which keeps the loop's indexes valid; parseFilterRecord()
    // compacts the queue later.
    pending_[i].reset();
    // Filters stacked on the same block run on the previous one's output.
    while (i + 1 < pending_.size() && pending_[i + 1] != nullptr &&
           pending_[i + 1]->block_start == block_start && pending_[i + 1]->block_length == output_size) {
      ++i;
      // memmove, as the previous output may overlap the place it is moved to.
      std::memmove(memory, output, output_size);
      if (!run(*pending_[i], output_size)) {
        flushed_pos_ = border;
        return fail(DecodeError::FilterFailed);
      }
      pending_[i].reset();
    }
    // Clipped to the file's size like every other output.
    writeClipped(output, output_size);
    some_written_ = true;
    // Advances by the block's length in the window, not by output_size, since a filter may return
    // a different number of bytes.
    border = (block_start + block_length) & kWindowMask;
    avail = (out_pos_ - border) & kWindowMask;
  }
  writeRange(border, out_pos_);
  flushed_pos_ = out_pos_;
  return true;
}

// Shifts from the oldest entry down, so none is overwritten before it is copied. Index 0 is the
// most recent; equal distances are not merged.
void LzDecoder::pushDistance(uint32_t distance) {
  recent_distances_[3] = recent_distances_[2];
  recent_distances_[2] = recent_distances_[1];
  recent_distances_[1] = recent_distances_[0];
  recent_distances_[0] = distance;
}

// Does the work due between two symbols for the older generations: wraps the position, refills the
// input and flushes when space runs short. With flushed_pos_ 500 and out_pos_ 300 only 200 bytes
// are free, so it flushes. Equal positions mean nothing is waiting. A pause is taken right after a
// flush, with the decoded bytes handed on.
LzDecoder::LegacyStep LzDecoder::legacyStep() {
  out_pos_ &= kWindowMask;
  if (reader_.byte_pos > refill_mark_ && !refill()) return LegacyStep::Stop;
  if (((flushed_pos_ - out_pos_) & kWindowMask) < kLegacyMaxCopy && flushed_pos_ != out_pos_) {
    legacyFlush();
    if (paused_) {
      file_done_ = false;
      return LegacyStep::Paused;
    }
  }
  return LegacyStep::Decode;
}

// Writes the decoded stretch as it is; queued filters and stream_bytes_ are not involved.
void LzDecoder::legacyFlush() {
  writeRange(flushed_pos_, out_pos_);
  flushed_pos_ = out_pos_;
}

// Runs the main loop of method 29 until the file's data ends, the size limit is crossed, a pause
// is requested or an error occurs. A pause also returns true, with file_done_ false; the next call
// then skips the setup and goes on from the members.
bool LzDecoder::decode29(bool solid) {
  if (window_ == nullptr) return fail(DecodeError::NoWindow);
  file_done_ = true;
  if (!paused_) {
    reset(solid);
    if (ppm_error_) return fail(DecodeError::BadPpm);
    if (!refill()) return false;
    // A solid file whose predecessor kept its tables starts directly with symbols and has no
    // header.
    if ((!solid || !have_tables_) && !readTables()) return false;
  }
  if (ppm_error_) return fail(DecodeError::BadPpm);

  // The hot state lives in locals: every byte stored to the window could alias a member, so
  // members would be reloaded after each store. It is written back around every call that
  // uses the members (refill, flush, table headers, filter records).
  uint8_t* const window = window_;
  BitCursor in{reader_.buffer(), reader_.byte_pos, reader_.bit_pos};
  uint32_t out = out_pos_;
  int32_t refill_mark = refill_mark_;
  uint32_t flushed = flushed_pos_;
  // Leaves out refill_mark and flushed, which the loop only reads.
  auto save = [&] {
    reader_.byte_pos = in.byte_pos;
    reader_.bit_pos = in.bit_pos;
    out_pos_ = out;
  };
  // Needed after each call that may refill, because refill() can shift the buffer and with it the
  // read position.
  auto load = [&] {
    in.byte_pos = reader_.byte_pos;
    in.bit_pos = reader_.bit_pos;
    out = out_pos_;
    refill_mark = refill_mark_;
    flushed = flushed_pos_;
  };
  // Equals ringCopy() in effect, with shortcuts when neither source nor target wraps. Distances of
  // 2 to 7 would overlap within a chunk, so they take the byte loop.
  auto copy = [&](uint32_t length, uint32_t distance) {
    uint32_t src = (out - distance) & kWindowMask;
    if (src + length <= kWindowSize && out + length <= kWindowSize) {
      uint8_t* d = window + out;
      const uint8_t* s = window + src;
      out += length;
      if (distance >= 8) {
        // Chunks of up to 8 bytes never overlap their own source, and every chunk reads only
        // bytes that are final, so this equals a byte-by-byte forward copy. The last chunk is
        // placed to end exactly at the end, rewriting a few bytes with their own values.
        if (length >= 8) {
          uint8_t* const end = d + length;
          const uint8_t* const src_end = s + length;
          for (; length >= 8; length -= 8, d += 8, s += 8) std::memcpy(d, s, 8);
          // For length 13, one chunk covers bytes 0 to 7 and this one bytes 5 to 12.
          if (length > 0) std::memcpy(end - 8, src_end - 8, 8);
          return;
        }
        if (length >= 4) {
          // Two copies cover lengths 4 to 7, overlapping where needed: length 6 takes bytes 0 to
          // 3, then 2 to 5.
          std::memcpy(d, s, 4);
          std::memcpy(d + length - 4, s + length - 4, 4);
          return;
        }
      } else if (distance == 1) {
        std::memset(d, *s, length);
        return;
      }
      while (length-- > 0) *d++ = *s++;
      return;
    }
    while (length-- > 0) {
      window[out] = window[src];
      out = (out + 1) & kWindowMask;
      src = (src + 1) & kWindowMask;
    }
  };

  bool ok = true;
  for (;;) {
    // A literal advances out without wrapping, so it may equal kWindowSize here.
    out &= kWindowMask;
    if (in.byte_pos > refill_mark) {
      save();
      const bool refilled = refill();
      load();
      if (!refilled) {
        ok = false;
        break;
      }
    }
    // With flushed at 1000 and out at 713, 287 bytes are free and the flush happens. Equal
    // positions mean an empty ring, so that case is left out.
    if (((flushed - out) & kWindowMask) <= kMaxCopy && flushed != out) {
      save();
      const bool flushed_ok = flushWindow();
      load();
      if (!flushed_ok) return false;
      // The limit has been crossed; further output would only be dropped, so decoding ends as a
      // success.
      if (written_size_ > dest_size_) return true;
      if (paused_) {
        file_done_ = false;
        return true;
      }
    }

    if (block_kind_ == BlockKind::Ppm) {
      save();
      const PpmStep step = decodePpm();
      load();
      if (step == PpmStep::Continue) continue;
      ok = step == PpmStep::EndOfFile;
      break;
    }

    // Below 256 is a literal, 256 ends the block or file, 257 introduces a filter record, 258
    // repeats the last match, 259 to 262 reuse a recent distance, 263 to 270 are two-byte matches,
    // and from 271 on come matches with length and distance.
    const uint32_t sym = main_.decode(in);
    if (sym < 256) {
      window[out++] = static_cast<uint8_t>(sym);
      continue;
    }
    if (sym >= 271) {
      const uint32_t slot = sym - 271;
      uint32_t length = kLengthSlots.base[slot] + 3u;
      if (const int bits = kLengthSlots.bits[slot]; bits > 0) length += in.read(bits);

      const uint32_t dslot = distance_.decode(in);
      uint32_t distance = kDistanceSlots.base[dslot] + 1;
      if (const int bits = kDistanceSlots.bits[dslot]; bits > 0) {
        if (dslot <= 9) {
          distance += in.read(bits);
        } else {
          // From slot 10 on, the low four bits have a code of their own and only the bits above
          // them are read plainly. With 6 extra bits, a plain 3 and a low code of 5 add 48 + 5.
          if (bits > 4) distance += in.read(bits - 4) << 4;
          if (low_bits_repeats_ > 0) {
            --low_bits_repeats_;
            distance += last_low_bits_;
          } else {
            const uint32_t low = low_distance_.decode(in);
            if (low == 16) {
              // Code 16 reuses the last low bits for this distance and for the next 15 that need
              // them.
              low_bits_repeats_ = 15;
              distance += last_low_bits_;
            } else {
              last_low_bits_ = low;
              distance += low;
            }
          }
        }
      }
      // Far matches are longer than coded: a coded length of 3 becomes 4 from distance 0x2000 and
      // 5 from 0x40000.
      if (distance >= 0x2000) {
        ++length;
        if (distance >= 0x40000) ++length;
      }
      pushDistance(distance);
      last_length_ = length;
      last_distance_ = distance;
      copy(length, distance);
      continue;
    }
    if (sym == 256) {
      const uint32_t bits = in.peek16();
      if (bits & 0x8000) {
        // A new table header follows within the same file.
        in.skip(1);
        save();
        const bool read = readTables();
        load();
        if (!read) {
          ok = false;
          break;
        }
        continue;
      }
      // End of this file's data; the second bit says whether the next file of a solid stream
      // starts with its own table header.
      in.skip(2);
      if (bits & 0x4000) have_tables_ = false;
      break;
    }
    if (sym == 257) {
      save();
      // The record's block start is relative to out_pos_, so the position must have been saved
      // first.
      const bool read = readFilterRecord();
      load();
      if (!read) {
        fail(DecodeError::BadFilter);
        ok = false;
        break;
      }
      continue;
    }
    if (sym == 258) {
      // Before the first match of a stream there is nothing to repeat, and the symbol has no
      // effect.
      if (last_length_ != 0) copy(last_length_, last_distance_);
      continue;
    }
    if (sym < 263) {
      const uint32_t index = sym - 259;
      const uint32_t distance = recent_distances_[index];
      // Moves the chosen distance to the front and keeps the others in order: with index 2, a b c
      // d becomes c a b d.
      for (uint32_t k = index; k > 0; --k) recent_distances_[k] = recent_distances_[k - 1];
      recent_distances_[0] = distance;
      const uint32_t slot = repeat_length_.decode(in);
      // The shortest length is 2 here, and far distances add nothing to it.
      uint32_t length = kLengthSlots.base[slot] + 2u;
      if (const int bits = kLengthSlots.bits[slot]; bits > 0) length += in.read(bits);
      last_length_ = length;
      last_distance_ = distance;
      copy(length, distance);
      continue;
    }
    // The length is fixed at 2, so only the distance is coded: a base, plus 1, plus extra bits.
    const uint32_t index = sym - 263;
    const uint32_t distance = kShortSlots.base[index] + 1u + in.read(kShortSlots.bits[index]);
    pushDistance(distance);
    last_length_ = 2;
    last_distance_ = distance;
    copy(2, distance);
  }
  // Also reached after an error, so that what was decoded before it is still delivered; the result
  // then remains false.
  save();
  if (!flushWindow()) return false;
  return ok && error_ == DecodeError::None;
}

}  // namespace zup
