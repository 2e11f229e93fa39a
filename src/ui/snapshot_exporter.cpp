#include "ui/snapshot_exporter.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <string>

#include "export/atomic_file.h"
#include "export/snapshot_naming.h"
#include "ui/snapshot_canvas.h"
#include "ui/snapshot_image.h"

namespace tervalis {
namespace {

// Paths go to the file system in the encoding it uses for names.
std::filesystem::path FsPath(const QString& path) {
  return std::filesystem::path(QFile::encodeName(path).toStdString());
}

bool SamePath(const QString& a, const QString& b) { return SameFile(FsPath(a), FsPath(b)); }

}  // namespace

SnapshotExporter::SnapshotExporter(SnapshotCanvas& canvas, QWidget& client, ExportStatus& status)
    : canvas_(canvas), client_(client), status_(status) {}

void SnapshotExporter::Save(const ProgramState& state) {
  const QString& input = state.CurrentFile;
  if (input.isEmpty()) return;
  const QImage& image = canvas_.CopyFrom(&client_);

  const std::optional<std::string> name =
      SnapshotImageName(state.ImagePath.toStdString(), input.toStdString());
  if (!name) {
    status_.ShowFailure(
        QStringLiteral("snapshot not saved: %1 gives no image name of its own").arg(input));
    return;
  }
  const QString bmp_name = QString::fromStdString(*name);
  const QString png_name = QString::fromStdString(ConvertedImageName(*name));
  // The converter deletes the BMP and writes the PNG: neither may be the input under another
  // spelling or through a link.
  if (SamePath(bmp_name, input) || SamePath(png_name, input)) {
    status_.ShowFailure(QStringLiteral("%1 not saved: the snapshot would replace the input file %2")
                            .arg(bmp_name, input));
    return;
  }

  const QByteArray bmp = BmpBytes(image);
  QString error;
  if (bmp.isEmpty()) {
    status_.ShowFailure(bmp_name + " not saved: the image could not be encoded");
    return;
  }
  if (!SaveWhole(bmp_name, bmp, &error, {input})) {
    status_.ShowFailure(QStringLiteral("%1 not saved: %2").arg(bmp_name, error));
    return;
  }
  status_.ShowStatus(bmp_name + " saved");

  if (state.PngBuiltin) {
    Convert(image, bmp_name, png_name, input);
    return;
  }
  // No shell: the image name is one argument whatever blanks or signs it holds.
  QStringList arguments;
  for (const std::string& argument : ConverterArguments(*name)) {
    arguments.append(QString::fromStdString(argument));
  }
  const QString program =
      QString::fromUtf8(kConverterProgram.data(), static_cast<qsizetype>(kConverterProgram.size()));
  if (!QProcess::startDetached(program, arguments)) {
    status_.ShowMessage("nconvert.exe not found", "Error", QMessageBox::Information);
    return;
  }
  status_.ShowStatus(png_name + " converted and saved");
}

void SnapshotExporter::Convert(const QImage& image, const QString& bmp_name,
                               const QString& png_name, const QString& input) {
  const QByteArray png = PngBytes(ReducedForPng(image));
  QString error;
  if (png.isEmpty()) error = "the image could not be encoded";
  if (!png.isEmpty() && SaveWhole(png_name, png, &error, {input})) {
    QFile::remove(bmp_name);
    status_.ShowStatus(png_name + " converted and saved");
    return;
  }
  status_.ShowFailure(
      QStringLiteral("%1 saved, %2 not converted: %3").arg(bmp_name, png_name, error));
}

}  // namespace tervalis
