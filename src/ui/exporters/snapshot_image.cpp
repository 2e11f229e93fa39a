/*
 * Encodes snapshot images. BmpBytes and PngBytes encode an image in memory with QImageWriter.
 * ReducedForPng turns an image into an 8-bit palette image with the window background as
 * transparent entry 0. SaveWhole hands bytes to the atomic file writer and turns its Status into a
 * bool and a message.
 */
#include "ui/snapshot_image.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImageWriter>
#include <QList>
#include <algorithm>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "export/atomic_file.h"
#include "ui/fs_path.h"

namespace tervalis {
namespace {

QByteArray Encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  // An empty array means the encoding failed, and callers test for that with isEmpty.
  if (!writer.write(image)) return {};
  return bytes;
}

}  // namespace

QByteArray BmpBytes(const QImage& image) { return Encode(image, "bmp"); }

QByteArray PngBytes(const QImage& image) { return Encode(image, "png"); }

QImage ReducedForPng(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  const QRgb background = kSnapshotTransparentColor.rgb();

  QHash<QRgb, qint64> counts;
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    // Alpha is forced to opaque so that pixels differing only in their alpha byte count as one
    // colour, matching the opaque background key.
    for (int x = 0; x < rgb.width(); ++x) ++counts[line[x] | 0xFF000000u];
  }
  // The background is counted apart and put first, so it always holds entry 0 and leaves at most
  // 255 entries for the others.
  counts.remove(background);
  std::vector<std::pair<qint64, QRgb>> by_count;
  by_count.reserve(static_cast<size_t>(counts.size()));
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    by_count.emplace_back(it.value(), it.key());
  // Most frequent first; equal counts by colour, so the palette does not depend on hash order.
  std::sort(by_count.begin(), by_count.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });

  QList<QRgb> palette{background};
  for (const auto& [count, color] : by_count) {
    // For example, with 300 other colours the palette is the background plus the 255 most
    // frequent. The remaining colours map to the nearest entry without dither noise.
    if (palette.size() == kSnapshotPngColors) break;
    palette.append(color);
  }
  QImage indexed = rgb.convertToFormat(QImage::Format_Indexed8, palette, Qt::ThresholdDither);
  // The background is entry 0; only it becomes transparent.
  indexed.setColor(0, qRgba(qRed(background), qGreen(background), qBlue(background), 0));
  return indexed;
}

bool SaveWhole(const QString& path, const QByteArray& bytes, QString* error,
               const QStringList& inputs) {
  std::vector<std::filesystem::path> input_paths;
  for (const QString& input : inputs) input_paths.push_back(FsPath(input));
  const Status status = WriteFileAtomically(
      FsPath(path), std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
      input_paths);
  // error is written only on failure and only when given; on success it is left untouched.
  if (!status.ok() && error != nullptr) *error = QString::fromStdString(status.text);
  return status.ok();
}

}  // namespace tervalis
