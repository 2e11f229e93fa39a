/*
 * Checks LoadSettings, which reads the conf.ini beside the program and the user's conf.ini under
 * the configuration folder. The user's keys override the program's, and a relative path resolves
 * against the folder of the file that set it. Each test builds both folders inside one test folder
 * and passes them, with the environment values, in a SettingsPlaces. The result also lists the
 * files read and the problems met, and names for each key the file that set it.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/cli_runner.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;

// A program folder and a home with a configuration and a data folder, in one test folder.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    fs::create_directories(config());
  }
  fs::path bin() const { return dir_ / "bin"; }
  fs::path config() const { return dir_ / "cfg" / "tervalis"; }
  // The fields go in the order program folder, XDG_CONFIG_HOME, HOME, XDG_DATA_HOME. So the user's
  // file is cfg/tervalis/conf.ini, and with no ARCHIVE key the archive defaults to
  // data/tervalis/archive.sqlite under the test folder.
  SettingsPlaces Places() const {
    return {bin(), (dir_ / "cfg").string(), (dir_ / "home").string(), (dir_ / "data").string()};
  }

  test::TestFolder dir_;
};

// In the both case the user's Archive key wins and resolves under cfg/tervalis, while LIMITS_FILE,
// set only by the program's file, still resolves under bin. An empty ARCHIVE in the user's file
// does not unset the program's value.
TEST_F(SettingsTest, TheUsersKeysWinAndPathsAreTakenFromTheirOwnConfIni) {
  const struct {
    const char* name;
    const char* program;  // the program's conf.ini, nullptr for none
    const char* user;     // the user's
    std::string archive;  // under the test folder, or absolute when it begins with "/"
    std::optional<std::string> limits;
  } cases[] = {
      {"neither", nullptr, nullptr, "data/tervalis/archive.sqlite", std::nullopt},
      {"program only", "ARCHIVE=club.sqlite\nLIMITS_FILE=lim/l.txt\n", nullptr, "bin/club.sqlite",
       "bin/lim/l.txt"},
      {"user only", nullptr, "archive = ../my.sqlite\n", "cfg/tervalis/../my.sqlite", std::nullopt},
      {"both", "ARCHIVE=club.sqlite\nLIMITS_FILE=l.txt\n", "Archive=mine.sqlite\n",
       "cfg/tervalis/mine.sqlite", "bin/l.txt"},
      {"absolute", "ARCHIVE=/srv/tervalis/club.sqlite\n", "LIMITS_FILE=/etc/l.txt\n",
       "/srv/tervalis/club.sqlite", "/etc/l.txt"},
      {"an empty ARCHIVE sets nothing", "ARCHIVE=club.sqlite\n", "ARCHIVE=\n", "bin/club.sqlite",
       std::nullopt},
      {"comments and other keys", "# ARCHIVE=no.sqlite\nCALLSIGN=dl1abc\n", "TNC=tcp://h:1\n",
       "data/tervalis/archive.sqlite", std::nullopt},
      // A database is named by a connection string, which no folder goes in front of.
      {"a PostgreSQL URI", "ARCHIVE=postgresql://club@db.example/tervalis\n", nullptr,
       "postgresql://club@db.example/tervalis", std::nullopt},
      {"a key=value string", nullptr, "ARCHIVE=host=db.example dbname=tervalis\n",
       "host=db.example dbname=tervalis", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are removed first so that one case's files never reach the next.
    fs::remove(bin() / "conf.ini");
    fs::remove(config() / "conf.ini");
    if (c.program != nullptr) test::WriteFile(bin() / "conf.ini", c.program);
    if (c.user != nullptr) test::WriteFile(config() / "conf.ini", c.user);
    const Settings s = LoadSettings(Places());
    // A text starting with /, or holding = or ://, is expected as given. Anything else is expected
    // under the test folder, so bin/club.sqlite becomes the test folder's bin/club.sqlite.
    const auto under = [&](const std::string& p) {
      const bool as_given =
          p[0] == '/' || p.find('=') != std::string::npos || p.find("://") != std::string::npos;
      return as_given ? fs::path(p) : dir_ / p;
    };
    EXPECT_EQ(s.archive, under(c.archive));
    if (c.limits) {
      ASSERT_TRUE(s.values.limits_file.has_value());
      EXPECT_EQ(fs::path(*s.values.limits_file), under(*c.limits));
    } else {
      EXPECT_FALSE(s.values.limits_file.has_value());
    }
    // Adding the two bools counts the files written: the both case expects 2, the neither case 0.
    EXPECT_EQ(s.files_read.size(), (c.program != nullptr) + (c.user != nullptr));
    EXPECT_TRUE(s.problems.empty());
  }
}

// Relative IMAGE_PATH and RECORD_PATH resolve against bin, and shots/ keeps its closing slash.
// origin names the user's file for CALLSIGN and the program's for RECORD_PATH, and has no ARCHIVE
// entry because neither file sets it.
TEST_F(SettingsTest, EveryKeyIsMergedAndNamesTheFileThatSetIt) {
  test::WriteFile(bin() / "conf.ini",
                  "IMAGE_PATH=shots/\nSCREENSHOT=YES\nPNG_CONVERTER=BUILTIN\nTNC=tcp://a:1\n"
                  "TNC_AUTOCONNECT=YES\nPASS_GAP_MINUTES=5\nRECORD_PATH=passes\nLIMITS=NO\n"
                  "ARCHIVE_LIVE=NO\nCALLSIGN=dl1abc\n");
  test::WriteFile(config() / "conf.ini",
                  "TNC=serial:///dev/ttyUSB0?baud=9600\nCALLSIGN=pa/dk0xyz\n");
  const Settings s = LoadSettings(Places());
  const ConfIniSettings& v = s.values;
  EXPECT_EQ(v.image_path, (bin() / "shots/").string());
  EXPECT_EQ(v.screenshot_shown, true);
  EXPECT_EQ(v.png_builtin, true);
  EXPECT_EQ(v.tnc, "serial:///dev/ttyUSB0?baud=9600");
  EXPECT_EQ(v.tnc_autoconnect, true);
  EXPECT_EQ(v.pass_gap_minutes, 5);
  EXPECT_EQ(v.record_path, (bin() / "passes").string());
  EXPECT_EQ(v.limits_enabled, false);
  EXPECT_EQ(v.archive_live, false);
  EXPECT_EQ(v.callsign, "PA/DK0XYZ");
  EXPECT_EQ(s.origin.at("CALLSIGN"), config() / "conf.ini");
  EXPECT_EQ(s.origin.at("RECORD_PATH"), bin() / "conf.ini");
  EXPECT_EQ(s.origin.count("ARCHIVE"), 0u);
  EXPECT_EQ(s.user_conf_ini, config() / "conf.ini");
}

// Empty and relative values both count as unset, and with HOME also empty both paths come out
// empty. dir_/none is never created, so no file is read.
TEST_F(SettingsTest, FoldersFollowTheEnvironment) {
  const struct {
    const char* xdg_config_home;
    const char* home;
    const char* xdg_data_home;
    const char* user_conf_ini;
    const char* archive;
  } cases[] = {
      {"/cfg", "/home/op", "/data", "/cfg/tervalis/conf.ini", "/data/tervalis/archive.sqlite"},
      {"", "/home/op", "", "/home/op/.config/tervalis/conf.ini",
       "/home/op/.local/share/tervalis/archive.sqlite"},
      // Relative values count as unset, as the base directory rules say.
      {"cfg", "/home/op", "data", "/home/op/.config/tervalis/conf.ini",
       "/home/op/.local/share/tervalis/archive.sqlite"},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user_conf_ini);
    const SettingsPlaces places{dir_ / "none", c.xdg_config_home, c.home, c.xdg_data_home};
    const Settings s = LoadSettings(places);
    EXPECT_EQ(s.user_conf_ini, fs::path(c.user_conf_ini));
    EXPECT_EQ(s.archive, fs::path(c.archive));
    EXPECT_TRUE(s.files_read.empty());
  }
}

TEST_F(SettingsTest, AConfIniThatCannotBeReadIsNamedAndTheOtherStillApplies) {
  // A folder named conf.ini makes the program's file unreadable. The problem names it, and the
  // user's ARCHIVE still resolves under the user's own folder.
  fs::create_directories(bin() / "conf.ini");  // a folder of that name
  test::WriteFile(config() / "conf.ini", "ARCHIVE=a.sqlite\n");
  const Settings s = LoadSettings(Places());
  ASSERT_EQ(s.problems.size(), 1u);
  EXPECT_EQ(s.problems[0], (bin() / "conf.ini").string() + ": not a regular file");
  EXPECT_EQ(s.archive, config() / "a.sqlite");
}

}  // namespace
}  // namespace tervalis
