#include "ui/conf_ini_writer.h"

#include <system_error>

#include "config/conf_ini_edit.h"
#include "export/atomic_file.h"
#include "model/byte_source.h"

namespace tervalis {

QString WriteConfIniKeys(const std::filesystem::path& path, const ConfIniKeys& keys) {
  if (path.empty()) return QStringLiteral("conf.ini not written: no home folder");
  const QString name = QString::fromStdString(path.string());
  std::string text;
  ByteSource in;
  std::error_code ec;
  if (std::filesystem::exists(path, ec) && (!in.OpenFile(path) || !in.AppendRest(text))) {
    // The user's other keys are kept: a file that is there but cannot be read is not replaced.
    return name + " not written: cannot read it: " + QString::fromStdString(in.Error());
  }
  for (const auto& [key, value] : keys) text = SetConfIniValue(text, key, value);
  // A failure here shows in the write, which names it.
  std::filesystem::create_directories(path.parent_path(), ec);
  const Status status = WriteFileAtomically(path, text);
  if (!status.ok()) return name + " not written: " + QString::fromStdString(status.text);
  return {};
}

}  // namespace tervalis
