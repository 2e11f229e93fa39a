#include "export/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>

namespace tervalis {
namespace {

namespace fs = std::filesystem;

std::string ErrnoText(int err) { return std::generic_category().message(err); }

// Temporary files that a signal handler removes before the program ends. The handler may run
// at any instruction, so the table is fixed and a slot's path is complete before it turns live.
constexpr int kCleanupSlots = 32;
enum SlotState : int { kFree = 0, kFilling = 1, kLive = 2 };
struct CleanupSlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
CleanupSlot g_cleanup[kCleanupSlots];
static_assert(std::atomic<int>::is_always_lock_free);

// Removes the live temporary files, then ends the program as the signal would have: the handler
// resets itself (SA_RESETHAND), so the raised signal takes its default action once it returns.
extern "C" void RemoveTemporariesOnSignal(int signal_number) {
  const int saved_errno = errno;
  for (CleanupSlot& slot : g_cleanup) {
    if (slot.state.load() == kLive) ::unlink(slot.path);
  }
  ::raise(signal_number);
  errno = saved_errno;
}

// Installs the handler for the signals that end a program from outside, where the program has
// left them at their default; a signal it ignores or handles itself stays as it is.
void InstallCleanupHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old {};
      if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = RemoveTemporariesOnSignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESETHAND;
      ::sigaction(signal_number, &action, nullptr);
    }
  });
}

// A slot for path, or -1 when the table is full or the path too long (the write still works,
// only without removal on a signal).
int RegisterTemporary(const fs::path& path) {
  InstallCleanupHandlers();
  const std::string& text = path.native();
  if (text.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    int expected = kFree;
    if (!g_cleanup[i].state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(g_cleanup[i].path, text.c_str(), text.size() + 1);
    g_cleanup[i].state.store(kLive);
    return i;
  }
  return -1;
}

void ReleaseTemporary(int slot) {
  if (slot >= 0) g_cleanup[slot].state.store(kFree);
}

// What the rule says of an existing file that is not a regular file; empty for a regular file.
std::string RefusalFor(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  return "is not a regular file";
}

// Follows symbolic links in the last part of path until it names something else or nothing.
bool FollowLinks(fs::path& path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    std::error_code ec;
    const fs::path to = fs::read_symlink(path, ec);
    if (ec) return true;
    path = to.is_absolute() ? to : path.parent_path() / to;
  }
  return false;
}

// A temporary name beside target. It is short and of fixed length, so that any name that is
// legal in the folder leaves room for it.
fs::path TemporaryName(const fs::path& target, uint32_t random) {
  char name[16];
  std::snprintf(name, sizeof name, ".tv%08x", static_cast<unsigned>(random));
  const fs::path folder = target.parent_path();
  return folder.empty() ? fs::path(name) : folder / name;
}

}  // namespace

AtomicWriter::AtomicWriter(SyncCall sync) : sync_(sync != nullptr ? sync : ::fsync) {}

Status AtomicWriter::Fail(Status status) {
  Abort();
  failure_ = status;
  return status;
}

Status AtomicWriter::Open(const fs::path& target, std::span<const fs::path> inputs) {
  Abort();
  failure_ = Status::Ok();
  if (target.filename().empty()) return Fail(Status::Error(StatusCode::kRefused, "no file name"));
  target_ = target;
  if (!FollowLinks(target_)) return Fail(Status::Error(StatusCode::kCannotWrite, ErrnoText(ELOOP)));

  struct stat existing {};
  const bool exists = ::stat(target_.c_str(), &existing) == 0;
  if (exists) {
    const std::string refusal = RefusalFor(existing.st_mode);
    if (!refusal.empty()) return Fail(Status::Error(StatusCode::kRefused, refusal));
    for (const fs::path& input : inputs) {
      struct stat read {};
      if (::stat(input.c_str(), &read) == 0 && read.st_dev == existing.st_dev &&
          read.st_ino == existing.st_ino) {
        return Fail(Status::Error(StatusCode::kRefused, "is an input file"));
      }
    }
  }

  std::random_device entropy;
  std::mt19937 random(entropy());
  int err = EEXIST;
  for (int attempt = 0; attempt < 32 && err == EEXIST; ++attempt) {
    temp_ = TemporaryName(target_, static_cast<uint32_t>(random()));
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    err = fd_ < 0 ? errno : 0;
  }
  if (fd_ < 0) {
    temp_.clear();
    return Fail(Status::Error(StatusCode::kCannotWrite, ErrnoText(err)));
  }
  cleanup_slot_ = RegisterTemporary(temp_);
  // A replaced file keeps its owner where the system lets us (as root), and always its mode.
  if (exists && ::fchown(fd_, existing.st_uid, existing.st_gid) != 0) {
    // Not permitted for an ordinary user on another's file: the new file is then the user's.
  }
  if (exists && ::fchmod(fd_, existing.st_mode & 07777) != 0) {
    return Fail(Status::Error(StatusCode::kCannotWrite, ErrnoText(errno)));
  }
  return Status::Ok();
}

