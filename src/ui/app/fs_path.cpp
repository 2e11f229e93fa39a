/*
 * Converts paths between Qt text and std::filesystem in both directions, through QFile's encoding
 * for file names.
 */
#include "ui/fs_path.h"

#include <QFile>

namespace tervalis {

std::filesystem::path FsPath(const QString& path) {
  return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString FromFsPath(const std::filesystem::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

}  // namespace tervalis
