/*
 * Maps a StoreKind to one of the three stores held in TelemetryStores, together with its count and
 * display name. HeldRecord checks r against the current load's count, then lets TelemetryStore::At
 * check the 1000 kept. kNone gives nullptr, 0 or an empty name.
 */
#include "model/telemetry_record.h"

#include <algorithm>

namespace tervalis {

const TelemetryStore* TelemetryStores::StoreFor(StoreKind kind) const {
  switch (kind) {
    case StoreKind::kTlm1:
      return &Tlm1Store;
    case StoreKind::kTlm2:
      return &Tlm2Store;
    case StoreKind::kWod:
      return &WodStore;
    case StoreKind::kNone:
      break;
  }
  return nullptr;
}

int64_t TelemetryStores::CountFor(StoreKind kind) const {
  switch (kind) {
    case StoreKind::kTlm1:
      return Tlm1Count;
    case StoreKind::kTlm2:
      return Tlm2Count;
    case StoreKind::kWod:
      return WodCount;
    case StoreKind::kNone:
      break;
  }
  return 0;
}

const TelemetryRecord* TelemetryStores::HeldRecord(StoreKind kind, int64_t r) const {
  const TelemetryStore* store = StoreFor(kind);
  // With a count of 10, r = 11 gives nullptr even though that record may hold an earlier load's
  // values. With a count of 1500, r = 1200 passes here but At returns nullptr.
  if (store == nullptr || r < 1 || r > CountFor(kind)) return nullptr;
  return store->At(r);
}

int64_t TelemetryStores::HeldCount(StoreKind kind) const {
  // A count of 1500 gives 1000; a count of 40 gives 40.
  return std::min(CountFor(kind), TelemetryStore::kCapacity);
}

const char* StoreKindName(StoreKind kind) {
  switch (kind) {
    case StoreKind::kTlm1:
      return "TLMI-1";
    case StoreKind::kTlm2:
      return "TLM2-1";
    case StoreKind::kWod:
      return "WOD";
    case StoreKind::kNone:
      break;
  }
  return "";
}

}  // namespace tervalis
