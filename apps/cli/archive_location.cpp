/*
 * Finds the archive: --db when given, else ARCHIVE from the conf.ini beside the running program
 * (relative paths are taken from that folder), else a default built from XDG_DATA_HOME and HOME.
 * It also reads that file's live setting.
 */
#include "cli/archive_location.h"

#include <cstdlib>
#include <system_error>

#include "archive/archive.h"
#include "cli/cli_support.h"
#include "config/conf_ini.h"

namespace tervalis::cli {
namespace {

// The settings of the conf.ini beside the program, and its folder; none when there is none.
ConfIniSettings ProgramConfIni(std::filesystem::path& folder) {
  std::error_code ec;
  // Read through /proc/self/exe. If the link cannot be read, the program is treated as having no
  // conf.ini.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  folder = exe.parent_path();
  const std::filesystem::path conf = folder / "conf.ini";
  if (!std::filesystem::is_regular_file(conf, ec)) return {};
  return ParseConfIni(Input(conf.string(), false).ReadAll());
}

}  // namespace

std::filesystem::path ArchivePath(const std::string& db) {
  if (!db.empty()) return db;
  std::filesystem::path folder;
  const ConfIniSettings settings = ProgramConfIni(folder);
  if (settings.archive_path) {
    const std::filesystem::path path(*settings.archive_path);
    // A relative setting such as data/a.db becomes FOLDER/data/a.db, whatever the working
    // directory.
    return path.is_absolute() ? path : folder / path;
  }
  std::filesystem::path path =
      DefaultArchivePath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (path.empty()) throw CliFailure("no archive given: use --db PATH");
  return path;
}

std::optional<bool> ProgramArchiveLive() {
  std::filesystem::path folder;
  return ProgramConfIni(folder).archive_live;
}

}  // namespace tervalis::cli
