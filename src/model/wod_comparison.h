#pragma once

#include "model/channel_slot.h"

namespace tervalis {

/// The two WOD comparison charts.
enum class WodChart { kNone, kQuad, kTriple };

/// The WOD slots a comparison chart draws: series_count slots from first_slot on.
struct WodChartSlots {
  int first_slot;
  int series_count;

  constexpr bool Holds(int slot) const {
    return slot >= first_slot && slot < first_slot + series_count;
  }
  /// The element of `Values` of series c.
  constexpr int ValueIndex(int c) const { return ValueIndexOfSlot(first_slot + c); }
};

/// The four-series chart: WOD slots 203 to 206.
inline constexpr WodChartSlots kWodQuadSlots{203, 4};
/// The three-series chart: WOD slots 208 to 210.
inline constexpr WodChartSlots kWodTripleSlots{208, 3};

/// The comparison chart that selecting slot draws, if any.
constexpr WodChart WodChartOfSlot(int slot) {
  if (kWodQuadSlots.Holds(slot)) return WodChart::kQuad;
  if (kWodTripleSlots.Holds(slot)) return WodChart::kTriple;
  return WodChart::kNone;
}

}  // namespace tervalis
