/*
 * Forwards the receptions queued in an archive to HTTP servers, with one thread per server URL.
 * Each thread owns a ServerForwarder that has its own archive connection, forward queue and HTTP
 * client. Open must run before Step, WaitHint or RefreshCounts, because those use the queue it
 * creates. Run repeats Step and a counts refresh, then copies the server's status into the shared
 * snapshot under mutex_, and waits on wake_ until Wake, Stop or a timeout. The stop_ flag both
 * ends the loops and aborts a request in flight, through the HTTP options.
 */
#include "net/forwarder.h"

#include <sys/timex.h>

#include <algorithm>
#include <chrono>

#include "model/archive_location.h"
#include "net/sids_request.h"

namespace tervalis {
namespace {

// Bounds of the backoff in RetryDelayMs: the first wait is 5 s and no doubled wait goes past 10
// min.
constexpr int64_t kFirstRetryMs = 5000;
constexpr int64_t kLongestRetryMs = 10 * 60 * 1000;
// How often a thread reads its server's counts, and looks for new frames when nothing wakes it.
constexpr int64_t kCountsEveryMs = 2000;
constexpr int64_t kIdlePollMs = 1000;
// How long a write waits for another writer (an import, the live feed) before it fails.
constexpr int kBusyTimeoutMs = 10000;

// Wall-clock ms since 1970; the constructor installs it when the options bring no now_ms.
int64_t SystemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// A kRefused frame is marked refused in Step and never sent again; for example 404 refuses while
// 429 retries.
AnswerKind ClassifyAnswer(const HttpAnswer& answer) {
  const long s = answer.status;
  if (s >= 200 && s <= 299) return AnswerKind::kAccepted;
  if (s >= 400 && s <= 499 && s != 408 && s != 429) return AnswerKind::kRefused;
  return AnswerKind::kRetry;
}

// Worked numbers: tries 0 gives 5000, tries 3 gives 40000, and tries 7 reaches 640000, which is
// cut to 600000. The loop guard stops the doubling from overflowing for large tries. A
// retry_after_s of 120 raises a 5000 ms delay to 120000.
int64_t RetryDelayMs(int tries, int64_t retry_after_s) {
  int64_t delay = kFirstRetryMs;
  for (int i = 0; i < tries && delay < kLongestRetryMs; ++i) delay *= 2;
  delay = std::min(delay, kLongestRetryMs);
  if (retry_after_s > 0) {
    // A Retry-After of years is taken as a day: the frame still goes some day.
    delay = std::max(delay, std::min<int64_t>(retry_after_s, 86400) * 1000);
  }
  return delay;
}

std::string AnswerText(const HttpAnswer& answer) {
  // A status of 0 means no HTTP answer came, so the network error is the whole text.
  if (answer.status == 0) return answer.error.empty() ? "no answer" : answer.error;
  std::string text = std::to_string(answer.status);
  // The first line of the body, made printable and short, says why a server refused.
  std::string line;
  for (const char c : answer.body) {
    if (c == '\n' || c == '\r') {
      // Line breaks before any text are skipped; the first break after text ends the line, so
      // "\r\nBad callsign\n..." gives "400 Bad callsign".
      if (!line.empty()) break;
      continue;
    }
    line.push_back(static_cast<unsigned char>(c) < ' ' ? ' ' : c);
    if (line.size() >= 200) break;
  }
  if (!line.empty()) text += " " + line;
  return text;
}

// A zeroed timex has no mode bits set, so the call only reads the kernel's clock state and adjusts
// nothing.
bool SystemClockSynchronised() {
  timex tx{};
  return ntp_adjtime(&tx) != TIME_ERROR;
}

std::function<bool()> HoldWhileUnsynced(bool forward_unsynced,
                                        std::function<bool()> clock_synchronised) {
  // The returned predicate answers "hold now?". With forward_unsynced set it never holds;
  // otherwise it calls clock_synchronised again on each use.
  if (forward_unsynced) return [] { return false; };
  return [clock = std::move(clock_synchronised)] { return !clock(); };
}

// The copy v lets FORWARD be dropped when use_forward is false without changing values. With no
// servers asked for, the default result has no servers and no problem, so Wanted is false. A
// problem from StationFromSettings clears the servers, which also makes Wanted false. ca_file and
// the unsynced flag come from values either way.
LiveForwarding LiveForwardingFromSettings(const ConfIniSettings& values, bool use_forward,
                                          const std::vector<std::string>& extra_servers) {
  LiveForwarding f;
  ConfIniSettings v = values;
  if (!use_forward) v.forward.reset();
  const bool asked = (v.forward && !SplitServers(*v.forward).empty()) || !extra_servers.empty();
  if (!asked) return f;
  f.options.station = StationFromSettings(v, extra_servers, f.problem);
  if (!f.problem.empty()) f.options.station.servers.clear();
  f.options.http.ca_file = values.forward_ca_file.value_or("");
  f.forward_unsynced = values.forward_unsynced_clock.value_or(false);
  return f;
}

namespace {

HttpOptions WithAbort(HttpOptions http, const std::atomic<bool>* stop) {
  http.abort = stop;
  return http;
}

}  // namespace

// options is kept by reference (options_ in the header), so it must outlive this object; Forwarder
// passes its own member.
ServerForwarder::ServerForwarder(std::string archive, std::string url,
                                 const ForwardOptions& options, const std::atomic<bool>* stop)
    : location_(std::move(archive)), options_(options), http_(WithAbort(options.http, stop)) {
  status_.url = std::move(url);
}

ServerForwarder::~ServerForwarder() {
  // The queue uses the archive's connection: it goes first.
  queue_.reset();
}

std::string ServerForwarder::Shown() const {
  return IsPostgresLocation(location_) ? ShownLocation(location_) : location_;
}

// The queue is opened and the server's id is looked up inside one transaction. That transaction is
// committed, or rolled back if any step failed. Any failure is recorded in status_.problem before
// returning.
Status ServerForwarder::Open() {
  ArchiveOpenOptions open;
  open.writable = true;
  open.lean = true;
  open.busy_timeout_ms = kBusyTimeoutMs;
  Status s;
  archive_ = OpenArchiveStore(location_, open, s);
  if (s.ok()) {
    queue_ = MakeForwardQueue(*archive_);
    s = archive_->Begin();
  }
  if (s.ok()) s = queue_->Open();
  if (s.ok()) s = queue_->ServerId(status_.url, id_);
  if (s.ok()) {
    s = archive_->Commit();
  } else if (archive_) {
    archive_->Rollback();
  }
  if (!s.ok()) {
    status_.problem = Shown() + ": " + s.text;
    return s;
  }
  return RefreshCounts();
}

// Counts gives a row per server and only this id_'s row is used; with no such row the status stays
// as it was. last_answer comes from the queue only while this run has none of its own.
Status ServerForwarder::RefreshCounts() {
  std::vector<ForwardServerCounts> all;
  if (Status s = queue_->Counts(all); !s.ok()) return s;
  for (const ForwardServerCounts& c : all) {
    if (c.id != id_) continue;
    status_.waiting = c.count[static_cast<size_t>(ForwardState::kWaiting)];
    status_.held = c.count[static_cast<size_t>(ForwardState::kHeld)];
    status_.refused_total = c.count[static_cast<size_t>(ForwardState::kRefused)];
    status_.sent_total = c.count[static_cast<size_t>(ForwardState::kSent)];
    if (status_.last_answer.empty()) status_.last_answer = c.last_answer;
  }
  return Status::Ok();
}

// Example: next is now+3000 and retry_at_ms is 0, so ms is 3000. A retry_at_ms of now+8000 gives
// 8000 instead. When this sender lacks the lock, the result is raised to at least 1000.
Status ServerForwarder::WaitHint(int64_t& ms) {
  int64_t next = -1;
  if (Status s = queue_->NextTry(id_, next); !s.ok()) return s;
  if (next < 0) {
    ms = -1;
    return Status::Ok();
  }
  const int64_t now = options_.now_ms();
  ms = std::max<int64_t>(0, std::max(next, status_.retry_at_ms) - now);
  // Another program sends this server's frames: look again now and then.
  if (!locked_) ms = std::max<int64_t>(ms, kIdlePollMs);
  return Status::Ok();
}

Status ServerForwarder::Step(const std::atomic<bool>& stop, size_t& requests) {
  requests = 0;
  int64_t now = options_.now_ms();
  // Server-wide backoff after a kRetry answer: nothing is sent until retry_at_ms passes.
  if (now < status_.retry_at_ms) return Status::Ok();
  status_.retry_at_ms = 0;
  // Once taken, the lock is kept (locked_ stays true). Until then each Step tries again.
  if (!locked_) {
    if (Status s = queue_->LockServer(id_, locked_); !s.ok()) {
      status_.problem = Shown() + ": " + s.text;
      return s;
    }
  }
  if (!locked_) {
    status_.problem = "another program is forwarding to " + UrlHost(status_.url) +
                      " from this archive; waiting for it to end";
    return Status::Ok();
  }
  // rfind at position 0 tests for a prefix, so only the "another program" message is cleared and
  // other problems stay.
  if (status_.problem.rfind("another program", 0) == 0) status_.problem.clear();
  // Due refills batch_ with up to options_.batch receptions that are due at now.
  if (Status s = queue_->Due(id_, now, options_.batch, batch_); !s.ok()) return s;
  for (const ForwardItem& item : batch_) {
    // Checked between frames, so the frames not yet sent stay in the queue untouched.
    if (stop) break;
    const std::string body =
        FormEncode(SidsFields(options_.station, item.bytes, item.received * 1000));
    const HttpAnswer answer = http_.PostForm(status_.url, body);
    // Given up because the program stops: the frame waits as it was, for the next run.
    if (answer.aborted) break;
    ++requests;
    now = options_.now_ms();
    const std::string text = AnswerText(answer);
    status_.last_answer = text;
    Status marked;
    switch (ClassifyAnswer(answer)) {
      case AnswerKind::kAccepted:
        marked = queue_->MarkSent(item, text, now);
        ++status_.sent;
        failures_ = 0;
        refusing_since_ms_ = 0;
        status_.refusing = false;
        break;
      case AnswerKind::kRefused:
        marked = queue_->MarkRefused(item, text, now);
        ++status_.refused;
        // A refusal streak starts at its first refusal, and any accepted frame resets it. With the
        // default alarm of 1 h, refusals at t and at t+3600000 set refusing.
        if (refusing_since_ms_ == 0) refusing_since_ms_ = now;
        status_.refusing = now - refusing_since_ms_ >= options_.refusing_alarm_ms;
        break;
      case AnswerKind::kRetry: {
        // The frame waits its own time; the whole server waits too, so that a server that is
        // down is asked once per delay, not once per frame.
        marked = queue_->MarkRetry(item, text, now + RetryDelayMs(item.tries, answer.retry_after_s),
                                   now);
        status_.retry_at_ms = now + RetryDelayMs(failures_, answer.retry_after_s);
        ++failures_;
        break;
      }
    }
    if (!marked.ok()) {
      status_.problem = Shown() + ": " + marked.text;
      return marked;
    }
    status_.problem.clear();
    // After a kRetry the rest of the batch stays due, and it is picked up by the first Step after
    // retry_at_ms.
    if (status_.retry_at_ms != 0) break;
  }
  return Status::Ok();
}

Forwarder::Forwarder(std::string archive, ForwardOptions options)
    : location_(std::move(archive)), options_(std::move(options)) {
  if (!options_.now_ms) options_.now_ms = SystemNowMs;
}

Forwarder::~Forwarder() { Stop(); }

// Stop joins any earlier threads first. Every server is opened before any thread starts, and one
// failed Open clears them all so no thread runs. snapshot_ is filled and running_ is set before
// the threads start, so every index in Run is valid.
Status Forwarder::Start(bool until_idle) {
  Stop();
  stop_ = false;
  servers_.clear();
  for (const std::string& url : options_.station.servers) {
    servers_.push_back(std::make_unique<ServerForwarder>(location_, url, options_, &stop_));
    if (Status s = servers_.back()->Open(); !s.ok()) {
      servers_.clear();
      return s;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot_.clear();
    for (const auto& server : servers_) snapshot_.push_back(server->Current());
  }
  running_ = static_cast<int>(servers_.size());
  for (size_t i = 0; i < servers_.size(); ++i) {
    threads_.emplace_back([this, i, until_idle] { Run(i, until_idle); });
  }
  return Status::Ok();
}

void Forwarder::Run(size_t index, bool until_idle) {
  ServerForwarder& server = *servers_[index];
  int64_t last_counts = options_.now_ms();
  auto publish = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot_[index] = server.Current();
  };
  while (!stop_) {
    size_t requests = 0;
    Status s = server.Step(stop_, requests);
    const int64_t now = options_.now_ms();
    // Counts are read after a failed step, or once kCountsEveryMs has passed since the last read.
    if (!s.ok() || now - last_counts >= kCountsEveryMs) {
      server.RefreshCounts();
      last_counts = now;
    }
    publish();
    // A step that sent something without error is followed at once by another, to drain the queue.
    if (requests > 0 && s.ok()) continue;
    int64_t wait = kIdlePollMs;
    if (s.ok()) {
      int64_t hint = -1;
      server.WaitHint(hint);
      if (hint < 0 && until_idle) break;
      // The wait is capped at kIdlePollMs so the queue is polled at least that often. It is also
      // raised to at least 1 ms below.
      if (hint >= 0) wait = std::min(hint, kIdlePollMs);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(wait, 1)),
                   [this] { return woken_ || stop_.load(); });
    woken_ = false;
  }
  server.RefreshCounts();
  publish();
  // Decremented last, so when Wait sees zero the final status is already published.
  --running_;
}

void Forwarder::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  woken_ = true;
  wake_.notify_all();
}

