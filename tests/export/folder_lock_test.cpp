/*
 * Tests FolderLock, which is taken when constructed on a folder and let go when destroyed. A
 * second lock on the same folder, made in another thread, does not report held until the first is
 * destroyed. A .lock entry that is a folder, a FIFO or a symbolic link leaves the lock not held,
 * and the link's target keeps its bytes.
 */
#include "export/folder_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "support/cli_runner.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;

TEST(FolderLockTest, ASecondHolderWaitsUntilTheFirstLetsGo) {
  test::TestFolder dir;
  // Held in an optional so the test can destroy it at a chosen moment with reset.
  std::optional<FolderLock> first(std::in_place, dir.path());
  ASSERT_TRUE(first->Held());
  std::atomic<bool> second_held{false};
  std::thread other([&] {
    const FolderLock second(dir.path());
    second_held = second.Held();
  });
  // However long the first holds it, the second waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(second_held);
  first.reset();
  other.join();
  EXPECT_TRUE(second_held);
}

TEST(FolderLockTest, ALockFileThatIsNoPlainFileIsLeftAloneAndNotHeld) {
  const struct {
    const char* name;
    void (*make)(const fs::path& lock, const fs::path& target);
  } cases[] = {
      {"a folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }},
      {"a FIFO",
       [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); }},
      {"a link to a file",
       [](const fs::path& lock, const fs::path& target) { fs::create_symlink(target, lock); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestFolder dir;
    const fs::path target = dir.path() / "target";
    std::ofstream(target) << "keep";
    c.make(dir.path() / ".lock", target);
    {
      const FolderLock lock(dir.path());
      EXPECT_FALSE(lock.Held());
    }
    // Still four bytes, so the lock did not truncate the file through the link.
    EXPECT_EQ(fs::file_size(target), 4u);
  }
}

}  // namespace
}  // namespace tervalis
