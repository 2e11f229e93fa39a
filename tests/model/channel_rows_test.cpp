#include "model/channel_rows.h"

#include <gtest/gtest.h>

#include "model/channel_catalogue.h"

namespace tervalis {
namespace {

TEST(ChannelRowTexts, CaptionLabelsExistFor0To136And162To170And200To212) {
  for (int slot = -3; slot <= 215; ++slot) {
    const bool expected =
        (slot >= 0 && slot <= 136) || (slot >= 162 && slot <= 170) || (slot >= 200 && slot <= 212);
    EXPECT_EQ(ChannelRowTexts::HasCaptionLabel(slot), expected) << slot;
    EXPECT_EQ(ChannelRowTexts::HasUnitLabel(slot), expected || slot == 138) << slot;
  }
}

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
