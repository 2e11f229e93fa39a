#include "archive/archive.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <numeric>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "archive/trend_rows.h"

namespace tervalis {
namespace {

// The schema, step by step: step v takes an archive from version v to v + 1. An archive only
// ever runs the steps it lacks, so a step is never changed once released; a new version adds one.
constexpr const char* kMigrations[] = {
    // Version 1. frames: each distinct frame once, found by its key (FrameKey); obc_time for
    // telemetry frames; first_received and first_source copy its earliest reception, and shared
    // says it has more than one, so that a trend needs the receptions table only for those.
    "CREATE TABLE sources(id INTEGER PRIMARY KEY, station TEXT NOT NULL, file TEXT NOT NULL,"
    "  UNIQUE(station, file));"
    "CREATE TABLE frames(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, kind INTEGER NOT NULL,"
    "  obc_time INTEGER, first_received INTEGER, first_source INTEGER NOT NULL,"
    "  shared INTEGER NOT NULL DEFAULT 0, bytes BLOB NOT NULL);"
    "CREATE INDEX frames_key ON frames(key);"
    "CREATE INDEX frames_kind_time ON frames(kind, obc_time);"
    "CREATE TABLE receptions(frame INTEGER NOT NULL, source INTEGER NOT NULL,"
    "  received INTEGER NOT NULL, PRIMARY KEY(frame, source, received)) WITHOUT ROWID;"
    "CREATE TABLE wod_points(slot INTEGER NOT NULL, obc_time INTEGER NOT NULL,"
    "  value REAL NOT NULL, source INTEGER NOT NULL, PRIMARY KEY(slot, obc_time)) WITHOUT ROWID;",
    // Version 2. imports: each imported file, with what it added; the receptions and WOD samples
    // it added name it, so that it can be removed again. Live feeds and the rows of version 1
    // belong to no import (NULL). The import column has no index: one made imports a quarter
    // slower, while a removal, which is rare, scans the receptions (under a second per million).
    "CREATE TABLE imports(id INTEGER PRIMARY KEY, path TEXT NOT NULL, absolute_path TEXT NOT NULL,"
    "  station TEXT NOT NULL, type TEXT NOT NULL, started INTEGER NOT NULL,"
    "  new_frames INTEGER NOT NULL DEFAULT 0, receptions INTEGER NOT NULL DEFAULT 0,"
    "  wod_points INTEGER NOT NULL DEFAULT 0);"
    "ALTER TABLE receptions ADD COLUMN import INTEGER;"
    "ALTER TABLE wod_points ADD COLUMN import INTEGER;",
};
static_assert(std::size(kMigrations) == Archive::kSchemaVersion);

// Reception time as stored: unknown times share one value, as a key column cannot be NULL.
constexpr int64_t kNoTime = TrendResult::kNoTime;

StatusCode CodeOf(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return StatusCode::kCannotWrite;
    case SQLITE_NOMEM:
      return StatusCode::kOutOfMemory;
    default:
      return StatusCode::kCannotRead;
  }
}

}  // namespace

std::filesystem::path DefaultArchivePath(const char* xdg_data_home, const char* home) {
  std::filesystem::path base;
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/') {
    base = xdg_data_home;
  } else if (home != nullptr && home[0] != '\0') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return {};
  }
  return base / "tervalis" / "archive.sqlite";
}

bool IsArchiveSlot(int slot) { return slot >= 0 && slot <= 255; }

Status Archive::Fail(std::string_view what) {
  const int rc = sqlite3_errcode(db_.get());
  std::string text(what);
  if ((rc & 0xFF) == SQLITE_FULL) {
    text += ": the disk is full";
  } else if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) {
    text += ": another program is writing to it";
  } else {
    text += ": ";
    text += db_.Error();
  }
  return Status::Error(CodeOf(rc), std::move(text));
}

Status Archive::Prepare(sqlite::Statement& statement, std::string_view sql) {
  if (statement.Prepare(db_, sql) != SQLITE_OK) return Fail("cannot prepare a statement");
  return Status::Ok();
}

