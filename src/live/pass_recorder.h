#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "model/status.h"

namespace tervalis {

/// Where a live feed is recorded.
struct RecordTarget {
  enum class Kind : uint8_t {
    /// Nothing is written.
    kNone,
    /// Each pass goes to a new file in this folder, named by its UTC start time.
    kFolder,
    /// Everything is appended to this one file.
    kFile,
  };
  Kind kind = Kind::kNone;
  std::filesystem::path path;
};

/// "20261213-021500.kss": a pass file's name for its start time in ms since 1970 (UTC).
std::string PassFileName(int64_t start_ms);

/// Writes the bytes of a live feed to capture files. Every append goes to the kernel in one
/// write(2) before it returns, so a crash of the program loses nothing already appended, and
/// a pass's file is synced to the disk when the pass ends. It never replaces or truncates an
/// existing file, and never writes into a device, a FIFO or a directory.
class PassRecorder {
 public:
  explicit PassRecorder(RecordTarget target) : target_(std::move(target)) {}
  ~PassRecorder();
  PassRecorder(const PassRecorder&) = delete;
  PassRecorder& operator=(const PassRecorder&) = delete;

  /// Whether the target can be written now: the folder exists (it is created) and is writable,
  /// or the file can be opened for appending. Says why not.
  Status Check();

  /// Opens the file for a pass starting at start_ms (a new one in folder mode, the file in file
  /// mode, which stays open across passes).
  Status StartPass(int64_t start_ms);
  /// Appends bytes to the open file.
  Status Append(std::string_view bytes);
  /// Syncs and, in folder mode, closes the pass's file.
  void EndPass();

  const RecordTarget& Target() const { return target_; }
  /// The file being written; empty when none is open.
  const std::filesystem::path& CurrentFile() const { return current_; }
  /// Whether the file just opened already held bytes (appending to an existing file).
  bool AppendingToOldBytes() const { return old_bytes_; }

 private:
  Status OpenFile(const std::filesystem::path& path, bool exclusive);

  RecordTarget target_;
  std::filesystem::path current_;
  int fd_ = -1;
  bool old_bytes_ = false;
};

}  // namespace tervalis
