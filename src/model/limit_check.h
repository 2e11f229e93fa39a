#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "model/channel_slot.h"
#include "model/limits_file.h"
#include "model/telemetry_record.h"

namespace tervalis {

/// Where a value lies against its channel's limits.
enum class LimitState : uint8_t {
  kNoLimits,  ///< the channel has no limits
  kGreen,     ///< inside the yellow bounds
  kBlue,      ///< inside the green band
  kYellowLow,
  kYellowHigh,
  kRedLow,
  kRedHigh,
};

constexpr bool IsRed(LimitState s) { return s == LimitState::kRedLow || s == LimitState::kRedHigh; }
constexpr bool IsYellow(LimitState s) {
  return s == LimitState::kYellowLow || s == LimitState::kYellowHigh;
}
constexpr bool IsViolation(LimitState s) { return IsRed(s) || IsYellow(s); }

/// "green", "blue", "yellow_low", "yellow_high", "red_low", "red_high", or "" without limits.
std::string_view LimitStateName(LimitState state);

/// The state of value against limits. A value exactly at a bound belongs to the inner range.
LimitState EvaluateLimit(const ChannelLimits& limits, double value);

/// The state of value against the limits of slot, kNoLimits when it has none.
LimitState EvaluateSlot(const LimitSet& set, int slot, double value);

/// The bound a violation crossed: RED_LOW for red_low, YELLOW_HIGH for yellow_high, and so on.
double CrossedBound(const ChannelLimits& limits, LimitState state);

/// One value outside its yellow or red bounds.
struct LimitViolation {
  /// The channel slot whose limits were crossed (for a WOD column, the slot it samples).
  int slot = 0;
  double value = 0;
  LimitState state = LimitState::kGreen;
  double bound = 0;
};

/// Checks the values of one decoded frame, values[i] being slot first_slot + i. Returns the
/// violations in slot order and adds the number of values that have limits to *checked.
std::vector<LimitViolation> CheckFrameValues(const LimitSet& set, int first_slot,
                                             std::span<const double> values,
                                             int64_t* checked = nullptr);

/// How the WOD store's columns map onto channels.
struct WodColumns {
  /// The slot list: s(j) for column j = 1..n.
  std::vector<uint8_t> slots;
  /// The record whose later columns the file cut off (the last one), or 0 when none is partial.
  int64_t partial_record = 0;
  /// The columns that record does hold.
  int partial_columns = 0;
};

/// Which stores a check reads: both telemetry stores (a capture) or the WOD store.
enum class CheckedFile { kCapture, kWod };

/// A violation in a stored record.
struct StoredViolation {
  StoreKind kind = StoreKind::kTlm1;
  int64_t record = 0;
  int32_t obc_time = 0;
  /// For a WOD value, its column j (the window's slot 200 + j); 0 for capture values.
  int column = 0;
  LimitViolation violation;
};

/// The outcome of checking stored records.
struct StoredCheck {
  /// Values that had limits to compare with.
  int64_t checked = 0;
  /// In record order, then slot order (a record's TLMI-1 slots before its TLM2-1 slots; WOD
  /// values in column order).
  std::vector<StoredViolation> violations;
  bool AnyRed() const;
};

/// Checks the stored records 1..min(count, 1000) of the file's stores: for a capture slots 0..71
/// of every TLMI-1 record and 72..134 of every TLM2-1 record; for a WOD file every column j up
/// to min(n, 212) against the limits of s(j), skipping the columns a partial record lacks.
StoredCheck CheckStoredRecords(const LimitSet& set, const TelemetryStores& stores, CheckedFile file,
                               const WodColumns& wod = {});

}  // namespace tervalis
