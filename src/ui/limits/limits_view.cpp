/*
 * Turns loaded channel limits into what the window shows for each value box: a text colour, a
 * tooltip, and the limit lines and out-of-bounds marks of the channel graph. Every query goes
 * through LimitsOfBox, which gives nothing while limits are off and maps a WOD box to the channel
 * its column carries. ColourBox remembers each slot's last state in shown_, so it touches a
 * palette only when the colour changes.
 */
#include "ui/limits_view.h"

#include <QLineEdit>
#include <QPalette>
#include <QStringList>
#include <algorithm>

#include "ui/chart_control.h"

namespace tervalis {
namespace {

// Six significant digits, in exponent form for large or tiny values: 8.4 gives "8.4", 1234567
// gives "1.23457e+06".
QString Bound(double value) { return QString::number(value, 'g', 6); }

// Red is tested before yellow; every other state, no limits included, gets black.
QColor TextColorOf(LimitState state) {
  if (IsRed(state)) return LimitRedColor();
  if (IsYellow(state)) return LimitAmberColor();
  return QColor(0, 0, 0);
}

// "below 7 or above 8.4", "below 7", "above 8.4", or empty.
QString Outside(const std::optional<double>& low, const std::optional<double>& high) {
  QStringList parts;
  if (low) parts << QStringLiteral("below %1").arg(Bound(*low));
  if (high) parts << QStringLiteral("above %1").arg(Bound(*high));
  return parts.join(QStringLiteral(" or "));
}

}  // namespace

QColor LimitRedColor() { return QColor(200, 0, 0); }
// Both text colours keep a contrast of at least 4.5:1 on white and on the selected box's light
// yellow (amber 5.6:1, red 5.9:1), as small text needs.
QColor LimitAmberColor() { return QColor(150, 85, 0); }
QColor LimitBandColor() { return QColor(0, 90, 200); }

// Every slot starts as no limits, that is black text, so a box's first ColourBox only touches its
// palette for a red or yellow value.
LimitsView::LimitsView() { shown_.fill(LimitState::kNoLimits); }

void LimitsView::SetLimits(LoadedLimits loaded) { loaded_ = std::move(loaded); }

// A WOD box's column j counts from one: slot base + 3 reads the third entry of the WOD column
// list, and a column past the list's end gives -1.
int LimitsView::ChannelOfBox(int slot) const {
  if (StoreOfSlot(slot) != StoreKind::kWod) return slot;
  const size_t column = static_cast<size_t>(slot - kWodSlotBase);
  return column <= wod_.slots.size() ? wod_.slots[column - 1] : -1;
}

const ChannelLimits* LimitsView::LimitsOfBox(int slot) const {
  // With limits off every query below sees no limits, which clears colours, tooltips and graph
  // lines alike.
  if (!enabled_) return nullptr;
  return loaded_.limits.For(ChannelOfBox(slot));
}

LimitState LimitsView::StateOfBox(int slot, double value) const {
  const ChannelLimits* limits = LimitsOfBox(slot);
  return limits != nullptr ? EvaluateLimit(*limits, value) : LimitState::kNoLimits;
}

void LimitsView::ColourBox(int slot, QLineEdit* box, std::optional<double> value) {
  const LimitState state = value ? StateOfBox(slot, *value) : LimitState::kNoLimits;
  const QColor before = TextColorOf(shown_[slot]);
  // The state is stored even when the colour stays, so ShownState reports the finer state.
  shown_[slot] = state;
  const QColor color = TextColorOf(state);
  // Green, blue and no limits all show black text: most moves change no colour at all.
  if (color == before) return;
  QPalette palette = box->palette();
  palette.setColor(QPalette::Text, color);
  box->setPalette(palette);
}

QString LimitsView::ToolTipOfBox(int slot, const QString& caption) const {
  const ChannelLimits* l = LimitsOfBox(slot);
  if (l == nullptr) return {};
  QStringList lines;
  lines << QStringLiteral("Limits of %1 (%2)")
               .arg(caption.trimmed(), QString::fromStdString(loaded_.source));
  const QString red = Outside(l->red_low, l->red_high);
  const QString yellow = Outside(l->yellow_low, l->yellow_high);
  if (!red.isEmpty()) lines << QStringLiteral("red %1").arg(red);
  if (!yellow.isEmpty()) lines << QStringLiteral("yellow %1").arg(yellow);
  if (l->green_low && l->green_high) {
    lines << QStringLiteral("green band %1 to %2").arg(Bound(*l->green_low), Bound(*l->green_high));
  } else if (l->green_low) {
    lines << QStringLiteral("green band from %1").arg(Bound(*l->green_low));
  } else if (l->green_high) {
    lines << QStringLiteral("green band up to %1").arg(Bound(*l->green_high));
  }
  // Said whenever no red or yellow bound exists, even when a green band was listed above.
  if (red.isEmpty() && yellow.isEmpty()) lines << QStringLiteral("no bounds");
  return lines.join('\n');
}

std::vector<ChartLevel> LimitLevels(const ChannelLimits& limits) {
  std::vector<ChartLevel> levels;
  const auto add = [&](const std::optional<double>& v, const QColor& color, Qt::PenStyle style) {
    if (v) levels.push_back({*v, color, style});
  };
  add(limits.red_low, LimitRedColor(), Qt::DashLine);
  add(limits.red_high, LimitRedColor(), Qt::DashLine);
  add(limits.yellow_low, LimitAmberColor(), Qt::DashLine);
  add(limits.yellow_high, LimitAmberColor(), Qt::DashLine);
  add(limits.green_low, LimitBandColor(), Qt::DotLine);
  add(limits.green_high, LimitBandColor(), Qt::DotLine);
  return levels;
}

void LimitsView::DrawOnGraph(int slot, const TelemetryStores& stores, ChartControl& chart) const {
  const ChannelLimits* l = LimitsOfBox(slot);
  if (l == nullptr) {
    chart.SetLevels({});
    chart.SetMarks({});
    return;
  }
  chart.SetLevels(LimitLevels(*l));

  std::vector<ChartMark> marks;
  const StoreKind kind = StoreOfSlot(slot);
  if (const TelemetryStore* store = stores.StoreFor(kind)) {
    // Records count from 1 in the store but chart rows from 0; the loop stops at the smallest of
    // the record count, the store's capacity and the chart's row limit, so record 40 of 40 is
    // ringed at chart row 39.
    const int64_t rows =
        std::min<int64_t>(std::min<int64_t>(stores.CountFor(kind), TelemetryStore::kCapacity),
                          ChartControl::kMaxRows);
    const int index = ValueIndexOfSlot(slot);
    for (int64_t r = 1; r <= rows; ++r) {
      const LimitState state = EvaluateLimit(*l, store->At(r)->Values[index]);
      if (IsViolation(state)) marks.push_back({static_cast<int>(r - 1), 0, TextColorOf(state)});
    }
  }
  chart.SetMarks(std::move(marks));
}

}  // namespace tervalis
