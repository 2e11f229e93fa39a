#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/byte_source.h"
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
inline constexpr int kMaxStoredWodColumns = kSlotCount - 1;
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
  /// The slot list entries of columns 1 to value_count: the channel each value samples.
  const uint8_t* slots = nullptr;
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
  /// Stored columns (at most 212) whose words the last record holds: fewer than the others
  /// when the file ends inside it.
  int last_record_columns = 0;
  /// One plain line per problem that makes the file doubtful, since a WOD file has no magic
  /// number to prove it is one: a start time outside 1990-01-01 to 2100-01-01, a slot list
  /// entry that names no telemetry channel (slots 0 to 134), a sample time of 0, a length that
  /// disagrees with the record count the header's start and end times give, and a file that ends
  /// inside its header, its slot list or a record. An empty file has none.
  std::vector<std::string> warnings;
  /// How many of the warnings show the file implausible: all but those of a file cut short.
  int implausible_warnings = 0;
};

/// Whether the warnings say the file may be no WOD file at all, rather than only that it was
/// cut short: a WOD file that ends inside its last record is still plausible, but one whose
/// header disagrees with itself or with its length is not.
bool WodLooksImplausible(const WodLoadResult& result);

/// A WOD load in push form: the file arrives in pieces of any size and every record is decoded
/// as soon as its bytes have come. Once the store is full and no listener wants the records past
/// it, later bytes are only counted.
class WodDecoder {
 public:
  /// Starts a load: restarts WodCount. name is the path as given. The stores, the rows and the
  /// listener must outlive the decoder.
  WodDecoder(std::string_view name, TelemetryStores& stores, ChannelRowTexts& rows,
             const DateTimeFormatter& format_date_time, WodListener* listener = nullptr);
  ~WodDecoder();
  WodDecoder(const WodDecoder&) = delete;
  WodDecoder& operator=(const WodDecoder&) = delete;

  void Feed(std::span<const uint8_t> bytes);
  void Feed(std::string_view bytes) {
    Feed({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  }

  /// False once more bytes could change nothing but the record count.
  bool WantsBytes() const;

  /// Ends the file: a partial last record counts, with the words it holds; the WOD slots take
  /// their captions and units. total_size, when given, is the whole file's length of which only
  /// a first part was fed; the records past that part are counted without being read.
  WodLoadResult Finish(std::optional<uint64_t> total_size = std::nullopt);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

/// Reads a WOD file into the WOD store: restarts WodCount, gives WOD slots 201 to 212 the
/// captions and units of the slots the file names, and decodes every record. The file is read
/// in chunks, so a FIFO works and memory does not grow with the file. Without a listener, a
/// regular file is read only as far as the store holds; its size gives the count.
WodLoadResult LoadWodFile(const std::filesystem::path& path, TelemetryStores& stores,
                          ChannelRowTexts& rows, const DateTimeFormatter& format_date_time,
                          WodListener* listener = nullptr);

/// The same load from an already opened source; name is the path as given.
WodLoadResult LoadWodStream(std::string_view name, ByteSource& in, TelemetryStores& stores,
                            ChannelRowTexts& rows, const DateTimeFormatter& format_date_time,
                            WodListener* listener = nullptr);

/// The same load from bytes already in memory; name is the path as given.
WodLoadResult LoadWodBytes(std::string_view name, std::string_view bytes, TelemetryStores& stores,
                           ChannelRowTexts& rows, const DateTimeFormatter& format_date_time,
                           WodListener* listener = nullptr);

}  // namespace tervalis
