#include "model/telemetry_record.h"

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

int32_t ShownObcTime(const TelemetryStores& stores, int64_t r) {
  for (const TelemetryStore* store : {&stores.WodStore, &stores.Tlm2Store}) {
    const TelemetryRecord* record = store->At(r);
    if (record != nullptr && record->ObcTime > 0) return record->ObcTime;
  }
  const TelemetryRecord* record = stores.Tlm1Store.At(r);
  return record != nullptr ? record->ObcTime : 0;
}

}  // namespace tervalis
