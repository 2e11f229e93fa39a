#pragma once

#include <QColor>
#include <array>

#include "model/channel_rows.h"
#include "model/telemetry_record.h"
#include "model/wod_comparison.h"

namespace tervalis {

class ChartControl;

/// One of the two WOD comparison charts: which WOD slots it draws, in which colours.
struct WodChartLayout {
  WodChartSlots slots;
  std::array<QColor, 4> colors;
};

/// Slots 203 to 206.
extern const WodChartLayout kWodQuad;
/// Slots 208 to 210.
extern const WodChartLayout kWodTriple;

/// Pen width of the comparison lines, the same as the channel graph's line.
inline constexpr int kWodPenWidth = 30;

/// Draws a comparison chart: WodCount rows (taken as a signed 16-bit number) plus an empty row
/// 0, one line per series, the legends copied from the WOD slots' captions as they stand now.
/// Row r stands for WOD record r; rows past the 1000 records the store keeps are empty. A
/// negative row count ends the draw before the rows are set: the chart keeps its data.
void PlotWodChart(const WodChartLayout& layout, const TelemetryStores& stores,
                  const ChannelRowTexts& rows, ChartControl& chart);

/// PlotWodQuad: WOD slots 203 to 206 on chart.
void PlotWodQuad(const TelemetryStores& stores, const ChannelRowTexts& rows, ChartControl& chart);
/// PlotWodTriple: WOD slots 208 to 210 on chart.
void PlotWodTriple(const TelemetryStores& stores, const ChannelRowTexts& rows, ChartControl& chart);

}  // namespace tervalis
