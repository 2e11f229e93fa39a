/*
 * Builds Settings from up to two conf.ini files. LoadSettings applies the program's file first and
 * then the user's file, each through Apply. Apply reads the bytes, parses them with ParseConfIni
 * and uses a Merge to copy every key the file sets over the values so far, so the user's file wins
 * key by key. Path keys are resolved against the folder of the file that set them, and origin
 * records that file. Unreadable files are added to problems, missing ones are skipped silently,
 * and the archive path is chosen last from the merged values.
 */
#include "config/settings.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "model/archive_location.h"
#include "model/byte_source.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;

// An unset variable and an empty one both give an empty string.
std::string FromEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// The variable's folder, or the fallback under home, with "tervalis/leaf" below it.
fs::path XdgPath(const std::string& variable, const std::string& home,
                 const char* fallback_under_home, const char* leaf) {
  // Only an absolute variable counts; otherwise the fallback under HOME is used, which must be
  // absolute too, or the result is empty. Example: with XDG_CONFIG_HOME unset and HOME "/home/u",
  // this gives "/home/u/.config/tervalis/conf.ini".
  if (!variable.empty() && variable.front() == '/') return fs::path(variable) / "tervalis" / leaf;
  if (!home.empty() && home.front() == '/') {
    return fs::path(home) / fallback_under_home / "tervalis" / leaf;
  }
  return {};
}

// A path a conf.ini gives, taken from that file's folder when it is relative.
std::string Resolve(const std::string& value, const fs::path& folder) {
  // An empty value stays empty, so LoadSettings can tell that ARCHIVE= was given. Example:
  // "passes" set in /opt/t/conf.ini becomes "/opt/t/passes".
  if (value.empty() || fs::path(value).is_absolute()) return value;
  // An archive on a database server is named by a connection string, kept as it is.
  if (IsPostgresLocation(value)) return value;
  return (folder / value).string();
}

// Copies each key that next sets over settings, noting the file it came from.
class Merge {
 public:
  // Merge keeps references to settings and file, so it must not outlive the Apply call that
  // creates it.
  Merge(Settings& settings, const fs::path& file) : settings_(settings), file_(file) {}

  template <typename T>
  void Take(std::optional<T>& into, const std::optional<T>& from, const char* key) {
    // A key the file does not set keeps both the earlier value and the earlier origin.
    if (!from) return;
    into = from;
    settings_.origin[key] = file_;
  }
  void TakePath(std::optional<std::string>& into, const std::optional<std::string>& from,
                const char* key) {
    if (!from) return;
    into = Resolve(*from, file_.parent_path());
    settings_.origin[key] = file_;
  }

 private:
  Settings& settings_;
  const fs::path& file_;
};

void Apply(Settings& settings, const fs::path& file) {
  std::error_code ec;
  // The error_code overloads keep filesystem errors from throwing; a failed status check counts as
  // a missing file.
  if (!fs::exists(file, ec)) return;
  if (!fs::is_regular_file(file, ec)) {
    settings.problems.push_back(file.string() + ": not a regular file");
    return;
  }
  ByteSource in;
  std::string bytes;
  if (!in.OpenFile(file) || !in.AppendRest(bytes)) {
    settings.problems.push_back(file.string() + ": " + in.Error());
    return;
  }
  // A file is listed as read only after all of its bytes were read.
  settings.files_read.push_back(file);
  const ConfIniSettings next = ParseConfIni(bytes);
  ConfIniSettings& v = settings.values;
  Merge m(settings, file);
  m.TakePath(v.image_path, next.image_path, "IMAGE_PATH");
  m.Take(v.screenshot_shown, next.screenshot_shown, "SCREENSHOT");
  m.Take(v.png_builtin, next.png_builtin, "PNG_CONVERTER");
  m.Take(v.tnc, next.tnc, "TNC");
  m.Take(v.tnc_autoconnect, next.tnc_autoconnect, "TNC_AUTOCONNECT");
  m.Take(v.pass_gap_minutes, next.pass_gap_minutes, "PASS_GAP_MINUTES");
  m.TakePath(v.record_path, next.record_path, "RECORD_PATH");
  m.TakePath(v.pass_pages, next.pass_pages, "PASS_PAGES");
  m.Take(v.pass_page_channels, next.pass_page_channels, "PASS_PAGE_CHANNELS");
  m.TakePath(v.limits_file, next.limits_file, "LIMITS_FILE");
  m.Take(v.limits_enabled, next.limits_enabled, "LIMITS");
  m.TakePath(v.archive_path, next.archive_path, "ARCHIVE");
  m.Take(v.archive_live, next.archive_live, "ARCHIVE_LIVE");
  m.Take(v.callsign, next.callsign, "CALLSIGN");
  m.Take(v.latitude, next.latitude, "LATITUDE");
  m.Take(v.longitude, next.longitude, "LONGITUDE");
  m.Take(v.locator, next.locator, "LOCATOR");
  m.Take(v.norad_id, next.norad_id, "NORAD_ID");
  m.Take(v.forward, next.forward, "FORWARD");
  m.Take(v.forward_unsynced_clock, next.forward_unsynced_clock, "FORWARD_UNSYNCED_CLOCK");
  m.TakePath(v.forward_ca_file, next.forward_ca_file, "FORWARD_CA_FILE");
  m.Take(v.satnogs_token, next.satnogs_token, "SATNOGS_TOKEN");
}

}  // namespace

SettingsPlaces SettingsPlaces::FromEnvironment(fs::path program_dir) {
  return {std::move(program_dir), FromEnv("XDG_CONFIG_HOME"), FromEnv("HOME"),
          FromEnv("XDG_DATA_HOME")};
}

fs::path UserConfIniPath(const SettingsPlaces& places) {
  return XdgPath(places.xdg_config_home, places.home, ".config", "conf.ini");
}

fs::path DefaultRecordPath(const SettingsPlaces& places) {
  return XdgPath(places.xdg_data_home, places.home, ".local/share", "passes");
}

fs::path DefaultArchivePath(const SettingsPlaces& places) {
  return XdgPath(places.xdg_data_home, places.home, ".local/share", "archive.sqlite");
}

Settings LoadSettings(const SettingsPlaces& places) {
  Settings settings;
  // The program's file is applied first, so the user's file, applied next, overrides it key by
  // key.
  if (!places.program_dir.empty()) Apply(settings, places.program_dir / "conf.ini");
  settings.user_conf_ini = UserConfIniPath(places);
  if (!settings.user_conf_ini.empty()) Apply(settings, settings.user_conf_ini);
  // An empty ARCHIVE= names no file: the default stays.
  const std::optional<std::string>& archive = settings.values.archive_path;
  // An unset or empty ARCHIVE falls back to the XDG data default, which itself is empty without a
  // usable home.
  settings.archive = archive && !archive->empty() ? fs::path(*archive) : DefaultArchivePath(places);
  return settings;
}

}  // namespace tervalis
