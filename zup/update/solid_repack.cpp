/*
 * Decodes an old solid archive in block order and feeds chosen entries to the archive writer.
 * SolidStreamReader keeps one decoder and a position that only moves forward, since each entry may
 * refer back to data of those before it. For a repacked entry the decoder pushes its output while
 * the writer pulls its input, so RepackFeed runs the decoder on a second thread and joins the two
 * by a ring buffer under one mutex and condition variable.
 */
#include "zup/update/solid_repack.h"

#include <algorithm>
#include <cstring>

#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/messages.h"
#include "zup/update/archive_writer.h"

namespace zup {

SolidStreamReader::SolidStreamReader(ArchiveReader& old, const std::vector<ArchivedBlock>& blocks,
                                     std::string password)
    : old_(old), blocks_(blocks), password_(std::move(password)) {}

// Without a sink the entry is still decoded in full, because later entries need the decoder state
// it leaves. Directories are counted but hold no data to decode.
void SolidStreamReader::decodeOne(const ArchivedBlock& block,
                                  const std::function<void(const uint8_t*, size_t)>* sink) {
  const FileHeaderRec& head = block.head;
  ++count_;
  if (head.isDirectory()) return;
  const auto unknownMethod = [&]() {
    logError(old_.archiveName(), messageText(msg::UnknownMethod), ArchiveReader::shownName(head).c_str());
    exitProcess(ExitCode::FatalError);
  };
  if (!EntryDecoder::decodable(head.UnpVer)) unknownMethod();
  EntryDescription entry = old_.dataOf(head);
  // The block list holds the positions; the reader stands elsewhere by now.
  entry.dataPos = block.dataPos;
  entry.password = password_;
  if (sink != nullptr) entry.callback = *sink;
  const EntryResult result = decoder_.decode(entry);
  if (result.status == DecodeStatus::Unsupported || result.status == DecodeStatus::CipherUnsupported) unknownMethod();
  if (!result.ok()) {
    logError(old_.archiveName(), messageText(msg::CrcFailed), ArchiveReader::shownName(head).c_str());
    exitProcess(ExitCode::CrcError);
  }
}

void SolidStreamReader::decodeThrough(size_t index, const std::function<void(const uint8_t*, size_t)>& sink) {
  // Entries before index are decoded without a sink. Indexes must be asked for in rising order:
  // one already passed skips the loop and delivers nothing.
  for (; next_ <= index && next_ < blocks_.size(); ++next_) {
    const ArchivedBlock& block = blocks_[next_];
    if (block.type != FileHead) continue;
    decodeOne(block, next_ == index ? &sink : nullptr);
  }
}

void SolidStreamReader::repackInto(size_t index, ArchiveWriter& writer, const FileHeaderRec& head) {
  RepackFeed feed;
  feed.start([this, index](RepackFeed& f) {
    decodeThrough(index, [&f](const uint8_t* data, size_t size) { f.put(data, size); });
  });
  writer.packDecoded([&feed](uint8_t* buffer, int count) { return feed.read(buffer, count); }, head, head.FileCRC,
                     head.FullUnpSize);
  // Joining here keeps next_ and decoder_ in use by one thread at a time, and keeps feed alive
  // while the decoder refers to it.
  feed.finish();
}

void SolidStreamReader::decodeRest(bool quiet) {
  for (; next_ < blocks_.size(); ++next_) {
    if (blocks_[next_].type != FileHead) continue;
    decodeOne(blocks_[next_], nullptr);
    if (!quiet) printMessage("%5d\b\b\b\b\b", count_);
  }
}

RepackFeed::~RepackFeed() { finish(); }

void RepackFeed::start(std::function<void(RepackFeed&)> decode) {
  thread_ = std::thread([this, decode = std::move(decode)] {
    decode(*this);
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  });
}

void RepackFeed::put(const uint8_t* data, size_t size) {
  while (size > 0) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return fill_ < ring_.size() || abandoned_; });
    if (abandoned_) return;
    const size_t tail = (head_ + fill_) % ring_.size();
    // A piece ends at the ring's edge. With a ring of 8, head_ 6 and fill_ 1, tail is 7: one byte
    // goes there and the next round goes on at 0.
    const size_t n = std::min({size, ring_.size() - fill_, ring_.size() - tail});
    std::memcpy(ring_.data() + tail, data, n);
    fill_ += n;
    data += n;
    size -= n;
    changed_.notify_all();
  }
}

// May return less than count; for a positive count, 0 means that the decoder has ended and the
// ring is drained.
int RepackFeed::read(uint8_t* buffer, int count) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return fill_ > 0 || closed_; });
  const size_t n = std::min({static_cast<size_t>(std::max(count, 0)), fill_, ring_.size() - head_});
  std::memcpy(buffer, ring_.data() + head_, n);
  head_ = (head_ + n) % ring_.size();
  fill_ -= n;
  changed_.notify_all();
  return static_cast<int>(n);
}

void RepackFeed::finish() {
  {
    std::lock_guard lock(mutex_);
    // Wakes a put that waits for room. Later output is dropped, but the decoder still runs to the
    // end of its entry, so the stream stays in step for the next one.
    abandoned_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

}  // namespace zup
