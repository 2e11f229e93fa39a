#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "model/channel_rows.h"
#include "model/telemetry_record.h"

class QGroupBox;

namespace tervalis {

class ChartControl;

/// Records per label on the channel graph's category axis: up to this many rows every row may
/// carry a label and the spacing is automatic.
inline constexpr int64_t kGraphLabelsAtMost = 40;

/// The graph frame's caption for slot: "WOD: " for slots above 200, the slot's caption, then
/// its unit in "  [ " and " ]".
QString ChannelGraphCaption(int slot, const ChannelRowTexts& rows);

/// Label and tick spacing for a graph of rows categories: automatic (nullopt) up to 40 rows,
/// otherwise every k-th category, k being rows / 40 rounded to nearest, halves to even.
std::optional<int> ChannelLabelSpacing(int64_t rows);

/// The category label of a record: for capture records characters 12 to 19 of the time text
/// (the time of day in the capture timestamp, fewer when the text is shorter), for WOD records
/// the whole time text.
QString ChannelRowLabel(const TelemetryRecord& record, bool wod);

/// PlotChannel: draws slot's channel over records 1 to N of its store in chart, one row per
/// record, and writes the frame caption into frame (when given). bars is the "B" box: bars with
/// pen width 1, or a line with pen width 30. A slot without a store changes only the caption and
/// the style. Rows of records past the 1000 that a store keeps are empty.
void PlotChannel(int slot, bool bars, const TelemetryStores& stores, const ChannelRowTexts& rows,
                 ChartControl& chart, QGroupBox* frame);

}  // namespace tervalis
