/*
 * Tests two slot lookups. CursorCounterStore picks which store's count goes with a slot: TLMI-1
 * for 0 to 71, WOD for 201 to 212, and TLM2 for the rest, including negative slots. WodChartOfSlot
 * tells which comparison chart a WOD slot draws.
 */
#include "model/channel_slot.h"

#include <gtest/gtest.h>

#include "model/wod_comparison.h"

namespace tervalis {
namespace {

TEST(ChannelSlotTest, CursorCountsTheSelectedSlotsStoreAndTlm2ForSlotsWithout) {
  struct Case {
    int slot;
    StoreKind counted;
  } const cases[] = {
      {0, StoreKind::kTlm1},   {71, StoreKind::kTlm1},  {72, StoreKind::kTlm2},
      {134, StoreKind::kTlm2}, {135, StoreKind::kTlm2}, {200, StoreKind::kTlm2},
      {201, StoreKind::kWod},  {212, StoreKind::kWod},  {-1, StoreKind::kTlm2},
  };
  for (const Case& c : cases) EXPECT_EQ(CursorCounterStore(c.slot), c.counted) << c.slot;
}

// Only slots 203 to 206 map to the quad chart and 208 to 210 to the triple chart. ValueIndex gives
// 3 for the first quad position and 10 for the last triple position, the matching slot less 200.
TEST(ChannelSlotTest, WodSlotsDrawTheirComparisonChart) {
  struct Case {
    int slot;
    WodChart chart;
  } const cases[] = {
      {3, WodChart::kNone},     {202, WodChart::kNone}, {203, WodChart::kQuad},
      {206, WodChart::kQuad},   {207, WodChart::kNone}, {208, WodChart::kTriple},
      {210, WodChart::kTriple}, {211, WodChart::kNone}, {212, WodChart::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(WodChartOfSlot(c.slot), c.chart) << c.slot;
  EXPECT_EQ(kWodQuadSlots.ValueIndex(0), 3);
  EXPECT_EQ(kWodTripleSlots.ValueIndex(2), 10);
}

}  // namespace
}  // namespace tervalis
