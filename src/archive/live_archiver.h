#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/archive_store.h"
#include "archive/forward_queue.h"
#include "model/status.h"

namespace tervalis {

/// Whether a live feed adds its frames to the archive at path: as conf.ini's ARCHIVE_LIVE says,
/// and when it says nothing, whenever an archive file is there already or path names a
/// PostgreSQL database.
bool ArchiveLiveWanted(std::optional<bool> archive_live, const std::filesystem::path& path);

/// The status line's text for a live feed's archive at location whose last flush ended with
/// last, with waiting frames not stored yet and dropped ones lost ("not archiving: PATH: reason
/// (12 frames waiting)", a database named without its password); empty when all is well.
std::string LiveArchiveProblem(const std::string& location, const Status& last, size_t waiting,
                               int64_t dropped);

/// Adds the frames of a live feed to an archive. Add only queues a frame; Flush stores every
/// queued frame in one transaction. A flush that cannot write (another program holds the write
/// lock, the disk is full, the database server is down) keeps the frames queued for the next
/// one, which connects again, so that a frame is lost only when the queue is full. A flush waits
/// for the archive: BackgroundArchiver runs one off the thread that receives the frames.
class LiveArchiver {
 public:
  /// Frames kept while the archive cannot be written; further frames are dropped and counted.
  static constexpr size_t kMaxQueued = 100000;
  /// How long a flush waits for another writer before it tries again at the next flush.
  static constexpr int kBusyTimeoutMs = 20;

  /// station is the callsign the frames are stored under; empty stores them as this station's.
  explicit LiveArchiver(std::string station = {}) : station_(std::move(station)) {}

  /// Opens (and when missing, makes) the archive at location (an SQLite file or a PostgreSQL
  /// database) for writing. When another program is writing to it, or its server cannot be
  /// reached, frames are queued all the same and the opening is tried again at each flush.
  Status Open(const std::string& location);
  const std::string& Location() const { return location_; }

  /// Queues every frame archived from now on for forwarding to servers, in the transaction that
  /// archives it. held says, as each frame arrives, whether it is to be held (the system clock is
  /// not synchronised). Takes effect when the archive opens.
  void ForwardTo(std::vector<std::string> servers, std::function<bool()> held);

  /// Queues a frame received at received_ms (ms since 1970, UTC), kept to the second as a
  /// capture's timestamp record keeps it. file names the recording it went to (or the TNC),
  /// kept beside the station.
  void Add(std::string_view bytes, ArchiveKind kind, int64_t received_ms, std::string_view file);

  /// Stores the oldest max_frames queued frames (all of them by default) in one transaction.
  /// Ok when they went in; otherwise why not, and they stay queued.
  Status Flush(size_t max_frames = SIZE_MAX);

  size_t Queued() const { return queue_.size(); }
  /// Frames the archive did not hold before, stored by this archiver.
  int64_t NewFrames() const { return new_frames_; }
  /// Frames dropped because the queue was full.
  int64_t Dropped() const { return dropped_; }

  /// The problem the status line shows ("not archiving: PATH: reason (12 frames waiting)",
  /// a database named without its password), or empty while frames go in.
  std::string ProblemText() const;
  /// How the last flush (or opening) ended.
  const Status& LastFlush() const { return last_; }

  /// A database server out of reach is tried again only after a pause, from first, doubling to
  /// most: each try may wait for the connection's timeout. Until then a flush keeps the frames
  /// and says why, as the last one did.
  void SetReconnectPause(std::chrono::milliseconds first, std::chrono::milliseconds most) {
    first_pause_ = first;
    most_pause_ = most;
  }

 private:
  struct Pending {
    std::string bytes;
    ArchiveKind kind;
    int64_t received;
    std::string file;
    bool held = false;
  };

  Status StartForwarding();
  /// Begin, trying once more on a fresh connection when the server dropped the last one.
  Status Begin();
  /// The status of a failure, saying so when a database server cannot be reached.
  Status Failed(Status s) const;
  /// Whether a database server could not be reached at the last try, and it is not yet time to
  /// try again; otherwise notes the outcome of status for the next call.
  bool Pausing() const;
  void NoteReach(const Status& s);

  std::string station_;
  std::string location_;
  std::unique_ptr<ArchiveStore> archive_;
  bool open_ = false;
  bool retry_open_ = false;
  std::deque<Pending> queue_;
  Status last_;
  int64_t new_frames_ = 0;
  int64_t dropped_ = 0;
  std::vector<std::string> forward_servers_;
  std::function<bool()> held_;
  std::unique_ptr<ForwardQueue> forward_;
  std::vector<int64_t> forward_ids_;
  /// Whether the frame being added is held, for the archive's reception hook.
  bool adding_held_ = false;
  std::chrono::milliseconds first_pause_ = std::chrono::seconds(2);
  std::chrono::milliseconds most_pause_ = std::chrono::minutes(1);
  std::chrono::milliseconds pause_{0};
  std::chrono::steady_clock::time_point next_try_{};
};

}  // namespace tervalis
