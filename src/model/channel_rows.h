#pragma once

#include <array>
#include <string>

#include "model/channel_slot.h"

namespace tervalis {

/// The caption, unit and hint texts of the window's channel rows. The window shows this model;
/// the catalogue and the WOD load write into it.
class ChannelRowTexts {
 public:
  /// Caption labels exist for slots 0..136, 162..170 and 200..212.
  static constexpr bool HasCaptionLabel(int slot) {
    return (slot >= 0 && slot <= 136) || (slot >= 162 && slot <= 170) ||
           (slot >= kWodSlotBase && slot <= kLastWodSlot);
  }
  /// Unit labels exist where caption labels do, and for slot 138 (an extra label on the WOD tab).
  static constexpr bool HasUnitLabel(int slot) { return HasCaptionLabel(slot) || slot == 138; }

  /// Texts of a slot; empty for slots outside 0..212 or without a label.
  const std::string& Caption(int slot) const { return Get(captions_, slot); }
  const std::string& Unit(int slot) const { return Get(units_, slot); }
  const std::string& Hint(int slot) const { return Get(hints_, slot); }

  /// Writes are dropped for slots that have no such label.
  void SetCaption(int slot, std::string text);
  void SetUnit(int slot, std::string text);
  void SetHint(int slot, std::string text);

  /// Counts every write, so a view can tell whether it must refresh its labels.
  unsigned long long Revision() const { return revision_; }

 private:
  static const std::string& Get(const std::array<std::string, kSlotCount>& texts, int slot);

  std::array<std::string, kSlotCount> captions_;
  std::array<std::string, kSlotCount> units_;
  std::array<std::string, kSlotCount> hints_;
  unsigned long long revision_ = 0;
};

/// Writes the catalogue's caption, unit and hint of slots 0 to 136 into the rows. The WOD slots
/// keep what the last WOD load gave them.
void InitChannelCatalogue(ChannelRowTexts& rows);

}  // namespace tervalis