// Uses a connection of its own, not a thread's. The queue is opened in a committed transaction,
// ReleaseHeld runs after that commit, and the threads are woken only on success.
Status Forwarder::ReleaseHeld(int64_t& released) {
  released = 0;
  ArchiveOpenOptions open;
  open.writable = true;
  open.lean = true;
  open.busy_timeout_ms = kBusyTimeoutMs;
  Status s;
  std::unique_ptr<ArchiveStore> archive = OpenArchiveStore(location_, open, s);
  std::unique_ptr<ForwardQueue> queue;
  if (s.ok()) {
    queue = MakeForwardQueue(*archive);
    s = archive->Begin();
  }
  if (s.ok()) s = queue->Open();
  if (s.ok()) s = archive->Commit();
  if (s.ok()) s = queue->ReleaseHeld(released);
  if (s.ok()) Wake();
  return s;
}

void Forwarder::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting stop_ under mutex_ means a thread between its predicate check and its wait cannot
    // miss the notify.
    stop_ = true;
    wake_.notify_all();
  }
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

// Polls every 20 ms because the threads signal nothing when they end; Stop then joins them.
void Forwarder::Wait(int64_t deadline_ms) {
  while (running_ > 0 && options_.now_ms() < deadline_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Stop();
}

bool Forwarder::Running() const { return running_ > 0; }

std::vector<ForwardServerStatus> Forwarder::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return snapshot_;
}

