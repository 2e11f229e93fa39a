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

TEST(ConfIniTest, ParsesTableOfFiles) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ConfIniSettings s = ParseConfIni(c.file);
    EXPECT_EQ(s.image_path, c.image_path);
    EXPECT_EQ(s.screenshot_shown, c.screenshot);
    EXPECT_EQ(s.png_builtin, c.png_builtin);
  }
}

}  // namespace
}  // namespace tervalis