Status Archive::CheckExisting(const std::filesystem::path& path) {
  sqlite::Database probe;
  if (probe.Open(path.string(), false, false) != SQLITE_OK) {
    return Status::Error(StatusCode::kCannotRead, "cannot open: " + probe.Error());
  }
  // The probe waits for a writer's lock like every other connection of the archive.
  sqlite3_busy_timeout(probe.get(), busy_timeout_ms_);
  sqlite::Statement s;
  if (s.Prepare(probe, "PRAGMA application_id") != SQLITE_OK || s.Step() != SQLITE_ROW) {
    const int rc = sqlite3_errcode(probe.get());
    if (rc == SQLITE_NOTADB) {
      return Status::Error(StatusCode::kRefused, "is not an archive (not an SQLite database)");
    }
    return Status::Error(StatusCode::kCannotRead, "cannot read: " + probe.Error());
  }
  const int64_t id = s.ColumnInt(0);
  if (id != kApplicationId) {
    return Status::Error(StatusCode::kRefused,
                         "is not an archive (an SQLite database of another program)");
  }
  const int64_t version = probe.QueryInt("PRAGMA user_version", -1);
  if (version > kSchemaVersion) {
    return Status::Error(StatusCode::kRefused, "is an archive of a newer version (schema " +
                                                   std::to_string(version) + ")");
  }
  if (version < 0) return Status::Error(StatusCode::kCannotRead, "cannot read its version");
  return Status::Ok();
}

Status Archive::Open(const std::filesystem::path& path, const ArchiveOpenOptions& options) {
  db_.Close();
  second_.Close();
  path_ = path;
  busy_timeout_ms_ = options.busy_timeout_ms;
  split_scan_frames_ = options.split_scan_frames;
  sources_.clear();
  in_transaction_ = false;
  import_ = 0;
  writable_ = options.writable;

  // A database server's archive is not a file: made here, it would be a folder named "postgres:".
  if (IsPostgresLocation(path.string())) {
    return Status::Error(StatusCode::kRefused,
                         "names a PostgreSQL database; this works with an archive file only");
  }
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  const bool exists = std::filesystem::exists(status);
  if (exists && !std::filesystem::is_regular_file(status)) {
    return Status::Error(StatusCode::kRefused, "is not an archive (not a regular file)");
  }
  // An empty file is an empty database: it may become an archive.
  const bool empty = exists && std::filesystem::file_size(path, ec) == 0 && !ec;
  if (exists && !empty) {
    if (Status s = CheckExisting(path); !s.ok()) return s;
  } else if (!options.writable) {
    return Status::Error(StatusCode::kCannotRead, "no archive there yet");
  } else if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
      return Status::Error(StatusCode::kCannotWrite, "cannot make its folder: " + ec.message());
    }
  }

  if (db_.Open(path.string(), options.writable, options.writable) != SQLITE_OK) {
    return Status::Error(options.writable ? StatusCode::kCannotWrite : StatusCode::kCannotRead,
                         "cannot open: " + db_.Error());
  }
  sqlite3_busy_timeout(db_.get(), options.busy_timeout_ms);
  // Reads scan whole tables of frame bytes; mapping the file saves a copy of each page.
  if (options.lean) {
    db_.Exec("PRAGMA cache_size=-2048");
  } else {
    db_.Exec("PRAGMA mmap_size=1073741824");
  }
  if (!options.writable) {
    // A query still needs the schema: a file emptied since the check has none.
    version_ = db_.QueryInt("PRAGMA user_version", -1);
    if (version_ < 1) {
      return Status::Error(StatusCode::kCannotRead, "cannot read: " + db_.Error());
    }
    return Status::Ok();
  }
  // Larger pages hold more frames each, so a trend reads fewer of them; only a new file takes
  // the size, and only before it turns to write-ahead logging.
  db_.Exec("PRAGMA page_size=16384");
  // WAL lets readers go on while one writer writes. With synchronous=NORMAL a commit survives
  // the program being killed; only a power cut may lose the last commits, never the file.
  sqlite::Statement mode;
  if (mode.Prepare(db_, "PRAGMA journal_mode=WAL") != SQLITE_OK || mode.Step() != SQLITE_ROW) {
    return Fail("cannot switch to write-ahead logging");
  }
  mode = sqlite::Statement();
  db_.Exec("PRAGMA synchronous=NORMAL");
  // An import touches the frame key index all over; 64 MB of cache keeps it in memory, and a
  // checkpoint every 64 MB of log instead of every 4 MB saves most of the syncs of the file.
  if (!options.lean) db_.Exec("PRAGMA cache_size=-65536");
  db_.Exec("PRAGMA wal_autocheckpoint=4096");
  if (options.max_pages > 0) {
    const std::string pragma = "PRAGMA max_page_count=" + std::to_string(options.max_pages);
    db_.Exec(pragma.c_str());
  }
  if (Status s = Migrate(); !s.ok()) return s;
  version_ = kSchemaVersion;

  if (Status s =
          Prepare(find_frame_, "SELECT id, bytes, first_received FROM frames WHERE key = ?1");
      !s.ok()) {
    return s;
  }
  if (Status s = Prepare(insert_frame_,
                         "INSERT INTO frames(key, kind, obc_time, first_received, first_source,"
                         " bytes) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
      !s.ok()) {
    return s;
  }
  if (Status s = Prepare(insert_reception_,
                         "INSERT OR IGNORE INTO receptions(frame, source, received, import)"
                         " VALUES (?1, ?2, ?3, ?4)");
      !s.ok()) {
    return s;
  }
  if (Status s = Prepare(update_first_,
                         "UPDATE frames SET shared = 1,"
                         " first_received = coalesce(?2, first_received),"
                         " first_source = CASE WHEN ?2 IS NULL THEN first_source ELSE ?3 END"
                         " WHERE id = ?1");
      !s.ok()) {
    return s;
  }
  return Prepare(insert_wod_,
                 "INSERT OR IGNORE INTO wod_points(slot, obc_time, value, source, import)"
                 " VALUES (?1, ?2, ?3, ?4, ?5)");
}

