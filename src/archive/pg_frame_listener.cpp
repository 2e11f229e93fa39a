/*
 * Keeps a nonblocking libpq connection subscribed with LISTEN to the archive's notification
 * channel, and records the highest frame id the notifications carry. Start begins a connection.
 * Each Poll then moves through connecting, waiting for LISTEN's result and draining notifications.
 * Wait wraps Poll in a poll() on the socket for callers without their own event loop. Every
 * failure goes through Lose, which drops the connection, sets the next try after a doubling delay
 * and reports the loss once until listening resumes. deadline_ holds either the timeout of a
 * connect or subscribe step or the time of the next retry, and NextDue exposes it.
 */
#include "archive/pg_frame_listener.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "archive/pg_archive.h"

namespace tervalis {
namespace {

// The first line of a libpq message, without its trailing blanks.
std::string FirstLine(std::string text) {
  // libpq puts two spaces after the severity, so "ERROR:  x\n" becomes "x"; an empty result falls
  // back to a fixed text so a reported problem is never blank.
  if (const size_t nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
  if (text.rfind("ERROR:  ", 0) == 0) text.erase(0, 8);
  if (text.rfind("FATAL:  ", 0) == 0) text.erase(0, 8);
  return text.empty() ? "the connection failed" : text;
}

// Whether fd is ready for what is waited for, without waiting.
bool Ready(int fd, bool write) {
  // A zero timeout makes poll return at once; a hangup or error also counts as ready, so
  // PQconnectPoll gets to see the failure, while a poll error counts as not ready.
  pollfd p{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
  return ::poll(&p, 1, 0) > 0;
}

// Installed once connected so that server notices are discarded instead of going to libpq's
// default output on stderr.
void NoNotices(void*, const char*) {}

}  // namespace

PgFrameListener::PgFrameListener(std::string location) : location_(std::move(location)) {}

PgFrameListener::~PgFrameListener() { Drop(); }

void PgFrameListener::Drop() {
  // Clearing conn_ makes Socket return -1 and makes a second Drop harmless.
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = nullptr;
}

int PgFrameListener::Socket() const { return conn_ != nullptr ? PQsocket(conn_) : -1; }

std::optional<PgFrameListener::Clock::time_point> PgFrameListener::NextDue() const {
  // Connecting and subscribing are due at their timeout and waiting is due at its retry time; idle
  // and listening depend only on the socket.
  switch (state_) {
    case State::kConnecting:
    case State::kSubscribing:
    case State::kWaiting:
      return deadline_;
    case State::kIdle:
    case State::kListening:
      break;
  }
  return std::nullopt;
}

std::string PgFrameListener::ConnectionError() const {
  // PQconnectStartParams returns null only when it cannot allocate, hence that text when there is
  // no connection.
  return FirstLine(conn_ != nullptr ? PQerrorMessage(conn_) : "out of memory");
}

void PgFrameListener::Lose(std::string reason, FrameListenerEvents& events) {
  Drop();
  state_ = State::kWaiting;
  deadline_ = Clock::now() + retry_;
  // Retries run 1, 2, 4, 8 and 16 seconds, then 30, because the doubled 32 is capped, until
  // StepSubscribe resets the delay.
  retry_ = std::min(retry_ * 2, kLongestRetry);
  // Only the first loss in a run of failures is reported, with its reason; later failed tries stay
  // silent until back is reported.
  if (!lost_) {
    lost_ = true;
    events.lost = true;
    events.problem = std::move(reason);
  }
}

void PgFrameListener::Start() {
  Drop();
  // Keepalives find a server that vanished without closing the connection (a pulled cable);
  // the location comes last, so whatever it sets itself wins.
  const char* keywords[] = {"keepalives",
                            "keepalives_idle",
                            "keepalives_interval",
                            "keepalives_count",
                            "application_name",
                            "dbname",
                            nullptr};
  const char* values[] = {"1", "30", "10", "3", "tervalis listener", location_.c_str(), nullptr};
  // The final 1 (expand_dbname) lets location be a full connection string or URI. The keepalives
  // above detect a dead peer after about 30 + 3 × 10 = 60 seconds of silence. A null result is
  // handled by Poll.
  conn_ = PQconnectStartParams(keywords, values, 1);
  state_ = State::kConnecting;
  // Right after the start, libpq waits for the socket to take writing.
  wants_write_ = true;
  deadline_ = Clock::now() + kConnectTimeout;
}

FrameListenerEvents PgFrameListener::Poll() {
  FrameListenerEvents events;
  // Start switches to connecting, so the same Poll goes straight on; the chain of ifs lets one
  // call move from connecting through subscribing to listening.
  if (state_ == State::kWaiting && Clock::now() >= deadline_) Start();
  if (state_ == State::kConnecting) {
    // CONNECTION_BAD right after the start means the connection failed at once, for example on a
    // malformed location.
    if (conn_ == nullptr || PQstatus(conn_) == CONNECTION_BAD) {
      Lose(ConnectionError(), events);
    } else {
      StepConnect(events);
    }
  }
  if (state_ == State::kSubscribing) StepSubscribe(events);
  if (state_ == State::kListening) ReadNotifications(events);
  return events;
}

void PgFrameListener::StepConnect(FrameListenerEvents& events) {
  // libpq takes a step only when the socket is ready for it: a step before would misread a
  // connection still being made as made.
  const int fd = PQsocket(conn_);
  if (fd < 0 || !Ready(fd, wants_write_)) {
    if (Clock::now() >= deadline_) Lose("the server did not answer in time", events);
    return;
  }
  // The returned status says which direction the socket must be ready for before the next step.
  switch (PQconnectPoll(conn_)) {
    case PGRES_POLLING_READING:
      wants_write_ = false;
      break;
    case PGRES_POLLING_WRITING:
      wants_write_ = true;
      break;
    case PGRES_POLLING_OK: {
      PQsetNoticeProcessor(conn_, NoNotices, nullptr);
      // Nonblocking mode keeps PQsendQuery and PQflush from blocking; any unsent rest of LISTEN is
      // flushed in StepSubscribe.
      PQsetnonblocking(conn_, 1);
      const std::string listen = "LISTEN " + std::string(PgArchive::kNotifyChannel);
      if (PQsendQuery(conn_, listen.c_str()) == 0) {
        Lose(ConnectionError(), events);
        return;
      }
      state_ = State::kSubscribing;
      deadline_ = Clock::now() + kConnectTimeout;
      break;
    }
    default:
      Lose(ConnectionError(), events);
      break;
  }
}

void PgFrameListener::StepSubscribe(FrameListenerEvents& events) {
  // PQflush sends whatever of LISTEN is still queued, and PQconsumeInput reads what arrived;
  // either failing means the connection is gone.
  if (PQflush(conn_) < 0 || PQconsumeInput(conn_) == 0) {
    Lose(ConnectionError(), events);
    return;
  }
  // Results are taken only while taking them cannot block; a null result means LISTEN is finished.
  while (PQisBusy(conn_) == 0) {
    PGresult* r = PQgetResult(conn_);
    if (r == nullptr) {
      state_ = State::kListening;
      // A successful subscribe resets the backoff, and every start of listening, the first
      // included, asks for a catch-up.
      retry_ = kFirstRetry;
      events.catch_up = true;
      if (lost_) {
        lost_ = false;
        events.back = true;
      }
      return;
    }
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    std::string error = ok ? std::string() : FirstLine(PQresultErrorMessage(r));
    PQclear(r);
    if (!ok) {
      Lose(error, events);
      return;
    }
  }
  // Reached while the result is still pending; subscribing has its own 10-second deadline.
  if (Clock::now() >= deadline_) Lose("the server did not answer in time", events);
}

void PgFrameListener::ReadNotifications(FrameListenerEvents& events) {
  // Notifications already buffered are handled before a failed read is reported as a loss.
  const bool read = PQconsumeInput(conn_) != 0;
  while (PGnotify* n = PQnotifies(conn_)) {
    if (PgArchive::kNotifyChannel == n->relname) {
      int64_t id = 0;
      const char* end = n->extra + std::strlen(n->extra);
      // from_chars accepts a leading decimal prefix, so "42x" gives 42; std::max keeps the id from
      // moving backwards when notifications arrive out of order.
      if (std::from_chars(n->extra, end, id).ec == std::errc()) {
        highest_id_ = std::max(highest_id_, id);
      }
      // A payload that is no id still says frames came.
      events.frames = true;
    }
    PQfreemem(n);
  }
  // The status check catches a connection the server closed even though the read itself succeeded.
  if (!read || PQstatus(conn_) != CONNECTION_OK) {
    Lose(ConnectionError(), events);
    return;
  }
  // Whatever else the server sent unasked (a notice of its shutdown) is read and dropped.
  while (PQisBusy(conn_) == 0) {
    PGresult* r = PQgetResult(conn_);
    if (r == nullptr) break;
    PQclear(r);
  }
}

FrameListenerEvents PgFrameListener::Wait(std::chrono::milliseconds most) {
  // Before Start there is no socket and no due time, so Wait returns at once instead of sleeping.
  if (state_ == State::kIdle) return {};
  auto wait = most;
  if (const auto due = NextDue()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now());
    // duration_cast truncates, so the extra millisecond makes the wait end at or after the due
    // time; for example 2.4 ms left gives 3 ms. A due time already past gives 0.
    wait = std::clamp(left + std::chrono::milliseconds(1), std::chrono::milliseconds(0), most);
  }
  // Without a socket, while waiting to retry, poll with no descriptors simply sleeps for the wait.
  const int fd = Socket();
  if (fd >= 0) {
    pollfd p{fd, static_cast<short>(WantsWrite() ? POLLOUT : POLLIN), 0};
    ::poll(&p, 1, static_cast<int>(wait.count()));
  } else {
    ::poll(nullptr, 0, static_cast<int>(wait.count()));
  }
  // Poll runs whatever woke the wait, because it checks readiness and deadlines itself.
  return Poll();
}

}  // namespace tervalis
