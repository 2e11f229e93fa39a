#include "archive/pg_forward_queue.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "archive/pg_archive.h"
#include "archive/pg_result.h"

namespace tervalis {
namespace {

// The queue's tables, made when missing; a row per reception and server, keyed by the
// reception, so that queueing a reception twice leaves one row.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS forward_servers(id bigserial PRIMARY KEY, url text NOT NULL UNIQUE,"
    "  last_answer text, last_answer_ms bigint NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS forward_queue(server bigint NOT NULL, frame bigint NOT NULL,"
    "  source bigint NOT NULL, received bigint NOT NULL, state integer NOT NULL,"
    "  tries integer NOT NULL DEFAULT 0, next_try bigint NOT NULL DEFAULT 0, answer text,"
    "  PRIMARY KEY(server, frame, source, received));"
    "CREATE INDEX IF NOT EXISTS forward_due ON forward_queue(server, state, next_try);";

// The session lock of a server's sending, keyed by the archive's schema and the server.
#define TERVALIS_FORWARD_LOCK_KEY "hashtext('tervalis forward ' || current_schema()) & 2147483647"
constexpr const char* kUnlock = "SELECT pg_advisory_unlock(" TERVALIS_FORWARD_LOCK_KEY ", $1::int)";

// Receptions fetched per round trip when every waiting one is read.
constexpr int kFetchRows = 500;

// A query parameter as text; nullopt is NULL.
using Param = std::optional<std::string>;
Param Int(int64_t v) { return std::to_string(v); }

using Result = PgResult;

class PgForwardQueue : public ForwardQueue {
 public:
  explicit PgForwardQueue(PgArchive& archive) : archive_(archive) {}
  // The server lets go of a session's locks only once its process for the connection has
  // ended, a moment after the connection closes: they are given back at once instead, so that
  // another program takes over as soon as this one is done.
  ~PgForwardQueue() override {
    if (locked_.empty() || !archive_.Connected()) return;
    for (const int64_t server : locked_) {
      Status s;
      Run(kUnlock, {Int(server)}, s);
    }
  }

  Status Open() override;
  Status ServerId(std::string_view url, int64_t& id) override;
  Status Enqueue(const std::vector<int64_t>& servers, int64_t frame, int64_t source,
                 int64_t received, bool hold) override;
  Status Due(int64_t server, int64_t now_ms, size_t limit, std::vector<ForwardItem>& out) override;
  Status ForEachWaiting(int64_t server, const std::function<void(const ForwardItem&)>& fn) override;
  Status NextTry(int64_t server, int64_t& when_ms) override;
  Status ReleaseHeld(int64_t& released) override;
  Status Counts(std::vector<ForwardServerCounts>& out) override;
  Status LockServer(int64_t server, bool& taken) override;

 protected:
  Status Mark(const ForwardItem& item, ForwardState state, std::string_view answer,
              int64_t next_try_ms, int64_t now_ms) override;

 private:
  // Runs sql on the archive's connection, made again first when the server dropped it outside
  // a transaction; ok is false (and Fail says why) when it did not run.
  Result Run(const char* sql, const std::vector<Param>& params, Status& status);
  Status Fail(std::string_view what, const Result& r);
  // Runs the writes of body in a transaction of its own.
  Status Write(std::string_view what, const std::function<Status()>& body);