Status Archive::Migrate() {
  if (db_.Exec("BEGIN IMMEDIATE") != SQLITE_OK) return Fail("cannot lock the archive");
  const int64_t id = db_.QueryInt("PRAGMA application_id", -1);
  int64_t version = db_.QueryInt("PRAGMA user_version", -1);
  // A file emptied or replaced between the check and this lock is refused all the same.
  const bool fresh =
      id == 0 && version == 0 && db_.QueryInt("SELECT count(*) FROM sqlite_schema", -1) == 0;
  if (!fresh && (id != kApplicationId || version < 0 || version > kSchemaVersion)) {
    db_.Exec("ROLLBACK");
    return Status::Error(StatusCode::kRefused, "is not an archive");
  }
  bool ok = true;
  if (fresh) {
    const std::string pragma = "PRAGMA application_id=" + std::to_string(kApplicationId);
    ok = db_.Exec(pragma.c_str()) == SQLITE_OK;
  }
  for (; ok && version < kSchemaVersion; ++version) {
    ok = db_.Exec(kMigrations[version]) == SQLITE_OK;
    const std::string pragma = "PRAGMA user_version=" + std::to_string(version + 1);
    ok = ok && db_.Exec(pragma.c_str()) == SQLITE_OK;
  }
  if (!ok || db_.Exec("COMMIT") != SQLITE_OK) {
    Status s = Fail("cannot set up the archive's tables");
    db_.Exec("ROLLBACK");
    return s;
  }
  return Status::Ok();
}

Status Archive::SourceId(std::string_view station, std::string_view file, int64_t& id) {
  const auto key = std::make_pair(std::string(station), std::string(file));
  if (auto it = sources_.find(key); it != sources_.end()) {
    id = it->second;
    return Status::Ok();
  }
  sqlite::Statement s;
  if (Status st = Prepare(s, "INSERT OR IGNORE INTO sources(station, file) VALUES (?1, ?2)");
      !st.ok()) {
    return st;
  }
  s.BindText(1, station);
  s.BindText(2, file);
  if (s.Step() != SQLITE_DONE) return Fail("cannot record the source");
  if (Status st = Prepare(s, "SELECT id FROM sources WHERE station = ?1 AND file = ?2"); !st.ok()) {
    return st;
  }
  s.BindText(1, station);
  s.BindText(2, file);
  if (s.Step() != SQLITE_ROW) return Fail("cannot record the source");
  id = s.ColumnInt(0);
  sources_.emplace(key, id);
  return Status::Ok();
}

Status Archive::Begin() {
  if (in_transaction_) return Status::Ok();
  if (db_.Exec("BEGIN IMMEDIATE") != SQLITE_OK) return Fail("cannot start writing");
  in_transaction_ = true;
  return Status::Ok();
}

Status Archive::Commit() {
  if (!in_transaction_) return Status::Ok();
  if (Status s = SaveImportCounts(); !s.ok()) {
    Rollback();
    return s;
  }
  in_transaction_ = false;
  if (db_.Exec("COMMIT") != SQLITE_OK) {
    Status s = Fail("cannot save the frames");
    in_transaction_ = true;
    Rollback();
    return s;
  }
  if (import_ != 0) {
    import_committed_ = true;
    committed_counts_ = counts_;
  }
  return Status::Ok();
}

