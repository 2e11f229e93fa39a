/*
 * Tests ParseCommandLine on word lists: files and their forced or guessed kind, options taking
 * values, unknown options, help, version, and "--" ending options. It then runs the built program,
 * and the command-line tool for the version check, as forked child processes: once with no display
 * reachable, to check that --help and --version print and exit without opening a window, and once
 * with an offscreen platform, to check that --screenshot refuses to write over its input, a
 * symlink or a FIFO, yet writes a PNG to a new file.
 */
#include "ui/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/version.h"
#include "support/capture_builders.h"
#include "support/cli_runner.h"

namespace tervalis {
namespace {

TEST(CommandLineTest, KindByNameOrForced) {
  // The kind follows the file's own name, not its folder ("/we/pass" is not WOD), unless a
  // preceding --wod or --capture forces it; after "--" even "--wod" is a file.
  const CommandLine c = ParseCommandLine({"pass.kss", "/data/we123.bin", "WE9", "/we/pass", "--wod",
                                          "x.kss", "--capture", "we1", "--screenshot", "shot.png",
                                          "--tab", "WOD", "--", "--wod"});
  // --screenshot and --tab consume their values, so seven words remain as files.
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
  // The final --screenshot lacks its value, so it is reported alongside the unknown --verbose.
  EXPECT_EQ(c.unknown_options, QStringList({"--verbose", "--screenshot"}));
  // An option that lacks its value is reported too.
  EXPECT_EQ(ParseCommandLine({"--limits"}).unknown_options, QStringList({"--limits"}));
}

TEST(CommandLineTest, HelpAndVersionAreAskedFor) {
  const struct {
    QStringList words;
    bool help;
    bool version;
    qsizetype files;
  } cases[] = {
      {{"--help"}, true, false, 0},
      {{"-h", "pass.kss"}, true, false, 1},
      {{"--version"}, false, true, 0},
      {{"pass.kss"}, false, false, 1},
      {{"--", "--help", "-h"}, false, false, 2},  // files of those names
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.join(' ').toStdString());
    const CommandLine parsed = ParseCommandLine(c.words);
    EXPECT_EQ(parsed.help, c.help);
    EXPECT_EQ(parsed.version, c.version);
    EXPECT_EQ(static_cast<qsizetype>(parsed.files.size()), c.files);
    EXPECT_TRUE(parsed.unknown_options.isEmpty());
  }
}

// Runs program with args, its standard output going to out; the exit status, or -1 when it did
// not exit. There is no display: a program that tried to open a window could not.
int RunWithoutDisplay(const char* program, const std::vector<std::string>& args,
                      const std::filesystem::path& out) {
  // Forks so that the environment changes and the stdout redirect touch only the child.
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit status 127 reports a failed open or exec to the parent.
    if (fd < 0) ::_exit(127);
    ::dup2(fd, 1);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    ::_exit(127);
  }
  int raw = 0;
  // -1 also when a signal ended the child instead of a normal exit.
  if (::waitpid(child, &raw, 0) != child || !WIFEXITED(raw)) return -1;
  return WEXITSTATUS(raw);
}

TEST(CommandLineTest, HelpAndVersionPrintAndEndWithoutAWindow) {
  const test::TestFolder dir;
  const std::string cli = test::CliPath();
  const std::filesystem::path out = dir / "out.txt";
  ASSERT_EQ(RunWithoutDisplay(TERVALIS_APP, {"--help"}, out), 0);
  const std::string usage = test::ReadFile(out);
  // rfind with position 0 tests that the output starts with the usage line.
  EXPECT_EQ(usage.rfind("Usage: tervalis [--capture|--wod] [--limits FILE] [FILE ...]\n", 0), 0u)
      << usage;
  EXPECT_NE(usage.find("--version"), std::string::npos);

  // Both programs name the same version, the project's.
  ASSERT_EQ(RunWithoutDisplay(TERVALIS_APP, {"--version"}, out), 0);
  const std::string app_version = test::ReadFile(out);
  ASSERT_EQ(RunWithoutDisplay(cli.c_str(), {"--version"}, out), 0);
  const std::string cli_version = test::ReadFile(out);
  ASSERT_EQ(app_version.rfind("tervalis ", 0), 0u) << app_version;
  ASSERT_EQ(cli_version.rfind("tervalis-cli ", 0), 0u) << cli_version;
  // Drops "tervalis " (9 characters) and "tervalis-cli " (13 characters), leaving each program's
  // version text.
  EXPECT_EQ(app_version.substr(9), cli_version.substr(13));
  EXPECT_EQ(app_version, "tervalis " + std::string(ProgramVersion()) + "\n");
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
  // The three targets are the input itself, a symlink to it, and a FIFO; each must make the
  // program exit with 2 and stay as it was.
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
  // A PNG file starts with the byte 0x89 followed by "PNG".
  EXPECT_EQ(test::ReadFile(dir / "shot.png").substr(0, 4), "\x89PNG");
}

}  // namespace
}  // namespace tervalis
