#include "archive/pg_archive.h"

#include <libpq-fe.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iterator>
#include <limits>
#include <thread>
#include <unordered_map>

#include "archive/pg_result.h"
#include "archive/trend_block.h"
#include "archive/trend_rows.h"

namespace tervalis {
namespace {

constexpr int64_t kNoTime = TrendResult::kNoTime;

// The schema of version 1, made with every migration after it in one transaction for a new
// archive. frames: each distinct frame once, its identity the SHA-256 digest of its bytes (a
// unique index on the bytes themselves would fail for frames past a b-tree entry's limit);
// first_received, first_source and shared copy its earliest reception, as in the file archive, so
// that a trend needs the receptions only for frames received more than once.
constexpr const char* kSchema =
    "CREATE TABLE tervalis_meta(application text NOT NULL, schema_version integer NOT NULL);"
    "CREATE TABLE sources(id bigserial PRIMARY KEY, station text NOT NULL, file text NOT NULL,"
    "  UNIQUE(station, file));"
    "CREATE TABLE frames(id bigserial PRIMARY KEY, digest bytea NOT NULL UNIQUE,"
    "  kind integer NOT NULL, obc_time bigint, first_received bigint,"
    "  first_source bigint NOT NULL, shared boolean NOT NULL DEFAULT false, bytes bytea NOT NULL);"
    "CREATE INDEX frames_kind_time ON frames(kind, obc_time);"
    "CREATE TABLE imports(id bigserial PRIMARY KEY, path text NOT NULL,"
    "  absolute_path text NOT NULL, station text NOT NULL, type text NOT NULL,"
    "  started bigint NOT NULL, new_frames bigint NOT NULL DEFAULT 0,"
    "  receptions bigint NOT NULL DEFAULT 0, wod_points bigint NOT NULL DEFAULT 0);"
    "CREATE TABLE receptions(frame bigint NOT NULL REFERENCES frames(id),"
    "  source bigint NOT NULL, received bigint NOT NULL, import bigint,"
    "  UNIQUE(frame, source, received));"
    "CREATE INDEX receptions_source_received ON receptions(source, received);"
    "CREATE INDEX receptions_import ON receptions(import);"
    "CREATE TABLE wod_points(slot integer NOT NULL, obc_time bigint NOT NULL,"
    "  value double precision NOT NULL, source bigint NOT NULL, import bigint,"
    "  PRIMARY KEY(slot, obc_time));"
    "CREATE INDEX wod_points_import ON wod_points(import);";

// Version 2: telemetry frames packed by blocks of ids for trends (archive/trend_block.h). A
// block is a cache of frame rows: every statement that adds, changes or removes frames drops the
// blocks of the ids it touched, and a trend reads a dropped range from the rows themselves.
// The trigger first takes the packing lock shared, until its transaction ends, so that a block
// is never packed from a view that misses a writer's frames (PackBlocks takes it exclusively).
static_assert(kTrendBlockShift == 12, "the trigger below shifts frame ids by 12");
constexpr const char* kPackedTrends =
    "CREATE TABLE trend_blocks(block bigint NOT NULL, kind integer NOT NULL,"
    "  frames integer NOT NULL, first_obc bigint, last_obc bigint, data bytea NOT NULL,"
    "  PRIMARY KEY(block, kind));"
    // Kept out of line and uncompressed, so that the server reads only the slices a trend asks.
    "ALTER TABLE trend_blocks ALTER COLUMN data SET STORAGE EXTERNAL;"
    // A statement that changed no frame (most of the first-reception updates) has nothing to
    // drop and no frame a packing could miss.
    "CREATE FUNCTION tervalis_unpack_frames() RETURNS trigger LANGUAGE plpgsql AS $$"
    " BEGIN"
    "  IF NOT EXISTS (SELECT 1 FROM changed) THEN RETURN NULL; END IF;"
    "  PERFORM pg_advisory_xact_lock_shared(hashtext('tervalis_trend_blocks'));"
    "  DELETE FROM trend_blocks WHERE block IN (SELECT DISTINCT id >> 12 FROM changed);"
    "  RETURN NULL;"
    " END $$;"
    "CREATE TRIGGER frames_added AFTER INSERT ON frames REFERENCING NEW TABLE AS changed"
    "  FOR EACH STATEMENT EXECUTE FUNCTION tervalis_unpack_frames();"
    "CREATE TRIGGER frames_changed AFTER UPDATE ON frames REFERENCING NEW TABLE AS changed"
    "  FOR EACH STATEMENT EXECUTE FUNCTION tervalis_unpack_frames();"
    "CREATE TRIGGER frames_removed AFTER DELETE ON frames REFERENCING OLD TABLE AS changed"
    "  FOR EACH STATEMENT EXECUTE FUNCTION tervalis_unpack_frames();";

// Version 3: receptions name their frame without a foreign key. Its check, a lookup of the frame
// under a lock on its row for every reception, took two fifths of an import's receptions
// statement. A writer adds a frame's receptions in the transaction whose insert met the frame,
// holding frames locked against Forget (kForgetLock), the only statement that removes frames; so
// no reception outlives its frame, and CheckIntegrity looks for one that did.
constexpr const char* kLooseReceptions =
    "DO $$ DECLARE c name; BEGIN"
    "  FOR c IN SELECT conname FROM pg_constraint"
    "    WHERE conrelid = 'receptions'::regclass AND contype = 'f' LOOP"
    "   EXECUTE format('ALTER TABLE receptions DROP CONSTRAINT %I', c);"
    "  END LOOP;"
    " END $$";

// Taken by Forget before it looks at receptions: it waits for every transaction that inserted
// into frames to end, and holds off new ones, so that no writer adds a reception to a frame
// Forget removes.
constexpr const char* kForgetLock = "LOCK TABLE frames IN SHARE ROW EXCLUSIVE MODE";

// The steps from version 1: each takes an archive from the version before it to its own, in one
// transaction with the new version number.
struct Migration {
  int version;
  const char* sql;
};
constexpr Migration kMigrations[] = {{2, kPackedTrends}, {3, kLooseReceptions}};
static_assert(std::size(kMigrations) == PgArchive::kSchemaVersion - 1 &&
                  kMigrations[std::size(kMigrations) - 1].version == PgArchive::kSchemaVersion,
              "one migration per version after the first");

// The lock that packing takes exclusively and statements changing frames take shared.
constexpr const char* kPackLock = "hashtext('tervalis_trend_blocks')";
static_assert(std::string_view(kPackedTrends).find(kPackLock) != std::string_view::npos,
              "the trigger takes the lock that packing takes");
// Blocks packed per transaction, so that a writer never waits long behind the packing.
constexpr int kPacksPerTransaction = 8;
// Blocks read per round trip of a trend query.
constexpr int kBlockPage = 64;

// Writers that meet in a deadlock: how often a transaction is run again before giving up.
constexpr int kReruns = 8;
// Frames read per round trip of a trend query, so that its memory is one page of rows.
constexpr int kQueryPage = 50000;

void NoNotices(void*, const char*) {}

// Batches go through staging tables of the session, emptied at each commit, so that COPY can
// fill them: COPY alone would fail the whole batch at the first frame the archive holds. A
// frame's digest is computed once, as COPY stores it, for the insert and the lookup after it.
// tervalis_stage_new keeps the id and digest of each frame the batch added.
constexpr const char* kStagingTables =
    "CREATE TEMP TABLE IF NOT EXISTS tervalis_stage_frames(seq integer NOT NULL,"
    "  bytes bytea NOT NULL, kind integer NOT NULL, obc_time bigint, received bigint,"
    "  source bigint NOT NULL, digest bytea GENERATED ALWAYS AS (sha256(bytes)) STORED)"
    "  ON COMMIT DELETE ROWS;"
    "CREATE TEMP TABLE IF NOT EXISTS tervalis_stage_new(id bigint NOT NULL,"
    "  digest bytea NOT NULL) ON COMMIT DELETE ROWS;"
    "CREATE TEMP TABLE IF NOT EXISTS tervalis_stage_wod(seq integer NOT NULL,"
    "  slot integer NOT NULL, obc_time bigint NOT NULL, value double precision NOT NULL,"
    "  source bigint NOT NULL) ON COMMIT DELETE ROWS";

// The sorts and hashes of a batch statement hold a batch's rows: with the default 4 MB they
// spilled to disk. No JIT: the staging tables are never analysed, so the plans' costs pass its
// threshold, and compiling took half of a batch's receptions statement for statements that
// spend their time inserting rows, not evaluating expressions. For this transaction only.
constexpr const char* kBatchMemory = "SET LOCAL work_mem = '64MB'; SET LOCAL jit = off";

// The frames of a batch that the archive does not hold, each once, in the order they came, so
// that their ids are in that order as one by one; the count and highest id of those added. A
// frame met again later in the batch meets the row its first meeting inserted and is skipped.
// The added frames are kept in tervalis_stage_new for the receptions that follow.
constexpr const char* kInsertBatchFrames =
    "WITH added AS (INSERT INTO frames(digest, kind, obc_time, first_received, first_source,"
    "   bytes)"
    " SELECT digest, kind, obc_time, received, source, bytes FROM tervalis_stage_frames"
    "   ORDER BY seq"
    " ON CONFLICT (digest) DO NOTHING RETURNING id, digest),"
    " kept AS (INSERT INTO tervalis_stage_new SELECT id, digest FROM added)"
    " SELECT count(*), coalesce(max(id), 0) FROM added";

// Every distinct reception of the batch that the archive does not hold; then, for each frame
// that gained receptions, the earliest known one becomes its first (the earlier one in the
// batch on equal times, the stored one over an equal new one) and a frame with more than one
// reception is shared. A statement apart from the insert of the frames, so that it sees a frame
// another writer committed while that insert waited for it.
// Its cost grows with the batch, not with the archive: a frame the batch added takes its id
// from tervalis_stage_new (one hash join) and only the others are looked up by digest, one
// index probe each (a join over the whole of frames, and a scan of receptions to learn which
// frames held one, made each batch slower than the last: 16 of 28 s of a 100 MB import). A
// frame the batch added has no reception yet, so its receptions go in without ON CONFLICT and
// its speculative insert; a frame held before holds a reception (every frame has one), so one
// more makes it shared. Only frames whose first reception or sharing may change are grouped and
// updated: those held before, and added ones received more than once in the batch.
// $1 the import, $2 the time of an unknown reception, $3 the largest time.
constexpr const char* kInsertBatchReceptions =
    "WITH staged AS (SELECT coalesce(n.id, (SELECT f.id FROM frames f WHERE f.digest = s.digest))"
    "   AS frame, n.id IS NULL AS held, s.source, coalesce(s.received, $2) AS received,"
    "   s.received AS known, s.seq FROM tervalis_stage_frames s"
    "   LEFT JOIN tervalis_stage_new n ON n.digest = s.digest),"
    " firsts AS (SELECT DISTINCT ON (frame, source, received) * FROM staged"
    "   ORDER BY frame, source, received, seq),"
    " added_new AS (INSERT INTO receptions(frame, source, received, import)"
    "   SELECT frame, source, received, $1::bigint FROM firsts WHERE NOT held RETURNING 1),"
    " added_held AS (INSERT INTO receptions(frame, source, received, import)"
    "   SELECT frame, source, received, $1::bigint FROM firsts WHERE held AND frame IS NOT NULL"
    "   ON CONFLICT DO NOTHING RETURNING frame, source, received),"
    " repeated AS (SELECT frame FROM firsts WHERE NOT held GROUP BY frame HAVING count(*) > 1),"
    " changed AS (SELECT * FROM firsts WHERE frame IN (SELECT frame FROM repeated)"
    "   UNION ALL SELECT firsts.* FROM added_held JOIN firsts USING (frame, source, received)),"
    " best AS (SELECT frame, count(*) AS n, bool_or(held) AS held,"
    "   (array_agg(known ORDER BY known, seq) FILTER (WHERE known IS NOT NULL))[1] AS received,"
    "   (array_agg(source ORDER BY known, seq) FILTER (WHERE known IS NOT NULL))[1] AS source"
    "   FROM changed GROUP BY frame),"
    " updated AS (UPDATE frames SET"
    "   shared = frames.shared OR best.n > 1 OR best.held,"
    "   first_source = CASE WHEN best.received < coalesce(frames.first_received, $3::bigint)"
    "     THEN best.source ELSE frames.first_source END,"
    "   first_received = CASE WHEN best.received < coalesce(frames.first_received, $3::bigint)"
    "     THEN best.received ELSE frames.first_received END"
    "   FROM best WHERE frames.id = best.frame AND (best.n > 1"
    "     OR best.received < coalesce(frames.first_received, $3::bigint)"
    "     OR (NOT frames.shared AND best.held)))"
    " SELECT (SELECT count(*) FROM added_new) + (SELECT count(*) FROM added_held)";

// The first sample of each slot and time in the batch, where the archive holds none.
constexpr const char* kInsertBatchWod =
    "WITH kept AS (INSERT INTO wod_points(slot, obc_time, value, source, import)"
    " SELECT DISTINCT ON (slot, obc_time) slot, obc_time, value, source, $1::bigint"
    "   FROM tervalis_stage_wod ORDER BY slot, obc_time, seq"
    " ON CONFLICT DO NOTHING RETURNING 1)"
    " SELECT count(*) FROM kept";

// COPY's binary form: a signature, flags and header extension length, then rows, each a field
// count and fields of a length (-1 for NULL) and big-endian bytes, and -1 for a trailer.
class CopyWriter {
 public:
  explicit CopyWriter(std::string& out) : out_(out) {
    out_.assign("PGCOPY\n\377\r\n\0", 11);
    Put(0, 4);
    Put(0, 4);
  }
  void Row(int fields) { Put(static_cast<uint64_t>(fields), 2); }
  void Int4(int64_t v) {
    Put(4, 4);
    Put(static_cast<uint64_t>(v), 4);
  }
  void Int8(int64_t v) {
    Put(8, 4);
    Put(static_cast<uint64_t>(v), 8);
  }
  void Real(double v) {
    Put(8, 4);
    Put(std::bit_cast<uint64_t>(v), 8);
  }
  void OptionalInt8(std::optional<int64_t> v) {
    if (v) {
      Int8(*v);
    } else {
      Put(0xFFFFFFFFu, 4);
    }
  }
  void Bytes(std::string_view v) {
    Put(v.size(), 4);
    out_.append(v);
  }
  void End() { Put(0xFFFF, 2); }

