#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_store.h"
#include "model/status.h"

namespace tervalis {

/// Where one reception stands with one server.
enum class ForwardState : uint8_t {
  /// To be sent at its next try.
  kWaiting = 0,
  /// The server accepted it.
  kSent = 1,
  /// The server refused it; it is not tried again there.
  kRefused = 2,
  /// Live while the system clock was not synchronised: sent once released.
  kHeld = 3,
  /// Its reception time is unknown, so it is never sent.
  kNoTime = 4,
};
inline constexpr size_t kForwardStateCount = 5;

/// Why a reception is held or never sent, as the queue keeps it.
inline constexpr std::string_view kHeldUnsyncedClock = "held: the clock is not synchronised";
inline constexpr std::string_view kNoReceptionTimeReason =
    "not sent: its reception time is unknown (the file has no timestamp records)";

/// A reception due to be sent to a server.
struct ForwardItem {
  int64_t server = 0;
  int64_t frame = 0;
  int64_t source = 0;
  /// Seconds since 1970 (UTC).
  int64_t received = 0;
  int tries = 0;
  std::string bytes;
};

/// One server's receptions by state, and what it last answered.
struct ForwardServerCounts {
  int64_t id = 0;
  std::string url;
  std::array<int64_t, kForwardStateCount> count{};
  std::string last_answer;
  /// When it last answered, ms since 1970; 0 for never.
  int64_t last_answer_ms = 0;
};

/// The forwarding queue, kept in the archive beside the receptions it names: a row per
/// reception and server with its state, tries, next try and last answer. Rows are read in
/// small batches by their (server, state, next try) index, so a backlog of any length takes
/// the same memory, and each answer changes one row.
class ForwardQueue {
 public:
  virtual ~ForwardQueue() = default;

  /// Makes the queue's tables when the archive has none (it must then be writable) and
  /// prepares its statements.
  virtual Status Open() = 0;

  /// The server row of url, made when new.
  virtual Status ServerId(std::string_view url, int64_t& id) = 0;

  /// Queues a reception for servers; one already queued there keeps its state. Runs in the
  /// caller's transaction. A reception of unknown time is queued as never to be sent, a held one
  /// as held.
  virtual Status Enqueue(const std::vector<int64_t>& servers, int64_t frame, int64_t source,
                         int64_t received, bool hold) = 0;

  /// Up to limit receptions waiting for server whose next try is at or before now_ms, oldest
  /// next try first.
  virtual Status Due(int64_t server, int64_t now_ms, size_t limit,
                     std::vector<ForwardItem>& out) = 0;
  /// Calls fn for every reception waiting for server, due or not, one at a time.
  virtual Status ForEachWaiting(int64_t server,
                                const std::function<void(const ForwardItem&)>& fn) = 0;
  /// The earliest next try of server's waiting receptions, or -1 when none waits.
  virtual Status NextTry(int64_t server, int64_t& when_ms) = 0;

  /// Records an answer in a transaction of its own: accepted, refused for good, or to be tried
  /// again at next_try_ms.
  Status MarkSent(const ForwardItem& item, std::string_view answer, int64_t now_ms) {
    return Mark(item, ForwardState::kSent, answer, 0, now_ms);
  }
  Status MarkRefused(const ForwardItem& item, std::string_view answer, int64_t now_ms) {
    return Mark(item, ForwardState::kRefused, answer, 0, now_ms);
  }
  Status MarkRetry(const ForwardItem& item, std::string_view answer, int64_t next_try_ms,
                   int64_t now_ms) {
    return Mark(item, ForwardState::kWaiting, answer, next_try_ms, now_ms);
  }

  /// Makes every held reception waiting; released counts them.
  virtual Status ReleaseHeld(int64_t& released) = 0;

  /// Every server's counts, in the order they were added.
  virtual Status Counts(std::vector<ForwardServerCounts>& out) = 0;

  /// Takes the lock that lets one program at a time send server's receptions, and keeps it
  /// while this queue lives (the system or the database server lets go of it when the program
  /// ends, however it ends). taken is false while another program holds it.
  virtual Status LockServer(int64_t server, bool& taken) = 0;

 protected:
  virtual Status Mark(const ForwardItem& item, ForwardState state, std::string_view answer,
                      int64_t next_try_ms, int64_t now_ms) = 0;
};

/// The forwarding queue of archive, an SQLite file or a PostgreSQL database; it lives no longer
/// than archive.
std::unique_ptr<ForwardQueue> MakeForwardQueue(ArchiveStore& archive);

}  // namespace tervalis
