#pragma once

namespace CLI {
class App;
}  // namespace CLI

namespace tervalis::cli {

/// Registers "archive import [--db PATH] [--station NAME] FILE...",
/// "archive query [--db PATH] --channel SLOT... [--from ISO] [--to ISO] [--format csv|json]" and
/// "archive stats [--db PATH] [--format text|json]" on app. The archive is --db, else ARCHIVE in
/// the conf.ini beside the program, else the user's data folder.
void AddArchiveCommand(CLI::App& app);

}  // namespace tervalis::cli
