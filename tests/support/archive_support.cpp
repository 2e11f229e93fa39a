/*
 * Opens archives through Archive for tests, either writable so that opening creates an empty one,
 * or with default options to add up the frame counts of all kinds.
 */
#include "support/archive_support.h"

#include "archive/archive.h"

namespace tervalis::test {

bool MakeEmptyArchive(const std::filesystem::path& path) {
  Archive archive;
  ArchiveOpenOptions writable;
  writable.writable = true;
  return archive.Open(path, writable).ok();
}

int64_t ArchivedFrames(const std::filesystem::path& path) {
  Archive archive;
  ArchiveStats stats;
  if (!archive.Open(path, {}).ok() || !archive.Stats(stats).ok()) return -1;
  int64_t frames = 0;
  for (int64_t n : stats.frames_per_kind) frames += n;
  return frames;
}

}  // namespace tervalis::test