 private:
  void Put(uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out_ += static_cast<char>(v >> (8 * i));
  }
  std::string& out_;
};

std::string IdArray(const std::vector<int64_t>& ids) {
  std::string text = "{";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(ids[i]);
  }
  return text + "}";
}

}  // namespace

// A query parameter, sent as text, or as binary bytes for a bytea.
struct PgArchive::Param {
  std::string value;
  bool null = false;
  bool binary = false;

  static Param Int(int64_t v) { return {std::to_string(v)}; }
  static Param Text(std::string_view v) { return {std::string(v)}; }
  static Param Bytes(std::string_view v) { return {std::string(v), false, true}; }
  static Param Null() { return {std::string(), true}; }
  static Param Real(double v) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return {std::string(text, end)};
  }
  static Param OptionalInt(std::optional<int64_t> v) { return v ? Int(*v) : Null(); }
};

// A result in binary form, cleared when it goes out of scope.
class PgArchive::Result : public PgResult {
 public:
  using PgResult::PgResult;
};

PgArchive::~PgArchive() {
  if (conn_ != nullptr) PQfinish(conn_);
}

PgArchive::Result PgArchive::Run(std::string_view sql, const std::vector<Param>& params) {
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const Param& p : params) {
    values.push_back(p.null ? nullptr : p.value.c_str());
    lengths.push_back(static_cast<int>(p.value.size()));
    formats.push_back(p.binary ? 1 : 0);
  }
  const std::string text(sql);
  Result r(PQexecParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr,
                        values.data(), lengths.data(), formats.data(), 1));
  if (!r.ok()) {
    const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
    last_state_ = state != nullptr ? state : "";
  }
  return r;
}

