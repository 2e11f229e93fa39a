#include "live/pass_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "capture/kiss_reader.h"
#include "model/time_helpers.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;

Status WriteError(std::string what) {
  return Status::Error(StatusCode::kCannotWrite, std::move(what) + ": " + std::strerror(errno));
}

}  // namespace

std::string PassFileName(int64_t start_ms) {
  const CivilDateTime t = UnixToDate(FloorSeconds(start_ms));
  char name[64];
  std::snprintf(name, sizeof name, "%04lld%02u%02u-%02u%02u%02u.kss",
                static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second);
  return name;
}

Status PassRecorder::Check() {
  if (target_.kind == RecordTarget::Kind::kNone) return Status::Ok();
  if (target_.kind == RecordTarget::Kind::kFile) {
    if (fd_ >= 0) return Status::Ok();
    // Kept open: the first pass appends to it.
    return OpenFile(target_.path, false);
  }
  std::error_code ec;
  fs::create_directories(target_.path, ec);
  if (ec) {
    return Status::Error(StatusCode::kCannotWrite, "cannot create the folder: " + ec.message());
  }
  if (!fs::is_directory(target_.path, ec)) {
    return Status::Error(StatusCode::kRefused, "not a folder");
  }
  if (::access(target_.path.c_str(), W_OK | X_OK) != 0) {
    return WriteError("cannot write into the folder");
  }
  return Status::Ok();
}

Status PassRecorder::OpenFile(const fs::path& path, bool exclusive) {
  // O_NONBLOCK keeps an open of a FIFO without a reader from hanging; the file is then refused.
  int flags = O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (exclusive) flags |= O_EXCL;
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    if (errno == ENXIO) return Status::Error(StatusCode::kRefused, "a FIFO, not a file");
    return WriteError("cannot open");
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::Error(StatusCode::kRefused, "not a regular file");
  }
  ::fcntl(fd, F_SETFL, O_APPEND);
  old_bytes_ = st.st_size > 0;
  if (old_bytes_) {
    // A file that ends inside a record (a recording cut off by a crash) gets a closing FEND,
    // so that the records appended after it are read whole.
    uint8_t last = 0;
    if (::pread(fd, &last, 1, st.st_size - 1) != 1) last = 0;
    if (last != kiss::kFend) {
      const uint8_t fend = kiss::kFend;
      if (::write(fd, &fend, 1) != 1) {
        Status s = WriteError("cannot write");
        ::close(fd);
        return s;
      }
    }
  }
  fd_ = fd;
  current_ = path;
  return Status::Ok();
}

Status PassRecorder::StartPass(int64_t start_ms) {
  switch (target_.kind) {
    case RecordTarget::Kind::kNone:
      return Status::Ok();
    case RecordTarget::Kind::kFile:
      return fd_ >= 0 ? Status::Ok() : OpenFile(target_.path, false);
    case RecordTarget::Kind::kFolder:
      break;
  }
  EndPass();
  if (Status s = Check(); !s.ok()) return s;
  const std::string name = PassFileName(start_ms);
  const std::string stem = name.substr(0, name.size() - 4);
  // Never overwrite: a name already taken gets a number.
  for (int n = 1; n < 1000; ++n) {
    const fs::path path = target_.path / (n == 1 ? name : stem + "-" + std::to_string(n) + ".kss");
    Status s = OpenFile(path, true);
    if (s.ok() || errno != EEXIST) return s;
  }
  return Status::Error(StatusCode::kCannotWrite, "too many passes with the same start time");
}

Status PassRecorder::Append(std::string_view bytes) {
  if (target_.kind == RecordTarget::Kind::kNone) return Status::Ok();
  if (fd_ < 0) return Status::Error(StatusCode::kCannotWrite, "no file open");
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return WriteError("cannot write");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

PassRecorder::~PassRecorder() {
  EndPass();
  if (fd_ >= 0) ::close(fd_);
}

void PassRecorder::EndPass() {
  if (fd_ < 0) return;
  ::fdatasync(fd_);
  if (target_.kind == RecordTarget::Kind::kFile && current_ == target_.path) {
    // The one file stays open for the next pass; it is closed with the recorder.
    return;
  }
  ::close(fd_);
  fd_ = -1;
  current_.clear();
}

}  // namespace tervalis
