/*
 * Wrappers that own a SQLite connection and a prepared statement and hand back SQLite's own result
 * codes. A Statement is prepared against a Database's handle, and sqlite3_close_v2 defers the real
 * close until its statements are finalized. Text and blobs are bound with SQLITE_STATIC, so the
 * caller's bytes must stay alive until the statement has finished with them.
 */
#include "archive/sqlite_handle.h"

#include <sqlite3.h>

namespace tervalis::sqlite {

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    Close();
    db_ = other.db_;
    other.db_ = nullptr;
    open_error_ = std::move(other.open_error_);
  }
  return *this;
}

Database::~Database() { Close(); }

int Database::Open(const std::string& path, bool writable, bool create) {
  Close();
  int flags = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  if (writable && create) flags |= SQLITE_OPEN_CREATE;
  // Each connection belongs to one thread at a time; the library's own locks are not needed.
  flags |= SQLITE_OPEN_NOMUTEX;
  // On failure SQLite usually still returns a handle that holds the error message; only when
  // allocation fails is db_ null, hence sqlite3_errstr.
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    open_error_ = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    Close();
    return rc;
  }
  open_error_.clear();
  // With extended codes off, callers compare against primary codes such as SQLITE_CONSTRAINT.
  sqlite3_extended_result_codes(db_, 0);
  return SQLITE_OK;
}

void Database::Close() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

int Database::Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

int64_t Database::QueryInt(const char* sql, int64_t fallback) {
  Statement s;
  // Only the first column of the first row is read; a NULL value reads as 0, not as fallback.
  if (s.Prepare(*this, sql) != SQLITE_OK || s.Step() != SQLITE_ROW) return fallback;
  return s.ColumnInt(0);
}

std::string Database::Error() const {
  // After a failed open there is no handle, so the message kept by Open is returned.
  if (db_ == nullptr) return open_error_;
  return sqlite3_errmsg(db_);
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

int Statement::Prepare(const Database& db, std::string_view sql) {
  // Finalizing null is a no-op, so preparing on a fresh Statement is fine.
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  // The null tail argument means only the first statement in sql is compiled; PERSISTENT hints at
  // a statement reused many times.
  return sqlite3_prepare_v3(db.get(), sql.data(), static_cast<int>(sql.size()),
                            SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
}

void Statement::BindInt(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
void Statement::BindDouble(int index, double value) { sqlite3_bind_double(stmt_, index, value); }
void Statement::BindNull(int index) { sqlite3_bind_null(stmt_, index); }
void Statement::BindBlob(int index, std::string_view bytes) {
  // A zero-length blob bound from a null pointer would read as NULL.
  static const char kEmpty = 0;
  // SQLITE_STATIC copies nothing, so bytes must outlive the step that reads them.
  sqlite3_bind_blob(stmt_, index, bytes.empty() ? &kEmpty : bytes.data(),
                    static_cast<int>(bytes.size()), SQLITE_STATIC);
}
void Statement::BindText(int index, std::string_view text) {
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

int Statement::Step() { return sqlite3_step(stmt_); }

void Statement::Reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps bindings, so they are cleared too; unbound parameters then read as NULL.
  sqlite3_clear_bindings(stmt_);
}

int64_t Statement::ColumnInt(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::ColumnDouble(int column) const { return sqlite3_column_double(stmt_, column); }
bool Statement::ColumnIsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}
std::string_view Statement::ColumnBlob(int column) const {
  const void* p = sqlite3_column_blob(stmt_, column);
  const int n = sqlite3_column_bytes(stmt_, column);
  // The blob pointer is taken before the length, the order SQLite requires; a null pointer, for
  // NULL or zero length, gives an empty view.
  return p == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(p), n);
}
std::string_view Statement::ColumnText(int column) const {
  const unsigned char* p = sqlite3_column_text(stmt_, column);
  const int n = sqlite3_column_bytes(stmt_, column);
  return p == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(p), n);
}

}  // namespace tervalis::sqlite
