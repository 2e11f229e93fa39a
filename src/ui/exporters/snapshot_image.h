#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

namespace tervalis {

/// The window's background, which a converted snapshot makes transparent.
inline const QColor kSnapshotTransparentColor(240, 240, 240);
/// A converted snapshot holds at most this many colours.
inline constexpr int kSnapshotPngColors = 256;

/// The image as a Windows bitmap file.
QByteArray BmpBytes(const QImage& image);

/// The image in at most 256 colours: its own colours when it has that few, else the window's
/// background and the most frequent others, every pixel taking the nearest of them. The
/// background is always in the palette and fully transparent.
QImage ReducedForPng(const QImage& image);

/// The image as a PNG file.
QByteArray PngBytes(const QImage& image);

/// Writes bytes to path with the program's atomic writer (so path is either replaced whole or
/// left as it was, and is never one of inputs, a directory, a device or a FIFO). False with the
/// reason in error otherwise.
bool SaveWhole(const QString& path, const QByteArray& bytes, QString* error,
               const QStringList& inputs = {});

}  // namespace tervalis
