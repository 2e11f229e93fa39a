#pragma once

#include <filesystem>

namespace tervalis {

/// An exclusive lock on a folder that programs writing into it share, held from construction
/// to destruction: it waits while another program holds it. It is an open-file-description lock
/// on the folder's ".lock" file, released when the holder ends, also by kill -9. A folder where
/// the lock file cannot be made (read-only, or ".lock" is not a plain file) is not locked:
/// Held() is false, and the caller goes on unlocked.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool Held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace tervalis
