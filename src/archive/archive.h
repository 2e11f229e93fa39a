#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/sqlite_handle.h"
#include "capture/capture_load.h"
#include "model/status.h"

namespace tervalis {

/// The kind a frame is archived as: the route the capture load gave it (kFrameRouteNames).
using ArchiveKind = FrameRoute;

/// Where the archive lives unless told otherwise: $XDG_DATA_HOME/tervalis/archive.sqlite, or
/// ~/.local/share/tervalis/archive.sqlite when XDG_DATA_HOME is unset or not absolute. Empty
/// when neither variable gives a folder.
std::filesystem::path DefaultArchivePath(const char* xdg_data_home, const char* home);

/// How an archive is opened.
struct ArchiveOpenOptions {
  /// Write access; a missing file is then created.
  bool writable = false;
  /// How long a write waits for another writer, and a read for a checkpoint, before failing.
  int busy_timeout_ms = 15000;
  /// When positive, the file may not grow past this many pages: a way to meet a full disk.
  int64_t max_pages = 0;
};

/// One frame to archive, as received.
struct ArchiveFrame {
  /// The AX.25 frame without its check sequence.
  std::string_view bytes;
  ArchiveKind kind = ArchiveKind::kOther;
  /// Seconds since 1970 (UTC) when it was received, where the input says.
  std::optional<int64_t> received;
};

/// What adding a frame did.
enum class AddResult : uint8_t { kNew, kDuplicate, kSameReception };

/// One channel's trend over on-board time.
struct TrendQuery {
  std::vector<int> slots;
  /// Bounds on the on-board time, both included.
  std::optional<int64_t> from;
  std::optional<int64_t> to;
};

/// The rows of a trend query, column by column: row r has on-board time obc_time[r], the value
/// of channel c at values[r * channels + c] (NaN where the row has none), its first reception
/// time received[r] (kNoTime where unknown) and the sources that received it,
/// station_sets[station_set[r]], as indices into source_names.
struct TrendResult {
  static constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();
  size_t channels = 0;
  std::vector<int64_t> obc_time;
  std::vector<double> values;
  std::vector<int64_t> received;
  std::vector<uint32_t> station_set;
  std::vector<std::vector<uint32_t>> station_sets;
  std::vector<std::string> source_names;

  size_t Rows() const { return obc_time.size(); }
};

/// What the archive holds.
struct ArchiveStats {
  std::array<int64_t, kFrameRouteCount> frames_per_kind{};
  int64_t receptions = 0;
  int64_t wod_points = 0;
  /// Span of the on-board times of telemetry frames and WOD points.
  std::optional<int64_t> first_obc_time;
  std::optional<int64_t> last_obc_time;
  struct Count {
    std::string name;
    int64_t frames = 0;
  };
  /// Frames received per station (frames of sources without a station under ""), most first.
  std::vector<Count> per_station;
  /// Frames received per source file, most first.
  std::vector<Count> per_source;
};

/// An archive file: every frame stored once by its bytes, every reception of it kept, and WOD
/// samples as points of their channels. Calibrated values of frames are computed on query from
/// the stored bytes; WOD points are stored calibrated, as the WOD load gives them.
class Archive {
 public:
  /// The value of PRAGMA application_id that marks a file as an archive ("TVRA").
  static constexpr int32_t kApplicationId = 0x54565241;
  /// The schema this build writes; older archives are migrated when opened for writing.
  static constexpr int kSchemaVersion = 1;

  Archive() = default;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  /// Opens path. A file that exists is first checked through a read-only connection, so that a
  /// file that is not an archive (any other file, another program's database, an archive of a
  /// newer schema) is refused without a byte of it changed.
  Status Open(const std::filesystem::path& path, const ArchiveOpenOptions& options);

  /// The source row of station and file name, made when new.
  Status SourceId(std::string_view station, std::string_view file, int64_t& id);

  /// Write transactions. A failed Commit rolls back and leaves the archive as it was.
  Status Begin();
  Status Commit();
  void Rollback();
  bool InTransaction() const { return in_transaction_; }

  /// Adds one reception of a frame: the bytes are stored once, every different reception kept.
  Status AddFrame(const ArchiveFrame& frame, int64_t source, AddResult& result);
  /// Adds one WOD sample of a channel; the first sample of a slot and time is kept.
  Status AddWodPoint(int slot, int64_t obc_time, double value, int64_t source, bool& is_new);

  /// Rows of the slots' kinds (telemetry frames and WOD points) in on-board time order.
  Status Query(const TrendQuery& query, TrendResult& result);
  Status Stats(ArchiveStats& stats);
  /// Runs SQLite's quick check of the file's structure.
  Status CheckIntegrity();

 private:
  Status Fail(std::string_view what);
  Status Prepare(sqlite::Statement& statement, std::string_view sql);
  Status CheckExisting(const std::filesystem::path& path);
  Status Migrate();

  sqlite::Database db_;
  bool writable_ = false;
  bool in_transaction_ = false;
  sqlite::Statement find_frame_;
  sqlite::Statement insert_frame_;
  sqlite::Statement insert_reception_;
  sqlite::Statement update_first_;
  sqlite::Statement insert_wod_;
  std::map<std::pair<std::string, std::string>, int64_t> sources_;
};

/// Whether slot names a channel that the archive has values for (0 to 134 from frames, any slot
/// up to 255 from WOD files).
bool IsArchiveSlot(int slot);

}  // namespace tervalis