PgArchive::Result PgArchive::RunPrepared(const char* name, const std::vector<Param>& params) {
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const Param& p : params) {
    values.push_back(p.null ? nullptr : p.value.c_str());
    lengths.push_back(static_cast<int>(p.value.size()));
    formats.push_back(p.binary ? 1 : 0);
  }
  Result r(PQexecPrepared(conn_, name, static_cast<int>(params.size()), values.data(),
                          lengths.data(), formats.data(), 1));
  if (!r.ok()) {
    const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
    last_state_ = state != nullptr ? state : "";
  }
  return r;
}

Status PgArchive::Fail(std::string_view what) {
  std::string reason = conn_ != nullptr ? PQerrorMessage(conn_) : "no connection";
  // The server's first line says it; the rest is detail and hints.
  if (const size_t nl = reason.find('\n'); nl != std::string::npos) reason.resize(nl);
  if (reason.rfind("ERROR:  ", 0) == 0) reason.erase(0, 8);
  StatusCode code = StatusCode::kCannotRead;
  if (last_state_ == "53100") {
    reason = "the server's disk is full";
    code = StatusCode::kCannotWrite;
  } else if (last_state_ == "55P03" || last_state_ == "40P01") {
    reason = "another program is writing to it (" + reason + ")";
    code = StatusCode::kCannotWrite;
  } else if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    reason = "the connection to the server is lost (" + reason + ")";
    code = StatusCode::kCannotWrite;
  } else if (in_transaction_ || options_.writable) {
    code = StatusCode::kCannotWrite;
  }
  return Status::Error(code, std::string(what) + ": " + reason);
}

bool PgArchive::Retryable() const { return last_state_ == "40P01" || last_state_ == "40001"; }

// A fresh connection with the session's timeouts and the prepared writes.
Status PgArchive::Connect() {
  if (conn_ != nullptr) PQfinish(conn_);
  // A server that does not answer at all (a cable pulled, a firewall dropping packets) is given
  // up after kConnectTimeoutS rather than the system's minutes. One that vanishes in the middle
  // of a statement is given up after kDeadServerMs, where the statement would otherwise wait a
  // quarter of an hour of retransmissions: unacknowledged data and unanswered keepalives end the
  // connection. The location comes last, so that whatever it sets itself wins.
  const std::string timeout = std::to_string(kConnectTimeoutS);
  const std::string dead = std::to_string(kDeadServerMs);
  const char* const keywords[] = {
      "connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval", "tcp_user_timeout",
      "dbname",          nullptr};
  const char* const values[] = {timeout.c_str(),   "1",    "10", "5", dead.c_str(),
                                location_.c_str(), nullptr};
  conn_ = PQconnectdbParams(keywords, values, 1);
  if (PQstatus(conn_) != CONNECTION_OK) {
    std::string reason = PQerrorMessage(conn_);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    PQfinish(conn_);
    conn_ = nullptr;
    return Status::Error(options_.writable ? StatusCode::kCannotWrite : StatusCode::kCannotRead,
                         "cannot connect: " + reason);
  }
  PQsetNoticeProcessor(conn_, NoNotices, nullptr);
  // A statement never waits on another writer's lock longer than a file archive waits for
  // its lock, and no statement runs forever on a server that stalls. Writes rely on each
  // statement seeing what committed before it began (the blocks a packing committed while a
  // trigger waited for it, which the trigger then drops), whatever the database's default.
  const std::string session =
      "SET lock_timeout = " + std::to_string(options_.busy_timeout_ms) +
      "; SET statement_timeout = " + std::to_string(options_.statement_timeout_ms) +
      "; SET default_transaction_isolation = 'read committed'"
      "; SET client_min_messages = warning";
  Result r(PQexec(conn_, session.c_str()));
  if (!r.ok()) return Fail("cannot set up the connection");
  return Status::Ok();
}

Status PgArchive::EnsureConnected() {
  if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) return Status::Ok();
  if (in_transaction_) return Fail("cannot go on writing");
  if (Status s = Connect(); !s.ok()) return s;
  return options_.writable ? Prepare() : Status::Ok();
}

Status PgArchive::Connection(pg_conn*& conn) {
  conn = nullptr;
  if (Status s = EnsureConnected(); !s.ok()) return s;
  conn = conn_;
  return Status::Ok();
}

bool PgArchive::Connected() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }

Status PgArchive::CheckSchema(bool& has_meta) {
  Result meta = Run("SELECT to_regclass('tervalis_meta') IS NOT NULL", {});
  if (!meta.ok() || meta.Rows() != 1) return Fail("cannot read");
  has_meta = meta.Int(0, 0) != 0;
  if (!has_meta) {
    // Tables of this schema (the first on the search path), whatever their owner.
    Result tables =
        Run("SELECT count(*) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n"
            " ON n.oid = c.relnamespace WHERE n.nspname = current_schema()"
            " AND c.relkind IN ('r', 'p', 'v', 'm', 'f')",
            {});
    if (!tables.ok() || tables.Rows() != 1) return Fail("cannot read");
    if (tables.Int(0, 0) > 0) {
      return Status::Error(StatusCode::kRefused,
                           "is not an archive (a database of another program)");
    }
    return Status::Ok();
  }
  Result version = Run("SELECT application, schema_version::bigint FROM tervalis_meta", {});
  if (!version.ok()) return Fail("cannot read its version");
  if (version.Rows() != 1 || version.Bytes(0, 0) != kApplication) {
    return Status::Error(StatusCode::kRefused, "is not an archive (its meta table names another)");
  }
  const int64_t v = version.Int(0, 1);
  if (v > kSchemaVersion) {
    return Status::Error(StatusCode::kRefused,
                         "is an archive of a newer version (schema " + std::to_string(v) + ")");
  }
  if (v < 1) return Status::Error(StatusCode::kRefused, "is not an archive (schema 0)");
  schema_version_ = static_cast<int>(v);
  return Status::Ok();
}

Status PgArchive::CreateSchema() {
  // A new archive is made whole in one transaction; an older one moves up one version per
  // transaction, so that a failed step leaves the version before it. Two programs doing this at
  // once take turns under the lock, and the second finds the work done.
  for (;;) {
    Result begin(PQexec(conn_, "BEGIN"));
    if (!begin.ok()) return Fail("cannot lock the archive");
    Result lock = Run("SELECT pg_advisory_xact_lock(hashtext('tervalis_meta'))", {});
    bool has_meta = false;
    Status s = lock.ok() ? CheckSchema(has_meta) : Fail("cannot lock the archive");
    const bool fresh = s.ok() && !has_meta;
    if (fresh) {
      Result made(PQexec(conn_, kSchema));
      Result meta =
          made.ok() ? Run("INSERT INTO tervalis_meta VALUES ($1, 1)", {Param::Text(kApplication)})
                    : Result(nullptr);
      if (!made.ok() || !meta.ok()) s = Fail("cannot set up the archive's tables");
      schema_version_ = 1;
    }
    bool moved_up = fresh;
    for (const Migration& m : kMigrations) {
      if (!s.ok() || m.version != schema_version_ + 1) continue;
      Result moved(PQexec(conn_, m.sql));
      Result meta =
          moved.ok() ? Run("UPDATE tervalis_meta SET schema_version = $1", {Param::Int(m.version)})
                     : Result(nullptr);
      if (!moved.ok() || !meta.ok()) {
        s = Fail("cannot move the archive to schema " + std::to_string(m.version));
        break;
      }
      schema_version_ = m.version;
      moved_up = true;
      if (!fresh) break;
    }
    if (s.ok() && !moved_up && schema_version_ < kSchemaVersion) {
      s = Status::Error(StatusCode::kRefused, "has a schema this program cannot move up (" +
                                                  std::to_string(schema_version_) + ")");
    }
    Result end(PQexec(conn_, s.ok() ? "COMMIT" : "ROLLBACK"));
    if (!s.ok()) return s;
    if (!end.ok()) return Fail("cannot set up the archive's tables");
    if (schema_version_ == kSchemaVersion) return Status::Ok();
  }
}

