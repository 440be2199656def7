#include "zup/update/parallel_pack.h"

#include <algorithm>
#include <system_error>

#include "zup/codec/lz_mode_trial.h"
#include "zup/codec/packed_data_io.h"
#include "zup/update/module_trial.h"

namespace zup {

namespace {

// Pieces in which buffered data is handed on: whole cipher blocks, so that encrypting piece by
// piece gives the same chain as one call. 64 KB: paired runs on the 96 MB corpus (a -m3 -mt4
// and a -s -m5 -mt2, three each, separate cores, same output) gave 16 KB +1 % and +4 % wall,
// 0 % and +6 % CPU, and 256 KB -5 % and -2 % wall, 0 % and -3 % CPU: within the runs' spread
// (about 10 %), so 64 KB stays.
constexpr size_t kHandOverPiece = 0x10000;
// Packed bytes one file may keep in memory: a few dictionaries, at least 1 MB.
constexpr size_t kDictionariesBuffered = 2;
constexpr size_t kMinBuffer = size_t{1} << 20;
// Files the workers may take ahead of the writer, unless two per worker are more: each holds
// an open source file until it is written.
constexpr size_t kMaxFilesAhead = 64;

}  // namespace

// One thread's encoder and its channel: source bytes come from the job's file through a
// PackedDataIO (CRC, byte count, the byte read ahead), packed bytes go to the job's buffer.
class ParallelPacker::Worker : public CodecIO {
 public:
  Worker(ParallelPacker& owner, uint32_t dictionary) : owner_(owner), encoder_(dictionary, *this) {
    input_.show_progress = false;
    encoder_.set_max_mode(owner.settings_.maxMode);
    encoder_.set_padding(!owner.settings_.unpadded);
  }

  [[nodiscard]] bool allocate() { return encoder_.allocate(); }

  void pack(Job& job) {
    AheadFile& file = job.result;
    const UpdateItem& item = *job.item;
    // A file empty when scanned is stored by the writer, whatever it holds now.
    if (item.size == 0 || lstat(item.name.c_str(), &file.st) != 0 || !S_ISREG(file.st.st_mode) ||
        file.st.st_size == 0)
      return;
    file.source.reportErrors = false;
    file.source.removeOnAbort = false;
    if (!file.source.open(item.name, item.wideName)) return;
    input_.set_files(&file.source, nullptr);
    input_.restart_source();
    if (!input_.read_ahead_byte() && file.source.readErrorSeen()) {
      (void)file.source.close();
      return;
    }
    file.taken = true;
    job_ = &job;
    direct_ = nullptr;
    dropping_ = false;
    const PackerSettings& s = owner_.settings_;
    const ModuleSettings modules = modulesForFile(s.modules, s.maxMode, file.source, input_, item.size).modules;
    (void)encoder_.pack_file(s.method - 1, false, modules);
    encoder_.finish();
    file.crc = ~input_.input_crc;
    file.size = input_.source_bytes_read;
    file.readError = file.source.readErrorSeen();
    job_ = nullptr;
  }

  [[nodiscard]] int read_packed(uint8_t*, int) override { return -1; }
  void write_unpacked(const uint8_t*, size_t) override {}
  [[nodiscard]] int read_source(uint8_t* buffer, int count) override {
    if (owner_.stop_.load(std::memory_order_relaxed)) return 0;
    const int n = input_.read_source(buffer, count);
    // The writer shows the percentage of every read: those made while buffering when it takes
    // the file, later ones at once while it waits for the rest.
    if (n > 0) {
      if (direct_ != nullptr)
        (*job_->progress)(static_cast<uint64_t>(n));
      else
        job_->reads.push_back(static_cast<uint32_t>(n));
    }
    return n;
  }
  void write_packed(const uint8_t* buffer, size_t count) override {
    if (direct_ != nullptr) {
      direct_->write_packed(buffer, count);
      return;
    }
    if (dropping_) return;
    std::vector<uint8_t>& packed = job_->packed;
    packed.insert(packed.end(), buffer, buffer + count);
    if (packed.size() < owner_.limit_) return;
    direct_ = owner_.waitForWriter(*job_);
    dropping_ = direct_ == nullptr;
  }