Status AtomicWriter::Write(std::string_view bytes) {
  if (!failure_.ok()) return failure_;
  if (fd_ < 0) return Fail(Status::Error(StatusCode::kCannotWrite, ErrnoText(EBADF)));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return Fail(Status::Error(StatusCode::kCannotWrite, ErrnoText(n < 0 ? errno : EIO)));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

Status AtomicWriter::Commit() {
  if (!failure_.ok()) return failure_;
  if (fd_ < 0) return Fail(Status::Error(StatusCode::kCannotWrite, ErrnoText(EBADF)));
  // The bytes reach the disk before the name does: otherwise a power cut after the rename can
  // leave the target empty.
  if (sync_(fd_) != 0) return Fail(Status::Error(StatusCode::kCannotWrite, ErrnoText(errno)));
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) return Fail(Status::Error(StatusCode::kCannotWrite, ErrnoText(errno)));
  // Something else may have taken the name while the file was written.
  struct stat now {};
  if (::lstat(target_.c_str(), &now) == 0) {
    const std::string refusal = S_ISLNK(now.st_mode) ? "became a link" : RefusalFor(now.st_mode);
    if (!refusal.empty()) return Fail(Status::Error(StatusCode::kRefused, refusal));
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    return Fail(Status::Error(StatusCode::kCannotWrite, ErrnoText(errno)));
  }
  ReleaseTemporary(cleanup_slot_);
  cleanup_slot_ = -1;
  temp_.clear();
  // The rename is an entry of the folder: it is on the disk once the folder is synced.
  return SyncFolder();
}

Status AtomicWriter::SyncFolder() {
  const fs::path folder = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Fail(Status::Error(StatusCode::kCannotWrite, ErrnoText(errno)));
  const int synced = sync_(dir);
  const int err = errno;
  ::close(dir);
  // EINVAL: the file system keeps no folder to sync (some network and FUSE mounts).
  if (synced != 0 && err != EINVAL) {
    return Fail(Status::Error(StatusCode::kCannotWrite, "folder not synced: " + ErrnoText(err)));
  }
  return Status::Ok();
}

void AtomicWriter::Abort() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  ReleaseTemporary(cleanup_slot_);
  cleanup_slot_ = -1;
}

Status WriteFileAtomically(const fs::path& target, std::string_view bytes,
                           std::span<const fs::path> inputs) {
  AtomicWriter writer;
  Status status = writer.Open(target, inputs);
  if (status.ok()) status = writer.Write(bytes);
  if (status.ok()) status = writer.Commit();
  return status;
}

AtomicWriterBuf::AtomicWriterBuf(AtomicWriter& writer) : writer_(writer), buffer_(1 << 16) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

bool AtomicWriterBuf::Drain() {
  if (status_.ok() && pptr() != pbase()) {
    status_ = writer_.Write(std::string_view(pbase(), static_cast<size_t>(pptr() - pbase())));
  }
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return status_.ok();
}

AtomicWriterBuf::int_type AtomicWriterBuf::overflow(int_type ch) {
  if (!Drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

std::streamsize AtomicWriterBuf::xsputn(const char* data, std::streamsize count) {
  const auto room = static_cast<std::streamsize>(epptr() - pptr());
  if (count <= room) {
    std::memcpy(pptr(), data, static_cast<size_t>(count));
    pbump(static_cast<int>(count));
    return count;
  }
  if (!Drain()) return 0;
  status_ = writer_.Write(std::string_view(data, static_cast<size_t>(count)));
  return status_.ok() ? count : 0;
}

int AtomicWriterBuf::sync() { return Drain() ? 0 : -1; }

Status AtomicWriterBuf::Finish() {
  Drain();
  return status_;
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace tervalis
