/*
 * Saves a snapshot of the window's client area. Save copies the area into the canvas, names a BMP
 * after the input, refuses names that reach the input and writes the BMP atomically. It then has
 * the BMP turned into a PNG, either in-process by Convert or asynchronously by an external
 * converter through RunConverter. Running converters are QProcess objects owned by the client
 * widget and tracked in converters_, so the destructor can stop any that are still live. Every
 * outcome goes to the ExportStatus.
 */
#include "ui/snapshot_exporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <string>

#include "export/atomic_file.h"
#include "export/snapshot_naming.h"
#include "ui/fs_path.h"
#include "ui/snapshot_canvas.h"
#include "ui/snapshot_image.h"

namespace tervalis {
namespace {

// Compares the files the names reach, not the strings.
bool SamePath(const QString& a, const QString& b) { return SameFile(FsPath(a), FsPath(b)); }

}  // namespace

// Takes the first non-empty of $XDG_PICTURES_DIR, Qt's pictures location and the home folder's
// Pictures, then appends tervalis and a separator. For example, /home/u/Pictures gives
// /home/u/Pictures/tervalis/.
QString DefaultSnapshotFolder() {
  QString pictures = qEnvironmentVariable("XDG_PICTURES_DIR");
  if (pictures.isEmpty()) {
    pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  }
  if (pictures.isEmpty()) pictures = QDir::homePath() + QStringLiteral("/Pictures");
  return QDir(pictures).filePath(QStringLiteral("tervalis")) + QDir::separator();
}

SnapshotExporter::SnapshotExporter(SnapshotCanvas& canvas, QWidget& client, ExportStatus& status)
    : canvas_(canvas), client_(client), status_(status) {}

SnapshotExporter::~SnapshotExporter() {
  // A QPointer goes null once its process is deleted, so only live converters are touched.
  // Disconnecting first keeps the lambdas, which capture this, from running while the process is
  // killed. The wait is bounded to one second, and the process is then deleted at once rather than
  // left to the client widget.
  for (const QPointer<QProcess>& process : converters_) {
    if (process.isNull()) continue;
    process->disconnect();
    process->kill();
    process->waitForFinished(1000);
    delete process.data();
  }
}

void SnapshotExporter::Save(const ProgramState& state) {
  const QString& input = state.CurrentFile;
  if (input.isEmpty()) return;
  // image refers to the canvas's own buffer. The builtin Convert below uses it synchronously,
  // before any later CopyFrom can change it.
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
  // The default folder is made on the first snapshot; a folder conf.ini names must exist.
  if (state.ImagePath == DefaultSnapshotFolder()) QDir().mkpath(state.ImagePath);
  // Passing the input makes the writer refuse it, whatever name it is reached by.
  if (!SaveWhole(bmp_name, bmp, &error, {input})) {
    status_.ShowFailure(QStringLiteral("%1 not saved: %2").arg(bmp_name, error));
    return;
  }
  status_.ShowStatus(bmp_name + " saved", StatusKind::kNote);

  // Built from data and size, so the text is taken with its length.
  const QString program =
      QString::fromUtf8(kConverterProgram.data(), static_cast<qsizetype>(kConverterProgram.size()));
  const QString converter = QStandardPaths::findExecutable(program);
  // Without the external converter the program converts by itself: a snapshot always ends
  // as a PNG when it can.
  if (state.PngBuiltin || converter.isEmpty()) {
    Convert(image, bmp_name, png_name, input);
    return;
  }
  RunConverter(converter, *name, png_name);
}

void SnapshotExporter::RunConverter(const QString& program, const std::string& bmp_name,
                                    const QString& png_name) {
  // No shell: the image name is one argument whatever blanks or signs it holds.
  QStringList arguments;
  for (const std::string& argument : ConverterArguments(bmp_name)) {
    arguments.append(QString::fromStdString(argument));
  }
  const QString bmp = QString::fromStdString(bmp_name);
  // The process belongs to the window, so no report reaches an exporter that is gone.
  auto* process = new QProcess(&client_);
  // Dead entries are pruned before each new one, so converters_ does not grow with every snapshot.
  std::erase_if(converters_, [](const QPointer<QProcess>& p) { return p.isNull(); });
  converters_.emplace_back(process);
  // The converter's output goes straight to the program's own stdout and stderr instead of being
  // buffered unread.
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  status_.ShowStatus(bmp + " saved; converting to PNG…", StatusKind::kWorking);
  // Only a failed start is handled here, because Qt emits no finished signal in that case. A crash
  // is followed by finished and is told there. With process as the context object, both
  // connections go when the process is deleted.
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [this, process, bmp, png_name](QProcess::ProcessError error) {
                     if (error != QProcess::FailedToStart) return;
                     status_.ShowFailure(QStringLiteral("%1 saved, %2 not converted: %3")
                                             .arg(bmp, png_name, process->errorString()));
                     process->deleteLater();
                   });
  QObject::connect(process, &QProcess::finished, process,
                   [this, process, bmp, png_name](int code, QProcess::ExitStatus exit_status) {
                     // deleteLater defers the deletion until control returns to the event loop, so
                     // process stays usable inside this lambda.
                     process->deleteLater();
                     // "saved" only when the converter ended well and the PNG is there.
                     if (exit_status == QProcess::NormalExit && code == 0 &&
                         QFileInfo(png_name).isFile() && QFileInfo(png_name).size() > 0) {
                       status_.ShowStatus(png_name + " converted and saved", StatusKind::kNote);
                       return;
                     }
                     // A crash is reported first, whatever the code. A normal exit with code 1
                     // gives "the converter ended with status 1", and only a zero exit without a
                     // usable PNG gives "wrote no PNG".
                     const QString why =
                         exit_status != QProcess::NormalExit
                             ? QStringLiteral("the converter crashed")
                         : code != 0
                             ? QStringLiteral("the converter ended with status %1").arg(code)
                             : QStringLiteral("the converter wrote no PNG");
                     status_.ShowFailure(
                         QStringLiteral("%1 saved, %2 not converted: %3").arg(bmp, png_name, why));
                   });
  process->start(program, arguments);
}

void SnapshotExporter::Convert(const QImage& image, const QString& bmp_name,
                               const QString& png_name, const QString& input) {
  // The BMP is removed only after the PNG is written whole, so any failure leaves the saved BMP in
  // place.
  const QByteArray png = PngBytes(ReducedForPng(image));
  QString error;
  // An encoding failure sets the reason here; otherwise SaveWhole fills error when the write
  // fails.
  if (png.isEmpty()) error = "the image could not be encoded";
  if (!png.isEmpty() && SaveWhole(png_name, png, &error, {input})) {
    QFile::remove(bmp_name);
    status_.ShowStatus(png_name + " converted and saved", StatusKind::kNote);
    return;
  }
  status_.ShowFailure(
      QStringLiteral("%1 saved, %2 not converted: %3").arg(bmp_name, png_name, error));
}

}  // namespace tervalis
