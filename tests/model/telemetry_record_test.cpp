/*
 * Checks the telemetry stores: a TelemetryStore holds records numbered 1 to 1000 and answers null
 * outside that range, StoreOfSlot and StoreFor route a slot number to one of three stores, and
 * HeldRecord and HeldCount only expose records that the counts of the current load cover.
 */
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
  // Slots 3, 72 and 134 fall in the two telemetry stores and 201 in the WOD store, while 135 and
  // 200 lie between the ranges and have none.
  EXPECT_EQ(stores.StoreFor(StoreOfSlot(3)), &stores.Tlm1Store);
  EXPECT_EQ(stores.StoreFor(StoreOfSlot(72)), &stores.Tlm2Store);
  EXPECT_EQ(stores.StoreFor(StoreOfSlot(134)), &stores.Tlm2Store);
  EXPECT_EQ(stores.StoreFor(StoreOfSlot(201)), &stores.WodStore);
  EXPECT_EQ(stores.StoreFor(StoreOfSlot(135)), nullptr);
  EXPECT_EQ(stores.StoreFor(StoreOfSlot(200)), nullptr);
  EXPECT_EQ(ValueIndexOfSlot(203), 3);
  EXPECT_EQ(ValueIndexOfSlot(71), 71);
}

TEST(TelemetryStores, HoldsOnlyTheRecordsOfTheCurrentLoad) {
  TelemetryStores stores;
  stores.Tlm1Count = 2000;  // counted past the 1000 kept
  stores.Tlm2Count = 3;     // an earlier load may have left records 4 and on
  struct Case {
    StoreKind kind;
    int64_t r;
    bool held;
  } const cases[] = {
      {StoreKind::kTlm1, 1, true}, {StoreKind::kTlm1, 1000, true}, {StoreKind::kTlm1, 1001, false},
      {StoreKind::kTlm2, 3, true}, {StoreKind::kTlm2, 4, false},   {StoreKind::kTlm2, 0, false},
      {StoreKind::kWod, 1, false}, {StoreKind::kNone, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stores.HeldRecord(c.kind, c.r) != nullptr, c.held) << StoreKindName(c.kind) << c.r;
  }
  EXPECT_EQ(stores.HeldRecord(StoreKind::kTlm2, 3), stores.Tlm2Store.At(3));
  // HeldCount caps Tlm1Count at the 1000 records a store keeps, and the WOD store counts nothing
  // here, so record 1 of it is not held.
  EXPECT_EQ(stores.HeldCount(StoreKind::kTlm1), 1000);
  EXPECT_EQ(stores.HeldCount(StoreKind::kTlm2), 3);
  EXPECT_EQ(stores.HeldCount(StoreKind::kWod), 0);
}

}  // namespace
}  // namespace tervalis
