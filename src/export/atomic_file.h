#pragma once

#include <filesystem>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "model/status.h"

namespace tervalis {

/// Writes a file so that its target is either replaced whole or left as it was. Every writer of
/// the program goes through it, and it keeps one rule for what it may replace:
/// - a regular file or a new name is replaced atomically, through a temporary file beside it
///   that is renamed over it once complete; a replaced file keeps its permission bits;
/// - a symbolic link is followed, and the file it leads to is the target;
/// - a directory, a device, a FIFO or a socket is refused, as is any of the inputs.
/// While a temporary file exists, SIGINT and SIGTERM remove it before the program ends.
/// A commit syncs the file to the disk before the rename and its folder after it, so a file
/// reported written survives a power cut whole.
///
/// Use: Open, then Write any number of times, then Commit. Destroying an uncommitted writer
/// removes its temporary file and leaves the target as it was.
class AtomicWriter {
 public:
  /// How a file descriptor is synced: fsync, unless a test gives a stand-in that fails.
  using SyncCall = int (*)(int fd);

  explicit AtomicWriter(SyncCall sync = nullptr);
  AtomicWriter(const AtomicWriter&) = delete;
  AtomicWriter& operator=(const AtomicWriter&) = delete;
  ~AtomicWriter() { Abort(); }

  /// Checks target against the rule (inputs are the files the run reads) and creates the
  /// temporary file.
  Status Open(const std::filesystem::path& target,
              std::span<const std::filesystem::path> inputs = {});
  /// Appends bytes. After a failure every later call returns the same failure.
  Status Write(std::string_view bytes);
  /// Syncs and closes the temporary file, renames it over the target and syncs the folder. A
  /// failure before the rename removes the temporary file and leaves the target as it was; a
  /// failed sync of the folder is reported too, though the target has been replaced.
  Status Commit();
  /// Removes the temporary file; the target stays as it was.
  void Abort();

  /// The file that Commit replaces: the target with its symbolic links followed.
  const std::filesystem::path& ResolvedTarget() const { return target_; }

 private:
  Status Fail(Status status);
  Status SyncFolder();

  SyncCall sync_;
  int fd_ = -1;
  int cleanup_slot_ = -1;
  std::filesystem::path target_;
  std::filesystem::path temp_;
  Status failure_;
};

/// Writes bytes to target with an AtomicWriter.
Status WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                           std::span<const std::filesystem::path> inputs = {});

/// A stream buffer over an AtomicWriter, for writers that produce a std::ostream, in 64 KiB
/// pieces. Finish() writes what is buffered and returns the first failure.
class AtomicWriterBuf : public std::streambuf {
 public:
  explicit AtomicWriterBuf(AtomicWriter& writer);
  Status Finish();

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override;

 private:
  bool Drain();

  AtomicWriter& writer_;
  std::vector<char> buffer_;
  Status status_;
};

/// True when a and b name the same existing file (links and other spellings included), or the
/// same path text where either does not exist.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tervalis
