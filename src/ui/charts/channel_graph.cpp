#include "ui/channel_graph.h"

#include <QGroupBox>
#include <algorithm>
#include <cmath>
#include <string>

#include "model/channel_slot.h"
#include "model/win1252.h"
#include "ui/chart_control.h"

namespace tervalis {
namespace {

// Pen widths of the two styles, in the chart's unit (see ChartControl::PenPixels).
constexpr int kBarPen = 1;
constexpr int kLinePen = 30;
// Where the time of day starts in a capture timestamp, and its length.
constexpr size_t kTimeOfDayStart = 11;
constexpr size_t kTimeOfDayLength = 8;

// Time texts are almost always plain ASCII, which Latin-1 decoding copies as it is.
QString FromWin1252(std::string_view bytes) {
  const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return QString::fromStdString(Win1252ToUtf8(bytes));
}

}  // namespace

QString ChannelGraphCaption(int slot, const ChannelRowTexts& rows) {
  QString caption = slot > kWodSlotBase ? QStringLiteral("WOD: ") : QString();
  caption += QString::fromStdString(rows.Caption(slot));
  caption += QStringLiteral("  [ ");
  caption += QString::fromStdString(rows.Unit(slot));
  caption += QStringLiteral(" ]");
  return caption;
}

std::optional<int> ChannelLabelSpacing(int64_t rows) {
  if (rows <= kGraphLabelsAtMost) return std::nullopt;
  // nearbyint rounds in the default mode: to nearest, an exact half to even.
  return static_cast<int>(std::nearbyint(static_cast<double>(rows) / kGraphLabelsAtMost));
}

QString ChannelRowLabel(const TelemetryRecord& record, bool wod) {
  if (wod) return FromWin1252(record.TimeText);
  const std::string& text = record.TimeText;
  if (text.size() <= kTimeOfDayStart) return {};
  return FromWin1252(std::string_view(text).substr(kTimeOfDayStart, kTimeOfDayLength));
}

void PlotChannel(int slot, bool bars, const TelemetryStores& stores, const ChannelRowTexts& rows,
                 ChartControl& chart, QGroupBox* frame) {
  // 1. The frame caption.
  if (frame != nullptr) frame->setTitle(ChannelGraphCaption(slot, rows));

  // 2. The style; the graph always has the one series.
  if (chart.ColumnCount() != 1) chart.SetColumnCount(1);
  chart.SetChartType(bars ? ChartType::kBar : ChartType::kLine);
  chart.SetPenWidth(0, bars ? kBarPen : kLinePen);

  // 3. The store; a slot without one keeps the rows it had.
  const StoreKind kind = StoreOfSlot(slot);
  const TelemetryStore* store = stores.StoreFor(kind);
  if (store == nullptr) {
    chart.Redraw();
    return;
  }

  // 4. One row per counted record (the chart keeps at most kMaxRows).
  const int64_t count = std::max<int64_t>(stores.CountFor(kind), 0);
  chart.SetRowCount(static_cast<int>(std::min<int64_t>(count, ChartControl::kMaxRows)));
  const int n = chart.RowCount();

  // 5. The category axis.
  const std::optional<int> spacing = ChannelLabelSpacing(n);
  chart.SetLabelSpacing(spacing);
  chart.SetTickSpacing(spacing);

  // 6. Values and labels, record j in row j - 1; records past the store's end stay empty.
  const bool wod = kind == StoreKind::kWod;
  const int value_index = ValueIndexOfSlot(slot);
  QStringList times;
  times.reserve(n);
  for (int j = 1; j <= n; ++j) {
    const TelemetryRecord* record = store->At(j);
    if (record == nullptr) {
      chart.SetCell(j - 1, 0, std::nullopt);
      chart.SetRowLabel(j - 1, QString());
      times << QString();
      continue;
    }
    chart.SetCell(j - 1, 0, record->Values[value_index]);
    chart.SetRowLabel(j - 1, ChannelRowLabel(*record, wod));
    times << FromWin1252(record->TimeText);
  }

  // What the tooltips tell: the record number, the full time text, the value with its unit.
  chart.SetRowNumberBase(1);
  chart.SetRowTimes(std::move(times));
  chart.SetLegendText(0, QString::fromStdString(rows.Caption(slot)));
  chart.SetSeriesUnit(0, QString::fromStdString(rows.Unit(slot)));
  chart.Redraw();
}

}  // namespace tervalis