Status PgArchive::Prepare() {
  const struct {
    const char* name;
    const char* sql;
  } statements[] = {
      // A frame and its reception in one round trip instead of two to four; empty when the
      // frame was stored by a writer that committed after the statement began, whose row the
      // statement cannot see (the steps below then run one by one).
      {"add_frame",
       "WITH new_frame AS (INSERT INTO frames(digest, kind, obc_time, first_received,"
       "   first_source, bytes) VALUES (sha256($1::bytea), $2::integer, $3::bigint, $4::bigint,"
       "   $5::bigint, $1::bytea) ON CONFLICT (digest) DO NOTHING RETURNING id),"
       " frame AS (SELECT id, true AS is_new FROM new_frame UNION ALL"
       "   SELECT id, false FROM frames WHERE digest = sha256($1::bytea)"
       "   AND NOT EXISTS (SELECT 1 FROM new_frame)),"
       " reception AS (INSERT INTO receptions(frame, source, received, import)"
       "   SELECT id, $5::bigint, $6::bigint, $7::bigint FROM frame ON CONFLICT DO NOTHING"
       "   RETURNING frame),"
       " first AS (UPDATE frames SET shared = true,"
       "   first_source = CASE WHEN $4::bigint < coalesce(first_received, $8::bigint)"
       "     THEN $5::bigint ELSE first_source END,"
       "   first_received = CASE WHEN $4::bigint < coalesce(first_received, $8::bigint)"
       "     THEN $4::bigint ELSE first_received END"
       "   WHERE id = (SELECT id FROM frame WHERE NOT is_new)"
       "   AND EXISTS (SELECT 1 FROM reception))"
       " SELECT id, is_new::integer, (SELECT count(*) FROM reception) FROM frame"},
      {"insert_frame",
       "INSERT INTO frames(digest, kind, obc_time, first_received, first_source, bytes)"
       " VALUES (sha256($1), $2, $3, $4, $5, $1) ON CONFLICT (digest) DO NOTHING RETURNING id"},
      {"find_frame", "SELECT id, first_received FROM frames WHERE digest = sha256($1)"},
      {"insert_reception",
       "INSERT INTO receptions(frame, source, received, import) VALUES ($1, $2, $3, $4)"
       " ON CONFLICT DO NOTHING"},
      // The earliest known reception stays the first one, whichever writer stores it.
      {"update_first",
       "UPDATE frames SET shared = true,"
       " first_source = CASE WHEN $2::bigint < coalesce(first_received, $3::bigint)"
       "   THEN $4 ELSE first_source END,"
       " first_received = CASE WHEN $2::bigint < coalesce(first_received, $3::bigint)"
       "   THEN $2 ELSE first_received END WHERE id = $1"},
      {"insert_wod",
       "INSERT INTO wod_points(slot, obc_time, value, source, import) VALUES ($1, $2, $3, $4, $5)"
       " ON CONFLICT DO NOTHING"},
  };
  for (const auto& st : statements) {
    Result r(PQprepare(conn_, st.name, st.sql, 0, nullptr));
    if (!r.ok()) return Fail("cannot prepare a statement");
  }
  return Status::Ok();
}

Status PgArchive::Open(const std::string& location, const ArchiveOpenOptions& options) {
  location_ = location;
  options_ = options;
  schema_version_ = 0;
  may_pack_ = true;
  in_transaction_ = false;
  writes_.clear();
  sources_.clear();
  import_ = 0;
  if (Status s = Connect(); !s.ok()) return s;
  // A writer checks under the lock that making the archive takes: checked before it, another
  // writer's tables, made a moment later, would look like another program's.
  if (options.writable) {
    if (Status s = CreateSchema(); !s.ok()) return s;
    return Prepare();
  }
  bool has_meta = false;
  if (Status s = CheckSchema(has_meta); !s.ok()) return s;
  if (!has_meta) return Status::Error(StatusCode::kCannotRead, "no archive there yet");
  return Status::Ok();
}

Status PgArchive::SourceId(std::string_view station, std::string_view file, int64_t& id) {
  const auto key = std::make_pair(std::string(station), std::string(file));
  if (auto it = sources_.find(key); it != sources_.end()) {
    id = it->second;
    return Status::Ok();
  }
  if (Status s = EnsureConnected(); !s.ok()) return s;
  Result inserted =
      Run("INSERT INTO sources(station, file) VALUES ($1, $2) ON CONFLICT DO NOTHING RETURNING id",
          {Param::Text(station), Param::Text(file)});
  if (!inserted.ok()) return Fail("cannot record the source");
  if (inserted.Rows() == 1) {
    id = inserted.Int(0, 0);
  } else {
    Result found = Run("SELECT id FROM sources WHERE station = $1 AND file = $2",
                       {Param::Text(station), Param::Text(file)});
    if (!found.ok() || found.Rows() != 1) return Fail("cannot record the source");
    id = found.Int(0, 0);
  }
  if (in_transaction_) {
    Write w;
    w.kind = Write::Kind::kSource;
    w.source = id;
    w.station = key.first;
    w.bytes = key.second;
    writes_.push_back(std::move(w));
  }
  sources_.emplace(key, id);
  return Status::Ok();
}

Status PgArchive::Begin() {
  if (in_transaction_) return Status::Ok();
  if (Status s = EnsureConnected(); !s.ok()) return s;
  Result r(PQexec(conn_, "BEGIN"));
  if (!r.ok()) return Fail("cannot start writing");
  in_transaction_ = true;
  writes_.clear();
  highest_new_ = 0;
  return Status::Ok();
}

Status PgArchive::SaveImportCounts() {
  if (import_ == 0) return Status::Ok();
  Result r =
      Run("UPDATE imports SET new_frames = $2, receptions = $3, wod_points = $4 WHERE id = $1",
          {Param::Int(import_), Param::Int(counts_.new_frames), Param::Int(counts_.receptions),
           Param::Int(counts_.wod_points)});
  if (!r.ok()) return Fail("cannot record the import");
  return Status::Ok();
}

Status PgArchive::Commit() {
  if (!in_transaction_) return Status::Ok();
  Status s = SaveImportCounts();
  if (!s.ok() && Retryable()) s = Rerun(nullptr, nullptr);
  if (s.ok()) s = SaveImportCounts();
  // The notification goes out with the commit, and only if it commits.
  if (s.ok() && highest_new_ > 0) {
    Result n =
        Run("SELECT pg_notify($1, $2)", {Param::Text(kNotifyChannel), Param::Int(highest_new_)});
    if (!n.ok()) s = Fail("cannot save the frames");
  }
  if (!s.ok()) {
    Rollback();
    return s;
  }
  Result c(PQexec(conn_, "COMMIT"));
  in_transaction_ = false;
  writes_.clear();
  if (!c.ok()) {
    const char* state = PQresultErrorField(c.get(), PG_DIAG_SQLSTATE);
    last_state_ = state != nullptr ? state : "";
    Status failed = Fail("cannot save the frames");
    sources_.clear();
    if (!import_committed_) import_ = 0;
    counts_ = committed_counts_;
    return failed;
  }
  if (import_ != 0) {
    import_committed_ = true;
    committed_counts_ = counts_;
  }
  return Status::Ok();
}

void PgArchive::Rollback() {
  if (!in_transaction_) return;
  in_transaction_ = false;
  writes_.clear();
  if (conn_ != nullptr) Result(PQexec(conn_, "ROLLBACK"));
  sources_.clear();
  if (!import_committed_) import_ = 0;
  counts_ = committed_counts_;
}

Status PgArchive::StartImport(ArchiveImport& import) {
  EndImport();
  if (Status s = Begin(); !s.ok()) return s;
  Result r =
      Run("INSERT INTO imports(path, absolute_path, station, type, started)"
          " VALUES ($1, $2, $3, $4, $5) RETURNING id",
          {Param::Text(import.path), Param::Text(import.absolute_path), Param::Text(import.station),
           Param::Text(import.type), Param::Int(import.started)});
  if (!r.ok() || r.Rows() != 1) return Fail("cannot record the import");
  import.id = r.Int(0, 0);
  import_ = import.id;
  import_committed_ = false;
  counts_ = ArchiveImport();
  committed_counts_ = ArchiveImport();
  Write w;
  w.kind = Write::Kind::kImport;
  w.import = import;
  writes_.push_back(std::move(w));
  return Status::Ok();
}

