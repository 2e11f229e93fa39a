/*
 * Gives the window tests what they observe. It writes fixture files to disk, records each drawing
 * hook of the main window together with the panel state at that moment, and works out where the
 * chart last drew its category labels from the x axis's ticks, font and margins.
 */
#include "ui_test_support.h"

#include <QFile>
#include <QFontMetrics>
#include <QLineEdit>

#include "model/channel_slot.h"
#include "ui/qcustomplot_include.h"

namespace tervalis::test {

// If the file cannot be opened, nothing is written but the path is still returned, so the failure
// only shows when the test reads the file.
QString WriteFile(const QString& path, const std::string& bytes) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  return path;
}

// Scans every slot's first box for the pale yellow highlight background; if several match, the
// last one wins. A call then reads like "PlotChannel 3 [text] hl 3".
void RecordingForm::Record(const std::string& what) {
  std::string highlighted = "none";
  for (int s = 0; s < kSlotCount; ++s) {
    QLineEdit* box = Text1(s);
    if (box != nullptr && box->palette().color(QPalette::Base) == QColor(255, 255, 192)) {
      highlighted = std::to_string(s);
    }
  }
  calls.push_back(what + " [" + Text2()->text().toStdString() + "] hl " + highlighted);
}

std::vector<QRect> CategoryLabelRects(const ChartControl& chart) {
  const QCPAxis* axis = chart.Plot()->xAxis;
  const QFontMetrics metrics(axis->tickLabelFont());
  // Any nonzero rotation counts as turned, and turned labels swap width and height. For example, a
  // 40 px label with 14 px lines at tick x=100 gives (80, top, 40, 14), or (93, top, 14, 40) when
  // turned.
  const bool upright = axis->tickLabelRotation() != 0;
  const int top =
      chart.Plot()->axisRect()->bottom() + axis->tickLengthOut() + axis->tickLabelPadding();
  std::vector<QRect> rects;
  const QVector<double> ticks = axis->tickVector();
  const QVector<QString> labels = axis->tickVectorLabels();
  for (qsizetype i = 0; i < ticks.size() && i < labels.size(); ++i) {
    // Ticks with empty labels or ticks outside the visible range are skipped, just as the axis
    // leaves them undrawn.
    if (labels[i].isEmpty() || !axis->range().contains(ticks[i])) continue;
    const int x = qRound(axis->coordToPixel(ticks[i]));
    const int length = metrics.horizontalAdvance(labels[i]);
    const int line = metrics.height();
    rects.push_back(upright ? QRect(x - line / 2, top, line, length)
                            : QRect(x - length / 2, top, length, line));
  }
  return rects;
}

}  // namespace tervalis::test
