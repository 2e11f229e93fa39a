// Fuzz target: the conf.ini parser on arbitrary bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "config/conf_ini.h"
#include "fuzz_check.h"
#include "model/win1252.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tervalis;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ConfIniSettings settings = ParseConfIni(bytes);
  if (settings.image_path) {
    const std::string& path = *settings.image_path;
    // The value comes back as UTF-8 with its spaces trimmed and never holds a line end.
    FUZZ_CHECK(IsValidUtf8(path));
    FUZZ_CHECK(path.empty() || (path.front() != ' ' && path.back() != ' '));
    FUZZ_CHECK(path.find_first_of("\r\n") == std::string::npos);
  }

  // A line appended after the input overrides whatever the input set.
  std::string extended(bytes);
  extended += "\nimage_path =  C:\\SNAP\\ \r\nScreenshot=yes\rPNG_CONVERTER=other\n";
  extended += "Limits_File = /Srv/Limits.txt \nLIMITS=no\n";
  const ConfIniSettings later = ParseConfIni(extended);
  FUZZ_CHECK(later.image_path == std::string("C:\\SNAP\\"));
  FUZZ_CHECK(later.screenshot_shown == true);
  FUZZ_CHECK(later.png_builtin == false);
  FUZZ_CHECK(later.limits_file == std::string("/Srv/Limits.txt"));
  FUZZ_CHECK(later.limits_enabled == false);
  return 0;
}