Status PgArchive::Record(Write&& write, AddResult* frame_result, bool* wod_new) {
  writes_.push_back(std::move(write));
  Status s = Apply(writes_.back(), frame_result, wod_new);
  if (!s.ok() && Retryable()) s = Rerun(frame_result, wod_new);
  return s;
}

Status PgArchive::CopyIn(const char* table, const std::string& data) {
  {
    Result made(PQexec(conn_, kStagingTables));
    if (!made.ok()) return Fail("cannot store the frames");
    Result memory(PQexec(conn_, kBatchMemory));
    if (!memory.ok()) return Fail("cannot store the frames");
    Result cleared = Run(std::string("DELETE FROM ") + table, {});
    if (!cleared.ok()) return Fail("cannot store the frames");
  }
  const std::string copy = std::string("COPY ") + table + " FROM STDIN (FORMAT binary)";
  {
    Result started(PQexec(conn_, copy.c_str()));
    if (PQresultStatus(started.get()) != PGRES_COPY_IN) {
      const char* state = PQresultErrorField(started.get(), PG_DIAG_SQLSTATE);
      last_state_ = state != nullptr ? state : "";
      return Fail("cannot store the frames");
    }
  }
  constexpr size_t kChunk = size_t{1} << 20;
  bool sent = true;
  for (size_t pos = 0; pos < data.size() && sent; pos += kChunk) {
    sent = PQputCopyData(conn_, data.data() + pos,
                         static_cast<int>(std::min(kChunk, data.size() - pos))) == 1;
  }
  if (sent) sent = PQputCopyEnd(conn_, nullptr) == 1;
  bool ok = sent;
  while (PGresult* r = PQgetResult(conn_)) {
    Result result(r);
    if (!result.ok()) {
      const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
      last_state_ = state != nullptr ? state : "";
      ok = false;
    }
  }
  if (!ok) return Fail("cannot store the frames");
  // No ANALYZE of the staging table: the batch statements' plans do not hang on its size, and it
  // took a tenth of each batch.
  return Status::Ok();
}

Status PgArchive::ApplyFrameBatch(Write& w) {
  if (Status s = CopyIn("tervalis_stage_frames", w.bytes); !s.ok()) return s;
  // Emptied at each commit; a second batch in one transaction starts it afresh.
  if (Result cleared = Run("DELETE FROM tervalis_stage_new", {}); !cleared.ok()) {
    return Fail("cannot store the frames");
  }
  Result frames = Run(kInsertBatchFrames, {});
  if (!frames.ok() || frames.Rows() != 1) return Fail("cannot store the frames");
  const int64_t new_frames = frames.Int(0, 0);
  highest_new_ = std::max(highest_new_, frames.Int(0, 1));
  Result receptions = Run(kInsertBatchReceptions,
                          {import_ != 0 ? Param::Int(import_) : Param::Null(), Param::Int(kNoTime),
                           Param::Int(std::numeric_limits<int64_t>::max())});
  if (!receptions.ok() || receptions.Rows() != 1) return Fail("cannot store the receptions");
  const int64_t added = receptions.Int(0, 0);
  // Each frame of the batch was new, a new reception of a held frame, or a reception held.
  w.counts.new_frames = new_frames;
  w.counts.duplicates = added - new_frames;
  w.counts.same_receptions = w.rows - added;
  counts_.new_frames += new_frames;
  counts_.receptions += added;
  return Status::Ok();
}

Status PgArchive::ApplyWodBatch(Write& w) {
  if (Status s = CopyIn("tervalis_stage_wod", w.bytes); !s.ok()) return s;
  Result kept = Run(kInsertBatchWod, {import_ != 0 ? Param::Int(import_) : Param::Null()});
  if (!kept.ok() || kept.Rows() != 1) return Fail("cannot store the WOD samples");
  w.new_points = kept.Int(0, 0);
  counts_.wod_points += w.new_points;
  return Status::Ok();
}

// Runs one write of the transaction; a rerun runs them all again in order.
Status PgArchive::Apply(Write& w, AddResult* frame_result, bool* wod_new) {
  switch (w.kind) {
    case Write::Kind::kFrameBatch:
      return ApplyFrameBatch(w);
    case Write::Kind::kWodBatch:
      return ApplyWodBatch(w);
    case Write::Kind::kSource: {
      Result r =
          Run("INSERT INTO sources(id, station, file) VALUES ($1, $2, $3)"
              " ON CONFLICT DO NOTHING",
              {Param::Int(w.source), Param::Text(w.station), Param::Text(w.bytes)});
      return r.ok() ? Status::Ok() : Fail("cannot record the source");
    }
    case Write::Kind::kImport: {
      const ArchiveImport& i = w.import;
      Result r =
          Run("INSERT INTO imports(id, path, absolute_path, station, type, started)"
              " VALUES ($1, $2, $3, $4, $5, $6)",
              {Param::Int(i.id), Param::Text(i.path), Param::Text(i.absolute_path),
               Param::Text(i.station), Param::Text(i.type), Param::Int(i.started)});
      return r.ok() ? Status::Ok() : Fail("cannot record the import");
    }
    case Write::Kind::kWod: {
      Result r = RunPrepared(
          "insert_wod", {Param::Int(w.slot), Param::Int(w.obc_time), Param::Real(w.value),
                         Param::Int(w.source), import_ != 0 ? Param::Int(import_) : Param::Null()});
      if (!r.ok()) return Fail("cannot store a WOD sample");
      const bool added = r.Changed() > 0;
      if (added) ++counts_.wod_points;
      if (wod_new != nullptr) *wod_new = added;
      return Status::Ok();
    }
    case Write::Kind::kFrame:
      break;
  }
  const int64_t received = w.received.value_or(kNoTime);
  const std::optional<uint32_t> obc = FrameObcTime(w.bytes, w.frame_kind);
  const Param import = import_ != 0 ? Param::Int(import_) : Param::Null();
  Result added = RunPrepared(
      "add_frame",
      {Param::Bytes(w.bytes), Param::Int(static_cast<int>(w.frame_kind)),
       obc ? Param::Int(*obc) : Param::Null(), Param::OptionalInt(w.received), Param::Int(w.source),
       Param::Int(received), import, Param::Int(std::numeric_limits<int64_t>::max())});
  if (!added.ok()) return Fail("cannot store a frame");
  if (added.Rows() == 1) {
    const int64_t id = added.Int(0, 0);
    const bool is_new = added.Int(0, 1) != 0;
    const bool reception_added = added.Int(0, 2) > 0;
    if (reception_hook_) {
      if (Status s = reception_hook_(id, w.source, received); !s.ok()) return s;
    }
    AddResult result = AddResult::kNew;
    if (is_new) {
      highest_new_ = std::max(highest_new_, id);
      ++counts_.new_frames;
      ++counts_.receptions;
    } else if (!reception_added) {
      result = AddResult::kSameReception;
    } else {
      result = AddResult::kDuplicate;
      ++counts_.receptions;
    }
    if (frame_result != nullptr) *frame_result = result;
    return Status::Ok();
  }
  Result inserted = RunPrepared(
      "insert_frame", {Param::Bytes(w.bytes), Param::Int(static_cast<int>(w.frame_kind)),
                       obc ? Param::Int(*obc) : Param::Null(), Param::OptionalInt(w.received),
                       Param::Int(w.source)});
  if (!inserted.ok()) return Fail("cannot store a frame");
  int64_t id = 0;
  const bool is_new = inserted.Rows() == 1;
  if (is_new) {
    id = inserted.Int(0, 0);
    highest_new_ = std::max(highest_new_, id);
  } else {
    Result found = RunPrepared("find_frame", {Param::Bytes(w.bytes)});
    if (!found.ok() || found.Rows() != 1) return Fail("cannot look up a frame");
    id = found.Int(0, 0);
  }
  Result reception = RunPrepared(
      "insert_reception", {Param::Int(id), Param::Int(w.source), Param::Int(received), import});
  if (!reception.ok()) return Fail("cannot store a reception");
  const bool reception_added = reception.Changed() > 0;
  if (reception_hook_) {
    if (Status s = reception_hook_(id, w.source, received); !s.ok()) return s;
  }
  AddResult result = AddResult::kNew;
  if (is_new) {
    ++counts_.new_frames;
    ++counts_.receptions;
  } else if (!reception_added) {
    result = AddResult::kSameReception;
  } else {
    result = AddResult::kDuplicate;
    ++counts_.receptions;
    // An unknown time is never earlier than a known one; a known one is earlier than none.
    Result update = RunPrepared(
        "update_first", {Param::Int(id), Param::OptionalInt(w.received),
                         Param::Int(std::numeric_limits<int64_t>::max()), Param::Int(w.source)});
    if (!update.ok()) return Fail("cannot store a reception");
  }
  if (frame_result != nullptr) *frame_result = result;
  return Status::Ok();
}

