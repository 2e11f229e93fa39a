/*
 * Keeps each slot's label texts in three parallel arrays, drops writes to slots without a label,
 * and fills the arrays from the catalogue.
 */
#include "model/channel_rows.h"

#include "model/channel_catalogue.h"

namespace tervalis {

// Out-of-range slots get a reference to one static empty string, so readers never index outside
// the arrays.
const std::string& ChannelRowTexts::Get(const std::array<std::string, kSlotCount>& texts,
                                        int slot) {
  static const std::string kEmpty;
  return slot >= 0 && slot < kSlotCount ? texts[slot] : kEmpty;
}

void ChannelRowTexts::SetCaption(int slot, std::string text) {
  if (!HasCaptionLabel(slot)) return;
  captions_[slot] = std::move(text);
  ++revision_;
}

void ChannelRowTexts::SetUnit(int slot, std::string text) {
  if (!HasUnitLabel(slot)) return;
  units_[slot] = std::move(text);
  ++revision_;
}

void ChannelRowTexts::SetHint(int slot, std::string text) {
  // Hints use the caption test, so slot 138 accepts a unit but drops its hint.
  if (!HasCaptionLabel(slot)) return;
  hints_[slot] = std::move(text);
  ++revision_;
}

void InitChannelCatalogue(ChannelRowTexts& rows) {
  for (const ChannelEntry& e : kChannelCatalogue) {
    rows.SetCaption(e.slot, std::string(e.caption));
    rows.SetUnit(e.slot, std::string(e.unit));
    rows.SetHint(e.slot, std::string(e.hint));
  }
}

}  // namespace tervalis
