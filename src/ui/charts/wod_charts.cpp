#include "ui/wod_charts.h"

#include <QStringList>
#include <cstdint>

#include "model/channel_slot.h"
#include "model/win1252.h"
#include "ui/chart_control.h"

namespace tervalis {

const WodChartLayout kWodQuad{
    kWodQuadSlots,
    {QColor(70, 130, 180), QColor(176, 48, 96), QColor(34, 139, 34), QColor(0, 255, 255)}};
const WodChartLayout kWodTriple{
    kWodTripleSlots, {QColor(70, 130, 180), QColor(176, 48, 96), QColor(34, 139, 34), QColor()}};

void PlotWodChart(const WodChartLayout& layout, const TelemetryStores& stores,
                  const ChannelRowTexts& rows, ChartControl& chart) {
  const int s = layout.slots.series_count;
  chart.SetLegendPlacement(LegendPlacement::kBottomRight);
  chart.SetColumnCount(s);
  chart.SetChartType(ChartType::kLine);

  // The row count is a signed 16-bit number; a count that wraps below zero cannot be set, and
  // the chart keeps what it showed.
  const int16_t wanted = static_cast<int16_t>(stores.WodCount);
  if (wanted < 0) {
    chart.Redraw();
    return;
  }
  chart.SetRowCount(wanted);

  for (int c = 0; c < s; ++c) chart.SetSeriesColor(c, layout.colors[c]);
  for (int c = 0; c < s; ++c) {
    const int slot = layout.slots.first_slot + c;
    chart.SetLegendText(c, QString::fromStdString(rows.Caption(slot)));
  }
  for (int c = 0; c < s; ++c) chart.SetPenWidth(c, kWodPenWidth);

  // Rows 0 to R, row 0 empty; handed over whole.
  const int r_last = chart.RowCount();
  ChartTable table(r_last + 1, s);
  QStringList times;
  times.reserve(r_last + 1);
  times << QString();
  for (int r = 1; r <= r_last; ++r) {
    const TelemetryRecord* record = stores.WodStore.At(r);
    times << (record ? QString::fromStdString(Win1252ToUtf8(record->TimeText)) : QString());
    if (record == nullptr) continue;
    for (int c = 0; c < s; ++c) table.SetCell(r, c, record->Values[layout.slots.ValueIndex(c)]);
  }
  chart.SetTable(std::move(table));

  // What the tooltips tell: record r at position r, its time, each value with its unit.
  chart.SetRowNumberBase(0);
  chart.SetRowTimes(std::move(times));
  for (int c = 0; c < s; ++c) {
    const int slot = layout.slots.first_slot + c;
    chart.SetSeriesUnit(c, QString::fromStdString(rows.Unit(slot)));
  }
  chart.Redraw();
}

void PlotWodQuad(const TelemetryStores& stores, const ChannelRowTexts& rows, ChartControl& chart) {
  PlotWodChart(kWodQuad, stores, rows, chart);
}

void PlotWodTriple(const TelemetryStores& stores, const ChannelRowTexts& rows,
                   ChartControl& chart) {
  PlotWodChart(kWodTriple, stores, rows, chart);
}

}  // namespace tervalis
