#pragma once
// Decoding the entries of an old solid stream in order, so that kept entries can be packed
// again into the new stream, or the new files can continue the old stream. Entries that are
// not wanted are decoded without output: the decoder's state depends on every file before.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zup/codec/packed_data_io.h"
#include "zup/update/update_list.h"

namespace zup {

class ArchiveWriter;

class SolidStreamReader {
 public:
  SolidStreamReader(ArchiveReader& old, const std::vector<ArchivedBlock>& blocks, std::string password);
  SolidStreamReader(const SolidStreamReader&) = delete;
  SolidStreamReader& operator=(const SolidStreamReader&) = delete;

  // Decodes every file entry up to block `index`, the last one into `sink`. On a CRC error
  // "CRC failed" is reported and the process ends with exit code 3; an unknown method ends it
  // with exit code 2.
  void decodeThrough(size_t index, const std::function<void(const uint8_t*, size_t)>& sink);

  // Decodes the file entries up to block `index` and packs the last one, whose header is
  // `head`, into `writer`'s solid stream. Its bytes go from the decoder to the encoder through
  // memory (RepackFeed), never through a file.
  void repackInto(size_t index, ArchiveWriter& writer, const FileHeaderRec& head);

  // Decodes every file entry that is left, without output, showing the running count unless
  // `quiet`: the decoder then holds the state at the end of the old stream.
  void decodeRest(bool quiet);
  // The decoder of the stream, null when no packed entry was met.
  LzDecoder* streamDecoder() { return decoder_.lz_decoder(); }

  // Entries decoded so far (for the running count).
  uint32_t decodedCount() const { return count_; }

 private:
  void decodeOne(const ArchivedBlock& block, const std::function<void(const uint8_t*, size_t)>* sink);

  ArchiveReader& old_;
  const std::vector<ArchivedBlock>& blocks_;
  std::string password_;
  EntryDecoder decoder_;
  size_t next_ = 0;
  uint32_t count_ = 0;
};

// Hands one entry's decoded bytes from the thread that decodes them to the thread that packs
// them again, through a bounded ring in memory.
//
// States: idle, then running from start() (the decoding thread works) to the end of the entry
// (the decoding thread has called close()), then idle again after finish() joined it.
// Ownership: while running, the decoding thread alone uses the SolidStreamReader, its decoder
// and the old archive's file; the packing thread uses them again only after finish(). The ring,
// its fill level and the closed flag belong to whichever thread holds mutex_; the mutex's
// unlock and lock order every byte put before it is read. Either side waits on changed_ when
// the ring is full (decoder) or empty (packer).
class RepackFeed {
 public:
  // 1 MB: the decoder hands over pieces of up to its window's flush, the encoder reads 32 KB
  // chunks; a megabyte keeps both busy without holding more than a chunk's worth each.
  static constexpr size_t kCapacity = 1 << 20;

  RepackFeed() : ring_(kCapacity) {}
  ~RepackFeed();
  RepackFeed(const RepackFeed&) = delete;
  RepackFeed& operator=(const RepackFeed&) = delete;

  // Runs `decode` on the decoding thread; it calls put() with every piece, then the feed closes.
  void start(std::function<void(RepackFeed&)> decode);
  // Called by the decoding thread: blocks while the ring is full.
  void put(const uint8_t* data, size_t size);
  // Up to `count` decoded bytes for the packing thread; blocks until some arrive. 0 at the end.
  int read(uint8_t* buffer, int count);
  // Joins the decoding thread (once read() has returned 0, or to give up the rest).
  void finish();

 private:
  std::vector<uint8_t> ring_;
  size_t head_ = 0;  // first unread byte
  size_t fill_ = 0;  // unread bytes
  bool closed_ = false;
  bool abandoned_ = false;  // the reader gave up: put() drops what comes
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace zup
