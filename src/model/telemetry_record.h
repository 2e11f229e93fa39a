#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/channel_slot.h"

namespace tervalis {

/// One decoded telemetry frame or one WOD sample row.
struct TelemetryRecord {
  /// On-board clock, seconds since 1970-01-01 00:00:00.
  int32_t ObcTime = 0;
  /// Dates the record for the graphs: the capture timestamp text, or a WOD time of day.
  std::string TimeText;
  /// Engineering values by channel slot (WOD records use 1..n for their columns).
  std::array<double, kSlotCount> Values{};
};

/// Records numbered 1 to 1000. Records that were never written are all zero.
class TelemetryStore {
 public:
  static constexpr int64_t kCapacity = 1000;

  TelemetryStore() : records_(kCapacity) {}

  /// Record n, or nullptr when n lies outside 1..1000.
  TelemetryRecord* At(int64_t n) { return InRange(n) ? &records_[n - 1] : nullptr; }
  const TelemetryRecord* At(int64_t n) const { return InRange(n) ? &records_[n - 1] : nullptr; }

  static constexpr bool InRange(int64_t n) { return n >= 1 && n <= kCapacity; }

 private:
  std::vector<TelemetryRecord> records_;
};

/// The three stores and their counts, owned once by the program. A count counts every record
/// decoded by the current load, also past the 1000 that a store keeps.
struct TelemetryStores {
  TelemetryStore Tlm1Store;
  int64_t Tlm1Count = 0;
  TelemetryStore Tlm2Store;
  int64_t Tlm2Count = 0;
  TelemetryStore WodStore;
  int64_t WodCount = 0;

  /// The store and count a slot reads from, or nullptr for slots without a store.
  const TelemetryStore* StoreFor(StoreKind kind) const;
  int64_t CountFor(StoreKind kind) const;
  /// Record r of a store when the current load decoded it and the store keeps it (r from 1 to
  /// the count, at most 1000); nullptr for a record past the count, which may still hold an
  /// earlier load's values, for one past the 1000 kept, and for a record never written.
  const TelemetryRecord* HeldRecord(StoreKind kind, int64_t r) const;
  /// How many records of a kind the window can show: the count, at most the 1000 kept.
  int64_t HeldCount(StoreKind kind) const;
};

/// Names of the kinds as the window shows them: "TLMI-1", "TLM2-1", "WOD"; empty for none.
const char* StoreKindName(StoreKind kind);

}  // namespace tervalis
