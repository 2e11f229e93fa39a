#pragma once

#include <libpq-fe.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace tervalis {

/// A libpq result in binary form, cleared when it goes out of scope: what the PostgreSQL store
/// and its forwarding queue read their answers through.
class PgResult {
 public:
  explicit PgResult(PGresult* r) : r_(r) {}
  PgResult(PgResult&& other) noexcept : r_(std::exchange(other.r_, nullptr)) {}
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  ~PgResult() { PQclear(r_); }

  bool ok() const {
    const ExecStatusType s = PQresultStatus(r_);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  }
  int Rows() const { return PQntuples(r_); }
  bool IsNull(int row, int column) const { return PQgetisnull(r_, row, column) != 0; }
  /// An integer or boolean column, big-endian; narrower integers are signed too.
  int64_t Int(int row, int column) const {
    const char* p = PQgetvalue(r_, row, column);
    const int length = PQgetlength(r_, row, column);
    uint64_t v = 0;
    for (int i = 0; i < length; ++i) v = v << 8 | static_cast<unsigned char>(p[i]);
    if (length < 8 && length > 0 && (v >> (8 * length - 1)) != 0) {
      v |= ~uint64_t{0} << (8 * length);
    }
    return static_cast<int64_t>(v);
  }
  /// A double precision column.
  double Real(int row, int column) const {
    return std::bit_cast<double>(static_cast<uint64_t>(Int(row, column)));
  }
  std::string_view Bytes(int row, int column) const {
    return {PQgetvalue(r_, row, column), static_cast<size_t>(PQgetlength(r_, row, column))};
  }
  /// Rows a command changed.
  int64_t Changed() const {
    const char* n = PQcmdTuples(r_);
    return n[0] == '\0' ? 0 : std::atoll(n);
  }
  /// The SQLSTATE of an error; empty for none.
  std::string State() const {
    const char* s = PQresultErrorField(r_, PG_DIAG_SQLSTATE);
    return s != nullptr ? s : "";
  }
  PGresult* get() const { return r_; }

 private:
  PGresult* r_;
};

}  // namespace tervalis
