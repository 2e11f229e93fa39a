#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/channel_slot.h"

namespace tervalis {

/// The limits of one channel. A bound that is not set means "no bound on that side".
struct ChannelLimits {
  std::optional<double> red_low;
  std::optional<double> yellow_low;
  std::optional<double> yellow_high;
  std::optional<double> red_high;
  /// The operational band inside the green range, when the line gives one.
  std::optional<double> green_low;
  std::optional<double> green_high;
};

/// The limits of every channel slot 0 to 212 that has a line.
class LimitSet {
 public:
  /// The limits of slot, or nullptr when the slot has none (or lies outside 0..212).
  const ChannelLimits* For(int slot) const {
    if (slot < 0 || slot >= kSlotCount || !by_slot_[slot]) return nullptr;
    return &*by_slot_[slot];
  }
  void Set(int slot, const ChannelLimits& limits) { by_slot_[slot] = limits; }
  bool Empty() const;
  /// Slots that have limits, in ascending order.
  std::vector<int> Slots() const;

 private:
  std::array<std::optional<ChannelLimits>, kSlotCount> by_slot_{};
};

/// A line of a limits file that was not used, and why.
struct LimitsProblem {
  /// 1-based line number.
  int line = 0;
  std::string reason;
};

/// What a limits file gives: the good lines, and the bad lines with their reasons.
struct LimitsParse {
  LimitSet limits;
  std::vector<LimitsProblem> problems;
};

/// Parses a limits file: one line per channel,
///   SLOT RED_LOW YELLOW_LOW YELLOW_HIGH RED_HIGH [GREEN_LOW GREEN_HIGH]  [# note]
/// with fields separated by blanks or tabs, "#" starting a comment anywhere, numbers written
/// with a decimal point and "-" for no bound. Lines end at CR LF, CR or LF. A bad line (unknown
/// slot, text where a number belongs, bounds out of order, a slot given twice) is reported and
/// skipped; every good line applies.
LimitsParse ParseLimits(std::string_view bytes);

/// The built-in example set, as the text of a limits file.
std::string_view BuiltInLimitsText();

/// "path:line: reason", the one form a bad line is reported in.
std::string FormatLimitsProblem(std::string_view source, const LimitsProblem& problem);

}  // namespace tervalis
