#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_store.h"
#include "model/byte_source.h"
#include "model/status.h"

namespace tervalis {

/// The kinds of file the archive takes in.
enum class ImportType : uint8_t { kCapture, kWod, kNetworkCsv };
inline constexpr std::array<std::string_view, 3> kImportTypeNames = {"capture", "WOD",
                                                                     "network frame export"};

/// A file's type and how it was told: from its name or from its first bytes.
struct DetectedType {
  ImportType type = ImportType::kCapture;
  std::string reason;
};

/// Tells a file's type. A name ending in .kss or .kiss is a capture, .csv a network frame export,
/// a name beginning with "we" a WOD file. Otherwise the content decides: a first byte 0xC0 is a
/// capture, a first line that parses as a network export line is one, and a header whose
/// channel count fits the file's size is WOD; anything else is read as a capture, as the window
/// reads any file it is given.
DetectedType DetectImportType(std::string_view file_name, std::string_view head, uint64_t size);

/// A line of a file that could not be read.
struct BadLine {
  int64_t line = 0;
  std::string reason;
};

/// What importing one file did.
struct FileImportReport {
  std::string path;
  DetectedType detected;
  /// Why the file could not be read at all, or was read only in part; empty when it was read.
  std::string error;
  uint64_t bytes = 0;
  int64_t frames = 0;
  /// Bytes of the frames read, duplicates included.
  int64_t frame_bytes = 0;
  int64_t new_frames = 0;
  /// Frames the archive already held, received again (by another station, at another time).
  int64_t duplicates = 0;
  /// Frames of a reception the archive already held: the same file imported again.
  int64_t known_receptions = 0;
  std::array<int64_t, kFrameRouteCount> frames_per_kind{};
  int64_t wod_points = 0;
  int64_t new_wod_points = 0;
  /// Lines (of a network export) or WOD records that could not be read; at most kMaxBadLines
  /// are listed, bad_line_count counts them all.
  std::vector<BadLine> bad_lines;
  int64_t bad_line_count = 0;
  static constexpr size_t kMaxBadLines = 100;
  /// Doubts about the file, one line each, naming it by its path: a capture without KISS
  /// records, a WOD file that looks implausible or was cut short.
  std::vector<std::string> warnings;
  /// The file was not imported because its warnings show it to be no WOD file.
  bool refused = false;
  /// Lines of a network export whose frame is longer than any this satellite sends: skipped,
  /// and not counted as lines that could not be read.
  int64_t long_frames_skipped = 0;
  /// The import the archive keeps for the file (0 when it could not be opened).
  int64_t import_id = 0;
};

/// A frame that another station received, as a server gives it back.
struct ReceivedFrame {
  /// The receiving station.
  std::string station;
  /// The AX.25 frame without its check sequence.
  std::string frame;
  /// Seconds since 1970, UTC.
  int64_t received = 0;
};

/// Where an import stands, for a progress line.
struct ImportProgress {
  size_t files_done = 0;
  size_t files_total = 0;
  uint64_t bytes = 0;
  int64_t frames = 0;
  double seconds = 0;
};

/// Imports files into an archive opened for writing, committing every few thousand frames so
/// that an import that is killed keeps what it committed.
class Importer {
 public:
  /// station names the receiving station of every file (empty: the file names alone).
  Importer(ArchiveStore& archive, std::string station);

  /// Imports WOD files whose warnings show them implausible (refused by default: a file of any
  /// other kind with a WOD file's name would add made-up samples).
  void SetForce(bool force) { force_ = force; }

  /// Called at most every quarter second while files are read, and after each file.
  void SetProgress(std::function<void(const ImportProgress&)> progress, size_t files_total);

  /// Imports one file. Input that cannot be read goes into the report and the import goes on;
  /// the returned status fails only when the archive cannot be written, and then the file's
  /// frames since the last commit are not in the archive.
  Status ImportFile(const std::filesystem::path& path, FileImportReport& report);

  /// Imports bytes held in memory as though read from a file of that name: its type is told
  /// the same way.
  Status ImportBytes(std::string_view name, std::string_view bytes, FileImportReport& report);

  /// Starts an import of frames that come from no file (pulled from a server): the archive
  /// records it under path and type, as it records a file, so that it can be removed again.
  /// AddReceivedFrames adds to it until FinishReceived.
  Status StartReceived(const std::string& path, const std::string& type, FileImportReport& report);
  /// Adds frames to the import StartReceived began, each under its station and the source
  /// file name source, with the kind a network export's line gives its frame, then commits
  /// them: a pull that fails later keeps them.
  Status AddReceivedFrames(const std::vector<ReceivedFrame>& frames, std::string_view source,
                           FileImportReport& report);
  /// Ends the import: commits, or after a failed write drops what was not committed.
  Status FinishReceived(Status status, FileImportReport& report);

  /// Frames and WOD points added per commit.
  static constexpr int64_t kCommitEvery = 50000;

 private:
  friend class ImportListener;
  Status AddFrame(const ArchiveFrame& frame, FileImportReport& report);
  Status AddWodPoint(int slot, int64_t obc_time, double value, FileImportReport& report);
  /// Commits once kCommitEvery frames and samples wait.
  Status CountPending(FileImportReport& report);
  /// Stores the frames and samples read since the last commit as one batch and commits them;
  /// the report counts them only once they are committed.
  Status CommitPending(FileImportReport& report);
  void DropPending();
  Status ImportCapture(ByteSource& in, FileImportReport& report);
  Status ImportNetworkCsv(std::string_view bytes, FileImportReport& report);
  Status Finish(Status status, FileImportReport& report);
  Status StartImport(const std::string& path, std::string absolute_path, FileImportReport& report);
  /// Records an import of the given type (a file's or a pull's) and starts its transaction.
  Status StartImport(const std::string& path, std::string absolute_path, const std::string& type,
                     FileImportReport& report);
  Status ImportWod(std::string_view name, std::string_view bytes, FileImportReport& report);
  void Report(bool force);

  ArchiveStore& archive_;
  std::string station_;
  bool force_ = false;
  int64_t source_ = 0;
  /// A frame read since the last commit: its bytes in pending_bytes_, and its source.
  struct PendingFrame {
    size_t offset = 0;
    size_t length = 0;
    ArchiveKind kind = ArchiveKind::kOther;
    std::optional<int64_t> received;
    int64_t source = 0;
  };
  std::string pending_bytes_;
  std::vector<PendingFrame> pending_frames_;
  std::vector<WodSample> pending_wod_;
  std::function<void(const ImportProgress&)> progress_;
  ImportProgress state_;
  uint64_t file_bytes_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_report_ = start_;
};

}  // namespace tervalis
