#include "ui/text_fit.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>
#include <cmath>

namespace tervalis {
namespace {

// QLineEdit keeps this many pixels free on each side of its text.
constexpr int kLineEditInnerMargin = 2;
// Point sizes are tried in steps of this much.
constexpr double kPointStep = 0.25;
constexpr double kSmallestPoints = 1.0;

}  // namespace

int LineEditTextRoom(const QLineEdit& box) {
  QStyleOptionFrame option;
  option.initFrom(&box);
  option.rect = box.rect();
  option.lineWidth =
      box.hasFrame() ? box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &box) : 0;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  if (box.isReadOnly()) option.state |= QStyle::State_ReadOnly;
  option.features = QStyleOptionFrame::None;
  const QRect contents = box.style()->subElementRect(QStyle::SE_LineEditContents, &option, &box);
  const QMargins margins = box.textMargins();
  return contents.width() - margins.left() - margins.right() - 2 * kLineEditInnerMargin;
}

QFont FontToFit(const QString& text, const QFont& base, int room) {
  // QLineEdit scrolls its text once the text and a one-pixel cursor are wider than its room.
  auto fits = [&](const QFont& f) { return QFontMetrics(f).horizontalAdvance(text) + 1 <= room; };
  if (fits(base)) return base;
  QFont font = base;
  font.setStretch(QFont::Condensed);
  if (fits(font)) return font;
  // Start near the size that fits and step down from there, not from the base size.
  const double wide = std::max(QFontMetrics(font).horizontalAdvance(text) + 1, 1);
  double points = base.pointSizeF() * std::min(1.0, room / wide);
  points = std::max(kSmallestPoints, std::floor(points / kPointStep) * kPointStep);
  font.setPointSizeF(points);
  while (!fits(font) && points > kSmallestPoints) {
    points = std::max(kSmallestPoints, points - kPointStep);
    font.setPointSizeF(points);
  }
  return font;
}

void SetWholeText(QLineEdit* box, const QString& text, const QFont& base) {
  if (box->text() == text) return;
  const QFont font = FontToFit(text, base, LineEditTextRoom(*box));
  if (box->font() != font) box->setFont(font);
  box->setText(text);
  // Should the toolkit's text width ever round a pixel wider than the measure, the first
  // characters, which carry the magnitude, still show.
  box->setCursorPosition(0);
}

}  // namespace tervalis
