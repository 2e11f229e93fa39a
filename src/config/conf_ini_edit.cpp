/*
 * Sets one key in conf.ini text while keeping every other byte as it was. The file also gives the
 * argument-free forms of UserConfIniPath and DefaultRecordPath, which build their paths from the
 * current environment. SetConfIniValue splits lines exactly as ParseConfIni does, so the line it
 * replaces is the one the parser would let win.
 */
#include "config/conf_ini_edit.h"

#include <optional>
#include <vector>

#include "config/settings.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;

std::string_view TrimSpaces(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

}  // namespace

// An empty program folder is enough here, because these two paths depend only on the environment
// variables.
fs::path UserConfIniPath() { return UserConfIniPath(SettingsPlaces::FromEnvironment({})); }

fs::path DefaultRecordPath() { return DefaultRecordPath(SettingsPlaces::FromEnvironment({})); }

// Example: for "A=1\r\nB=2\r\n" with key "a" and value "5", the result is "a=5\r\nB=2\r\n"; the
// key is written as passed, not as the file spelled it.
std::string SetConfIniValue(std::string_view text, std::string_view key, std::string_view value) {
  // Lines with their ends, split as the parser splits them (CR LF, lone CR, lone LF).
  struct Line {
    std::string_view body;
    std::string_view end;
  };
  std::vector<Line> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t e = text.find_first_of("\r\n", start);
    if (e == std::string_view::npos) {
      lines.push_back({text.substr(start), {}});
      break;
    }
    size_t after = e + 1;
    // Each line keeps its own end, so mixed line ends survive the rewrite.
    if (text[e] == '\r' && after < text.size() && text[after] == '\n') ++after;
    lines.push_back({text.substr(start, e - start), text.substr(e, after - e)});
    start = after;
  }
  // Only the last matching line is replaced, because the parser lets the last one win; earlier
  // duplicates stay and are still overridden.
  std::optional<size_t> last;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view body = lines[i].body;
    if (body.empty() || body.front() == '#') continue;
    const size_t eq = body.find('=');
    if (eq != std::string_view::npos && EqualsNoCase(TrimSpaces(body.substr(0, eq)), key)) last = i;
  }
  // The value is written exactly as given, without trimming or re-encoding.
  const std::string setting = std::string(key) + "=" + std::string(value);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out += last == i ? std::string_view(setting) : lines[i].body;
    out += lines[i].end;
  }
  if (!last) {
    // A new line, with the line end the file already uses.
    const std::string_view end =
        !lines.empty() && !lines.front().end.empty() ? lines.front().end : std::string_view("\n");
    // A final line without an end first gets one, so the new setting does not join it: "A=1" with
    // B=2 becomes "A=1\nB=2\n".
    if (!lines.empty() && lines.back().end.empty()) out += end;
    out += setting;
    out += end;
  }
  return out;
}

}  // namespace tervalis
