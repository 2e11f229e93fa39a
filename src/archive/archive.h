#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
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

/// An archive file: every frame stored once by its bytes, every reception of it kept, and WOD
/// samples as points of their channels. Calibrated values of frames are computed on query from
/// the stored bytes; WOD points are stored calibrated, as the WOD load gives them.
class Archive {
 public:
  /// The value of PRAGMA application_id that marks a file as an archive ("TVRA").
  static constexpr int32_t kApplicationId = 0x54565241;
  /// The schema this build writes; older archives are migrated when opened for writing.
  static constexpr int kSchemaVersion = 2;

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

  /// Records an import (its id is set) and starts a transaction. Until EndImport, every frame
  /// reception and WOD sample added belongs to it, and each commit saves its counts with them.
  Status StartImport(ArchiveImport& import);
  void EndImport();

  /// Adds one reception of a frame: the bytes are stored once, every different reception kept.
  Status AddFrame(const ArchiveFrame& frame, int64_t source, AddResult& result);
  /// Called inside AddFrame for every reception added or met again, with the frame's id, the
  /// source and the reception time (kNoReceptionTime when unknown); a failure fails the add.
  /// Forwarding queues receptions through it, in the transaction that archives them.
  using ReceptionHook = std::function<Status(int64_t frame, int64_t source, int64_t received)>;
  void SetReceptionHook(ReceptionHook hook) { reception_hook_ = std::move(hook); }
  /// The reception time stored for a frame received at an unknown time.
  static constexpr int64_t kNoReceptionTime = std::numeric_limits<int64_t>::min();

  /// Adds one WOD sample of a channel; the first sample of a slot and time is kept.
  Status AddWodPoint(int slot, int64_t obc_time, double value, int64_t source, bool& is_new);

  /// The imports of a file: those given path, or whose absolute path is absolute_path.
  Status FindImports(std::string_view path, std::string_view absolute_path,
                     std::vector<ArchiveImport>& found);
  /// The import of an id, if there is one.
  Status FindImport(int64_t id, std::vector<ArchiveImport>& found);
  /// Removes, in one transaction, the receptions and WOD samples the imports added, then the
  /// frames left without a reception, then the imports. Receptions of live feeds and of other
  /// imports stay, and so do the frames they received.
  Status Forget(const std::vector<int64_t>& imports, ForgetResult& result);

  /// Rows of the slots' kinds (telemetry frames and WOD points) in on-board time order.
  Status Query(const TrendQuery& query, TrendResult& result);
  Status Stats(ArchiveStats& stats);
  /// Runs SQLite's quick check of the file's structure.
  Status CheckIntegrity();

  /// The connection, for tables kept beside the archive's own (the forwarding queue).
  sqlite::Database& Connection() { return db_; }
  bool Writable() const { return writable_; }
  /// Whether the archive has a table of that name.
  bool HasTable(const char* name);

  /// what, with SQLite's reason for the last failure ("the disk is full", "another program is
  /// writing to it").
  Status Fail(std::string_view what);

 private:
  Status Prepare(sqlite::Statement& statement, std::string_view sql);
  Status CheckExisting(const std::filesystem::path& path);
  Status Migrate();
  Status SaveImportCounts();
  Status ReadImports(std::string_view where, const std::function<void(sqlite::Statement&)>& bind,
                     std::vector<ArchiveImport>& out);

  sqlite::Database db_;
  /// The read-only connection that scans the upper half of a split scan, opened when first used.
  sqlite::Database second_;
  /// The file and busy timeout, for the second connection of a split scan.
  std::filesystem::path path_;
  int busy_timeout_ms_ = 15000;
  int64_t split_scan_frames_ = 0;
  bool writable_ = false;
  bool in_transaction_ = false;
  sqlite::Statement find_frame_;
  sqlite::Statement insert_frame_;
  sqlite::Statement insert_reception_;
  sqlite::Statement update_first_;
  sqlite::Statement insert_wod_;
  /// The schema version of the open file: a reader of an older archive does not migrate it.
  int64_t version_ = 0;
  /// The import that additions belong to (0 for none), its counts, and those last committed.
  int64_t import_ = 0;
  bool import_committed_ = false;
  ArchiveImport counts_;
  ArchiveImport committed_counts_;
  std::map<std::pair<std::string, std::string>, int64_t> sources_;
  ReceptionHook reception_hook_;
};

/// Whether slot names a channel that the archive has values for (0 to 134 from frames, any slot
/// up to 255 from WOD files).
bool IsArchiveSlot(int slot);

}  // namespace tervalis
