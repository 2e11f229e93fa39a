/*
 * Checks ParseConfIni against small conf.ini texts, where each case lists the expected settings
 * and nullopt means the text left that setting unset. Together the cases fix the format. Keys
 * match in any letter case. Spaces around key and value are trimmed but tabs are kept. A line is a
 * comment only when # is its first character. Lines end at CR, LF or CR LF. The value is
 * everything after the first =. A later line overrides an earlier one. It also checks that
 * CallsignProblem returns an empty text only for a plausible callsign.
 */
#include "config/conf_ini.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tervalis {
namespace {

struct Case {
  const char* name;
  std::string file;
  std::optional<std::string> image_path;
  std::optional<bool> screenshot;
  std::optional<bool> png_builtin;
};

// SCREENSHOT is true only for YES in any letter case. An empty or other value gives false, and a
// line without = leaves it unset. The NUL case builds its string with an explicit length, 2 + 1 +
// 2 + 14 = 19 bytes, so the embedded NUL is kept instead of ending the literal, and the parser
// must read past it. Path values keep their letter case and get no separator added. A byte that is
// not valid UTF-8 is read as Windows-1252 and converted, while UTF-8 passes unchanged.
const Case kCases[] = {
    {"empty file", "", std::nullopt, std::nullopt, std::nullopt},
    {"comments only", "# IMAGE_PATH=x\r\n\r\n#SCREENSHOT=NO", std::nullopt, std::nullopt,
     std::nullopt},
    {"small letters, blanks around =, case kept", "image_path = d:\\Shots\\ \r\n", "d:\\Shots\\",
     std::nullopt, std::nullopt},
    {"screenshot yes in small letters", "screenshot=yes", std::nullopt, true, std::nullopt},
    {"screenshot NO hides", "SCREENSHOT=NO\r\n", std::nullopt, false, std::nullopt},
    {"screenshot empty value hides", "SCREENSHOT=", std::nullopt, false, std::nullopt},
    {"screenshot without = changes nothing", "SCREENSHOT\r\n", std::nullopt, std::nullopt,
     std::nullopt},
    {"blank then # is not a comment", " #SCREENSHOT=NO", std::nullopt, std::nullopt, std::nullopt},
    {"blank then key is read", " SCREENSHOT=NO", std::nullopt, false, std::nullopt},
    {"value keeps everything after the first =", "IMAGE_PATH=a=b=c", "a=b=c", std::nullopt,
     std::nullopt},
    {"path without closing separator unchanged", "IMAGE_PATH=/tmp/shots", "/tmp/shots",
     std::nullopt, std::nullopt},
    {"empty image path", "IMAGE_PATH=", "", std::nullopt, std::nullopt},
    {"tab before = is part of the key", "SCREENSHOT\t=NO", std::nullopt, std::nullopt,
     std::nullopt},
    {"tab in value stays", "IMAGE_PATH=\tx\t ", "\tx\t", std::nullopt, std::nullopt},
    {"later line overrides", "SCREENSHOT=NO\r\nSCREENSHOT=YES\r\n", std::nullopt, true,
     std::nullopt},
    {"lone CR ends a line", "SCREENSHOT=YES\rIMAGE_PATH=p", "p", true, std::nullopt},
    {"lone LF ends a line", "SCREENSHOT=YES\nIMAGE_PATH=p\n", "p", true, std::nullopt},
    {"CR LF is one end", "IMAGE_PATH=p\r\n\r\nSCREENSHOT=no", "p", false, std::nullopt},
    {"unknown key and line without =", "COLOUR=RED\r\njunk\r\n", std::nullopt, std::nullopt,
     std::nullopt},
    {"png converter builtin", "png_converter = Builtin", std::nullopt, std::nullopt, true},
    {"png converter other", "PNG_CONVERTER=nconvert", std::nullopt, std::nullopt, false},
    {"NUL bytes do not end the text", std::string("X=\0\r\nSCREENSHOT=YES", 19), std::nullopt, true,
     std::nullopt},
    {"Windows-1252 path becomes UTF-8", "IMAGE_PATH=C:\\Bilder\xE4\\", "C:\\Bilder\xC3\xA4\\",
     std::nullopt, std::nullopt},
    {"UTF-8 path kept", "IMAGE_PATH=/home/j\xC3\xB6rg/", "/home/j\xC3\xB6rg/", std::nullopt,
     std::nullopt},
};

// PASS_GAP_MINUTES is kept only when the whole value is a number the parser accepts. 5, 7 and 15
// pass, while 0, 1441 (one more than the 1440 minutes of a day), ten and 10m all leave it unset.
// TNC_AUTOCONNECT follows the same YES rule as SCREENSHOT. TNC keeps its letter case and its ? and
// = characters.
TEST(ConfIniTest, ReadsTheLiveFeedKeys) {
  struct LiveCase {
    const char* name;
    std::string file;
    std::optional<std::string> tnc;
    std::optional<bool> autoconnect;
    std::optional<int> gap;
    std::optional<std::string> record_path;
  };
  const LiveCase cases[] = {
      {"all four",
       "TNC=tcp://127.0.0.1:8001\r\nTNC_AUTOCONNECT=YES\r\nPASS_GAP_MINUTES=15\r\n"
       "RECORD_PATH=/srv/passes",
       "tcp://127.0.0.1:8001", true, 15, "/srv/passes"},
      {"small letters and blanks", "tnc = serial:///dev/ttyUSB0?baud=9600\ntnc_autoconnect = no",
       "serial:///dev/ttyUSB0?baud=9600", false, std::nullopt, std::nullopt},
      {"a later line wins", "PASS_GAP_MINUTES=5\nPASS_GAP_MINUTES=7", std::nullopt, std::nullopt, 7,
       std::nullopt},
      {"gap zero keeps the default", "PASS_GAP_MINUTES=0", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      {"gap not a number", "PASS_GAP_MINUTES=ten", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      {"gap with trailing text", "PASS_GAP_MINUTES=10m", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      {"gap past a day", "PASS_GAP_MINUTES=1441", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      {"Windows-1252 record path", "RECORD_PATH=C:\\P\xE4sse", std::nullopt, std::nullopt,
       std::nullopt, "C:\\P\xC3\xA4sse"},
  };
  for (const LiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ConfIniSettings s = ParseConfIni(c.file);
    EXPECT_EQ(s.tnc, c.tnc);
    EXPECT_EQ(s.tnc_autoconnect, c.autoconnect);
    EXPECT_EQ(s.pass_gap_minutes, c.gap);
    EXPECT_EQ(s.record_path, c.record_path);
  }
}

// Each kCases row checks all three fields, so a line for one key must also leave the other two
// settings untouched.
TEST(ConfIniTest, ParsesTableOfFiles) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ConfIniSettings s = ParseConfIni(c.file);
    EXPECT_EQ(s.image_path, c.image_path);
    EXPECT_EQ(s.screenshot_shown, c.screenshot);
    EXPECT_EQ(s.png_builtin, c.png_builtin);
  }
}

// LIMITS is true only for YES, and any other value, such as on, turns limits off. LIMITS_FILE
// keeps a relative path as written and trims only the blank after it.
TEST(ConfIniTest, ReadsTheLimitsKeys) {
  struct LimitsCase {
    const char* name;
    std::string file;
    std::optional<std::string> limits_file;
    std::optional<bool> limits_enabled;
  };
  const LimitsCase cases[] = {
      {"neither key", "SCREENSHOT=YES", std::nullopt, std::nullopt},
      {"path keeps its letter case", "limits_file = /Etc/Tervalis/Limits.txt ",
       "/Etc/Tervalis/Limits.txt", std::nullopt},
      {"relative path", "LIMITS_FILE=limits/pass.txt", "limits/pass.txt", std::nullopt},
      {"LIMITS=NO turns them off", "LIMITS=NO", std::nullopt, false},
      {"limits=yes in small letters", "limits = yes", std::nullopt, true},
      {"any other value turns them off", "LIMITS=on", std::nullopt, false},
      {"later line overrides", "LIMITS=NO\nLIMITS=YES\nLIMITS_FILE=a\nLIMITS_FILE=b", "b", true},
      {"commented out", "#LIMITS=NO\r\n#LIMITS_FILE=x", std::nullopt, std::nullopt},
      {"Windows-1252 path becomes UTF-8", "LIMITS_FILE=Grenzw\xE4rte.txt", "Grenzw\xC3\xA4rte.txt",
       std::nullopt},
  };
  for (const LimitsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ConfIniSettings s = ParseConfIni(c.file);
    EXPECT_EQ(s.limits_file, c.limits_file);
    EXPECT_EQ(s.limits_enabled, c.limits_enabled);
  }
}

}  // namespace
}  // namespace tervalis

namespace tervalis {
namespace {

// An empty IMAGE_PATH gives an empty text, but an empty ARCHIVE leaves the path unset.
// ARCHIVE_LIVE takes only YES as true, so 1 counts as false.
TEST(ConfIniTest, ReadsTheArchivePathAndWhetherLiveFeedsGoIntoIt) {
  const struct {
    const char* file;
    std::optional<std::string> path;
    std::optional<bool> live;
  } cases[] = {
      {"ARCHIVE=/srv/club/archive.sqlite\r\n", "/srv/club/archive.sqlite", std::nullopt},
      {"archive = passes.sqlite ", "passes.sqlite", std::nullopt},
      {"ARCHIVE=\r\n", std::nullopt, std::nullopt},
      {"ARCHIVE=a\r\nARCHIVE=b", "b", std::nullopt},
      {"ARCHIVE_LIVE=YES", std::nullopt, true},
      {"archive_live = yes", std::nullopt, true},
      {"ARCHIVE_LIVE=NO", std::nullopt, false},
      {"ARCHIVE_LIVE=1", std::nullopt, false},
      {"ARCHIVE_LIVE=NO\nARCHIVE_LIVE=YES", std::nullopt, true},
      {"ARCHIVE=C:\\Archiv\xE4.sqlite", "C:\\Archiv\xC3\xA4.sqlite", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(ParseConfIni(c.file).archive_path, c.path);
    EXPECT_EQ(ParseConfIni(c.file).archive_live, c.live);
  }
}

// The callsign is stored in capitals, and an empty later line unsets one read earlier.
// CallsignProblem accepts letters, digits, - and / up to 20 characters. It rejects a space, a ;, a
// non-ASCII letter or a 21st character.
TEST(ConfIniTest, ReadsTheCallsignInCapitalsAndSaysWhetherItIsOne) {
  const struct {
    const char* file;
    std::optional<std::string> callsign;
    bool plausible;
  } cases[] = {
      {"CALLSIGN=DL1ABC", "DL1ABC", true},
      {"callsign = dl1abc-7 \r\n", "DL1ABC-7", true},
      {"CALLSIGN=pa/dl1abc/p", "PA/DL1ABC/P", true},
      {"CALLSIGN=DL1ABC\nCALLSIGN=", std::nullopt, false},
      {"CALLSIGN=DL1 ABC", "DL1 ABC", false},
      {"CALLSIGN=DL1ABC;", "DL1ABC;", false},
      {"CALLSIGN=D\xC4L1", "D\xC3\x84L1", false},
      {"CALLSIGN=ABCDEFGHIJ0123456789", "ABCDEFGHIJ0123456789", true},
      {"CALLSIGN=ABCDEFGHIJ0123456789X", "ABCDEFGHIJ0123456789X", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const ConfIniSettings settings = ParseConfIni(c.file);
    EXPECT_EQ(settings.callsign, c.callsign);
    // A missing callsign is checked as an empty text, which must count as a problem.
    EXPECT_EQ(CallsignProblem(settings.callsign.value_or("")).empty(), c.plausible);
  }
}

}  // namespace
}  // namespace tervalis
