#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "config/conf_ini.h"

namespace tervalis::cli {

/// The folder of the running program; empty when it cannot be told.
std::filesystem::path ProgramDir();

/// The settings of the conf.ini beside the program; none when there is no such file.
ConfIniSettings ProgramConfIni();

/// The archive named by db (--db), else by ARCHIVE in the conf.ini beside the program (a relative
/// path from the program's folder), else the default in the user's data folder. Throws
/// CliFailure when none can be named.
std::filesystem::path ArchivePath(const std::string& db);

/// ARCHIVE_LIVE of the conf.ini beside the program, when it says.
std::optional<bool> ProgramArchiveLive();

}  // namespace tervalis::cli
