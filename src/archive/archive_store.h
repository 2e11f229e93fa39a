#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_load.h"
#include "model/archive_location.h"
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
  /// How long a write waits for another writer, and a read for a checkpoint, before failing
  /// (on PostgreSQL, the connection's lock_timeout).
  int busy_timeout_ms = 15000;
  /// On PostgreSQL, the longest any one statement may run (statement_timeout).
  int statement_timeout_ms = 600000;
  /// When positive, the file may not grow past this many pages: a way to meet a full disk.
  int64_t max_pages = 0;
  /// A query that reads the whole frames table reads its upper half on a second connection in a
  /// thread of its own when the table has at least this many frames; 0 never splits.
  int64_t split_scan_frames = 200000;
  /// A small page cache and no memory map: for a long-running process that writes little, as
  /// the forwarder, whose memory must stay flat whatever the archive's size.
  bool lean = false;
};

/// One frame to archive, as received.
struct ArchiveFrame {
  /// The AX.25 frame without its check sequence.
  std::string_view bytes;
  ArchiveKind kind = ArchiveKind::kOther;
  /// Seconds since 1970 (UTC) when it was received, where the input says.
  std::optional<int64_t> received;
};

/// How query output and stats name the station of receptions that name none: the station that
/// runs this program.
inline constexpr std::string_view kThisStation = "this station";

/// One imported file, kept so that what it added can be found and removed again.
struct ArchiveImport {
  int64_t id = 0;
  /// The file as the import was given it, and as an absolute path.
  std::string path;
  std::string absolute_path;
  /// The receiving station given to the import; empty for none.
  std::string station;
  /// The type the file was read as ("capture", "WOD", ...).
  std::string type;
  /// Seconds since 1970 (UTC) when the file's import started.
  int64_t started = 0;
  /// Frames the archive did not hold before, receptions and WOD samples it added.
  int64_t new_frames = 0;
  int64_t receptions = 0;
  int64_t wod_points = 0;
};

/// What removing imports took away.
struct ForgetResult {
  int64_t receptions = 0;
  /// Frames left without any reception.
  int64_t frames = 0;
  int64_t wod_points = 0;
};

/// What adding a frame did.
enum class AddResult : uint8_t { kNew, kDuplicate, kSameReception };

/// One frame of a batch, with the source that received it.
struct SourcedFrame {
  ArchiveFrame frame;
  int64_t source = 0;
};

/// What a batch of frames did, counted as the AddResult of each frame added one by one.
struct AddCounts {
  int64_t new_frames = 0;
  int64_t duplicates = 0;
  int64_t same_receptions = 0;
};

/// One WOD sample of a batch.
struct WodSample {
  int slot = 0;
  int64_t obc_time = 0;
  double value = 0;
  int64_t source = 0;
};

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
/// station_sets[station_set[r]], as indices into source_names: the names of the receiving
/// stations, kThisStation for receptions that name none. wod[r] is 1 for a row of WOD samples
/// (its stations are those of the imports that brought them) and 0 for a telemetry frame.
struct TrendResult {
  static constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();
  size_t channels = 0;
  std::vector<int64_t> obc_time;
  std::vector<double> values;
  std::vector<int64_t> received;
  std::vector<uint32_t> station_set;
  std::vector<uint8_t> wod;
  std::vector<std::vector<uint32_t>> station_sets;
  std::vector<std::string> source_names;

  size_t Rows() const { return obc_time.size(); }
  /// Row r's first reception time; none where unknown.
  std::optional<int64_t> ReceivedAt(size_t r) const {
    return received[r] == kNoTime ? std::nullopt : std::optional<int64_t>(received[r]);
  }
  /// The names of the sources that received row r, in scratch, which is returned.
  const std::vector<std::string_view>& StationsOf(size_t r,
                                                  std::vector<std::string_view>& scratch) const {
    scratch.clear();
    for (uint32_t s : station_sets[station_set[r]]) scratch.push_back(source_names[s]);
    return scratch;
  }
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
  /// Frames received per station (kThisStation for receptions that name none), most first.
  std::vector<Count> per_station;
  /// Frames received per source file, most first.
  std::vector<Count> per_source;
  /// The imports that can be removed again, oldest first.
  std::vector<ArchiveImport> imports;
};