Status PgArchive::Rerun(AddResult* frame_result, bool* wod_new) {
  Status s;
  for (int attempt = 1; attempt <= kReruns; ++attempt) {
    Result(PQexec(conn_, "ROLLBACK"));
    // Writers that met wait a little, each a different while, before they meet again.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt * (1 + (attempt & 1))));
    Result begin(PQexec(conn_, "BEGIN"));
    if (!begin.ok()) return Fail("cannot start writing");
    counts_ = committed_counts_;
    highest_new_ = 0;
    s = Status::Ok();
    for (size_t i = 0; i < writes_.size() && s.ok(); ++i) {
      const bool last = i + 1 == writes_.size();
      s = Apply(writes_[i], last ? frame_result : nullptr, last ? wod_new : nullptr);
    }
    if (s.ok() || !Retryable()) return s;
  }
  return s;
}

Status PgArchive::AddFrame(const ArchiveFrame& frame, int64_t source, AddResult& result) {
  // Outside a transaction a frame is a transaction of its own.
  if (!in_transaction_) {
    if (Status s = Begin(); !s.ok()) return s;
    if (Status s = AddFrame(frame, source, result); !s.ok()) {
      Rollback();
      return s;
    }
    return Commit();
  }
  Write w;
  w.kind = Write::Kind::kFrame;
  w.bytes.assign(frame.bytes);
  w.frame_kind = frame.kind;
  w.received = frame.received;
  w.source = source;
  return Record(std::move(w), &result, nullptr);
}

Status PgArchive::AddWodPoint(int slot, int64_t obc_time, double value, int64_t source,
                              bool& is_new) {
  if (!in_transaction_) {
    if (Status s = Begin(); !s.ok()) return s;
    if (Status s = AddWodPoint(slot, obc_time, value, source, is_new); !s.ok()) {
      Rollback();
      return s;
    }
    return Commit();
  }
  Write w;
  w.kind = Write::Kind::kWod;
  w.slot = slot;
  w.obc_time = obc_time;
  w.value = value;
  w.source = source;
  return Record(std::move(w), nullptr, &is_new);
}

Status PgArchive::AddFrames(const std::vector<SourcedFrame>& frames, AddCounts& counts) {
  counts = AddCounts();
  // The hook wants each reception as it is added, and outside a transaction each frame is one.
  if (reception_hook_ || !in_transaction_ || frames.empty()) {
    return ArchiveStore::AddFrames(frames, counts);
  }
  Write w;
  w.kind = Write::Kind::kFrameBatch;
  w.rows = static_cast<int64_t>(frames.size());
  CopyWriter copy(w.bytes);
  int64_t seq = 0;
  for (const SourcedFrame& f : frames) {
    const std::optional<uint32_t> obc = FrameObcTime(f.frame.bytes, f.frame.kind);
    copy.Row(6);
    copy.Int4(seq++);
    copy.Bytes(f.frame.bytes);
    copy.Int4(static_cast<int>(f.frame.kind));
    copy.OptionalInt8(obc ? std::optional<int64_t>(*obc) : std::nullopt);
    copy.OptionalInt8(f.frame.received);
    copy.Int8(f.source);
  }
  copy.End();
  Status s = Record(std::move(w), nullptr, nullptr);
  if (s.ok()) counts = writes_.back().counts;
  return s;
}

Status PgArchive::AddWodPoints(const std::vector<WodSample>& points, int64_t& new_points) {
  new_points = 0;
  if (!in_transaction_ || points.empty()) return ArchiveStore::AddWodPoints(points, new_points);
  Write w;
  w.kind = Write::Kind::kWodBatch;
  w.rows = static_cast<int64_t>(points.size());
  CopyWriter copy(w.bytes);
  int64_t seq = 0;
  for (const WodSample& p : points) {
    copy.Row(5);
    copy.Int4(seq++);
    copy.Int4(p.slot);
    copy.Int8(p.obc_time);
    copy.Real(p.value);
    copy.Int8(p.source);
  }
  copy.End();
  Status s = Record(std::move(w), nullptr, nullptr);
  if (s.ok()) new_points = writes_.back().new_points;
  return s;
}

Status PgArchive::ReadImports(std::string_view where, const std::vector<Param>& params,
                              std::vector<ArchiveImport>& out) {
  if (Status s = EnsureConnected(); !s.ok()) return s;
  Result r = Run(std::string("SELECT id, path, absolute_path, station, type, started, new_frames,"
                             " receptions, wod_points FROM imports") +
                     std::string(where) + " ORDER BY id",
                 params);
  if (!r.ok()) return Fail("cannot read the imports");
  for (int row = 0; row < r.Rows(); ++row) {
    ArchiveImport i;
    i.id = r.Int(row, 0);
    i.path = r.Bytes(row, 1);
    i.absolute_path = r.Bytes(row, 2);
    i.station = r.Bytes(row, 3);
    i.type = r.Bytes(row, 4);
    i.started = r.Int(row, 5);
    i.new_frames = r.Int(row, 6);
    i.receptions = r.Int(row, 7);
    i.wod_points = r.Int(row, 8);
    out.push_back(std::move(i));
  }
  return Status::Ok();
}

Status PgArchive::FindImports(std::string_view path, std::string_view absolute_path,
                              std::vector<ArchiveImport>& found) {
  found.clear();
  return ReadImports(" WHERE path = $1 OR absolute_path = $2",
                     {Param::Text(path), Param::Text(absolute_path)}, found);
}

Status PgArchive::FindImport(int64_t id, std::vector<ArchiveImport>& found) {
  found.clear();
  return ReadImports(" WHERE id = $1", {Param::Int(id)}, found);
}

Status PgArchive::Forget(const std::vector<int64_t>& imports, ForgetResult& result) {
  result = ForgetResult();
  if (in_transaction_) return Status::Error(StatusCode::kRefused, "busy with another write");
  EndImport();
  if (Status s = Begin(); !s.ok()) return s;
  const std::string no_time = std::to_string(kNoTime);
  const std::vector<Param> ids = {Param::Text(IdArray(imports))};
  Result queue = Run("SELECT to_regclass('forward_queue') IS NOT NULL", {});
  const bool has_queue = queue.ok() && queue.Rows() == 1 && queue.Int(0, 0) != 0;
  // The frames whose receptions go are the only ones that may be left without one, and the only
  // ones whose first reception and sharing must be worked out again from those that stay.
  const struct {
    std::string sql;
    bool with_ids;
    int64_t* changes;
  } steps[] = {
      {kForgetLock, false, nullptr},
      {"CREATE TEMP TABLE forget_frames ON COMMIT DROP AS SELECT DISTINCT frame AS id"
       " FROM receptions WHERE import = ANY($1::bigint[])",
       true, nullptr},
      {"DELETE FROM receptions WHERE import = ANY($1::bigint[])", true, &result.receptions},
      {"DELETE FROM wod_points WHERE import = ANY($1::bigint[])", true, &result.wod_points},
      {"DELETE FROM frames WHERE id IN (SELECT id FROM forget_frames)"
       " AND NOT EXISTS (SELECT 1 FROM receptions r WHERE r.frame = frames.id)",
       false, &result.frames},
      {"UPDATE frames SET"
       " shared = (SELECT count(*) > 1 FROM receptions r WHERE r.frame = frames.id),"
       " first_received = (SELECT min(received) FROM receptions r"
       "   WHERE r.frame = frames.id AND received <> " +
           no_time +
           "),"
           " first_source = coalesce((SELECT source FROM receptions r WHERE r.frame = frames.id"
           "   ORDER BY received = " +
           no_time +
           ", received, source LIMIT 1), first_source)"
           " WHERE id IN (SELECT id FROM forget_frames)",
       false, nullptr},
      // Forwarding never sends a reception the archive no longer holds.
      {has_queue ? "DELETE FROM forward_queue q WHERE q.frame IN (SELECT id FROM forget_frames)"
                   " AND NOT EXISTS (SELECT 1 FROM receptions r WHERE r.frame = q.frame"
                   " AND r.source = q.source AND r.received = q.received)"
                 : "",
       false, nullptr},
      {"DELETE FROM imports WHERE id = ANY($1::bigint[])", true, nullptr},
  };
  for (const auto& step : steps) {
    if (step.sql.empty()) continue;
    Result r = Run(step.sql, step.with_ids ? ids : std::vector<Param>{});
    if (!r.ok()) {
      Status s = Fail("cannot remove the import");
      Rollback();
      result = ForgetResult();
      return s;
    }
    if (step.changes != nullptr) *step.changes += r.Changed();
  }
  if (Status s = Commit(); !s.ok()) {
    result = ForgetResult();
    return s;
  }
  return Status::Ok();
}