void Archive::Rollback() {
  if (!in_transaction_) return;
  in_transaction_ = false;
  db_.Exec("ROLLBACK");
  // Source ids made in the lost transaction are gone with it, and so is an import recorded in
  // it; the counts go back to those saved.
  sources_.clear();
  if (!import_committed_) import_ = 0;
  counts_ = committed_counts_;
}

Status Archive::StartImport(ArchiveImport& import) {
  EndImport();
  if (Status s = Begin(); !s.ok()) return s;
  sqlite::Statement s;
  if (Status st = Prepare(s,
                          "INSERT INTO imports(path, absolute_path, station, type, started)"
                          " VALUES (?1, ?2, ?3, ?4, ?5)");
      !st.ok()) {
    return st;
  }
  s.BindText(1, import.path);
  s.BindText(2, import.absolute_path);
  s.BindText(3, import.station);
  s.BindText(4, import.type);
  s.BindInt(5, import.started);
  if (s.Step() != SQLITE_DONE) return Fail("cannot record the import");
  import.id = sqlite3_last_insert_rowid(db_.get());
  import_ = import.id;
  import_committed_ = false;
  counts_ = ArchiveImport();
  committed_counts_ = ArchiveImport();
  return Status::Ok();
}

void Archive::EndImport() { import_ = 0; }

// Writes the current import's counts, within the transaction that holds what they count.
Status Archive::SaveImportCounts() {
  if (import_ == 0) return Status::Ok();
  sqlite::Statement s;
  if (Status st = Prepare(s,
                          "UPDATE imports SET new_frames = ?2, receptions = ?3, wod_points = ?4"
                          " WHERE id = ?1");
      !st.ok()) {
    return st;
  }
  s.BindInt(1, import_);
  s.BindInt(2, counts_.new_frames);
  s.BindInt(3, counts_.receptions);
  s.BindInt(4, counts_.wod_points);
  if (s.Step() != SQLITE_DONE) return Fail("cannot record the import");
  return Status::Ok();
}

