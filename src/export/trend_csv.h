#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervalis {

/// The one CSV form of trend data, written by `archive query --format csv` and by the trend
/// window's export alike: a header of obc_time_utc, one column per channel named by its caption
/// and unit ("Bat V (Volts)"), received_utc and stations; then one row per record with times in
/// ISO 8601 UTC, values in their shortest form that reads back exactly (empty where a record has
/// none), and the receiving stations joined by ';'. Lines end in CR LF.
class TrendCsvWriter {
 public:
  /// Appends to out; the caller writes out away when it likes (a stream flushes it per row).
  explicit TrendCsvWriter(std::string& out) : out_(out) {}

  /// The column name of a slot: its caption and unit, or "slot N" for a slot without caption.
  static std::string ColumnName(int slot);

  void Header(const std::vector<int>& slots);
  /// One record: values holds one entry per slot of the header, NaN where there is none.
  /// Station names come from outside: control characters are shown as symbols and a name that
  /// a spreadsheet would run as a formula is neutralised.
  void Row(int64_t obc_time, const double* values, size_t count, std::optional<int64_t> received,
           const std::vector<std::string_view>& stations);

 private:
  std::string& out_;
};

}  // namespace tervalis