void PgArchive::PackTrends(const std::function<bool()>& keep_going) {
  if (schema_version_ < 2 || in_transaction_) return;
  if (!EnsureConnected().ok()) return;
  while (may_pack_ && (!keep_going || keep_going()) && PackBlocks()) {
  }
}

bool PgArchive::PackBlocks() {
  Result begin(PQexec(conn_, "BEGIN"));
  if (!begin.ok()) return false;
  bool more = false;
  // Holding the lock, no transaction that changed frames is open and none can start, so every
  // id the sequence gave out is either committed or never will be: a block whose ids were all
  // given out is complete. A writer that added frames without the lock yet (its statement
  // still running) waits for it, and then drops what was packed over its frames.
  auto pack = [&]() -> bool {
    Result lock = Run(std::string("SELECT pg_try_advisory_xact_lock(") + kPackLock + ")", {});
    if (!lock.ok() || lock.Rows() != 1 || lock.Int(0, 0) == 0) return false;
    Result last =
        Run("SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM frames_id_seq", {});
    if (!last.ok() || last.Rows() != 1) return false;
    const int64_t complete = (last.Int(0, 0) + 1) >> kTrendBlockShift;
    Result held = Run("SELECT DISTINCT block FROM trend_blocks ORDER BY block", {});
    if (!held.ok()) return false;
    std::vector<int64_t> todo;
    int row = 0;
    for (int64_t block = 0; block < complete; ++block) {
      while (row < held.Rows() && held.Int(row, 0) < block) ++row;
      if (row < held.Rows() && held.Int(row, 0) == block) continue;
      if (static_cast<int>(todo.size()) == kPacksPerTransaction) {
        more = true;
        break;
      }
      todo.push_back(block);
    }
    for (int64_t block : todo) {
      Result frames = Run(
          "SELECT id, kind, obc_time, coalesce(first_received, $3),"
          " CASE WHEN shared THEN $4 ELSE first_source END, bytes FROM frames"
          " WHERE id BETWEEN $1 AND $2 AND kind IN ($5, $6) AND obc_time IS NOT NULL ORDER BY id",
          {Param::Int(block << kTrendBlockShift), Param::Int(((block + 1) << kTrendBlockShift) - 1),
           Param::Int(kNoTime), Param::Int(FrameChunk::kShared),
           Param::Int(static_cast<int>(ArchiveKind::kTlm1)),
           Param::Int(static_cast<int>(ArchiveKind::kTlm2))});
      if (!frames.ok()) return false;
      for (ArchiveKind kind : {ArchiveKind::kTlm1, ArchiveKind::kTlm2}) {
        std::vector<BlockFrame> of_kind;
        for (int r = 0; r < frames.Rows(); ++r) {
          if (frames.Int(r, 1) != static_cast<int>(kind)) continue;
          of_kind.push_back({frames.Int(r, 0), frames.Int(r, 2), frames.Int(r, 3), frames.Int(r, 4),
                             frames.Bytes(r, 5)});
        }
        // The block's span of on-board times, none for an empty block.
        const auto [first, last_obc] = std::minmax_element(
            of_kind.begin(), of_kind.end(),
            [](const BlockFrame& a, const BlockFrame& b) { return a.obc_time < b.obc_time; });
        const bool empty = of_kind.empty();
        Result put = Run("INSERT INTO trend_blocks VALUES ($1, $2, $3, $4, $5, $6)",
                         {Param::Int(block), Param::Int(static_cast<int>(kind)),
                          Param::Int(static_cast<int64_t>(of_kind.size())),
                          empty ? Param::Null() : Param::Int(first->obc_time),
                          empty ? Param::Null() : Param::Int(last_obc->obc_time),
                          Param::Bytes(PackTrendBlock(of_kind))});
        // A role that may only read, or a replica, reads the rows instead from now on.
        if (!put.ok()) {
          if (last_state_ == "42501" || last_state_ == "25006") may_pack_ = false;
          return false;
        }
      }
    }
    return true;
  };
  const bool packed = pack();
  Result end(PQexec(conn_, packed ? "COMMIT" : "ROLLBACK"));
  return packed && end.ok() && more;
}

Status PgArchive::ReadBlocks(ArchiveKind kind, const std::vector<FrameChannel>& wanted,
                             size_t channels, int64_t from, int64_t to, TrendAssembler& rows,
                             std::vector<int64_t>& packed) {
  packed.clear();
  const Param kind_param = Param::Int(static_cast<int>(kind));
  Result held = Run("SELECT block FROM trend_blocks WHERE kind = $1 ORDER BY block", {kind_param});
  if (!held.ok()) return Fail("cannot read the packed frames");
  for (int r = 0; r < held.Rows(); ++r) packed.push_back(held.Int(r, 0));
  // The header and, per channel, the slice of the body that holds its two bytes.
  std::string sql = "SELECT block, frames, substring(data FROM 1 FOR frames * " +
                    std::to_string(kTrendBlockRowBytes) + ")";
  for (const FrameChannel& w : wanted) {
    sql += ", substring(data FROM frames * " + std::to_string(kTrendBlockRowBytes + w.offset) +
           " + 1 FOR frames * 2)";
  }
  sql +=
      " FROM trend_blocks WHERE kind = $1 AND block > $2 AND frames > 0 AND last_obc >= $3"
      " AND first_obc <= $4 ORDER BY block LIMIT " +
      std::to_string(kBlockPage);
  int64_t after = -1;
  for (;;) {
    Result r = Run(sql, {kind_param, Param::Int(after), Param::Int(from), Param::Int(to)});
    if (!r.ok()) return Fail("cannot read the packed frames");
    FrameChunk chunk;
    std::vector<std::string_view> slices(wanted.size());
    for (int row = 0; row < r.Rows(); ++row) {
      for (size_t k = 0; k < wanted.size(); ++k) slices[k] = r.Bytes(row, 3 + static_cast<int>(k));
      if (!AddTrendBlock(static_cast<size_t>(r.Int(row, 1)), r.Bytes(row, 2), slices, wanted,
                         channels, from, to, chunk)) {
        return Status::Error(StatusCode::kCannotRead, "cannot read the packed frames: block " +
                                                          std::to_string(r.Int(row, 0)) +
                                                          " does not fit its frames");
      }
    }
    if (r.Rows() > 0) after = r.Int(r.Rows() - 1, 0);
    rows.AddChunk(std::move(chunk));
    if (r.Rows() < kBlockPage) return Status::Ok();
  }
}

