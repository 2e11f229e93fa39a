#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

namespace tervalis {
class ArchiveStore;
}  // namespace tervalis

namespace tervalis::cli {

/// Imports files into archive (opened for writing, at location), printing a line per file and a
/// summary on standard output. Throws CliFailure with exit 1 when some input could not be read,
/// or the archive's failure when it could not be written.
void ImportFiles(ArchiveStore& archive, const std::string& location, const std::string& station,
                 bool force, const std::vector<std::string>& files);

/// Registers "archive import [--db ARCHIVE] [--station NAME] FILE...",
/// "archive query [--db PATH] --channel SLOT... [--from ISO] [--to ISO] [--format csv|json]" and
/// "archive stats [--db PATH] [--format text|json]",
/// "archive forget [--db PATH] --source FILE | --import ID" and
/// "archive pull [--db PATH] [--norad N] [--since ISO] [--token TOKEN] [--url URL]" on app. The
/// archive is --db, else ARCHIVE in the conf.ini beside the program, else the user's data folder.
void AddArchiveCommand(CLI::App& app);

}  // namespace tervalis::cli
