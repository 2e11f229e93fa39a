#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/archive_store.h"
#include "model/status.h"

/// What every archive store shares: a frame's identity fields and the building of a trend's rows
/// from stored frame bytes, so that each store gives the same TrendResult for the same data.
namespace tervalis {

/// The on-board time of a telemetry frame, read from its bytes; none for other kinds.
std::optional<uint32_t> FrameObcTime(std::string_view bytes, ArchiveKind kind);

/// The 64-bit FNV-1a hash of a frame's bytes, except that a telemetry frame's on-board time
/// takes the upper half, so that keys of frames stored in time order grow.
int64_t FrameKey(std::string_view bytes, ArchiveKind kind);

/// A channel that a scan of the frames of one kind decodes: its column in the result, its slot
/// and the offset of its word in the frame.
struct FrameChannel {
  size_t column;
  int slot;
  size_t offset;
};

/// The channels of query.slots that frames of kind carry; empty when none.
std::vector<FrameChannel> FrameChannelsOf(ArchiveKind kind, const std::vector<int>& slots);

/// The rows one scan of the frames found, column by column, before their stations are looked
/// up: source is the first reception's source, or kShared for a frame with several receptions.
struct FrameChunk {
  static constexpr int64_t kShared = -1;
  std::vector<int64_t> obc_time;
  std::vector<double> values;
  std::vector<int64_t> received;
  std::vector<int64_t> ids;
  std::vector<int64_t> source;

  /// Makes room for rows frames of channels values each.
  void Reserve(size_t rows, size_t channels);
  /// Adds a frame's row, its wanted channels calibrated from its bytes (NaN where too short).
  void Add(int64_t obc, int64_t first_received, int64_t first_source, int64_t id,
           std::string_view bytes, const std::vector<FrameChannel>& wanted, size_t channels);
};

/// Builds a TrendResult from what a store reads: its sources, chunks of frame rows, the sources
/// of frames received more than once, and WOD samples; Finish puts the rows in order.
class TrendAssembler {
 public:
  /// Checks the query's slots and clears result; an error names a slot that is no channel.
  static Status Check(const TrendQuery& query);

  TrendAssembler(const TrendQuery& query, TrendResult& result);

  /// Each source, in id order: sources of one station are one name, sources that name none are
  /// this station.
  void AddSource(int64_t id, std::string_view station);
  /// Appends a chunk's rows; rows of shared frames are listed in SharedRows().
  void AddChunk(FrameChunk&& chunk);
  /// The rows of frames with several receptions, with their frame ids.
  const std::vector<std::pair<size_t, int64_t>>& SharedRows() const { return shared_rows_; }
  /// Sets the stations of a shared row from the sources of its receptions.
  void SetSources(size_t row, const std::vector<int64_t>& sources);
  /// One WOD sample of the query's column; samples of one time share a row, and the first value
  /// of a column at a time is kept.
  void AddWodSample(size_t column, int64_t obc_time, double value, int64_t source);
  /// Rows in on-board time order, equal times in the order the frames were stored.
  void Finish();

 private:
  uint32_t SetOf(std::vector<uint32_t> set);
  uint32_t IndexOf(int64_t source) const;

  TrendResult& result_;
  size_t channels_;
  std::unordered_map<int64_t, uint32_t> source_index_;
  std::map<std::string, uint32_t, std::less<>> station_index_;
  std::unordered_map<uint32_t, uint32_t> single_set_;
  std::map<std::vector<uint32_t>, uint32_t> shared_sets_;
  /// Per row, for the order of equal times; -1 for WOD rows.
  std::vector<int64_t> frame_ids_;
  std::vector<std::pair<size_t, int64_t>> shared_rows_;
  std::unordered_map<int64_t, size_t> wod_row_at_;
  bool wod_started_ = false;
};

}  // namespace tervalis
