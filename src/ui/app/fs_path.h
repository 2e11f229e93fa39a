#pragma once

#include <QString>
#include <filesystem>

namespace tervalis {

/// A path as the file system spells it: Qt's text in the encoding the system uses for names.
std::filesystem::path FsPath(const QString& path);
/// A file system path as text for the window.
QString FromFsPath(const std::filesystem::path& path);

}  // namespace tervalis