Status Archive::AddFrame(const ArchiveFrame& frame, int64_t source, AddResult& result) {
  const int64_t key = FrameKey(frame.bytes, frame.kind);
  const int64_t received = frame.received.value_or(kNoTime);
  find_frame_.Reset();
  find_frame_.BindInt(1, key);
  int64_t existing = -1;
  bool is_new = false;
  std::optional<int64_t> first_received;
  int rc;
  while ((rc = find_frame_.Step()) == SQLITE_ROW) {
    if (find_frame_.ColumnBlob(1) == frame.bytes) {
      existing = find_frame_.ColumnInt(0);
      if (!find_frame_.ColumnIsNull(2)) first_received = find_frame_.ColumnInt(2);
      break;
    }
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fail("cannot look up a frame");
  find_frame_.Reset();

  if (existing < 0) {
    insert_frame_.Reset();
    insert_frame_.BindInt(1, key);
    insert_frame_.BindInt(2, static_cast<int>(frame.kind));
    if (auto obc = FrameObcTime(frame.bytes, frame.kind)) insert_frame_.BindInt(3, *obc);
    if (frame.received) insert_frame_.BindInt(4, *frame.received);
    insert_frame_.BindInt(5, source);
    insert_frame_.BindBlob(6, frame.bytes);
    if (insert_frame_.Step() != SQLITE_DONE) return Fail("cannot store a frame");
    existing = sqlite3_last_insert_rowid(db_.get());
    is_new = true;
  }
  insert_reception_.Reset();
  insert_reception_.BindInt(1, existing);
  insert_reception_.BindInt(2, source);
  insert_reception_.BindInt(3, received);
  if (import_ != 0) insert_reception_.BindInt(4, import_);
  if (insert_reception_.Step() != SQLITE_DONE) return Fail("cannot store a reception");
  const bool reception_added = sqlite3_changes(db_.get()) > 0;
  if (reception_hook_) {
    if (Status s = reception_hook_(existing, source, received); !s.ok()) return s;
  }
  if (is_new) {
    result = AddResult::kNew;
    ++counts_.new_frames;
    ++counts_.receptions;
    return Status::Ok();
  }
  if (!reception_added) {
    result = AddResult::kSameReception;
    return Status::Ok();
  }
  result = AddResult::kDuplicate;
  ++counts_.receptions;
  update_first_.Reset();
  update_first_.BindInt(1, existing);
  // The earliest known reception stays the first one.
  if (frame.received && (!first_received || *frame.received < *first_received)) {
    update_first_.BindInt(2, *frame.received);
  }
  update_first_.BindInt(3, source);
  if (update_first_.Step() != SQLITE_DONE) return Fail("cannot store a reception");
  return Status::Ok();
}

bool Archive::HasTable(const char* name) {
  sqlite::Statement s;
  if (s.Prepare(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1") !=
      SQLITE_OK) {
    return false;
  }
  s.BindText(1, name);
  return s.Step() == SQLITE_ROW;
}

Status Archive::AddWodPoint(int slot, int64_t obc_time, double value, int64_t source,
                            bool& is_new) {
  insert_wod_.Reset();
  insert_wod_.BindInt(1, slot);
  insert_wod_.BindInt(2, obc_time);
  insert_wod_.BindDouble(3, value);
  insert_wod_.BindInt(4, source);
  if (import_ != 0) insert_wod_.BindInt(5, import_);
  if (insert_wod_.Step() != SQLITE_DONE) return Fail("cannot store a WOD sample");
  is_new = sqlite3_changes(db_.get()) > 0;
  if (is_new) ++counts_.wod_points;
  return Status::Ok();
}

Status Archive::ReadImports(std::string_view where,
                            const std::function<void(sqlite::Statement&)>& bind,
                            std::vector<ArchiveImport>& out) {
  // An archive of version 1, open for reading only, has no imports yet.
  if (version_ < 2) return Status::Ok();
  sqlite::Statement s;
  if (Status st = Prepare(s, std::string("SELECT id, path, absolute_path, station, type, started,"
                                         " new_frames, receptions, wod_points FROM imports") +
                                 std::string(where) + " ORDER BY id");
      !st.ok()) {
    return st;
  }
  bind(s);
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    ArchiveImport i;
    i.id = s.ColumnInt(0);
    i.path = s.ColumnText(1);
    i.absolute_path = s.ColumnText(2);
    i.station = s.ColumnText(3);
    i.type = s.ColumnText(4);
    i.started = s.ColumnInt(5);
    i.new_frames = s.ColumnInt(6);
    i.receptions = s.ColumnInt(7);
    i.wod_points = s.ColumnInt(8);
    out.push_back(std::move(i));
  }
  if (rc != SQLITE_DONE) return Fail("cannot read the imports");
  return Status::Ok();
}

Status Archive::FindImports(std::string_view path, std::string_view absolute_path,
                            std::vector<ArchiveImport>& found) {
  found.clear();
  return ReadImports(
      " WHERE path = ?1 OR absolute_path = ?2",
      [&](sqlite::Statement& s) {
        s.BindText(1, path);
        s.BindText(2, absolute_path);
      },
      found);
}

Status Archive::FindImport(int64_t id, std::vector<ArchiveImport>& found) {
  found.clear();
  return ReadImports(
      " WHERE id = ?1", [&](sqlite::Statement& s) { s.BindInt(1, id); }, found);
}

Status Archive::Forget(const std::vector<int64_t>& imports, ForgetResult& result) {
  result = ForgetResult();
  if (in_transaction_) return Status::Error(StatusCode::kRefused, "busy with another write");
  EndImport();
  if (Status s = Begin(); !s.ok()) return s;
  auto run = [&](const char* sql, int64_t* changes) -> bool {
    if (db_.Exec(sql) != SQLITE_OK) return false;
    if (changes != nullptr) *changes += sqlite3_changes(db_.get());
    return true;
  };
  bool ok =
      run("CREATE TEMP TABLE IF NOT EXISTS forget_imports(id INTEGER PRIMARY KEY);"
          "CREATE TEMP TABLE IF NOT EXISTS forget_frames(id INTEGER PRIMARY KEY);"
          "DELETE FROM forget_imports; DELETE FROM forget_frames;",
          nullptr);
  if (ok) {
    sqlite::Statement add;
    ok = add.Prepare(db_, "INSERT OR IGNORE INTO forget_imports(id) VALUES (?1)") == SQLITE_OK;
    for (size_t i = 0; ok && i < imports.size(); ++i) {
      add.Reset();
      add.BindInt(1, imports[i]);
      ok = add.Step() == SQLITE_DONE;
    }
  }
  const std::string no_time = std::to_string(kNoTime);
  // The frames whose receptions go are the only ones that may be left without one, and the only
  // ones whose first reception and sharing must be worked out again from those that stay.
  const std::string refresh =
      "UPDATE frames SET"
      " shared = (SELECT count(*) > 1 FROM receptions r WHERE r.frame = frames.id),"
      " first_received = (SELECT min(received) FROM receptions r"
      "   WHERE r.frame = frames.id AND received != " +
      no_time +
      "),"
      " first_source = coalesce((SELECT source FROM receptions r WHERE r.frame = frames.id"
      "   ORDER BY received = " +
      no_time +
      ", received, source LIMIT 1), first_source)"
      " WHERE id IN (SELECT id FROM forget_frames)";
  ok = ok &&
       run("INSERT OR IGNORE INTO forget_frames(id) SELECT frame FROM receptions"
           " WHERE import IN (SELECT id FROM forget_imports)",
           nullptr) &&
       run("DELETE FROM receptions WHERE import IN (SELECT id FROM forget_imports)",
           &result.receptions) &&
       run("DELETE FROM wod_points WHERE import IN (SELECT id FROM forget_imports)",
           &result.wod_points) &&
       run("DELETE FROM frames WHERE id IN (SELECT id FROM forget_frames)"
           " AND NOT EXISTS (SELECT 1 FROM receptions r WHERE r.frame = frames.id)",
           &result.frames) &&
       run(refresh.c_str(), nullptr) &&
       // Forwarding never sends a reception the archive no longer holds.
       (!HasTable("forward_queue") ||
        run("DELETE FROM forward_queue WHERE frame IN (SELECT id FROM forget_frames)"
            " AND NOT EXISTS (SELECT 1 FROM receptions r WHERE r.frame = forward_queue.frame"
            " AND r.source = forward_queue.source AND r.received = forward_queue.received)",
            nullptr)) &&
       run("DELETE FROM imports WHERE id IN (SELECT id FROM forget_imports);"
           "DELETE FROM forget_imports; DELETE FROM forget_frames;",
           nullptr);
  if (!ok) {
    Status s = Fail("cannot remove the import");
    Rollback();
    result = ForgetResult();
    return s;
  }
  if (Status s = Commit(); !s.ok()) {
    result = ForgetResult();
    return s;
  }
  return Status::Ok();
}

namespace {

// What one scan of the frames table reads: the kind, the bounds on on-board time, a range of
// ids, and the wanted channels.
struct FrameScan {
  ArchiveKind kind = ArchiveKind::kTlm1;
  std::optional<int64_t> from;
  std::optional<int64_t> to;
  bool use_index = false;
  int64_t first_id = std::numeric_limits<int64_t>::min();
  int64_t last_id = std::numeric_limits<int64_t>::max();
  std::vector<FrameChannel> wanted;
};

// Reads the frames of scan into out; returns SQLITE_DONE, or the error that stopped it.
int ScanFrames(const sqlite::Database& db, const FrameScan& scan, size_t channels,
               int64_t expected_rows, FrameChunk& out) {
  const bool bounded = scan.from || scan.to;
  const bool ranged = scan.first_id != std::numeric_limits<int64_t>::min() ||
                      scan.last_id != std::numeric_limits<int64_t>::max();
  std::string sql =
      // Unknown receptions and shared frames are told apart in the query, and the on-board time
      // is read from the bytes, as it was stored from them: every column asked of SQLite costs a
      // call per row, and each one fewer saves about a tenth of a large scan.
      std::string(
          "SELECT coalesce(first_received, ?6),"
          " CASE WHEN shared THEN ?7 ELSE first_source END, bytes, id FROM frames ") +
      (scan.use_index ? "INDEXED BY frames_kind_time" : "NOT INDEXED") + " WHERE kind = ?1";
  // Telemetry frames always have a time: without bounds, the kind alone.
  if (bounded) sql += " AND obc_time BETWEEN ?2 AND ?3";
  if (ranged) sql += " AND id BETWEEN ?4 AND ?5";
  sqlite::Statement s;
  if (const int rc = s.Prepare(db, sql); rc != SQLITE_OK) return rc;
  s.BindInt(1, static_cast<int>(scan.kind));
  s.BindInt(2, scan.from.value_or(std::numeric_limits<int64_t>::min()));
  s.BindInt(3, scan.to.value_or(std::numeric_limits<int64_t>::max()));
  s.BindInt(4, scan.first_id);
  s.BindInt(5, scan.last_id);
  s.BindInt(6, kNoTime);
  s.BindInt(7, FrameChunk::kShared);
  // A scan of the table makes room once for every frame it may meet.
  if (expected_rows > 0) out.Reserve(static_cast<size_t>(expected_rows), channels);
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    const std::string_view bytes = s.ColumnBlob(2);
    out.Add(FrameObcTime(bytes, scan.kind).value_or(0), s.ColumnInt(0), s.ColumnInt(1),
            s.ColumnInt(3), bytes, scan.wanted, channels);
  }
  return rc;
}

}  // namespace

