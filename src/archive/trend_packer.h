#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tervalis {

/// Packs an archive's frames for trends (ArchiveStore::PackTrends) on a thread and a connection
/// of its own, whenever asked, so that a window that reads the archive never waits for it.
class TrendPacker {
 public:
  /// Starts the thread for the archive at location; nothing is packed until Request.
  explicit TrendPacker(std::string location);
  /// Stops between two of the packing's transactions and waits for the thread.
  ~TrendPacker();
  TrendPacker(const TrendPacker&) = delete;
  TrendPacker& operator=(const TrendPacker&) = delete;

  /// Packs what is complete and not packed yet, once the packing under way (if any) is done.
  void Request();
  /// Whether no packing is asked for or under way.
  bool Idle();

 private:
  void Run();

  const std::string location_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tervalis
