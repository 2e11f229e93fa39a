#pragma once

#include <filesystem>
#include <string>

#include "config/settings.h"

namespace tervalis::cli {

/// The folder of the running program; empty when it cannot be told.
std::filesystem::path ProgramDir();

/// The settings of this run, read once through the loader the window uses: the conf.ini beside
/// the program, then the user's. A conf.ini that is there but cannot be read is named on stderr.
const Settings& ProgramSettings();

/// The archive named by db (--db), else the settings' archive (ARCHIVE, a relative path taken
/// from the folder of the conf.ini that gives it, or the default in the user's data folder).
/// Throws CliFailure when none can be named.
std::filesystem::path ArchivePath(const std::string& db);

}  // namespace tervalis::cli