  PgArchive& archive_;
  pg_conn* conn_ = nullptr;
  /// The servers whose lock this queue took.
  std::vector<int64_t> locked_;
};

Result PgForwardQueue::Run(const char* sql, const std::vector<Param>& params, Status& status) {
  status = archive_.Connection(conn_);
  if (!status.ok()) return Result(nullptr);
  std::vector<const char*> values;
  for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
  return Result(PQexecParams(conn_, sql, static_cast<int>(params.size()), nullptr, values.data(),
                             nullptr, nullptr, 1));
}

Status PgForwardQueue::Fail(std::string_view what, const Result& r) {
  std::string reason = conn_ != nullptr ? PQerrorMessage(conn_) : "no connection";
  // The server's first line says it; the rest is detail and hints.
  if (const size_t nl = reason.find('\n'); nl != std::string::npos) reason.resize(nl);
  if (reason.rfind("ERROR:  ", 0) == 0) reason.erase(0, 8);
  const std::string state = r.State();
  StatusCode code = archive_.Writable() || archive_.InTransaction() ? StatusCode::kCannotWrite
                                                                    : StatusCode::kCannotRead;
  if (state == "53100") {
    reason = "the server's disk is full";
    code = StatusCode::kCannotWrite;
  } else if (state == "55P03" || state == "40P01") {
    reason = "another program is writing to it (" + reason + ")";
    code = StatusCode::kCannotWrite;
  } else if (!archive_.Connected()) {
    reason = "the connection to the server is lost (" + reason + ")";
    code = StatusCode::kCannotWrite;
  }
  return Status::Error(code, std::string(what) + ": " + reason);
}

Status PgForwardQueue::Write(std::string_view what, const std::function<Status()>& body) {
  if (Status s = archive_.Begin(); !s.ok()) return s;
  if (Status s = body(); !s.ok()) {
    archive_.Rollback();
    return s;
  }
  (void)what;
  return archive_.Commit();
}

Status PgForwardQueue::Open() {
  Status s;
  Result found =
      Run("SELECT to_regclass('forward_queue') IS NOT NULL AND to_regclass('forward_servers')"
          " IS NOT NULL",
          {}, s);
  if (!s.ok()) return s;
  if (!found.ok() || found.Rows() != 1) return Fail("cannot read the forwarding queue", found);
  if (found.Int(0, 0) != 0) return Status::Ok();
  if (!archive_.Writable()) {
    return Status::Error(StatusCode::kCannotRead, "nothing has been forwarded from it yet");
  }
  // Two programs that make the tables at once take turns, so that neither meets the other's
  // half-made table.
  const bool own = !archive_.InTransaction();
  if (own && !(s = archive_.Begin()).ok()) return s;
  Result lock = Run("SELECT pg_advisory_xact_lock(hashtext('tervalis forward schema'))", {}, s);
  if (s.ok() && !lock.ok()) s = Fail("cannot make the forwarding queue", lock);
  if (s.ok()) {
    Result made(PQexec(conn_, kSchema));
    if (!made.ok()) s = Fail("cannot make the forwarding queue", made);
  }
  if (!own) return s;
  if (!s.ok()) {
    archive_.Rollback();
    return s;
  }
  return archive_.Commit();
}

Status PgForwardQueue::ServerId(std::string_view url, int64_t& id) {
  Status s;
  const Param u = std::string(url);
  Result added =
      Run("INSERT INTO forward_servers(url) VALUES ($1) ON CONFLICT (url) DO NOTHING RETURNING id",
          {u}, s);
  if (!s.ok()) return s;
  if (!added.ok()) return Fail("cannot add a server", added);
  if (added.Rows() == 1) {
    id = added.Int(0, 0);
    return Status::Ok();
  }
  Result found = Run("SELECT id FROM forward_servers WHERE url = $1", {u}, s);
  if (!s.ok()) return s;
  if (!found.ok() || found.Rows() != 1) return Fail("cannot read the forwarding queue", found);
  id = found.Int(0, 0);
  return Status::Ok();
}

Status PgForwardQueue::Enqueue(const std::vector<int64_t>& servers, int64_t frame, int64_t source,
                               int64_t received, bool hold) {
  if (servers.empty()) return Status::Ok();
  const bool no_time = received == ArchiveStore::kNoReceptionTime;
  const ForwardState state = no_time ? ForwardState::kNoTime
                             : hold  ? ForwardState::kHeld
                                     : ForwardState::kWaiting;
  std::string ids = "{";
  for (size_t i = 0; i < servers.size(); ++i) {
    ids += (i > 0 ? "," : "") + std::to_string(servers[i]);
  }
  ids += "}";
  Param answer;
  if (no_time) {
    answer = std::string(kNoReceptionTimeReason);
  } else if (hold) {
    answer = std::string(kHeldUnsyncedClock);
  }
  Status s;
  Result r =
      Run("INSERT INTO forward_queue(server, frame, source, received, state, answer)"
          " SELECT unnest($1::bigint[]), $2, $3, $4, $5, $6 ON CONFLICT DO NOTHING",
          {ids, Int(frame), Int(source), Int(received), Int(static_cast<int>(state)), answer}, s);
  if (!s.ok()) return s;
  if (!r.ok()) return Fail("cannot queue a frame for forwarding", r);
  return Status::Ok();
}

Status PgForwardQueue::Due(int64_t server, int64_t now_ms, size_t limit,
                           std::vector<ForwardItem>& out) {
  out.clear();
  Status s;
  Result r = Run(
      "SELECT q.frame, q.source, q.received, q.tries::bigint, f.bytes FROM forward_queue q"
      " JOIN frames f ON f.id = q.frame WHERE q.server = $1 AND q.state = 0 AND q.next_try <= $2"
      " ORDER BY q.next_try LIMIT $3",
      {Int(server), Int(now_ms), Int(static_cast<int64_t>(limit))}, s);
  if (!s.ok()) return s;
  if (!r.ok()) return Fail("cannot read the forwarding queue", r);
  for (int row = 0; row < r.Rows(); ++row) {
    ForwardItem item;
    item.server = server;
    item.frame = r.Int(row, 0);
    item.source = r.Int(row, 1);
    item.received = r.Int(row, 2);
    item.tries = static_cast<int>(r.Int(row, 3));
    item.bytes = std::string(r.Bytes(row, 4));
    out.push_back(std::move(item));
  }
  return Status::Ok();
}

Status PgForwardQueue::ForEachWaiting(int64_t server,
                                      const std::function<void(const ForwardItem&)>& fn) {
  // A cursor over the index, fetched a few hundred rows at a time: a backlog of any length
  // takes the memory of one fetch.
  const bool own = !archive_.InTransaction();
  if (own) {
    if (Status s = archive_.Begin(); !s.ok()) return s;
  }
  Status s;
  Result declared =
      Run("DECLARE forward_waiting NO SCROLL CURSOR FOR"
          " SELECT q.frame, q.source, q.received, q.tries::bigint, f.bytes FROM forward_queue q"
          " JOIN frames f ON f.id = q.frame WHERE q.server = $1 AND q.state = 0"
          " ORDER BY q.next_try",
          {Int(server)}, s);
  if (s.ok() && !declared.ok()) s = Fail("cannot read the forwarding queue", declared);
  const std::string fetch = "FETCH " + std::to_string(kFetchRows) + " FROM forward_waiting";
  ForwardItem item;
  item.server = server;
  while (s.ok()) {
    Result r = Run(fetch.c_str(), {}, s);
    if (!s.ok()) break;
    if (!r.ok()) {
      s = Fail("cannot read the forwarding queue", r);
      break;
    }
    for (int row = 0; row < r.Rows(); ++row) {
      item.frame = r.Int(row, 0);
      item.source = r.Int(row, 1);
      item.received = r.Int(row, 2);
      item.tries = static_cast<int>(r.Int(row, 3));
      item.bytes = std::string(r.Bytes(row, 4));
      fn(item);
    }
    if (r.Rows() < kFetchRows) break;
  }
  if (s.ok() && !own) {
    Result closed = Run("CLOSE forward_waiting", {}, s);
    if (s.ok() && !closed.ok()) s = Fail("cannot read the forwarding queue", closed);
  }
  // Nothing was written: the reading transaction ends either way.
  if (own) archive_.Rollback();
  return s;
}

Status PgForwardQueue::NextTry(int64_t server, int64_t& when_ms) {
  Status s;
  Result r = Run("SELECT min(next_try) FROM forward_queue WHERE server = $1 AND state = 0",
                 {Int(server)}, s);
  if (!s.ok()) return s;
  if (!r.ok() || r.Rows() != 1) return Fail("cannot read the forwarding queue", r);
  when_ms = r.IsNull(0, 0) ? -1 : r.Int(0, 0);
  return Status::Ok();
}

Status PgForwardQueue::Mark(const ForwardItem& item, ForwardState state, std::string_view answer,
                            int64_t next_try_ms, int64_t now_ms) {
  return Write("cannot record a server's answer", [&]() -> Status {
    Status s;
    const Param text = std::string(answer);
    Result marked =
        Run("UPDATE forward_queue SET state = $5, tries = tries + 1, next_try = $6, answer = $7"
            " WHERE server = $1 AND frame = $2 AND source = $3 AND received = $4",
            {Int(item.server), Int(item.frame), Int(item.source), Int(item.received),
             Int(static_cast<int>(state)), Int(next_try_ms), text},
            s);
    if (!s.ok()) return s;
    if (!marked.ok()) return Fail("cannot record a server's answer", marked);
    Result answered =
        Run("UPDATE forward_servers SET last_answer = $2, last_answer_ms = $3 WHERE id = $1",
            {Int(item.server), text, Int(now_ms)}, s);
    if (!s.ok()) return s;
    if (!answered.ok()) return Fail("cannot record a server's answer", answered);
    return Status::Ok();
  });
}

Status PgForwardQueue::ReleaseHeld(int64_t& released) {
  released = 0;
  int64_t changed = 0;
  Status s = Write("cannot release the held frames", [&]() -> Status {
    Status st;
    Result r = Run("UPDATE forward_queue SET state = 0, answer = NULL WHERE state = 3", {}, st);
    if (!st.ok()) return st;
    if (!r.ok()) return Fail("cannot release the held frames", r);
    changed = r.Changed();
    return Status::Ok();
  });
  if (s.ok()) released = changed;
  return s;
}

Status PgForwardQueue::Counts(std::vector<ForwardServerCounts>& out) {
  out.clear();
  Status s;
  Result servers = Run(
      "SELECT id, url, coalesce(last_answer, ''), last_answer_ms FROM forward_servers ORDER BY id",
      {}, s);
  if (!s.ok()) return s;
  if (!servers.ok()) return Fail("cannot read the forwarding queue", servers);
  for (int row = 0; row < servers.Rows(); ++row) {
    ForwardServerCounts c;
    c.id = servers.Int(row, 0);
    c.url = std::string(servers.Bytes(row, 1));
    c.last_answer = std::string(servers.Bytes(row, 2));
    c.last_answer_ms = servers.Int(row, 3);
    // Each server's states through the index, one server at a time.
    Result counts =
        Run("SELECT state::bigint, count(*) FROM forward_queue WHERE server = $1 GROUP BY state",
            {Int(c.id)}, s);
    if (!s.ok()) return s;
    if (!counts.ok()) return Fail("cannot read the forwarding queue", counts);
    for (int r = 0; r < counts.Rows(); ++r) {
      const int64_t state = counts.Int(r, 0);
      if (state >= 0 && state < static_cast<int64_t>(kForwardStateCount)) {
        c.count[static_cast<size_t>(state)] = counts.Int(r, 1);
      }
    }
    out.push_back(std::move(c));
  }
  return Status::Ok();
}

Status PgForwardQueue::LockServer(int64_t server, bool& taken) {
  taken = false;
  // A session lock keyed by the archive's schema and the server: the server lets go of it when
  // the connection ends, however the program ends. A connection made again after the server
  // dropped it holds no lock, so this session's locks are looked up each time.
  Status s;
  Result r =
      Run("WITH k AS (SELECT hashtext('tervalis forward ' || current_schema()) & 2147483647 AS a,"
          "  $1::int AS b)"
          " SELECT CASE WHEN EXISTS (SELECT 1 FROM pg_locks l, k WHERE l.locktype = 'advisory'"
          "   AND l.pid = pg_backend_pid() AND l.granted AND l.classid = k.a::bigint::oid"
          "   AND l.objid = k.b::bigint::oid AND l.objsubid = 2)"
          " THEN true ELSE (SELECT pg_try_advisory_lock(k.a, k.b) FROM k) END",
          {Int(server)}, s);
  if (!s.ok()) return s;
  if (!r.ok() || r.Rows() != 1) return Fail("cannot lock the forwarding queue", r);
  taken = r.Int(0, 0) != 0;
  if (taken && std::find(locked_.begin(), locked_.end(), server) == locked_.end()) {
    locked_.push_back(server);
  }
  return Status::Ok();
}

}  // namespace

std::unique_ptr<ForwardQueue> MakePgForwardQueue(PgArchive& archive) {
  return std::make_unique<PgForwardQueue>(archive);
}

}  // namespace tervalis
