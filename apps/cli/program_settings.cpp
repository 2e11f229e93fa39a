/*
 * Supplies the command line with its settings and archive path. ProgramDir finds the executable's
 * folder, ProgramSettings loads the settings once per process and names their problems on stderr,
 * and ArchivePath prefers --db over the loaded archive.
 */
#include "cli/program_settings.h"

#include <cstdio>
#include <system_error>

#include "cli/cli_support.h"

namespace tervalis::cli {

std::filesystem::path ProgramDir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // A failed read, as where /proc is absent, yields the empty path rather than an exception.
  return ec ? std::filesystem::path() : exe.parent_path();
}

const Settings& ProgramSettings() {
  static const Settings settings = [] {
    Settings loaded = LoadSettings(SettingsPlaces::FromEnvironment(ProgramDir()));
    for (const std::string& problem : loaded.problems) {
      std::fprintf(stderr, "tervalis-cli: %s\n", DisplayText(problem).c_str());
    }
    return loaded;
  }();
  return settings;
}

std::filesystem::path ArchivePath(const std::string& db) {
  if (!db.empty()) return db;
  std::filesystem::path path = ProgramSettings().archive;
  if (path.empty()) throw CliFailure("no archive given: use --db PATH");
  return path;
}

}  // namespace tervalis::cli
