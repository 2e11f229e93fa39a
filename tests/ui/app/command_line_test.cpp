#include "ui/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/capture_builders.h"
#include "support/cli_runner.h"

namespace tervalis {
namespace {

TEST(CommandLineTest, KindByNameOrForced) {
  const CommandLine c = ParseCommandLine({"pass.kss", "/data/we123.bin", "WE9", "/we/pass", "--wod",
                                          "x.kss", "--capture", "we1", "--screenshot", "shot.png",
                                          "--tab", "WOD", "--", "--wod"});
  ASSERT_EQ(c.files.size(), 7u);
  const bool expected_wod[] = {false, true, true, false, true, false, false};
  const char* expected_path[] = {"pass.kss", "/data/we123.bin", "WE9", "/we/pass", "x.kss", "we1",
                                 "--wod"};
  for (size_t i = 0; i < c.files.size(); ++i) {
    EXPECT_EQ(c.files[i].path, expected_path[i]);
    EXPECT_EQ(c.files[i].wod, expected_wod[i]) << i;
  }
  EXPECT_EQ(c.screenshot, "shot.png");
  EXPECT_EQ(c.screenshot_tab, "WOD");
  EXPECT_TRUE(c.unknown_options.isEmpty());
}

TEST(CommandLineTest, LimitsOptionNamesTheLimitsFile) {
  const CommandLine c = ParseCommandLine({"--limits", "we-limits.txt", "pass.kss"});
  EXPECT_EQ(c.limits_file, "we-limits.txt");
  ASSERT_EQ(c.files.size(), 1u);  // the limits file is not opened as a WOD file
  EXPECT_EQ(c.files[0].path, "pass.kss");
}

TEST(CommandLineTest, UnknownOptionsAreReported) {
  const CommandLine c = ParseCommandLine({"--verbose", "--screenshot"});
  EXPECT_TRUE(c.files.empty());
  EXPECT_EQ(c.unknown_options, QStringList({"--verbose", "--screenshot"}));
  // An option that lacks its value is reported too.
  EXPECT_EQ(ParseCommandLine({"--limits"}).unknown_options, QStringList({"--limits"}));
}

// Runs the real program with --screenshot target and the files; its exit status.
int Screenshot(const std::filesystem::path& target, const std::filesystem::path& file) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::execl(TERVALIS_APP, TERVALIS_APP, "--screenshot", target.c_str(), file.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int raw = 0;
  if (::waitpid(child, &raw, 0) != child || !WIFEXITED(raw)) return -1;
  return WEXITSTATUS(raw);
}

TEST(ScreenshotTest, WritesThePictureButNeverOverAnInputOrASpecialFile) {
  const test::TestFolder dir;
  const std::string capture = test::BulletinRecord("LSTAT", "battery ok");
  const auto input = test::WriteFile(dir / "cap.kss", capture);
  std::filesystem::create_symlink("cap.kss", dir / "link.png");
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  for (const char* target : {"cap.kss", "link.png", "fifo.png"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Screenshot(dir / target, input), 2);
  }
  EXPECT_EQ(test::ReadFile(input), capture);
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo.png"));

  EXPECT_EQ(Screenshot(dir / "shot.png", input), 0);
  EXPECT_EQ(test::ReadFile(dir / "shot.png").substr(0, 4), "\x89PNG");
}

}  // namespace
}  // namespace tervalis
