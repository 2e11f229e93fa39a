/*
 * Checks that SetConfIniValue rewrites one key in a conf.ini text and keeps every other line and
 * its line ending, and that ParseConfIni then reads the new value back. It also checks where the
 * user's conf.ini and the default record folder are placed from HOME and the XDG variables.
 */
#include "config/conf_ini_edit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/conf_ini.h"

namespace tervalis {
namespace {

TEST(ConfIniEditTest, SetsAKeyAndKeepsEveryOtherLine) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // The rewrite changes the last matching line, because a later line wins when the file is parsed.
  // With no match it appends a new line ending in CR LF if the file uses CR LF and in LF
  // otherwise, and it first ends an unterminated last line.
  const Case cases[] = {
      {"empty file", "", "TNC=tcp://h:1\n"},
      {"replaced in place, CR LF kept", "A=1\r\nTNC=old\r\nB=2", "A=1\r\nTNC=tcp://h:1\r\nB=2"},
      {"small letters and blanks", "tnc = old\n", "TNC=tcp://h:1\n"},
      {"the last of two, which the parser reads", "TNC=a\nX=1\nTNC=b\n",
       "TNC=a\nX=1\nTNC=tcp://h:1\n"},
      {"a comment is not a setting", "#TNC=a\r\n", "#TNC=a\r\nTNC=tcp://h:1\r\n"},
      {"a last line without its end", "IMAGE_PATH=/x", "IMAGE_PATH=/x\nTNC=tcp://h:1\n"},
      {"a key with a tab is another key", "TNC\t=a\n", "TNC\t=a\nTNC=tcp://h:1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string after = SetConfIniValue(c.before, "TNC", "tcp://h:1");
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(ParseConfIni(after).tnc, "tcp://h:1");
  }
}

TEST(ConfIniEditTest, UserFilesFollowTheXdgFolders) {
  ::setenv("HOME", "/home/op", 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
  // XDG_CONFIG_HOME is unset and XDG_DATA_HOME is relative, so both paths fall back to folders
  // under HOME.
  EXPECT_EQ(UserConfIniPath(), "/home/op/.config/tervalis/conf.ini");
  EXPECT_EQ(DefaultRecordPath(), "/home/op/.local/share/tervalis/passes");
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ::setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(UserConfIniPath(), "/cfg/tervalis/conf.ini");
  EXPECT_EQ(DefaultRecordPath(), "/data/tervalis/passes");
}

}  // namespace
}  // namespace tervalis