 private:
  ParallelPacker& owner_;
  LzEncoder encoder_;
  PackedDataIO input_;
  Job* job_ = nullptr;
  CodecIO* direct_ = nullptr;
  bool dropping_ = false;
};

namespace {
size_t packedBytesKept(const PackerSettings& settings) {
  return std::max(kMinBuffer, kDictionariesBuffered * settings.dictionary);
}
}  // namespace

uint64_t ParallelPacker::memoryPerWorker(const PackerSettings& settings) {
  return LzEncoder::memory_needed(settings.dictionary, settings.method - 1, settings.modules, settings.maxMode) +
         (settings.maxMode ? trial_memory_needed() : 0) + packedBytesKept(settings);
}

ParallelPacker::ParallelPacker(const PackerSettings& settings, std::vector<const UpdateItem*> items)
    : settings_(settings), limit_(packedBytesKept(settings)) {
  for (const UpdateItem* item : items) jobs_.emplace_back().item = item;
}

ParallelPacker::~ParallelPacker() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  workCv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool ParallelPacker::start(unsigned threads) {
  const size_t count = std::min<size_t>(threads, jobs_.size());
  for (size_t i = 0; i < count; ++i) {
    auto worker = std::make_unique<Worker>(*this, settings_.dictionary);
    if (!worker->allocate()) break;
    workers_.push_back(std::move(worker));
  }
  // Finished files wait in memory for the writer, so that the other workers go on while one
  // packs a large file. Their packed bytes are bounded by a buffer limit per worker. The
  // limits are set under the lock: a worker may already be running when a later thread
  // fails to start.
  std::unique_lock lock(mutex_);
  for (const std::unique_ptr<Worker>& worker : workers_) {
    try {
      threads_.emplace_back([this, w = worker.get()] { run(*w); });
    } catch (const std::system_error&) {
      break;  // the system has no more threads to give: the ones running do the work
    }
  }
  workers_.resize(threads_.size());
  maxAhead_ = std::max(2 * threads_.size(), kMaxFilesAhead);
  budget_ = threads_.size() * limit_;
  lock.unlock();
  workCv_.notify_all();
  return !threads_.empty();
}

void ParallelPacker::run(Worker& worker) {
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock lock(mutex_);
      workCv_.wait(lock, [&] {
        return stop_ || next_ >= jobs_.size() || (next_ < consumed_ + maxAhead_ && buffered_ < budget_);
      });
      if (stop_ || next_ >= jobs_.size()) return;
      job = &jobs_[next_++];
    }
    worker.pack(*job);
    {
      std::lock_guard lock(mutex_);
      job->done = true;
      job->buffered = job->packed.size();
      buffered_ += job->buffered;
    }
    doneCv_.notify_all();
  }
}

CodecIO* ParallelPacker::waitForWriter(Job& job) {
  std::unique_lock lock(mutex_);
  job.full = true;
  doneCv_.notify_all();
  workCv_.wait(lock, [&] { return stop_ || job.direct != nullptr; });
  return stop_ ? nullptr : job.direct;
}

AheadFile* ParallelPacker::await(const UpdateItem& item) {
  if (consumed_ >= jobs_.size() || jobs_[consumed_].item != &item) return nullptr;
  Job& job = jobs_[consumed_];
  std::unique_lock lock(mutex_);
  doneCv_.wait(lock, [&] { return job.done || job.full; });
  return &job.result;
}

void ParallelPacker::drainTo(CodecIO& out, const std::function<void(uint64_t)>& progress) {
  Job& job = jobs_[consumed_];
  // The worker is done or waits for this call: the buffer and the reads are the writer's now.
  for (const uint32_t n : job.reads) progress(n);
  std::vector<uint32_t>().swap(job.reads);
  for (size_t at = 0; at < job.packed.size(); at += kHandOverPiece)
    out.write_packed(job.packed.data() + at, std::min(kHandOverPiece, job.packed.size() - at));
  std::vector<uint8_t>().swap(job.packed);
  std::unique_lock lock(mutex_);
  if (job.done) return;
  job.progress = &progress;
  job.direct = &out;
  workCv_.notify_all();
  doneCv_.wait(lock, [&] { return job.done; });
}

void ParallelPacker::release() {
  {
    std::lock_guard lock(mutex_);
    Job& job = jobs_[consumed_];
    if (job.result.source.isOpen()) (void)job.result.source.close();
    std::vector<uint8_t>().swap(job.packed);
    buffered_ -= job.buffered;
    job.buffered = 0;
    ++consumed_;
  }
  workCv_.notify_all();
}

}  // namespace zup
