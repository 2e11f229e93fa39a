#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct pg_conn;

namespace tervalis {

/// What one turn of a PgFrameListener saw.
struct FrameListenerEvents {
  /// Notifications arrived: another connection committed frames up to HighestId().
  bool frames = false;
  /// Listening has (re)started: frames committed while nobody listened are unseen, so whatever
  /// shows the archive should read it again.
  bool catch_up = false;
  /// The connection went (or could not be made again); problem says why.
  bool lost = false;
  /// Listening again after a loss.
  bool back = false;
  /// Why the connection was lost or not made, without any password.
  std::string problem;
};

/// Listens on a connection of its own for the notifications a PostgreSQL archive sends when a
/// commit adds frames (PgArchive::kNotifyChannel), and keeps the highest frame id they named. It
/// never blocks: the caller waits on Socket() (for writing while WantsWrite()) and calls Poll
/// when it is ready, or when NextDue() has come. A lost connection is made again, first after a
/// second and then after waits that double up to half a minute; once listening again it says a
/// catch-up is due.
class PgFrameListener {
 public:
  using Clock = std::chrono::steady_clock;
  /// The longest a connection may take to be made before it counts as failed.
  static constexpr std::chrono::seconds kConnectTimeout{10};
  static constexpr std::chrono::milliseconds kFirstRetry{1000};
  static constexpr std::chrono::milliseconds kLongestRetry{30000};

  explicit PgFrameListener(std::string location);
  ~PgFrameListener();
  PgFrameListener(const PgFrameListener&) = delete;
  PgFrameListener& operator=(const PgFrameListener&) = delete;

  /// Starts connecting; Poll takes it on from there.
  void Start();
  /// Does what the socket is ready for or what is due: goes on connecting, reads notifications,
  /// notices a lost connection, or starts connecting again.
  FrameListenerEvents Poll();
  /// Waits up to most for the socket or the next due time, then polls: for callers without an
  /// event loop of their own.
  FrameListenerEvents Wait(std::chrono::milliseconds most);

  /// The socket to wait on, -1 while there is none (waiting to connect again).
  int Socket() const;
  /// Whether the wait is for the socket to take writing (a connection being made) rather than
  /// for something to read.
  bool WantsWrite() const { return state_ == State::kConnecting && wants_write_; }
  /// When Poll must run even if the socket stays quiet; nullopt while only the socket matters.
  std::optional<Clock::time_point> NextDue() const;
  /// Whether LISTEN is in force on a live connection.
  bool Listening() const { return state_ == State::kListening; }
  /// The highest frame id notified so far, 0 before any.
  int64_t HighestId() const { return highest_id_; }

 private:
  enum class State : uint8_t { kIdle, kConnecting, kSubscribing, kListening, kWaiting };
  /// Drops the connection and waits before the next try; events say so once per loss.
  void Lose(std::string reason, FrameListenerEvents& events);
  void Drop();
  void StepConnect(FrameListenerEvents& events);
  void StepSubscribe(FrameListenerEvents& events);
  void ReadNotifications(FrameListenerEvents& events);
  std::string ConnectionError() const;

  std::string location_;
  pg_conn* conn_ = nullptr;
  State state_ = State::kIdle;
  bool wants_write_ = false;
  /// When the current try to connect gives up, or when the next try starts.
  Clock::time_point deadline_{};
  std::chrono::milliseconds retry_ = kFirstRetry;
  /// Listening was lost and the loss has been reported.
  bool lost_ = false;
  int64_t highest_id_ = 0;
};

}  // namespace tervalis