Status PgArchive::Query(const TrendQuery& query, TrendResult& result) {
  TrendAssembler rows(query, result);
  if (Status st = TrendAssembler::Check(query); !st.ok()) return st;
  if (Status st = EnsureConnected(); !st.ok()) return st;
  const int64_t from = query.from.value_or(std::numeric_limits<int64_t>::min());
  const int64_t to = query.to.value_or(std::numeric_limits<int64_t>::max());
  const Param lo = Param::Int(from);
  const Param hi = Param::Int(to);
  // Blocks and the rows beside them are read from one snapshot, so that a block dropped or
  // packed meanwhile gives neither a frame twice nor none. Within a writer's own transaction the
  // rows alone are read.
  const bool use_blocks = schema_version_ >= 2 && !in_transaction_;
  struct Snapshot {
    PgArchive& archive;
    bool open = false;
    ~Snapshot() {
      if (open) Result(PQexec(archive.conn_, "ROLLBACK"));
    }
  } snapshot{*this};
  if (!in_transaction_) {
    Result begin(PQexec(conn_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
    if (!begin.ok()) return Fail("cannot read the frames");
    snapshot.open = true;
  }
  {
    Result r = Run("SELECT id, station FROM sources ORDER BY id", {});
    if (!r.ok()) return Fail("cannot read the sources");
    for (int row = 0; row < r.Rows(); ++row) rows.AddSource(r.Int(row, 0), r.Bytes(row, 1));
  }
  const size_t channels = query.slots.size();
  for (ArchiveKind kind : {ArchiveKind::kTlm1, ArchiveKind::kTlm2}) {
    const std::vector<FrameChannel> wanted = FrameChannelsOf(kind, query.slots);
    if (wanted.empty()) continue;
    std::vector<int64_t> packed;
    if (use_blocks) {
      if (Status st = ReadBlocks(kind, wanted, channels, from, to, rows, packed); !st.ok()) {
        return st;
      }
    }
    // The ids no block holds, range by range.
    std::vector<std::pair<int64_t, int64_t>> ranges;
    int64_t next = 0;
    for (int64_t block : packed) {
      if (block << kTrendBlockShift > next) {
        ranges.emplace_back(next, (block << kTrendBlockShift) - 1);
      }
      next = (block + 1) << kTrendBlockShift;
    }
    ranges.emplace_back(next, std::numeric_limits<int64_t>::max());
    for (const auto& [first_id, last_id] : ranges) {
      // Page by page in id order, so that a trend of millions of frames never holds more than a
      // page of rows from the server at once.
      int64_t after = first_id - 1;
      for (;;) {
        Result r =
            Run("SELECT obc_time, coalesce(first_received, $4),"
                " CASE WHEN shared THEN $5 ELSE first_source END, bytes, id FROM frames"
                " WHERE kind = $1 AND obc_time BETWEEN $2 AND $3 AND id > $6 AND id <= $7"
                " ORDER BY id LIMIT " +
                    std::to_string(kQueryPage),
                {Param::Int(static_cast<int>(kind)), lo, hi, Param::Int(kNoTime),
                 Param::Int(FrameChunk::kShared), Param::Int(after), Param::Int(last_id)});
        if (!r.ok()) return Fail("cannot read the frames");
        FrameChunk chunk;
        chunk.Reserve(static_cast<size_t>(r.Rows()), channels);
        for (int row = 0; row < r.Rows(); ++row) {
          chunk.Add(r.Int(row, 0), r.Int(row, 1), r.Int(row, 2), r.Int(row, 4), r.Bytes(row, 3),
                    wanted, channels);
        }
        if (r.Rows() > 0) after = r.Int(r.Rows() - 1, 4);
        rows.AddChunk(std::move(chunk));
        if (r.Rows() < kQueryPage) break;
      }
    }
  }
  if (!rows.SharedRows().empty()) {
    std::vector<int64_t> ids;
    for (const auto& [row, id] : rows.SharedRows()) ids.push_back(id);
    Result r = Run("SELECT frame, source FROM receptions WHERE frame = ANY($1::bigint[])",
                   {Param::Text(IdArray(ids))});
    if (!r.ok()) return Fail("cannot read the receptions");
    std::unordered_map<int64_t, std::vector<int64_t>> sources;
    for (int row = 0; row < r.Rows(); ++row) sources[r.Int(row, 0)].push_back(r.Int(row, 1));
    for (const auto& [row, id] : rows.SharedRows()) rows.SetSources(row, sources[id]);
  }
  // WOD points in time order, as the file archive reads them.
  for (size_t c = 0; c < channels; ++c) {
    Result r =
        Run("SELECT obc_time, value, source FROM wod_points"
            " WHERE slot = $1 AND obc_time BETWEEN $2 AND $3 ORDER BY obc_time",
            {Param::Int(query.slots[c]), lo, hi});
    if (!r.ok()) return Fail("cannot read the WOD samples");
    for (int row = 0; row < r.Rows(); ++row) {
      rows.AddWodSample(c, r.Int(row, 0), r.Real(row, 1), r.Int(row, 2));
    }
  }
  rows.Finish();
  return Status::Ok();
}

Status PgArchive::Stats(ArchiveStats& stats) {
  stats = ArchiveStats();
  if (Status st = EnsureConnected(); !st.ok()) return st;
  {
    Result r = Run("SELECT kind::bigint, count(*) FROM frames GROUP BY kind", {});
    if (!r.ok()) return Fail("cannot count the frames");
    for (int row = 0; row < r.Rows(); ++row) {
      const int64_t kind = r.Int(row, 0);
      if (kind >= 0 && kind < kFrameRouteCount) stats.frames_per_kind[kind] = r.Int(row, 1);
    }
  }
  {
    Result r =
        Run("SELECT (SELECT count(*) FROM receptions), (SELECT count(*) FROM wod_points),"
            " (SELECT min(obc_time) FROM frames WHERE kind IN (0, 1)),"
            " (SELECT max(obc_time) FROM frames WHERE kind IN (0, 1)),"
            " (SELECT min(obc_time) FROM wod_points), (SELECT max(obc_time) FROM wod_points)",
            {});
    if (!r.ok() || r.Rows() != 1) return Fail("cannot count the receptions");
    stats.receptions = r.Int(0, 0);
    stats.wod_points = r.Int(0, 1);
    for (int c : {2, 4}) {
      if (r.IsNull(0, c)) continue;
      const int64_t first = r.Int(0, c);
      const int64_t last = r.Int(0, c + 1);
      stats.first_obc_time = std::min(stats.first_obc_time.value_or(first), first);
      stats.last_obc_time = std::max(stats.last_obc_time.value_or(last), last);
    }
  }
  // Names sort as SQLite sorts text, by their bytes.
  auto counts = [&](const char* sql, std::vector<ArchiveStats::Count>& out) -> Status {
    Result r = Run(sql, {});
    if (!r.ok()) return Fail("cannot count the receptions");
    for (int row = 0; row < r.Rows(); ++row) {
      out.push_back({std::string(r.Bytes(row, 0)), r.Int(row, 1)});
    }
    return Status::Ok();
  };
  if (Status st = counts("SELECT s.station, count(DISTINCT r.frame) FROM receptions r"
                         " JOIN sources s ON s.id = r.source GROUP BY s.station ORDER BY 2 DESC, "
                         "s.station COLLATE \"C\"",
                         stats.per_station);
      !st.ok()) {
    return st;
  }
  for (ArchiveStats::Count& c : stats.per_station) {
    if (c.name.empty()) c.name = kThisStation;
  }
  if (Status st = counts("SELECT s.file, count(DISTINCT r.frame) FROM receptions r"
                         " JOIN sources s ON s.id = r.source GROUP BY s.file ORDER BY 2 DESC, "
                         "s.file COLLATE \"C\"",
                         stats.per_source);
      !st.ok()) {
    return st;
  }
  return ReadImports("", {}, stats.imports);
}

Status PgArchive::CheckIntegrity() {
  if (Status st = EnsureConnected(); !st.ok()) return st;
  // Every frame has a reception, and every reception its frame.
  const struct {
    const char* sql;
    const char* what;
  } checks[] = {
      {"SELECT count(*) FROM frames f"
       " WHERE NOT EXISTS (SELECT 1 FROM receptions r WHERE r.frame = f.id)",
       " frames without a reception"},
      {"SELECT count(*) FROM receptions r"
       " WHERE NOT EXISTS (SELECT 1 FROM frames f WHERE f.id = r.frame)",
       " receptions without a frame"},
  };
  for (const auto& check : checks) {
    Result r = Run(check.sql, {});
    if (!r.ok() || r.Rows() != 1) return Fail("cannot check the archive");
    if (const int64_t orphans = r.Int(0, 0); orphans > 0) {
      return Status::Error(StatusCode::kCannotRead,
                           "damaged: " + std::to_string(orphans) + check.what);
    }
  }
  return Status::Ok();
}

}  // namespace tervalis
