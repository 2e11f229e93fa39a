#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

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

/// Writes bytes to path so that path is either replaced whole or left as it was: they go to a
/// temporary file beside it that is renamed over it. False with the reason in error otherwise.
bool SaveWhole(const QString& path, const QByteArray& bytes, QString* error);

}  // namespace tervalis
