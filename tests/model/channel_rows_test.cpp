/*
 * Tests ChannelRowTexts, which stores caption, unit and hint text per slot, but only for slots
 * that have the matching label. It also tests InitChannelCatalogue, which fills those texts from
 * kChannelCatalogue. Writes to a slot without a label are dropped, and reads of that slot return
 * empty text. Running InitChannelCatalogue again rewrites the catalogue slots only, so text placed
 * on other labelled slots survives.
 */
#include "model/channel_rows.h"

#include <gtest/gtest.h>

#include "model/channel_catalogue.h"

namespace tervalis {
namespace {

TEST(ChannelRowTexts, LabelsExistOnTheWindowsRowsOnly) {
  // The edges of every run of labels: TLMI-1 and TLM2-1 rows up to the two extra rows 135 and
  // 136, the unit-only label 138, the WOD tab's rows 162 to 170 and the WOD slots 200 to 212.
  struct Case {
    int slot;
    bool caption;
    bool unit;
  };
  // Slot 138 is the only listed case where the two labels differ: it has a unit label but no
  // caption label.
  constexpr Case kCases[] = {
      {-1, false, false},  {0, true, true},     {71, true, true},    {72, true, true},
      {134, true, true},   {136, true, true},   {137, false, false}, {138, false, true},
      {139, false, false}, {161, false, false}, {162, true, true},   {170, true, true},
      {171, false, false}, {199, false, false}, {200, true, true},   {212, true, true},
      {213, false, false}, {255, false, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ChannelRowTexts::HasCaptionLabel(c.slot), c.caption) << c.slot;
    EXPECT_EQ(ChannelRowTexts::HasUnitLabel(c.slot), c.unit) << c.slot;
  }
}

// Hints follow the caption label: a slot with no caption label drops its hint as well, as the Hint
// expectation below shows.
TEST(ChannelRowTexts, WritesToSlotsWithoutALabelAreDropped) {
  ChannelRowTexts rows;
  for (int slot = -3; slot <= 215; ++slot) {
    rows.SetCaption(slot, "c");
    rows.SetUnit(slot, "u");
    rows.SetHint(slot, "h");
  }
  for (int slot = -3; slot <= 215; ++slot) {
    SCOPED_TRACE(slot);
    const bool caption = ChannelRowTexts::HasCaptionLabel(slot);
    EXPECT_EQ(rows.Caption(slot), caption ? "c" : "");
    EXPECT_EQ(rows.Hint(slot), caption ? "h" : "");
    EXPECT_EQ(rows.Unit(slot), ChannelRowTexts::HasUnitLabel(slot) ? "u" : "");
  }
  EXPECT_EQ(rows.Unit(138), "u");
  EXPECT_EQ(rows.Caption(138), "");
  EXPECT_EQ(rows.Caption(150), "");
  EXPECT_EQ(rows.Caption(165), "c");
}

// Only an increase is required, so a write may raise the counter by any amount.
TEST(ChannelRowTexts, RevisionCountsWrites) {
  ChannelRowTexts rows;
  const auto before = rows.Revision();
  rows.SetCaption(3, "x");
  EXPECT_GT(rows.Revision(), before);
}

TEST(InitChannelCatalogue, WritesEveryCatalogueSlot) {
  ChannelRowTexts rows;
  InitChannelCatalogue(rows);
  for (const ChannelEntry& e : kChannelCatalogue) {
    SCOPED_TRACE(e.slot);
    EXPECT_EQ(rows.Caption(e.slot), e.caption);
    EXPECT_EQ(rows.Unit(e.slot), e.unit);
    EXPECT_EQ(rows.Hint(e.slot), e.hint);
  }
  EXPECT_EQ(rows.Caption(15), " +X I");
  EXPECT_EQ(rows.Hint(46), "Battery  temperature");
  EXPECT_EQ(rows.Caption(135), "Time");
  for (int slot = 137; slot <= 212; ++slot) {
    EXPECT_EQ(rows.Caption(slot), "") << slot;
    EXPECT_EQ(rows.Unit(slot), "") << slot;
    EXPECT_EQ(rows.Hint(slot), "") << slot;
  }
}

// Catalogue entries end at slot 136. A second InitChannelCatalogue must therefore restore every
// catalogue slot without clearing slots 201 to 212 or the unit on slot 138.
TEST(InitChannelCatalogue, RunningAgainLeavesTheWodSlotsAlone) {
  ChannelRowTexts rows;
  InitChannelCatalogue(rows);
  // A WOD load copies captions and units onto slots 201..212.
  for (int slot = 201; slot <= 212; ++slot) {
    rows.SetCaption(slot, "wod caption " + std::to_string(slot));
    rows.SetUnit(slot, "wod unit");
  }
  rows.SetUnit(138, "extra");
  InitChannelCatalogue(rows);
  for (int slot = 201; slot <= 212; ++slot) {
    EXPECT_EQ(rows.Caption(slot), "wod caption " + std::to_string(slot));
    EXPECT_EQ(rows.Unit(slot), "wod unit");
  }
  EXPECT_EQ(rows.Unit(138), "extra");
  for (const ChannelEntry& e : kChannelCatalogue) {
    EXPECT_EQ(rows.Caption(e.slot), e.caption);
    EXPECT_EQ(rows.Unit(e.slot), e.unit);
    EXPECT_EQ(rows.Hint(e.slot), e.hint);
  }
}

}  // namespace
}  // namespace tervalis
