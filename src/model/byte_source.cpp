#include "model/byte_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tervalis {
namespace {

std::string ErrnoText(int err) { return std::generic_category().message(err); }

}  // namespace

ByteSource::~ByteSource() {
  if (file_ != nullptr) std::fclose(file_);
}

bool ByteSource::OpenFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error_ = "is a directory";
    return false;
  }
  errno = 0;
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    error_ = ErrnoText(errno != 0 ? errno : ENOENT);
    return false;
  }
  buffer_.resize(kChunkSize);
  return true;
}

bool ByteSource::OpenDescriptor(int fd) {
  errno = 0;
  file_ = ::fdopen(fd, "rb");
  if (file_ == nullptr) {
    error_ = ErrnoText(errno != 0 ? errno : EBADF);
    ::close(fd);
    return false;
  }
  buffer_.resize(kChunkSize);
  return true;
}

std::optional<uint64_t> ByteSource::KnownSize() const {
  if (memory_) return static_cast<uint64_t>(end_ - begin_) + consumed_before_;
  struct stat st {};
  if (file_ == nullptr || ::fstat(::fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(st.st_size);
}

void ByteSource::OpenMemory(std::string_view bytes) {
  memory_ = true;
  begin_ = pos_ = reinterpret_cast<const uint8_t*>(bytes.data());
  end_ = begin_ + bytes.size();
}

bool ByteSource::Refill() {
  consumed_before_ += static_cast<uint64_t>(pos_ - begin_);
  if (memory_ || file_ == nullptr) {
    begin_ = pos_ = end_;
    return false;
  }
  size_t n = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  if (n == 0 && std::ferror(file_) && error_.empty()) error_ = ErrnoText(errno);
  begin_ = pos_ = buffer_.data();
  end_ = begin_ + n;
  return n > 0;
}

bool ByteSource::AppendRest(std::string& out, size_t max_size) {
  while (out.size() <= max_size && Fill()) {
    out.append(reinterpret_cast<const char*>(pos_), static_cast<size_t>(end_ - pos_));
    pos_ = end_;
  }
  return error_.empty();
}

void ByteSource::SkipPast(uint8_t stop) {
  for (;;) {
    if (pos_ == end_ && !Refill()) {
      eof_ = true;
      return;
    }
    const void* hit = std::memchr(pos_, stop, static_cast<size_t>(end_ - pos_));
    if (hit != nullptr) {
      pos_ = static_cast<const uint8_t*>(hit) + 1;
      return;
    }
    pos_ = end_;
  }
}

std::optional<std::string> InputPathProblem(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "no such file";
    return "cannot be read: " + ErrnoText(errno);
  }
  if (S_ISDIR(st.st_mode)) return "is a folder, not a file";
  if (::access(path.c_str(), R_OK) != 0) return "cannot be read: " + ErrnoText(errno);
  if (S_ISREG(st.st_mode) && st.st_size == 0) return "is empty";
  return std::nullopt;
}

}  // namespace tervalis
