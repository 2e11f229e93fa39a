#pragma once

#include <QString>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tervalis {

/// Keys of conf.ini and the values to set them to, in order.
using ConfIniKeys = std::vector<std::pair<std::string, std::string>>;

/// Sets keys in the user's conf.ini at path, in one atomic write of the whole file: every other
/// line and comment stays as it was, and a missing file or folder is created. A file that is
/// there but cannot be read is left alone. Empty when the file is written; otherwise why not,
/// with the path in front ("…/conf.ini not written: …").
QString WriteConfIniKeys(const std::filesystem::path& path, const ConfIniKeys& keys);

}  // namespace tervalis