Status Archive::Query(const TrendQuery& query, TrendResult& result) {
  TrendAssembler rows(query, result);
  if (Status st = TrendAssembler::Check(query); !st.ok()) return st;
  const int64_t lo = query.from.value_or(std::numeric_limits<int64_t>::min());
  const int64_t hi = query.to.value_or(std::numeric_limits<int64_t>::max());
  {
    sqlite::Statement s;
    if (Status st = Prepare(s, "SELECT id, station FROM sources ORDER BY id"); !st.ok()) {
      return st;
    }
    while (s.Step() == SQLITE_ROW) rows.AddSource(s.ColumnInt(0), s.ColumnText(1));
  }

  const size_t channels = query.slots.size();
  // Frames stored in all: no query returns more frame rows than the highest id.
  const int64_t stored = std::max<int64_t>(0, db_.QueryInt("SELECT max(id) FROM frames", 0));
  for (ArchiveKind kind : {ArchiveKind::kTlm1, ArchiveKind::kTlm2}) {
    FrameScan scan;
    scan.kind = kind;
    scan.from = query.from;
    scan.to = query.to;
    scan.wanted = FrameChannelsOf(kind, query.slots);
    if (scan.wanted.empty()) continue;
    // A narrow span reads through the (kind, obc_time) index; a wide one reads the table in
    // storage order, which avoids a tree search per row and is several times faster.
    if (query.from || query.to) {
      sqlite::Statement count;
      if (Status st = Prepare(count,
                              "SELECT count(*) FROM frames WHERE kind = ?1"
                              " AND obc_time BETWEEN ?2 AND ?3");
          !st.ok()) {
        return st;
      }
      count.BindInt(1, static_cast<int>(kind));
      count.BindInt(2, lo);
      count.BindInt(3, hi);
      const int64_t matching = count.Step() == SQLITE_ROW ? count.ColumnInt(0) : 0;
      scan.use_index = matching * 8 < stored;
    }
    // A scan of the whole table goes in two halves of the ids at once, the upper half on a
    // connection of its own in a second thread: SQLite steps one statement on one core, and the
    // scan is bound by its per-row work, so two cores take about half the time. The halves are
    // two read transactions: a commit between them may show in one half only, never twice.
    // Inside a write transaction the other connection would not see what this one has not
    // committed, so the scan stays whole there.
    std::vector<FrameChunk> chunks(1);
    std::optional<std::thread> helper;
    int helper_rc = SQLITE_ERROR;
    FrameChunk upper;
    if (!scan.use_index && !in_transaction_ && split_scan_frames_ > 0 &&
        stored >= split_scan_frames_ && !path_.empty()) {
      FrameScan upper_scan = scan;
      upper_scan.first_id = stored / 2 + 1;
      scan.last_id = stored / 2;
      helper.emplace([&, upper_scan] {
        // The connection stays open for the next query: its file mapping is then ready.
        if (!second_) {
          if (second_.Open(path_.string(), false, false) != SQLITE_OK) return;
          sqlite3_busy_timeout(second_.get(), busy_timeout_ms_);
          second_.Exec("PRAGMA mmap_size=1073741824");
        }
        helper_rc = ScanFrames(second_, upper_scan, channels, stored - stored / 2, upper);
      });
    }
    const int64_t main_rows = helper ? stored / 2 : scan.use_index ? 0 : stored;
    int main_rc = ScanFrames(db_, scan, channels, main_rows, chunks[0]);
    if (helper) {
      helper->join();
      if (helper_rc == SQLITE_DONE) {
        chunks.push_back(std::move(upper));
      } else if (main_rc == SQLITE_DONE) {
        // The second connection could not read: this one reads the upper half too.
        FrameScan rest = scan;
        rest.first_id = scan.last_id + 1;
        rest.last_id = std::numeric_limits<int64_t>::max();
        chunks.emplace_back();
        main_rc = ScanFrames(db_, rest, channels, 0, chunks.back());
      }
    }
    if (main_rc != SQLITE_DONE) return Fail("cannot read the frames");
    for (FrameChunk& chunk : chunks) rows.AddChunk(std::move(chunk));
  }
  if (!rows.SharedRows().empty()) {
    sqlite::Statement s;
    if (Status st = Prepare(s, "SELECT DISTINCT source FROM receptions WHERE frame = ?1");
        !st.ok()) {
      return st;
    }
    std::vector<int64_t> sources;
    for (const auto& [row, id] : rows.SharedRows()) {
      s.Reset();
      s.BindInt(1, id);
      sources.clear();
      while (s.Step() == SQLITE_ROW) sources.push_back(s.ColumnInt(0));
      rows.SetSources(row, sources);
    }
  }

  // WOD points: one row per sample time, with values for the channels sampled then. A channel
  // sampled twice at one time (two WOD files naming the slot twice) keeps the first value.
  for (size_t c = 0; c < channels; ++c) {
    sqlite::Statement s;
    if (Status st = Prepare(s,
                            "SELECT obc_time, value, source FROM wod_points"
                            " WHERE slot = ?1 AND obc_time BETWEEN ?2 AND ?3");
        !st.ok()) {
      return st;
    }
    s.BindInt(1, query.slots[c]);
    s.BindInt(2, lo);
    s.BindInt(3, hi);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
      rows.AddWodSample(c, s.ColumnInt(0), s.ColumnDouble(1), s.ColumnInt(2));
    }
    if (rc != SQLITE_DONE) return Fail("cannot read the WOD samples");
  }
  rows.Finish();
  return Status::Ok();
}

