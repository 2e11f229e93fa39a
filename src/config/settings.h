#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/conf_ini.h"

namespace tervalis {

/// Where the program's settings are looked for: the program's folder and the environment.
struct SettingsPlaces {
  /// The folder of the running program, which holds the program's conf.ini.
  std::filesystem::path program_dir;
  /// $XDG_CONFIG_HOME, $HOME and $XDG_DATA_HOME as the environment gives them (empty when
  /// unset). A value that is not an absolute path counts as unset.
  std::string xdg_config_home;
  std::string home;
  std::string xdg_data_home;

  /// The places of this process: program_dir and its environment.
  static SettingsPlaces FromEnvironment(std::filesystem::path program_dir);
};

/// The settings both front ends work with.
struct Settings {
  /// Every key of both conf.ini files, the user's winning. ARCHIVE, LIMITS_FILE, RECORD_PATH,
  /// PASS_PAGES, IMAGE_PATH and FORWARD_CA_FILE are resolved: a relative path is taken from the
  /// folder of the conf.ini that named it.
  ConfIniSettings values;
  /// The archive: ARCHIVE, else $XDG_DATA_HOME/tervalis/archive.sqlite (~/.local/share/...);
  /// empty when neither names a folder.
  std::filesystem::path archive;
  /// The user's conf.ini, the one the program writes, whether it exists or not: empty when
  /// neither $XDG_CONFIG_HOME nor $HOME names a folder.
  std::filesystem::path user_conf_ini;
  /// The conf.ini files read, the program's first.
  std::vector<std::filesystem::path> files_read;
  /// The file that set each key that is set, by its name in capitals ("CALLSIGN").
  std::map<std::string, std::filesystem::path> origin;
  /// Files that are there but could not be read: "path: reason". Their keys are not applied.
  std::vector<std::string> problems;
};

/// Reads the conf.ini beside the program, then the user's ($XDG_CONFIG_HOME/tervalis/conf.ini,
/// else ~/.config/tervalis/conf.ini), whose keys win, and resolves the paths they give. A missing
/// file gives no keys; anything but a regular file is not read.
Settings LoadSettings(const SettingsPlaces& places);

/// The user's conf.ini of places; empty when there is no home.
std::filesystem::path UserConfIniPath(const SettingsPlaces& places);

/// Where passes are recorded without RECORD_PATH: $XDG_DATA_HOME/tervalis/passes, else
/// ~/.local/share/tervalis/passes; empty when there is no home.
std::filesystem::path DefaultRecordPath(const SettingsPlaces& places);

/// The archive used without ARCHIVE: $XDG_DATA_HOME/tervalis/archive.sqlite, else
/// ~/.local/share/tervalis/archive.sqlite; empty when there is no home.
std::filesystem::path DefaultArchivePath(const SettingsPlaces& places);

}  // namespace tervalis
