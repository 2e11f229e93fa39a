/*
 * Compares channel values with their limits, either one decoded frame at a time or across every
 * stored record. EvaluateLimit classifies a single value and CrossedBound reports the bound behind
 * a yellow or red state. CheckOne joins both with the LimitSet lookup and the checked count, and
 * both public checks are built on it.
 */
#include "model/limit_check.h"

#include <algorithm>

namespace tervalis {

std::string_view LimitStateName(LimitState state) {
  switch (state) {
    case LimitState::kNoLimits:
      return "";
    case LimitState::kGreen:
      return "green";
    case LimitState::kBlue:
      return "blue";
    case LimitState::kYellowLow:
      return "yellow_low";
    case LimitState::kYellowHigh:
      return "yellow_high";
    case LimitState::kRedLow:
      return "red_low";
    case LimitState::kRedHigh:
      return "red_high";
  }
  return "";
}

LimitState EvaluateLimit(const ChannelLimits& limits, double value) {
  if (limits.red_low && value < *limits.red_low) return LimitState::kRedLow;
  if (limits.red_high && value > *limits.red_high) return LimitState::kRedHigh;
  if (limits.yellow_low && value < *limits.yellow_low) return LimitState::kYellowLow;
  if (limits.yellow_high && value > *limits.yellow_high) return LimitState::kYellowHigh;
  const bool has_band = limits.green_low || limits.green_high;
  if (has_band && (!limits.green_low || value >= *limits.green_low) &&
      (!limits.green_high || value <= *limits.green_high)) {
    return LimitState::kBlue;
  }
  return LimitState::kGreen;
}

LimitState EvaluateSlot(const LimitSet& set, int slot, double value) {
  const ChannelLimits* limits = set.For(slot);
  return limits != nullptr ? EvaluateLimit(*limits, value) : LimitState::kNoLimits;
}

double CrossedBound(const ChannelLimits& limits, LimitState state) {
  const std::optional<double>* bound = nullptr;
  switch (state) {
    case LimitState::kRedLow:
      bound = &limits.red_low;
      break;
    case LimitState::kRedHigh:
      bound = &limits.red_high;
      break;
    case LimitState::kYellowLow:
      bound = &limits.yellow_low;
      break;
    case LimitState::kYellowHigh:
      bound = &limits.yellow_high;
      break;
    default:
      return 0;
  }
  // EvaluateLimit returns each of these four states only when its bound is set, so the 0 fallback
  // is reached only for states that did not come from EvaluateLimit on the same limits.
  return bound->value_or(0);
}

namespace {

// Checks one value; appends a violation when it has one and counts it when it has limits.
template <typename OnViolation>
void CheckOne(const LimitSet& set, int slot, double value, int64_t& checked,
              OnViolation&& on_violation) {
  const ChannelLimits* limits = set.For(slot);
  if (limits == nullptr) return;
  ++checked;
  const LimitState state = EvaluateLimit(*limits, value);
  if (IsViolation(state)) on_violation({slot, value, state, CrossedBound(*limits, state)});
}

}  // namespace

std::vector<LimitViolation> CheckFrameValues(const LimitSet& set, int first_slot,
                                             std::span<const double> values, int64_t* checked) {
  std::vector<LimitViolation> violations;
  int64_t count = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    CheckOne(set, first_slot + static_cast<int>(i), values[i], count,
             [&](const LimitViolation& v) { violations.push_back(v); });
  }
  // Adds to *checked instead of assigning it, so a caller can total the count over many frames,
  // while the violations are returned per call.
  if (checked != nullptr) *checked += count;
  return violations;
}

bool StoredCheck::AnyRed() const {
  return std::any_of(violations.begin(), violations.end(),
                     [](const StoredViolation& v) { return IsRed(v.violation.state); });
}

StoredCheck CheckStoredRecords(const LimitSet& set, const TelemetryStores& stores, CheckedFile file,
                               const WodColumns& wod) {
  StoredCheck check;
  // Records numbered past the store capacity are not read, whatever the count says.
  const auto stored = [](int64_t count) { return std::min(count, TelemetryStore::kCapacity); };
  if (file == CheckedFile::kCapture) {
    // Walks record numbers up to the longer store and visits TLMI-1 before TLM2-1 for each one,
    // which gives the documented order. A record number past the shorter store's end skips only
    // that store.
    const int64_t last = std::max(stored(stores.Tlm1Count), stored(stores.Tlm2Count));
    for (int64_t r = 1; r <= last; ++r) {
      for (StoreKind kind : {StoreKind::kTlm1, StoreKind::kTlm2}) {
        const bool tlm1 = kind == StoreKind::kTlm1;
        if (r > stored(tlm1 ? stores.Tlm1Count : stores.Tlm2Count)) continue;
        const TelemetryRecord& record = *(tlm1 ? stores.Tlm1Store : stores.Tlm2Store).At(r);
        const int first = tlm1 ? kFirstTlm1Slot : kFirstTlm2Slot;
        const int last_slot = tlm1 ? kLastTlm1Slot : kLastTlm2Slot;
        for (int s = first; s <= last_slot; ++s) {
          CheckOne(set, s, record.Values[s], check.checked, [&](const LimitViolation& v) {
            check.violations.push_back({kind, r, record.ObcTime, 0, v});
          });
        }
      }
    }
    return check;
  }
  // A slot list longer than 212 entries is cut to 212 columns.
  const int columns = std::min<int>(static_cast<int>(wod.slots.size()), kSlotCount - 1);
  for (int64_t r = 1; r <= stored(stores.WodCount); ++r) {
    const TelemetryRecord& record = *stores.WodStore.At(r);
    // Only the partial record uses fewer columns: with 12 columns and partial_columns 5, it checks
    // columns 1 to 5. A partial_record of 0 never matches, because r starts at 1.
    const int present = r == wod.partial_record ? std::min(wod.partial_columns, columns) : columns;
    for (int j = 1; j <= present; ++j) {
      // Column j is read from Values[j], which is one-based, but checked against the limits of
      // slots[j - 1].
      CheckOne(set, wod.slots[j - 1], record.Values[j], check.checked,
               [&](const LimitViolation& v) {
                 check.violations.push_back({StoreKind::kWod, r, record.ObcTime, j, v});
               });
    }
  }
  return check;
}

}  // namespace tervalis
