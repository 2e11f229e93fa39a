#include "export/folder_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tervalis {

FolderLock::FolderLock(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / ".lock";
  // Never follows a link and never waits on a FIFO: only a plain file is locked.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd_ < 0) return;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  int rc;
  do {
    rc = ::fcntl(fd_, F_OFD_SETLKW, &lock);
  } while (rc != 0 && errno == EINTR);
  held_ = rc == 0;
}

FolderLock::~FolderLock() {
  // Closing the only descriptor of the open file description releases its lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tervalis
