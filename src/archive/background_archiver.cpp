/*
 * Moves frames from the receiving thread to one archiving thread that alone uses the LiveArchiver.
 * Add only appends to incoming_ under the mutex. Flush and Stop set a flag and wake Run, which
 * hands the waiting frames to the archiver in Store and flushes them a slice at a time with the
 * mutex released. After each store, the archiver's figures are copied into members under the
 * mutex, so ProblemText, Queued, NewFrames and Busy answer without touching the archiver. The
 * constructor seeds those copies before it starts the thread.
 */
#include "archive/background_archiver.h"

#include <utility>

namespace tervalis {

BackgroundArchiver::BackgroundArchiver(std::unique_ptr<LiveArchiver> archiver,
                                       std::function<void()> stored)
    : archiver_(std::move(archiver)),
      stored_(std::move(stored)),
      location_(archiver_->Location()),
      last_(archiver_->LastFlush()),
      archiver_queued_(archiver_->Queued()),
      archiver_dropped_(archiver_->Dropped()),
      new_frames_(archiver_->NewFrames()) {
  thread_ = std::thread([this] { Run(); });
}

BackgroundArchiver::~BackgroundArchiver() { Stop(); }

void BackgroundArchiver::Add(std::string_view bytes, ArchiveKind kind, int64_t received_ms,
                             std::string_view file) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The limit counts frames waiting here together with those still in the archiver's queue: if the
  // archiver holds kMaxQueued - 10, only 10 more are taken here.
  if (incoming_.size() + archiver_queued_ >= LiveArchiver::kMaxQueued) {
    ++dropped_;
    return;
  }
  incoming_.push_back({std::string(bytes), kind, received_ms, std::string(file)});
}

void BackgroundArchiver::Flush() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_ = true;
  }
  wake_.notify_one();
}

void BackgroundArchiver::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::string BackgroundArchiver::ProblemText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Frames that came while the thread was storing count as waiting too.
  return LiveArchiveProblem(location_, last_, archiver_queued_ + incoming_.size(),
                            archiver_dropped_ + dropped_);
}

size_t BackgroundArchiver::Queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return archiver_queued_ + incoming_.size();
}

int64_t BackgroundArchiver::NewFrames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return new_frames_;
}

bool BackgroundArchiver::Busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}

void BackgroundArchiver::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // A flush asked for while Store ran leaves requested_ set, so the wait returns at once and
    // that flush is handled on the next turn.
    wake_.wait(lock, [this] { return requested_ || stop_; });
    if (stop_) break;
    requested_ = false;
    Store(lock);
  }
  // The last try stores everything that waits, whatever came before.
  Store(lock);
}

void BackgroundArchiver::Store(std::unique_lock<std::mutex>& lock) {
  std::vector<Frame> frames = std::move(incoming_);
  incoming_.clear();
  // Still waiting, now in the archiver's queue, until the flush says otherwise.
  archiver_queued_ += frames.size();
  busy_ = true;
  // The archiver is this thread's alone; the lock guards only what other threads read.
  lock.unlock();
  for (Frame& f : frames) archiver_->Add(f.bytes, f.kind, f.received_ms, f.file);
  const int64_t before = archiver_->NewFrames();
  // Flushes slice after slice until the archiver's queue is empty. A failed flush ends the loop
  // and leaves the rest queued for the next request.
  while (archiver_->Queued() > 0 && archiver_->Flush(kSliceFrames).ok()) {
  }
  const bool grew = archiver_->NewFrames() != before;
  lock.lock();
  busy_ = false;
  last_ = archiver_->LastFlush();
  archiver_queued_ = archiver_->Queued();
  archiver_dropped_ = archiver_->Dropped();
  new_frames_ = archiver_->NewFrames();
  // stored_ runs without the lock, so it can call Queued or the other readers, which take the same
  // mutex, without deadlocking.
  if (grew && stored_) {
    lock.unlock();
    stored_();
    lock.lock();
  }
}

}  // namespace tervalis
