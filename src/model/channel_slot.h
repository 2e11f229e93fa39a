#pragma once

namespace tervalis {

/// Number of channel slots (0 to 212) that every record, row and lookup is indexed by.
inline constexpr int kSlotCount = 213;

/// Slots of the TLMI-1 frame, the TLM2-1 frame and the WOD columns.
inline constexpr int kFirstTlm1Slot = 0;
inline constexpr int kLastTlm1Slot = 71;
inline constexpr int kFirstTlm2Slot = 72;
inline constexpr int kLastTlm2Slot = 134;
inline constexpr int kFirstWodSlot = 201;
inline constexpr int kLastWodSlot = 212;
/// WOD slot 200 + j shows column j of the WOD file.
inline constexpr int kWodSlotBase = 200;

/// Which store a slot reads from.
enum class StoreKind { kNone, kTlm1, kTlm2, kWod };

/// The store of a slot: 0..71 TLMI-1, 72..134 TLM2-1, 201..212 WOD, everything else none.
constexpr StoreKind StoreOfSlot(int slot) {
  if (slot >= kFirstTlm1Slot && slot <= kLastTlm1Slot) return StoreKind::kTlm1;
  if (slot >= kFirstTlm2Slot && slot <= kLastTlm2Slot) return StoreKind::kTlm2;
  if (slot >= kFirstWodSlot && slot <= kLastWodSlot) return StoreKind::kWod;
  return StoreKind::kNone;
}

/// The store whose count the record counter shows when the cursor moves while slot is selected:
/// TLMI-1 for slots 0 to 71, WOD for 201 to 212, TLM2-1 for every other slot, those without a
/// store of their own included.
constexpr StoreKind CursorCounterStore(int slot) {
  const StoreKind kind = StoreOfSlot(slot);
  return kind == StoreKind::kNone ? StoreKind::kTlm2 : kind;
}

/// The element of `Values` that slot shows: WOD slots show column slot - 200.
constexpr int ValueIndexOfSlot(int slot) {
  return StoreOfSlot(slot) == StoreKind::kWod ? slot - kWodSlotBase : slot;
}

}  // namespace tervalis
