#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tervalis::sqlite {

/// An open database connection, closed when it goes out of scope.
class Database {
 public:
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  Database(Database&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Database& operator=(Database&& other) noexcept;
  ~Database();

  /// Opens path read-only or read-write (creating it when create is set). Returns the SQLite
  /// result code; on failure the connection is closed and Error() says why.
  int Open(const std::string& path, bool writable, bool create);
  void Close();

  /// Runs statements without results. Returns the SQLite result code.
  int Exec(const char* sql);
  /// The single integer a query returns, or fallback when it returns no row or fails.
  int64_t QueryInt(const char* sql, int64_t fallback = 0);

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }
  /// The connection's last error message, or the one kept from a failed open.
  std::string Error() const;

 private:
  sqlite3* db_ = nullptr;
  std::string open_error_;
};

/// A prepared statement, finalized when it goes out of scope. Parameters are numbered from 1,
/// result columns from 0, as in SQLite.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  /// Prepares sql on db; returns the SQLite result code.
  int Prepare(const Database& db, std::string_view sql);

  void BindInt(int index, int64_t value);
  void BindDouble(int index, double value);
  void BindNull(int index);
  void BindBlob(int index, std::string_view bytes);
  void BindText(int index, std::string_view text);

  /// SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  /// Resets the statement for its next run and clears its bindings.
  void Reset();

  int64_t ColumnInt(int column) const;
  double ColumnDouble(int column) const;
  bool ColumnIsNull(int column) const;
  std::string_view ColumnBlob(int column) const;
  std::string_view ColumnText(int column) const;

  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace tervalis::sqlite