Status Archive::Stats(ArchiveStats& stats) {
  stats = ArchiveStats();
  sqlite::Statement s;
  if (Status st = Prepare(s, "SELECT kind, count(*) FROM frames GROUP BY kind"); !st.ok()) {
    return st;
  }
  while (s.Step() == SQLITE_ROW) {
    const int64_t kind = s.ColumnInt(0);
    if (kind >= 0 && kind < kFrameRouteCount) stats.frames_per_kind[kind] = s.ColumnInt(1);
  }
  stats.receptions = db_.QueryInt("SELECT count(*) FROM receptions");
  stats.wod_points = db_.QueryInt("SELECT count(*) FROM wod_points");
  auto widen = [&](sqlite::Statement& q) {
    if (q.Step() != SQLITE_ROW || q.ColumnIsNull(0)) return;
    const int64_t first = q.ColumnInt(0);
    const int64_t last = q.ColumnInt(1);
    stats.first_obc_time = std::min(stats.first_obc_time.value_or(first), first);
    stats.last_obc_time = std::max(stats.last_obc_time.value_or(last), last);
  };
  for (int kind : {0, 1}) {
    if (Status st = Prepare(s,
                            "SELECT min(obc_time), max(obc_time) FROM frames WHERE kind = ?1"
                            " AND obc_time IS NOT NULL");
        !st.ok()) {
      return st;
    }
    s.BindInt(1, kind);
    widen(s);
  }
  if (Status st = Prepare(s, "SELECT min(obc_time), max(obc_time) FROM wod_points"); !st.ok()) {
    return st;
  }
  widen(s);

  auto counts = [&](const char* sql, std::vector<ArchiveStats::Count>& out) -> Status {
    if (Status st = Prepare(s, sql); !st.ok()) return st;
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
      out.push_back({std::string(s.ColumnText(0)), s.ColumnInt(1)});
    }
    if (rc != SQLITE_DONE) return Fail("cannot count the receptions");
    return Status::Ok();
  };
  if (Status st = counts("SELECT s.station, count(DISTINCT r.frame) FROM receptions r"
                         " JOIN sources s ON s.id = r.source GROUP BY s.station ORDER BY 2 DESC, 1",
                         stats.per_station);
      !st.ok()) {
    return st;
  }
  for (ArchiveStats::Count& c : stats.per_station) {
    if (c.name.empty()) c.name = kThisStation;
  }
  if (Status st = counts("SELECT s.file, count(DISTINCT r.frame) FROM receptions r"
                         " JOIN sources s ON s.id = r.source GROUP BY s.file ORDER BY 2 DESC, 1",
                         stats.per_source);
      !st.ok()) {
    return st;
  }
  return ReadImports(
      "", [](sqlite::Statement&) {}, stats.imports);
}

Status Archive::CheckIntegrity() {
  sqlite::Statement s;
  if (Status st = Prepare(s, "PRAGMA quick_check"); !st.ok()) return st;
  if (s.Step() != SQLITE_ROW) return Fail("cannot check the archive");
  if (s.ColumnText(0) != "ok") {
    return Status::Error(StatusCode::kCannotRead, "damaged: " + std::string(s.ColumnText(0)));
  }
  return Status::Ok();
}

}  // namespace tervalis
