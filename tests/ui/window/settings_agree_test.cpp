// The window and the command-line tool read conf.ini through one loader: from the same files
// they open the same archive.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "archive/archive.h"
#include "support/cli_runner.h"
#include "ui/form1.h"
#include "ui/fs_path.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SettingsAgreeTest, WindowAndCommandLineToolOpenTheSameArchive) {
  const test::TestFolder dir;
  const fs::path bin = dir / "bin";
  const fs::path user = dir / "cfg" / "tervalis";
  fs::create_directories(bin);
  fs::create_directories(user);
  // The tool beside a conf.ini of its own, as a station installs it.
  const fs::path own_cli = bin / "tervalis-cli";
  std::error_code ec;
  fs::create_hard_link(test::CliPath(), own_cli, ec);
  if (ec) fs::copy_file(test::CliPath(), own_cli);
  const ScopedEnv config_home("XDG_CONFIG_HOME", (dir / "cfg").string());
  const ScopedEnv data_home("XDG_DATA_HOME", (dir / "data").string());

  const struct {
    const char* name;
    std::string program;  // the program's conf.ini, empty for none
    std::string user;     // the user's
    fs::path archive;
  } cases[] = {
      {"neither", "", "", dir / "data/tervalis/archive.sqlite"},
      {"program's, relative", "ARCHIVE=club.sqlite\n", "", bin / "club.sqlite"},
      {"program's, up a folder", "ARCHIVE=../shared/club.sqlite\n", "",
       bin / "../shared/club.sqlite"},
      {"user's, relative", "", "ARCHIVE=mine.sqlite\n", user / "mine.sqlite"},
      {"both: the user's wins", "ARCHIVE=club.sqlite\n", "ARCHIVE=mine.sqlite\n",
       user / "mine.sqlite"},
      {"absolute", "ARCHIVE=" + (dir / "abs.sqlite").string() + "\n", "", dir / "abs.sqlite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(bin / "conf.ini");
    fs::remove(user / "conf.ini");
    if (!c.program.empty()) test::WriteFile(bin / "conf.ini", c.program);
    if (!c.user.empty()) test::WriteFile(user / "conf.ini", c.user);

    fs::path window;
    {
      Form1Options options;
      options.program_dir = FromFsPath(bin);
      Form1 form(options);
      window = form.ArchivePath();
    }
    EXPECT_EQ(window.lexically_normal(), c.archive.lexically_normal());

    // An archive where the window looks; the tool finds it only if it looks there too.
    fs::create_directories(window.parent_path());
    {
      Archive archive;
      ASSERT_TRUE(archive.Open(window, {true}).ok());
    }
    test::CliStreams streams;
    streams.program = own_cli;
    const test::CliRun run =
        test::RunCli(dir.path(), {"archive", "stats", "--format", "json"}, streams);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"archive\": \"" + window.string() + "\""), std::string::npos)
        << run.out.substr(0, 200);
    fs::remove(window);
  }
}

}  // namespace
}  // namespace tervalis
