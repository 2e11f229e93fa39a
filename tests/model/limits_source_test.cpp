/*
 * Checks how the limits file is chosen and read: ChooseLimitsFile takes a LimitsSearch and returns
 * the path of the first place that applies, or nullopt for the built-in set, and LoadLimits turns
 * that result into a LoadedLimits with a status, a source name, the limits and a list of per-line
 * problems. Every test works inside a fresh temporary tree built in SetUp and deleted in TearDown,
 * so files one test writes never reach another.
 */
#include "model/limits_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tervalis {
namespace {

namespace fs = std::filesystem;

class LimitsSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name make the folder unique, so parallel runs of the binary
    // and the separate tests never share a tree.
    dir_ = fs::temp_directory_path() /
           ("tervalis-limits-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The three searched folders exist but start empty, so only the files a test writes decide
    // what is chosen.
    fs::create_directories(dir_ / "prog");
    fs::create_directories(dir_ / "xdg" / "tervalis");
    fs::create_directories(dir_ / "home" / ".config" / "tervalis");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path Write(const fs::path& path, const std::string& text) {
    // The unnamed stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  LimitsSearch Search() const {
    return {std::nullopt, dir_ / "prog", (dir_ / "xdg").string(), (dir_ / "home").string()};
  }
  fs::path dir_;
};

// The order the checks bear out: a configured file first, then the XDG folder when XDG_CONFIG_HOME
// is absolute or the home folder's .config when it is not, then the program's folder, then
// nothing.
TEST_F(LimitsSourceTest, ChoosesTheFirstPlaceThatApplies) {
  LimitsSearch search = Search();
  EXPECT_EQ(ChooseLimitsFile(search), std::nullopt);  // nothing anywhere: the built-in set

  const fs::path beside = Write(dir_ / "prog" / "limits.txt", "");
  EXPECT_EQ(ChooseLimitsFile(search), beside);

  const fs::path home = Write(dir_ / "home" / ".config" / "tervalis" / "limits.txt", "");
  search.xdg_config_home.clear();  // unset: $HOME/.config
  EXPECT_EQ(ChooseLimitsFile(search), home);
  search.xdg_config_home = "relative/xdg";  // invalid, ignored
  EXPECT_EQ(ChooseLimitsFile(search), home);

  search.xdg_config_home = (dir_ / "xdg").string();
  EXPECT_EQ(ChooseLimitsFile(search), beside);  // $XDG_CONFIG_HOME set: $HOME/.config unused
  const fs::path xdg = Write(dir_ / "xdg" / "tervalis" / "limits.txt", "");
  EXPECT_EQ(ChooseLimitsFile(search), xdg);

  // conf.ini's LIMITS_FILE wins, also when the file is not there; a relative one is taken from
  // the program's folder.
  search.configured = (dir_ / "elsewhere.txt").string();
  EXPECT_EQ(ChooseLimitsFile(search), dir_ / "elsewhere.txt");
  search.configured = "conf/limits.txt";
  // Here conf/limits.txt becomes prog/conf/limits.txt under the test tree.
  EXPECT_EQ(ChooseLimitsFile(search), dir_ / "prog" / "conf" / "limits.txt");
}

TEST_F(LimitsSourceTest, LoadsAFileWithItsProblemsNamed) {
  // The second line has x where a number is expected, so that line is reported while the first
  // still loads and the status stays ok.
  const fs::path path = Write(dir_ / "l.txt", "3 0 1 2 3\n4 x 1 2 3\n");
  const LoadedLimits loaded = LoadLimits(path);
  EXPECT_TRUE(loaded.status.ok());
  EXPECT_EQ(loaded.source, path.string());
  EXPECT_NE(loaded.limits.For(3), nullptr);
  ASSERT_EQ(loaded.problems.size(), 1u);
  // rfind with position 0 only matches at the start, so this checks that the problem begins with
  // the file, the line number and the field name.
  EXPECT_EQ(loaded.problems[0].rfind(path.string() + ":2: RED_LOW is not a number", 0), 0u);
}

TEST_F(LimitsSourceTest, WithoutAFileTheBuiltInSetApplies) {
  const LoadedLimits loaded = LoadLimits(std::nullopt);
  EXPECT_TRUE(loaded.status.ok());
  EXPECT_EQ(loaded.source, "built-in");
  EXPECT_NE(loaded.limits.For(3), nullptr);
  EXPECT_TRUE(loaded.problems.empty());
}

TEST_F(LimitsSourceTest, RefusesWhatIsNotASmallRegularFile) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // One byte over kMaxLimitsFileSize is enough to be refused.
  const fs::path big = Write(dir_ / "big.txt", std::string(kMaxLimitsFileSize + 1, '#'));
  struct Case {
    fs::path path;
    const char* reason;
  };
  const Case cases[] = {
      {dir_ / "missing.txt", "No such file or directory"},
      {dir_, "is a directory"},
      {fifo, "not a regular file"},  // would block a reader for ever
      {big, "larger than 1 MiB: not a limits file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const LoadedLimits loaded = LoadLimits(c.path);
    EXPECT_EQ(loaded.status.code, StatusCode::kCannotRead);
    EXPECT_EQ(loaded.status.text, c.reason);
    // A failed read yields an empty set rather than the built-in one.
    EXPECT_TRUE(loaded.limits.Empty());
  }
}

}  // namespace
}  // namespace tervalis
