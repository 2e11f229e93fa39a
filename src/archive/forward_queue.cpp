/*
 * Keeps the forwarding queue of an SQLite archive in two tables of the archive's own file.
 * forward_servers names each server by its URL, and forward_queue holds one row per reception and
 * server with its state, tries and next try time. MakeForwardQueue picks this queue or the
 * PostgreSQL one by the store's type. Open must run first: it makes the tables in a writable
 * archive and prepares the statements that the later calls reuse. Mark and ReleaseHeld each change
 * rows in a transaction of their own, and LockServer keeps one sender per server through byte
 * locks in a file beside the archive.
 */
#include "archive/forward_queue.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>

#include "archive/archive.h"
#include "archive/pg_archive.h"
#include "archive/pg_forward_queue.h"
#include "archive/sqlite_handle.h"

namespace tervalis {
namespace {

// The queue's tables. A row per reception and server; its key is the reception's, so queueing a
// reception twice leaves one row, and the index finds the due rows of a server without a scan.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS forward_servers(id INTEGER PRIMARY KEY, url TEXT NOT NULL UNIQUE,"
    "  last_answer TEXT, last_answer_ms INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS forward_queue(server INTEGER NOT NULL, frame INTEGER NOT NULL,"
    "  source INTEGER NOT NULL, received INTEGER NOT NULL, state INTEGER NOT NULL,"
    "  tries INTEGER NOT NULL DEFAULT 0, next_try INTEGER NOT NULL DEFAULT 0, answer TEXT,"
    "  PRIMARY KEY(server, frame, source, received)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS forward_due ON forward_queue(server, state, next_try);";

// The queue in the archive file, with a lock file beside it for the programs that send.
class SqliteForwardQueue : public ForwardQueue {
 public:
  // archive_ is a reference, so the archive must outlive the queue.
  explicit SqliteForwardQueue(Archive& archive) : archive_(archive) {}
  ~SqliteForwardQueue() override {
    // Closing the descriptor gives up every server byte this queue locked.
    if (lock_fd_ >= 0) ::close(lock_fd_);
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
  Status Fail(std::string_view what);

  Archive& archive_;
  sqlite::Statement enqueue_;
  sqlite::Statement due_;
  sqlite::Statement mark_;
  sqlite::Statement answer_;
  /// The lock file beside the archive; the byte of each server this queue sends is held.
  int lock_fd_ = -1;
  // Servers whose byte this queue already holds, so a second LockServer for one answers taken
  // without asking the kernel again.
  std::vector<int64_t> locked_;
};

}  // namespace

std::unique_ptr<ForwardQueue> MakeForwardQueue(ArchiveStore& archive) {
  if (auto* pg = dynamic_cast<PgArchive*>(&archive)) return MakePgForwardQueue(*pg);
  if (auto* file = dynamic_cast<Archive*>(&archive)) {
    return std::make_unique<SqliteForwardQueue>(*file);
  }
  // A store of neither kind gets no queue.
  return nullptr;
}

Status SqliteForwardQueue::LockServer(int64_t server, bool& taken) {
  // A server this queue already locked counts as taken by it.
  taken = std::find(locked_.begin(), locked_.end(), server) != locked_.end();
  if (taken) return Status::Ok();
  if (lock_fd_ < 0) {
    // The lock file is opened once, at the first LockServer, and stays open so that the locks last
    // as long as the queue.
    const std::string lock_path = archive_.Path().string() + "-forward.lock";
    lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_fd_ < 0) return Status::Error(StatusCode::kCannotWrite, "cannot open " + lock_path);
  }
  // An open-file-description lock on the server's byte: released when the program ends, also
  // by kill -9, and unaffected by the archive's own locks, which are on another file.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // The server's id is the byte offset: server 7 locks byte 7 alone, so senders of different
  // servers never block each other.
  lock.l_start = server;
  lock.l_len = 1;
  // F_OFD_SETLK does not wait. If another process holds the byte, or fcntl fails, taken is false
  // and the status is still Ok.
  taken = ::fcntl(lock_fd_, F_OFD_SETLK, &lock) == 0;
  if (taken) locked_.push_back(server);
  return Status::Ok();
}

Status SqliteForwardQueue::Fail(std::string_view what) { return archive_.Fail(what); }

Status SqliteForwardQueue::Open() {
  // A read-only archive cannot make the tables, so a missing one means nothing was ever queued in
  // it.
  if (!archive_.HasTable("forward_queue") || !archive_.HasTable("forward_servers")) {
    if (!archive_.Writable()) {
      return Status::Error(StatusCode::kCannotRead, "nothing has been forwarded from it yet");
    }
    if (archive_.Connection().Exec(kSchema) != SQLITE_OK) {
      return Fail("cannot make the forwarding queue");
    }
  }
  auto prepare = [this](sqlite::Statement& s, const char* sql) {
    return s.Prepare(archive_.Connection(), sql) == SQLITE_OK;
  };
  // due_ is prepared for every archive, and the three writing statements only for a writable one.
  // A reader can therefore list due rows, but only a writable queue has Enqueue and Mark ready.
  const bool ok =
      prepare(due_,
              "SELECT q.frame, q.source, q.received, q.tries, f.bytes FROM forward_queue q"
              " JOIN frames f ON f.id = q.frame"
              " WHERE q.server = ?1 AND q.state = 0 AND q.next_try <= ?2"
              " ORDER BY q.next_try LIMIT ?3") &&
      (!archive_.Writable() ||
       (prepare(enqueue_,
                "INSERT OR IGNORE INTO forward_queue(server, frame, source, received, state,"
                " answer) VALUES (?1, ?2, ?3, ?4, ?5, ?6)") &&
        prepare(
            mark_,
            "UPDATE forward_queue SET state = ?5, tries = tries + 1, next_try = ?6,"
            " answer = ?7 WHERE server = ?1 AND frame = ?2 AND source = ?3 AND received = ?4") &&
        prepare(answer_,
                "UPDATE forward_servers SET last_answer = ?2, last_answer_ms = ?3 WHERE id = ?1")));
  if (!ok) return Fail("cannot read the forwarding queue");
  return Status::Ok();
}

Status SqliteForwardQueue::ServerId(std::string_view url, int64_t& id) {
  sqlite::Statement find;
  if (find.Prepare(archive_.Connection(), "SELECT id FROM forward_servers WHERE url = ?1") !=
      SQLITE_OK) {
    return Fail("cannot read the forwarding queue");
  }
  find.BindText(1, url);
  // A known URL gives its row's id; otherwise a row is inserted and its rowid becomes the id.
  if (find.Step() == SQLITE_ROW) {
    id = find.ColumnInt(0);
    return Status::Ok();
  }
  sqlite::Statement add;
  if (add.Prepare(archive_.Connection(), "INSERT INTO forward_servers(url) VALUES (?1)") !=
      SQLITE_OK) {
    return Fail("cannot add a server");
  }
  add.BindText(1, url);
  if (add.Step() != SQLITE_DONE) return Fail("cannot add a server");
  // The id is the connection's last inserted rowid, so it is read right after the insert, before
  // any other insert on the connection.
  id = sqlite3_last_insert_rowid(archive_.Connection().get());
  return Status::Ok();
}

Status SqliteForwardQueue::Enqueue(const std::vector<int64_t>& servers, int64_t frame,
                                   int64_t source, int64_t received, bool hold) {
  // kNoTime wins over hold: a reception of unknown time is queued as kNoTime even when hold is
  // set, with the reason stored as its answer.
  const bool no_time = received == Archive::kNoReceptionTime;
  const ForwardState state = no_time ? ForwardState::kNoTime
                             : hold  ? ForwardState::kHeld
                                     : ForwardState::kWaiting;
  for (const int64_t server : servers) {
    // The one statement is reused for each server, so it is reset before it is bound again.
    enqueue_.Reset();
    enqueue_.BindInt(1, server);
    enqueue_.BindInt(2, frame);
    enqueue_.BindInt(3, source);
    enqueue_.BindInt(4, received);
    enqueue_.BindInt(5, static_cast<int>(state));
    if (no_time) {
      enqueue_.BindText(6, kNoReceptionTimeReason);
    } else if (hold) {
      enqueue_.BindText(6, kHeldUnsyncedClock);
    }
    // INSERT OR IGNORE keeps a row already queued for this reception and server as it is, with its
    // state and tries, and still counts as done.
    if (enqueue_.Step() != SQLITE_DONE) return Fail("cannot queue a frame for forwarding");
  }
  return Status::Ok();
}

Status SqliteForwardQueue::Due(int64_t server, int64_t now_ms, size_t limit,
                               std::vector<ForwardItem>& out) {
  out.clear();
  due_.Reset();
  due_.BindInt(1, server);
  due_.BindInt(2, now_ms);
  due_.BindInt(3, static_cast<int64_t>(limit));
  // Rows are read in next_try order, at most limit of them, and only those waiting (state 0) whose
  // next try is due by now_ms.
  int rc;
  while ((rc = due_.Step()) == SQLITE_ROW) {
    ForwardItem item;
    item.server = server;
    item.frame = due_.ColumnInt(0);
    item.source = due_.ColumnInt(1);
    item.received = due_.ColumnInt(2);
    item.tries = static_cast<int>(due_.ColumnInt(3));
    // The bytes are copied out, since a column's blob lasts only until the next step or reset.
    item.bytes = std::string(due_.ColumnBlob(4));
    out.push_back(std::move(item));
  }
  // Resetting after the last row ends the statement's read, so it does not stay open between
  // calls.
  due_.Reset();
  if (rc != SQLITE_DONE) return Fail("cannot read the forwarding queue");
  return Status::Ok();
}

Status SqliteForwardQueue::ForEachWaiting(int64_t server,
                                          const std::function<void(const ForwardItem&)>& fn) {
  sqlite::Statement s;
  if (s.Prepare(archive_.Connection(),
                "SELECT q.frame, q.source, q.received, q.tries, f.bytes FROM forward_queue q"
                " JOIN frames f ON f.id = q.frame WHERE q.server = ?1 AND q.state = 0"
                " ORDER BY q.next_try") != SQLITE_OK) {
    return Fail("cannot read the forwarding queue");
  }
  s.BindInt(1, server);
  int rc;
  // One item is overwritten for every row, so fn must copy whatever it keeps.
  ForwardItem item;
  item.server = server;
  while ((rc = s.Step()) == SQLITE_ROW) {
    item.frame = s.ColumnInt(0);
    item.source = s.ColumnInt(1);
    item.received = s.ColumnInt(2);
    item.tries = static_cast<int>(s.ColumnInt(3));
    item.bytes = std::string(s.ColumnBlob(4));
    fn(item);
  }
  if (rc != SQLITE_DONE) return Fail("cannot read the forwarding queue");
  return Status::Ok();
}

Status SqliteForwardQueue::NextTry(int64_t server, int64_t& when_ms) {
  sqlite::Statement s;
  if (s.Prepare(archive_.Connection(),
                "SELECT min(next_try) FROM forward_queue WHERE server = ?1 AND state = 0") !=
      SQLITE_OK) {
    return Fail("cannot read the forwarding queue");
  }
  s.BindInt(1, server);
  const int rc = s.Step();
  if (rc != SQLITE_ROW) return Fail("cannot read the forwarding queue");
  // min() over no rows still gives one row, holding NULL, which becomes -1: the server has no
  // waiting row.
  when_ms = s.ColumnIsNull(0) ? -1 : s.ColumnInt(0);
  return Status::Ok();
}

Status SqliteForwardQueue::Mark(const ForwardItem& item, ForwardState state,
                                std::string_view answer, int64_t next_try_ms, int64_t now_ms) {
  // The row's new state, its tries plus one and next_try, together with the server's last answer,
  // go in one transaction, so either both are kept or neither is.
  if (Status s = archive_.Begin(); !s.ok()) return s;
  mark_.Reset();
  mark_.BindInt(1, item.server);
  mark_.BindInt(2, item.frame);
  mark_.BindInt(3, item.source);
  mark_.BindInt(4, item.received);
  mark_.BindInt(5, static_cast<int>(state));
  mark_.BindInt(6, next_try_ms);
  mark_.BindText(7, answer);
  bool ok = mark_.Step() == SQLITE_DONE;
  answer_.Reset();
  answer_.BindInt(1, item.server);
  answer_.BindText(2, answer);
  answer_.BindInt(3, now_ms);
  ok = ok && answer_.Step() == SQLITE_DONE;
  if (!ok) {
    // The failure's reason is read before Rollback, which runs further SQLite calls on the
    // connection.
    Status s = Fail("cannot record a server's answer");
    archive_.Rollback();
    return s;
  }
  return archive_.Commit();
}

Status SqliteForwardQueue::ReleaseHeld(int64_t& released) {
  released = 0;
  if (Status s = archive_.Begin(); !s.ok()) return s;
  // Every row in state 3 goes back to state 0 with its answer cleared, across all servers, in one
  // transaction.
  if (archive_.Connection().Exec("UPDATE forward_queue SET state = 0, answer = NULL"
                                 " WHERE state = 3") != SQLITE_OK) {
    Status s = Fail("cannot release the held frames");
    archive_.Rollback();
    return s;
  }
  // The number of rows the UPDATE changed, read before Commit runs another statement.
  released = sqlite3_changes(archive_.Connection().get());
  return archive_.Commit();
}

Status SqliteForwardQueue::Counts(std::vector<ForwardServerCounts>& out) {
  out.clear();
  sqlite::Statement servers;
  sqlite::Statement counts;
  if (servers.Prepare(archive_.Connection(),
                      "SELECT id, url, coalesce(last_answer, ''), last_answer_ms"
                      " FROM forward_servers ORDER BY id") != SQLITE_OK ||
      counts.Prepare(archive_.Connection(),
                     "SELECT state, count(*) FROM forward_queue WHERE server = ?1"
                     " GROUP BY state") != SQLITE_OK) {
    return Fail("cannot read the forwarding queue");
  }
  // One entry per server, in id order, with its last answer (empty when none) and its rows counted
  // per state.
  while (servers.Step() == SQLITE_ROW) {
    ForwardServerCounts c;
    c.id = servers.ColumnInt(0);
    c.url = std::string(servers.ColumnText(1));
    c.last_answer = std::string(servers.ColumnText(2));
    c.last_answer_ms = servers.ColumnInt(3);
    counts.Reset();
    counts.BindInt(1, c.id);
    while (counts.Step() == SQLITE_ROW) {
      const int64_t state = counts.ColumnInt(0);
      // States outside 0 to kForwardStateCount - 1 are skipped, since count has one entry per
      // state.
      if (state >= 0 && state < static_cast<int64_t>(kForwardStateCount)) {
        c.count[static_cast<size_t>(state)] = counts.ColumnInt(1);
      }
    }
    out.push_back(std::move(c));
  }
  return Status::Ok();
}

}  // namespace tervalis