std::string Forwarder::StatusText() const {
  return ForwardStatusText(Snapshot(), options_.now_ms());
}

// Each server gets at most one note, chosen in this order: problem, then refusing, then a pending
// retry. The seconds are rounded up, so 40001 ms ahead shows as "41 s".
std::string ForwardStatusText(const std::vector<ForwardServerStatus>& servers, int64_t now_ms) {
  int64_t sent = 0, waiting = 0, held = 0;
  std::string notes;
  for (const ForwardServerStatus& s : servers) {
    sent += s.sent;
    waiting += s.waiting;
    held += s.held;
    std::string note;
    if (!s.problem.empty()) {
      note = s.problem;
    } else if (s.refusing) {
      note = UrlHost(s.url) + " refuses every frame: " + s.last_answer;
    } else if (s.retry_at_ms > now_ms) {
      note = UrlHost(s.url) + ": " + s.last_answer + ", next try in " +
             std::to_string((s.retry_at_ms - now_ms + 999) / 1000) + " s";
    }
    if (!note.empty()) notes += (notes.empty() ? "" : "; ") + note;
  }
  std::string text =
      "forwarding: " + std::to_string(sent) + " sent, " + std::to_string(waiting) + " waiting";
  if (held > 0) text += ", " + std::to_string(held) + " held: clock not synchronised";
  if (!notes.empty()) text += " (" + notes + ")";
  return text;
}

}  // namespace tervalis
