#pragma once

#include <QImage>
#include <QWidget>

namespace tervalis {

/// `Picture2`: a hidden off-screen picture that keeps the last copy of the window's client area.
class SnapshotCanvas : public QWidget {
 public:
  explicit SnapshotCanvas(QWidget* parent = nullptr);

  /// Copies source's pixels, child controls included, from its top left corner into the
  /// canvas's image, which takes the canvas's size in device pixels. Returns that image.
  const QImage& CopyFrom(QWidget* source);
  /// The image of the last copy; null before the first.
  const QImage& Image() const { return image_; }

 private:
  QImage image_;
};

}  // namespace tervalis
