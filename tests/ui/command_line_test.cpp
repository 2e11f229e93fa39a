/*
 * Tests ParseCommandLine: each plain argument becomes a file, marked as WOD by its file name or
 * forced either way by a preceding --wod or --capture. --screenshot and --tab take the next
 * argument as their value, and after "--" every argument is a file. Unknown options, and options
 * missing their value, are collected in unknown_options.
 */
#include "ui/command_line.h"

#include <gtest/gtest.h>

namespace tervalis {
namespace {

TEST(CommandLineTest, KindByNameOrForced) {
  const CommandLine c = ParseCommandLine({"pass.kss", "/data/we123.bin", "WE9", "/we/pass", "--wod",
                                          "x.kss", "--capture", "we1", "--screenshot", "shot.png",
                                          "--tab", "WOD", "--", "--wod"});
  ASSERT_EQ(c.files.size(), 7u);
  // "we123.bin" and "WE9" count as WOD by name in either case, "/we/pass" does not because only
  // the last path part counts, and --capture keeps "we1" a capture.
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

TEST(CommandLineTest, UnknownOptionsAreReported) {
  // --screenshot with nothing after it is reported as unknown like --verbose.
  const CommandLine c = ParseCommandLine({"--verbose", "--screenshot"});
  EXPECT_TRUE(c.files.empty());
  EXPECT_EQ(c.unknown_options, QStringList({"--verbose", "--screenshot"}));
}

}  // namespace
}  // namespace tervalis
