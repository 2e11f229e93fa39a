#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/archive_store.h"
#include "archive/forward_queue.h"
#include "config/station.h"
#include "model/status.h"
#include "net/http_client.h"

namespace tervalis {

/// What a server's answer means for the frame it was about.
enum class AnswerKind : uint8_t { kAccepted, kRefused, kRetry };

/// 2xx accepts; other 4xx but 408 and 429 refuse; 408, 429, 5xx, anything else and no answer
/// at all are tried again.
AnswerKind ClassifyAnswer(const HttpAnswer& answer);

/// How long to wait before try number tries + 1 after tries failures: 5 s, doubling each time
/// up to 10 min, and never less than the server's Retry-After.
int64_t RetryDelayMs(int tries, int64_t retry_after_s);

/// An answer as the queue keeps it: "201", "400 Bad callsign", or the network error.
std::string AnswerText(const HttpAnswer& answer);

/// Whether the kernel's clock is synchronised (ntp_adjtime does not answer TIME_ERROR).
bool SystemClockSynchronised();

/// Whether a live frame received now is held: when the clock is not synchronised, unless the
/// user has said to forward all the same (FORWARD_UNSYNCED_CLOCK=YES).
std::function<bool()> HoldWhileUnsynced(bool forward_unsynced,
                                        std::function<bool()> clock_synchronised);

/// How forwarding runs.
struct ForwardOptions {
  StationSettings station;
  HttpOptions http;
  /// ms since 1970 now; the system clock unless a test gives another.
  std::function<int64_t()> now_ms;
  /// How long a server may refuse every frame before it is named as a problem.
  int64_t refusing_alarm_ms = 3600 * 1000;
  /// Receptions read from the queue at a time.
  size_t batch = 64;
};

/// Where one server stands.
struct ForwardServerStatus {
  std::string url;
  /// Accepted, refused and failed requests of this run.
  int64_t sent = 0;
  int64_t refused = 0;
  /// The queue's counts, refreshed every few seconds.
  int64_t waiting = 0;
  int64_t held = 0;
  int64_t refused_total = 0;
  int64_t sent_total = 0;
  std::string last_answer;
  /// When the next try is due after a failure (ms since 1970), or 0 when sending goes on.
  int64_t retry_at_ms = 0;
  /// The server has refused every frame for refusing_alarm_ms: named on the status line.
  bool refusing = false;
  /// The archive could not be read or written.
  std::string problem;
};

/// Sends the queued receptions of one server: each answer recorded as it comes, in a
/// transaction of its own, so only the frame in flight when the program dies can be sent twice.
/// Uses a connection of its own to the archive (an SQLite file or a PostgreSQL database), and
/// one HTTP connection kept open.
class ServerForwarder {
 public:
  /// stop, when given, gives up a request under way as soon as it turns true.
  ServerForwarder(std::string archive, std::string url, const ForwardOptions& options,
                  const std::atomic<bool>* stop = nullptr);
  ~ServerForwarder();
  ServerForwarder(const ServerForwarder&) = delete;
  ServerForwarder& operator=(const ServerForwarder&) = delete;

  Status Open();
  /// Sends the due receptions of one batch; requests counts what was sent. Stops early when
  /// stop is set or a failure asks to wait.
  Status Step(const std::atomic<bool>& stop, size_t& requests);
  /// ms until a reception may be due, or -1 when none waits.
  Status WaitHint(int64_t& ms);
  /// Reads the queue's counts into the status.
  Status RefreshCounts();
  const ForwardServerStatus& Current() const { return status_; }

 private:
  /// The archive as a problem names it: a database without its password.
  std::string Shown() const;

  std::string location_;
  const ForwardOptions& options_;
  std::unique_ptr<ArchiveStore> archive_;
  std::unique_ptr<ForwardQueue> queue_;
  HttpClient http_;
  int64_t id_ = 0;
  int failures_ = 0;
  int64_t refusing_since_ms_ = 0;
  /// This sender holds its server's lock in the queue while it sends, so that two programs
  /// never send one server's frames at once.
  bool locked_ = false;
  ForwardServerStatus status_;
  std::vector<ForwardItem> batch_;
};

/// Forwards the queue of an archive to its servers, one thread per server, so that a slow or
/// failing server never holds the others back.
class Forwarder {
 public:
  /// archive is an SQLite file or a PostgreSQL database.
  Forwarder(std::string archive, ForwardOptions options);
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  /// Starts sending on threads of their own. until_idle ends each thread when its server has
  /// nothing waiting; otherwise they run until Stop, waking for new frames.
  Status Start(bool until_idle);
  /// Asks the threads to look at the queue now (new frames were queued).
  void Wake();
  /// Makes every held reception of the archive waiting, and wakes the threads.
  Status ReleaseHeld(int64_t& released);
  /// Stops after the requests in flight and waits for the threads.
  void Stop();
  /// Waits for the threads to end by themselves (until_idle), or until deadline_ms passes.
  void Wait(int64_t deadline_ms);
  bool Running() const;

  std::vector<ForwardServerStatus> Snapshot() const;
  /// "forwarding: 57 sent, 3 waiting (db.satnogs.org: 503, next try in 40 s)".
  std::string StatusText() const;

 private:
  void Run(size_t index, bool until_idle);

  std::string location_;
  ForwardOptions options_;
  std::vector<std::unique_ptr<ServerForwarder>> servers_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<int> running_{0};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  std::vector<ForwardServerStatus> snapshot_;
};

/// The forwarding of a live feed as conf.ini asks for it: FORWARD's servers when use_forward is
/// set, then extra_servers. problem says in one line why it cannot start; with no servers and no
/// problem, nothing is forwarded.
struct LiveForwarding {
  ForwardOptions options;
  bool forward_unsynced = false;
  std::string problem;
  bool Wanted() const { return !options.station.servers.empty(); }
};
LiveForwarding LiveForwardingFromSettings(const ConfIniSettings& values, bool use_forward,
                                          const std::vector<std::string>& extra_servers);

/// The status text of servers' statuses at now_ms, as Forwarder::StatusText gives it.
std::string ForwardStatusText(const std::vector<ForwardServerStatus>& servers, int64_t now_ms);

}  // namespace tervalis
