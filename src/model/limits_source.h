#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/limits_file.h"
#include "model/status.h"

namespace tervalis {

/// Where a program looks for a limits file besides conf.ini.
struct LimitsSearch {
  /// conf.ini's LIMITS_FILE, when it has one; a relative path is taken from program_dir.
  std::optional<std::string> configured;
  /// The folder of the executable (and of conf.ini).
  std::filesystem::path program_dir;
  /// $XDG_CONFIG_HOME and $HOME as the environment gives them (empty when unset).
  std::string xdg_config_home;
  std::string home;
};

/// The limits file to read: conf.ini's LIMITS_FILE; else limits.txt in the user's configuration
/// folder ($XDG_CONFIG_HOME/tervalis, $XDG_CONFIG_HOME defaulting to $HOME/.config) if it is
/// there; else limits.txt beside the executable if it is there; else nullopt, the built-in set.
std::optional<std::filesystem::path> ChooseLimitsFile(const LimitsSearch& search);

/// The limits a program works with and where they came from.
struct LoadedLimits {
  LimitSet limits;
  /// The path read, or "built-in".
  std::string source;
  /// Every bad line as "path:line: reason".
  std::vector<std::string> problems;
  /// Whether the file could be read; when not, limits is empty and text says why.
  Status status;
};

/// A limits file this large is not one: 213 lines with notes fit in far less.
inline constexpr std::uintmax_t kMaxLimitsFileSize = 1 << 20;

/// Reads and parses file, or the built-in set when there is none. The file is only read: it must
/// be a regular file of at most kMaxLimitsFileSize bytes.
LoadedLimits LoadLimits(const std::optional<std::filesystem::path>& file);

}  // namespace tervalis
