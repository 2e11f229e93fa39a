#pragma once

#include <QColor>
#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "model/channel_slot.h"
#include "model/limit_check.h"
#include "model/limits_source.h"
#include "model/telemetry_record.h"

class QLineEdit;

namespace tervalis {

class ChartControl;
struct ChartLevel;

/// Text colour of a red value, of a yellow one (dark amber, readable on white and on the
/// selected box's light yellow), and the line colour of the green band on the graph.
QColor LimitRedColor();
QColor LimitAmberColor();
QColor LimitBandColor();

/// The lines a chart draws for limits: red and yellow bounds dashed in their colours, the green
/// band dotted.
std::vector<ChartLevel> LimitLevels(const ChannelLimits& limits);

/// The window's side of the limits: which limits apply to which value box, the colour a box's
/// text takes, its tooltip, and the limit lines and marks of the channel graph. Green and blue
/// values keep the box's normal black text.
class LimitsView {
 public:
  LimitsView();

  void SetLimits(LoadedLimits loaded);
  const LoadedLimits& Loaded() const { return loaded_; }
  /// With limits off (conf.ini LIMITS=NO) no box is coloured and the graph shows no lines.
  void SetEnabled(bool on) { enabled_ = on; }
  bool Enabled() const { return enabled_; }
  /// The WOD file last loaded: WOD slot 200 + j takes the limits of slot list entry s(j).
  void SetWodColumns(WodColumns columns) { wod_ = std::move(columns); }
  const WodColumns& Wod() const { return wod_; }

  /// The channel whose limits a value box shows: the slot itself, or s(j) for WOD slot 200 + j;
  /// -1 for a WOD slot that the file does not fill.
  int ChannelOfBox(int slot) const;
  /// The limits that apply to a value box, or nullptr (none, or limits off).
  const ChannelLimits* LimitsOfBox(int slot) const;
  LimitState StateOfBox(int slot, double value) const;

  /// Gives box the text colour of value's state, or the plain colour for an empty box (nullopt).
  /// Only a change of state touches the box, so a cursor move costs a comparison per box.
  void ColourBox(int slot, QLineEdit* box, std::optional<double> value);
  /// The state each box was last coloured for.
  LimitState ShownState(int slot) const { return shown_[slot]; }
  /// "Limits of <caption>: ..." with the bounds of the box's channel, or empty without limits.
  QString ToolTipOfBox(int slot, const QString& caption) const;

  /// Sets the graph's limit lines for slot and rings the values of records 1..rows outside
  /// them; clears both when the slot has no limits.
  void DrawOnGraph(int slot, const TelemetryStores& stores, ChartControl& chart) const;

 private:
  LoadedLimits loaded_;
  WodColumns wod_;
  bool enabled_ = true;
  std::array<LimitState, kSlotCount> shown_{};
};

}  // namespace tervalis
