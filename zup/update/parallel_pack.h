#pragma once
// Packs the files of a non-solid archive ahead of the archive writer on worker threads, each
// with an LZ encoder of its own, allocated once and reused for its files. A worker packs one
// file at a time into memory; the writer takes the files in archive order, so the archive is
// the same whatever the number of threads. A file whose packed data outgrows the memory limit
// waits until it is the writer's next file and then goes straight into the archive: memory
// stays bounded and no temporary file is needed. Workers only read files; every message and
// every write to the archive stays with the writer, in order.

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zup/codec/codec_io.h"
#include "zup/codec/lz_encoder.h"
#include "zup/driver/file_handle.h"
#include "zup/update/update_list.h"

namespace zup {

// What a worker found and made of one disk item.
struct AheadFile {
  // A non-empty regular file, opened and packed by the worker. When false the writer handles
  // the item itself (directories, links, empty files, and every file that could not be
  // opened or read, so that their messages come from the usual path).
  bool taken = false;
  struct stat st {};
  FileHandle source;
  uint32_t crc = 0;  // complemented CRC32 of the bytes read
  uint64_t size = 0;
  bool readError = false;
};

struct PackerSettings {
  uint32_t dictionary = 0;
  int method = 3;
  ModuleSettings modules{};
  bool maxMode = false;
  bool unpadded = false;  // the packed data is not padded to 16 bytes (no cipher follows)
};

// Threads: the writer (the archive writer's thread) and up to 64 workers.
// States of a job: waiting; taken by a worker (next_), which opens and packs the file into
// job.packed and notes each source read in job.reads; then done, or full (the worker waits in
// waitForWriter); awaited by the writer once it is at that job (consumed_); with a full job,
// drained (the writer sets direct and progress, the worker writes the rest into the writer's
// channel and reports its reads there while the writer waits); released, when the writer
// closes the file and frees the buffer.
// Ownership: the queue (jobs_, next_, consumed_, buffered_) and each job's done, full, direct
// and progress are guarded by mutex_. job.packed, job.reads and job.result are the worker's until
// it sets done or full under mutex_, and the writer's from its await (which locks mutex_) on;
// in the drained state the worker uses the writer's channel and progress until it sets done,
// which drainTo waits for under mutex_. stop_ is stored under mutex_ and notified; workers
// also poll it (relaxed) while reading, only to stop early.
class ParallelPacker {
 public:
  // `items`: the disk items the writer will pack, in archive order; they must outlive the packer.
  ParallelPacker(const PackerSettings& settings, std::vector<const UpdateItem*> items);
  ~ParallelPacker();
  ParallelPacker(const ParallelPacker&) = delete;
  ParallelPacker& operator=(const ParallelPacker&) = delete;

  // The memory one worker takes at most: its encoder, and the packed bytes it keeps for the writer.
  static uint64_t memoryPerWorker(const PackerSettings& settings);

  // Allocates up to `threads` encoders and starts a thread for each. False when not even one
  // encoder fits in memory or no thread could be started.
  [[nodiscard]] bool start(unsigned threads);

  // The worker's result for `item` once its data can be written; nullptr when `item` is not
  // the next one of the list. Every result obtained must be given back with release().
  [[nodiscard]] AheadFile* await(const UpdateItem& item);
  // Hands the packed data of the awaited file to `out` (write_packed): what is buffered, then
  // the rest straight from the worker. Every source read of the file is told to `progress`
  // (its byte count), those made so far first, in the order the worker made them. Returns when
  // the file is complete.
  void drainTo(CodecIO& out, const std::function<void(uint64_t)>& progress);
  // Closes the awaited file and frees its buffer; the workers may move on.
  void release();

  // Packed bytes a file may hold in memory.
  [[nodiscard]] size_t bufferLimit() const { return limit_; }

 private:
  struct Job {
    const UpdateItem* item = nullptr;
    AheadFile result;
    std::vector<uint8_t> packed;
    size_t buffered = 0;           // bytes counted in the packer's buffered total
    bool done = false;
    bool full = false;             // the buffer is at its limit; the worker waits
    CodecIO* direct = nullptr;     // set by the writer: the rest goes straight there
    std::vector<uint32_t> reads;   // byte counts of the source reads made while buffering
    const std::function<void(uint64_t)>* progress = nullptr;  // with `direct`: later reads
  };
  class Worker;
  friend class Worker;

  void run(Worker& worker);
  // Called by a worker whose job's buffer is full: waits for the writer. The channel that
  // takes the rest, or nullptr when the packer is stopping.
  CodecIO* waitForWriter(Job& job);

  PackerSettings settings_;
  size_t limit_ = 0;
  size_t maxAhead_ = 0;   // files taken ahead of the writer
  size_t budget_ = 0;     // packed bytes finished files may hold while they wait
  size_t buffered_ = 0;   // packed bytes of finished files not yet released
  std::deque<Job> jobs_;
  size_t next_ = 0;      // the next job a worker takes
  size_t consumed_ = 0;  // the job the writer is at
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable workCv_;  // workers: a job may be taken, the writer is ready, stop
  std::condition_variable doneCv_;  // writer: a job is done or full
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
};

}  // namespace zup
