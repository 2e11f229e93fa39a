#include "cli/program_settings.h"

#include <cstdlib>
#include <system_error>

#include "archive/archive.h"
#include "cli/cli_support.h"

namespace tervalis::cli {

std::filesystem::path ProgramDir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

ConfIniSettings ProgramConfIni() {
  const std::filesystem::path folder = ProgramDir();
  if (folder.empty()) return {};
  const std::filesystem::path conf = folder / "conf.ini";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(conf, ec)) return {};
  return ParseConfIni(Input(conf.string(), false).ReadAll());
}

std::filesystem::path ArchivePath(const std::string& db) {
  if (!db.empty()) return db;
  if (const ConfIniSettings settings = ProgramConfIni(); settings.archive_path) {
    const std::filesystem::path path(*settings.archive_path);
    return path.is_absolute() ? path : ProgramDir() / path;
  }
  std::filesystem::path path =
      DefaultArchivePath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (path.empty()) throw CliFailure("no archive given: use --db PATH");
  return path;
}

std::optional<bool> ProgramArchiveLive() { return ProgramConfIni().archive_live; }

}  // namespace tervalis::cli
