#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/channel_rows.h"
#include "model/status.h"
#include "model/telemetry_record.h"
#include "model/time_helpers.h"

namespace tervalis {

/// Size of a WOD file's header: start time, end time, sample time, channel count.
inline constexpr int kWodHeaderSize = 11;
/// Records of a WOD file are always this many seconds apart.
inline constexpr int kWodRecordInterval = 10;
/// Columns that have a value slot (Values has slots 0 to 212).
inline constexpr int kMaxStoredWodColumns = 212;
/// Columns that have a WOD slot on the window (201 to 212).
inline constexpr int kWodSlotColumns = 12;

/// Turns a moment into the text of the "start: " and "end:   " lines.
using DateTimeFormatter = std::function<std::string(const CivilDateTime&)>;

/// One WOD record as decoded, also past the 1000 records the store keeps.
struct DecodedWodRecord {
  /// Record number k, from 1.
  int64_t number;
  /// start time + 10 * (k - 1), exact.
  int64_t obc_time;
  /// "hh:mm:ss" of obc_time.
  std::string_view time_text;
  /// Values of columns 1 to min(n, 212); nullopt where the word's two bytes are not both in
  /// the file.
  const std::optional<double>* values;
  int value_count;
};

/// What a WOD load reports as it goes.
class WodListener {
 public:
  virtual ~WodListener() = default;
  virtual void OnRecord(const DecodedWodRecord& /*record*/) {}
};

/// The result of a WOD load.
struct WodLoadResult {
  /// The seven information lines, in order.
  std::array<std::string, 7> info;
  /// Records in the file (WodCount), also past the 1000 the store keeps.
  int64_t count = 0;
  /// The slot list, one entry per column.
  std::vector<uint8_t> slots;
  /// kOk, or kCannotRead with the reason when the file could not be opened or read (it then
  /// loads as empty, or as far as it could be read).
  Status status;
};

/// Reads a WOD file into the WOD store: restarts WodCount, gives WOD slots 201 to 212 the
/// captions and units of the slots the file names, and decodes every record.
WodLoadResult LoadWodFile(const std::filesystem::path& path, TelemetryStores& stores,
                          ChannelRowTexts& rows, const DateTimeFormatter& format_date_time,
                          WodListener* listener = nullptr);

/// The same load from bytes already in memory; name is the path as given.
WodLoadResult LoadWodBytes(std::string_view name, std::string_view bytes, TelemetryStores& stores,
                           ChannelRowTexts& rows, const DateTimeFormatter& format_date_time,
                           WodListener* listener = nullptr);

}  // namespace tervalis
