#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tervalis {

/// The user's conf.ini: $XDG_CONFIG_HOME/tervalis/conf.ini, or ~/.config/tervalis/conf.ini when
/// XDG_CONFIG_HOME is unset or not absolute. Its keys win over the conf.ini beside the program,
/// and it is the only one the program writes. Empty when neither variable gives a home.
std::filesystem::path UserConfIniPath();

/// Where passes are recorded without RECORD_PATH: $XDG_DATA_HOME/tervalis/passes, or
/// ~/.local/share/tervalis/passes.
std::filesystem::path DefaultRecordPath();

/// The conf.ini text with key set to value: the last line that sets the key (compared without
/// letter case, as the parser reads it) is replaced, every other line kept as it was with its
/// own line end; a key not there yet is appended on a line of its own.
std::string SetConfIniValue(std::string_view text, std::string_view key, std::string_view value);

}  // namespace tervalis
