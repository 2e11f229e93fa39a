#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/archive_store.h"
#include "archive/live_archiver.h"

namespace tervalis {

/// Runs a live feed's LiveArchiver on a thread of its own, so that the thread that receives the
/// frames (the window's) never waits for the archive: a database server that stopped answering
/// in the middle of a statement, or a connection that waits for its timeout, holds up only this
/// thread. Frames handed over wait in a queue of the caller's until the thread takes them.
class BackgroundArchiver {
 public:
  /// Frames stored per transaction: a burst goes in as short transactions, none of which holds
  /// the archive's write lock for long.
  static constexpr size_t kSliceFrames = 250;

  /// archiver is open (or trying to open) already. stored is called on the archiving thread
  /// each time frames the archive did not hold went in.
  BackgroundArchiver(std::unique_ptr<LiveArchiver> archiver, std::function<void()> stored);
  /// Stop.
  ~BackgroundArchiver();
  BackgroundArchiver(const BackgroundArchiver&) = delete;
  BackgroundArchiver& operator=(const BackgroundArchiver&) = delete;

  /// Hands a frame over (LiveArchiver::Add); it is stored at the next flush. Past
  /// LiveArchiver::kMaxQueued frames waiting here and in the archiver, further ones are dropped
  /// and counted.
  void Add(std::string_view bytes, ArchiveKind kind, int64_t received_ms, std::string_view file);
  /// Asks the thread to store what waits; returns at once.
  void Flush();
  /// Stores what still waits, in one last try, and ends the thread. Waits for it: at most the
  /// connection's timeouts when the server is gone. Frames it could not store stay counted in
  /// ProblemText.
  void Stop();

  /// As the archiver said after its last flush, with the frames waiting here counted in.
  std::string ProblemText() const;
  /// Frames not stored yet, here and in the archiver.
  size_t Queued() const;
  /// Frames the archive did not hold before, stored so far.
  int64_t NewFrames() const;
  /// Whether the thread is storing frames now.
  bool Busy() const;

 private:
  struct Frame {
    std::string bytes;
    ArchiveKind kind;
    int64_t received_ms;
    std::string file;
  };

  void Run();
  /// Hands what waits here to the archiver and stores it a slice at a time, until all is in or
  /// a flush fails. Called holding lock; lets it go while the archive works.
  void Store(std::unique_lock<std::mutex>& lock);

  std::unique_ptr<LiveArchiver> archiver_;
  std::function<void()> stored_;
  const std::string location_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Frame> incoming_;
  int64_t dropped_ = 0;
  bool requested_ = false;
  bool stop_ = false;
  bool busy_ = false;
  // The archiver's figures after its last flush, for readers on other threads.
  Status last_;
  size_t archiver_queued_ = 0;
  int64_t archiver_dropped_ = 0;
  int64_t new_frames_ = 0;
  std::thread thread_;
};

}  // namespace tervalis
