#include "archive/live_archiver.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "archive/archive.h"
#include "archive/pg_archive.h"
#include "model/archive_location.h"

namespace tervalis {
namespace {

std::string Frames(int64_t n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); }

}  // namespace

bool ArchiveLiveWanted(std::optional<bool> archive_live, const std::filesystem::path& path) {
  if (archive_live) return *archive_live;
  // A database is there for as long as it is named; whether it can be reached is seen later.
  if (IsPostgresLocation(path.string())) return true;
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

Status LiveArchiver::Open(const std::string& location) {
  location_ = location;
  forward_.reset();
  if (IsPostgresLocation(location)) {
    archive_ = std::make_unique<PgArchive>();
  } else {
    archive_ = std::make_unique<Archive>();
  }
  ArchiveOpenOptions options;
  options.writable = true;
  options.busy_timeout_ms = kBusyTimeoutMs;
  last_ = archive_->Open(location, options);
  if (last_.ok()) last_ = StartForwarding();
  open_ = last_.ok();
  // Another program writing at this moment (or a passing I/O error, a database server that is
  // down) is tried again at each flush, with the frames kept meanwhile; a file that is not an
  // archive is not.
  retry_open_ = last_.code == StatusCode::kCannotWrite;
  last_ = Failed(last_);
  return last_;
}

Status LiveArchiver::Failed(Status s) const {
  const auto* pg = dynamic_cast<const PgArchive*>(archive_.get());
  // Without a connection, and no word from the server (it would say FATAL: a wrong database
  // name, a password refused), the server is down or out of reach: it says no more than that.
  if (!s.ok() && pg != nullptr && !pg->Connected() && s.text.find("FATAL:") == std::string::npos) {
    s.text = "server unreachable";
  }
  return s;
}

Status LiveArchiver::Begin() {
  Status s = archive_->Begin();
  const auto* pg = dynamic_cast<const PgArchive*>(archive_.get());
  // A server that restarted since the last flush is met only by the first statement.
  if (!s.ok() && pg != nullptr && !pg->Connected()) s = archive_->Begin();
  return s;
}

void LiveArchiver::ForwardTo(std::vector<std::string> servers, std::function<bool()> held) {
  forward_servers_ = std::move(servers);
  held_ = std::move(held);
}

Status LiveArchiver::StartForwarding() {
  forward_.reset();
  forward_ids_.clear();
  archive_->SetReceptionHook(nullptr);
  if (forward_servers_.empty()) return Status::Ok();
  forward_ = MakeForwardQueue(*archive_);
  Status s = Begin();
  if (s.ok()) s = forward_->Open();
  for (size_t i = 0; s.ok() && i < forward_servers_.size(); ++i) {
    int64_t id = 0;
    s = forward_->ServerId(forward_servers_[i], id);
    forward_ids_.push_back(id);
  }
  if (s.ok()) {
    s = archive_->Commit();
  } else {
    archive_->Rollback();
  }
  if (!s.ok()) {
    forward_.reset();
    return s;
  }
  archive_->SetReceptionHook([this](int64_t frame, int64_t source, int64_t received) {
    return forward_->Enqueue(forward_ids_, frame, source, received, adding_held_);
  });
  return Status::Ok();
}

void LiveArchiver::Add(std::string_view bytes, ArchiveKind kind, int64_t received_ms,
                       std::string_view file) {
  if (!open_ && !retry_open_) return;
  if (queue_.size() >= kMaxQueued) {
    ++dropped_;
    return;
  }
  // The second the timestamp record of the recording names: rounded down, also before 1970.
  const int64_t received_s = received_ms / 1000 - (received_ms % 1000 < 0 ? 1 : 0);
  const bool held = !forward_servers_.empty() && held_ && held_();
  queue_.push_back({std::string(bytes), kind, received_s, std::string(file), held});
}

bool LiveArchiver::Pausing() const {
  return pause_.count() > 0 && std::chrono::steady_clock::now() < next_try_;
}

void LiveArchiver::NoteReach(const Status& s) {
  const auto* pg = dynamic_cast<const PgArchive*>(archive_.get());
  if (s.ok() || pg == nullptr || pg->Connected()) {
    pause_ = std::chrono::milliseconds(0);
    return;
  }
  pause_ = pause_.count() == 0 ? first_pause_ : std::min(pause_ * 2, most_pause_);
  next_try_ = std::chrono::steady_clock::now() + pause_;
}

Status LiveArchiver::Flush(size_t max_frames) {
  if (queue_.empty() || Pausing()) return last_;
  if (!open_) {
    if (!retry_open_) return last_;
    const std::string location = location_;
    const Status opened = Open(location);
    NoteReach(opened);
    if (!opened.ok()) return last_;
  }
  const size_t n = std::min(max_frames, queue_.size());
  Status s = Begin();
  int64_t added = 0;
  for (size_t i = 0; i < n && s.ok(); ++i) {
    const Pending& f = queue_[i];
    int64_t source = 0;
    s = archive_->SourceId(station_, f.file, source);
    AddResult result = AddResult::kNew;
    adding_held_ = f.held;
    if (s.ok()) s = archive_->AddFrame({f.bytes, f.kind, f.received}, source, result);
    if (s.ok() && result == AddResult::kNew) ++added;
  }
  if (s.ok()) {
    s = archive_->Commit();
  } else {
    archive_->Rollback();
  }
  // Nothing of a failed flush is stored: every frame waits for the next one. A commit whose
  // answer was lost with the connection may have stored them all the same: the next flush adds
  // them again as receptions the archive already holds, which add nothing and are not counted.
  if (s.ok()) {
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    new_frames_ += added;
  }
  NoteReach(s);
  last_ = Failed(s);
  return last_;
}

std::string LiveArchiveProblem(const std::string& location, const Status& last, size_t waiting,
                               int64_t dropped) {
  std::string text;
  if (!last.ok()) {
    const std::string shown = IsPostgresLocation(location) ? ShownLocation(location) : location;
    text = "not archiving: " + shown + ": " + last.text;
    if (waiting > 0) text += " (" + Frames(static_cast<int64_t>(waiting)) + " waiting)";
  }
  if (dropped > 0) {
    if (!text.empty()) text += "; ";
    text += Frames(dropped) + " not archived";
  }
  return text;
}

std::string LiveArchiver::ProblemText() const {
  return LiveArchiveProblem(location_, last_, queue_.size(), dropped_);
}

}  // namespace tervalis
