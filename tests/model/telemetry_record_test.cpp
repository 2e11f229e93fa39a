#include "model/telemetry_record.h"

#include <gtest/gtest.h>

namespace tervalis {
namespace {

TEST(TelemetryStore, Records1To1000) {
  TelemetryStore store;
  EXPECT_EQ(store.At(0), nullptr);
  EXPECT_EQ(store.At(1001), nullptr);
  EXPECT_EQ(store.At(-1), nullptr);
  ASSERT_NE(store.At(1), nullptr);
  ASSERT_NE(store.At(1000), nullptr);
  EXPECT_NE(store.At(1), store.At(1000));
  EXPECT_EQ(store.At(1000)->ObcTime, 0);
  EXPECT_EQ(store.At(1000)->TimeText, "");
  for (double v : store.At(1000)->Values) EXPECT_EQ(v, 0);
}

TEST(TelemetryStores, StoreBySlotKind) {
  TelemetryStores stores;
  EXPECT_EQ(stores.StoreFor(StoreOfSlot(3)), &stores.Tlm1Store);
  EXPECT_EQ(stores.StoreFor(StoreOfSlot(72)), &stores.Tlm2Store);
  EXPECT_EQ(stores.StoreFor(StoreOfSlot(134)), &stores.Tlm2Store);
  EXPECT_EQ(stores.StoreFor(StoreOfSlot(201)), &stores.WodStore);
  EXPECT_EQ(stores.StoreFor(StoreOfSlot(135)), nullptr);
  EXPECT_EQ(stores.StoreFor(StoreOfSlot(200)), nullptr);
  EXPECT_EQ(ValueIndexOfSlot(203), 3);
  EXPECT_EQ(ValueIndexOfSlot(71), 71);
}

}  // namespace
}  // namespace tervalis
