/*
 * Picks the limits file to use and loads it into a LimitSet with readable problems.
 * ChooseLimitsFile applies the search order over the configured path, the user's configuration
 * folder and the executable's folder. LoadLimits reads the chosen file through ReadSmallFile, or
 * takes the built-in text when no file was chosen, then runs ParseLimits and prefixes each problem
 * with the source. A failed read returns at once with empty limits and the status; bad lines never
 * change the status.
 */
#include "model/limits_source.h"

#include <system_error>

#include "model/byte_source.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "limits.txt";

// Errors are swallowed, so an unreadable folder counts as absent and the search moves on.
bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Reads a whole regular file of bounded size; anything else is refused with a reason.
Status ReadSmallFile(const fs::path& path, std::string& bytes) {
  std::error_code ec;
  // fs::status follows symbolic links, so a link to a regular file is accepted.
  const fs::file_status st = fs::status(path, ec);
  if (ec) return Status::Error(StatusCode::kCannotRead, ec.message());
  if (fs::is_directory(st)) return Status::Error(StatusCode::kCannotRead, "is a directory");
  if (!fs::is_regular_file(st)) return Status::Error(StatusCode::kCannotRead, "not a regular file");
  const std::uintmax_t size = fs::file_size(path, ec);
  // The early size check refuses a large file before reading. If file_size fails, the read still
  // goes ahead and the size check at the end covers it.
  if (!ec && size > kMaxLimitsFileSize) {
    return Status::Error(StatusCode::kCannotRead, "larger than 1 MiB: not a limits file");
  }
  ByteSource in;
  if (!in.OpenFile(path) || !in.AppendRest(bytes, kMaxLimitsFileSize)) {
    return Status::Error(StatusCode::kCannotRead, in.Error());
  }
  // Checked on the bytes actually read, whatever file_size reported.
  if (bytes.size() > kMaxLimitsFileSize) {
    return Status::Error(StatusCode::kCannotRead, "larger than 1 MiB: not a limits file");
  }
  return Status::Ok();
}

}  // namespace

std::optional<fs::path> ChooseLimitsFile(const LimitsSearch& search) {
  if (search.configured) {
    const fs::path configured = fs::path(*search.configured);
    // A configured path is returned whether or not it exists, so a missing one becomes a read
    // error in LoadLimits instead of falling back. A relative path is resolved against
    // program_dir, not the working directory.
    return configured.is_absolute() ? configured : search.program_dir / configured;
  }
  // A relative $XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
  fs::path config_home;
  // When neither variable gives a usable folder, config_home stays empty and the user's folder is
  // skipped.
  if (!search.xdg_config_home.empty() && fs::path(search.xdg_config_home).is_absolute()) {
    config_home = search.xdg_config_home;
  } else if (!search.home.empty()) {
    config_home = fs::path(search.home) / ".config";
  }
  if (!config_home.empty() && Exists(config_home / "tervalis" / kFileName)) {
    return config_home / "tervalis" / kFileName;
  }
  if (!search.program_dir.empty() && Exists(search.program_dir / kFileName)) {
    return search.program_dir / kFileName;
  }
  return std::nullopt;
}

LoadedLimits LoadLimits(const std::optional<fs::path>& file) {
  LoadedLimits loaded;
  std::string bytes;
  if (file) {
    loaded.source = file->string();
    loaded.status = ReadSmallFile(*file, bytes);
    // A failed read leaves limits empty and problems empty.
    if (!loaded.status.ok()) return loaded;
  } else {
    loaded.source = "built-in";
    bytes = BuiltInLimitsText();
  }
  LimitsParse parse = ParseLimits(bytes);
  loaded.limits = parse.limits;
  for (const LimitsProblem& p : parse.problems) {
    loaded.problems.push_back(FormatLimitsProblem(loaded.source, p));
  }
  return loaded;
}

}  // namespace tervalis
