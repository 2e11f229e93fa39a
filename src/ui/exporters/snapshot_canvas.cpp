/*
 * Keeps an off-screen copy of a widget. CopyFrom sizes the image to the canvas in device pixels,
 * fills it with the source's window colour, then renders the source and its children over it.
 */
#include "ui/snapshot_canvas.h"

#include <QPainter>

namespace tervalis {

SnapshotCanvas::SnapshotCanvas(QWidget* parent) : QWidget(parent) { setObjectName("Picture2"); }

const QImage& SnapshotCanvas::CopyFrom(QWidget* source) {
  const qreal ratio = source != nullptr ? source->devicePixelRatioF() : 1.0;
  // The canvas size is scaled by the source's ratio. For example, 800x600 at 1.5 gives a 1200x900
  // image.
  const QSize pixels = (QSizeF(size()) * ratio).toSize();
  // The buffer is reallocated only when its size or format changed, and reused otherwise.
  if (image_.size() != pixels || image_.format() != QImage::Format_RGB32) {
    image_ = QImage(pixels, QImage::Format_RGB32);
  }
  image_.setDevicePixelRatio(ratio);
  image_.fill(source != nullptr ? source->palette().color(QPalette::Window) : Qt::white);
  if (source != nullptr && !image_.isNull()) {
    source->render(&image_, QPoint(0, 0), QRegion(QRect(QPoint(0, 0), size())),
                   QWidget::DrawWindowBackground | QWidget::DrawChildren);
  }
  return image_;
}

}  // namespace tervalis