/// An archive, wherever it is kept: every frame stored once by its bytes, every reception of it
/// kept, and WOD samples as points of their channels. Calibrated values of frames are computed on
/// query from the stored bytes; WOD points are stored calibrated, as the WOD load gives them.
class ArchiveStore {
 public:
  /// The reception time stored for a frame received at an unknown time.
  static constexpr int64_t kNoReceptionTime = std::numeric_limits<int64_t>::min();

  virtual ~ArchiveStore() = default;

  /// Opens the archive at location. Whatever is there and is not an archive is refused without
  /// a byte of it changed.
  virtual Status Open(const std::string& location, const ArchiveOpenOptions& options) = 0;

  /// The source row of station and file name, made when new.
  virtual Status SourceId(std::string_view station, std::string_view file, int64_t& id) = 0;

  /// Write transactions. A failed Commit rolls back and leaves the archive as it was.
  virtual Status Begin() = 0;
  virtual Status Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool InTransaction() const = 0;

  /// Records an import (its id is set) and starts a transaction. Until EndImport, every frame
  /// reception and WOD sample added belongs to it, and each commit saves its counts with them.
  virtual Status StartImport(ArchiveImport& import) = 0;
  virtual void EndImport() = 0;

  /// Adds one reception of a frame: the bytes are stored once, every different reception kept.
  virtual Status AddFrame(const ArchiveFrame& frame, int64_t source, AddResult& result) = 0;
  /// Called inside AddFrame for every reception added or met again, with the frame's id, the
  /// source and the reception time (kNoReceptionTime when unknown); a failure fails the add.
  using ReceptionHook = std::function<Status(int64_t frame, int64_t source, int64_t received)>;
  virtual void SetReceptionHook(ReceptionHook hook) = 0;

  /// Adds one WOD sample of a channel; the first sample of a slot and time is kept.
  virtual Status AddWodPoint(int slot, int64_t obc_time, double value, int64_t source,
                             bool& is_new) = 0;

  /// Adds frames in order, as AddFrame one by one would, and counts what they did. A store may
  /// send the whole batch at once; this one adds them one by one.
  virtual Status AddFrames(const std::vector<SourcedFrame>& frames, AddCounts& counts);
  /// Adds WOD samples in order, as AddWodPoint one by one would; new_points counts those kept.
  virtual Status AddWodPoints(const std::vector<WodSample>& points, int64_t& new_points);

  /// The imports of a file: those given path, or whose absolute path is absolute_path.
  virtual Status FindImports(std::string_view path, std::string_view absolute_path,
                             std::vector<ArchiveImport>& found) = 0;
  /// The import of an id, if there is one.
  virtual Status FindImport(int64_t id, std::vector<ArchiveImport>& found) = 0;
  /// Removes, in one transaction, the receptions and WOD samples the imports added, then the
  /// frames left without a reception, then the imports. Receptions of live feeds and of other
  /// imports stay, and so do the frames they received.
  virtual Status Forget(const std::vector<int64_t>& imports, ForgetResult& result) = 0;

  /// Rows of the slots' kinds (telemetry frames and WOD points) in on-board time order.
  virtual Status Query(const TrendQuery& query, TrendResult& result) = 0;
  /// Prepares what makes later queries fast, for as long as keep_going (when given) says so; a
  /// store with nothing to prepare does nothing. Queries give the same rows whether it ran or not.
  virtual void PackTrends(const std::function<bool()>& keep_going) { (void)keep_going; }
  virtual Status Stats(ArchiveStats& stats) = 0;
  /// Checks the archive's structure.
  virtual Status CheckIntegrity() = 0;
};

/// Whether slot names a channel that the archive has values for (0 to 134 from frames, any slot
/// up to 255 from WOD files).
bool IsArchiveSlot(int slot);

/// Opens the archive location names: a PostgreSQL database (IsPostgresLocation) or an SQLite
/// file. On failure status says why and the result is empty.
std::unique_ptr<ArchiveStore> OpenArchiveStore(const std::string& location,
                                               const ArchiveOpenOptions& options, Status& status);

}  // namespace tervalis
