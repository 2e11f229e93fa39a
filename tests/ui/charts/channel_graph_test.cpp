/*
 * Tests of PlotChannel, which draws one catalogue slot's telemetry into a ChartControl and sets
 * the group box title. The fixture fills the catalogue and the store that StoreOfSlot picks for
 * the slot: TLM1, TLM2 or WOD. Every Plot call draws into the same chart and frame, so a test can
 * check what a later plot replaces or keeps. FillStore writes at most 1000 records but stores the
 * count as given, so larger counts leave the rows past the thousandth unwritten.
 */
#include "ui/channel_graph.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <memory>

#include "model/channel_catalogue.h"
#include "ui/chart_control.h"

namespace tervalis {
namespace {

class ChannelGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // InitChannelCatalogue fills rows_ with captions and units; FrameCaptions relies on slot 3
    // having a non-empty unit after it.
    InitChannelCatalogue(rows_);
    chart_.resize(681, 289);
  }

  // Count records of slot's store, value of record j = j * 0.5, timestamp per record.
  void FillStore(int slot, int64_t count) {
    const StoreKind kind = StoreOfSlot(slot);
    TelemetryStore* store = kind == StoreKind::kTlm1   ? &stores_->Tlm1Store
                            : kind == StoreKind::kTlm2 ? &stores_->Tlm2Store
                                                       : &stores_->WodStore;
    // Only records 1 to 1000 are written, so a count of 1200 leaves records 1001 to 1200
    // untouched, and CountsPastTheStoreDrawGaps expects those to draw as empty cells.
    for (int64_t j = 1; j <= std::min<int64_t>(count, 1000); ++j) {
      TelemetryRecord* r = store->At(j);
      // Record j holds j * 0.5, so record 5 holds 2.5; records start at 1 and chart rows at 0, so
      // that value shows in row 4.
      r->Values[ValueIndexOfSlot(slot)] = j * 0.5;
      // WOD records get a bare time of day, the others a full stamp whose time-of-day part the
      // chart shows as the row label.
      r->TimeText = kind == StoreKind::kWod ? "10:00:00" : "2017-10-08 12:34:56 UTC";
    }
    (kind == StoreKind::kTlm1   ? stores_->Tlm1Count
     : kind == StoreKind::kTlm2 ? stores_->Tlm2Count
                                : stores_->WodCount) = count;
  }

  void Plot(int slot, bool bars = true) {
    PlotChannel(slot, bars, *stores_, rows_, chart_, &frame_);
  }

  std::unique_ptr<TelemetryStores> stores_ = std::make_unique<TelemetryStores>();
  ChannelRowTexts rows_;
  ChartControl chart_;
  QGroupBox frame_;
};

TEST(ChannelLabelSpacingTest, FixedSpacingAbove40RoundsHalvesToEven) {
  struct Case {
    int64_t rows;
    std::optional<int> every;
  };
  // Up to 40 rows the spacing is automatic (nullopt). Above 40 it is rows / 40 rounded half to
  // even: 60 gives 1.5, which becomes 2; 100 gives 2.5, which becomes 2; 140 gives 3.5, which
  // becomes 4; 260 gives 6.5, which becomes 6; 1000 gives 25.
  const Case cases[] = {{0, std::nullopt}, {40, std::nullopt}, {41, 1},   {59, 1},
                        {60, 2},           {100, 2},           {101, 3},  {139, 3},
                        {140, 4},          {180, 4},           {181, 5},  {219, 5},
                        {220, 6},          {260, 6},           {981, 25}, {1000, 25}};
  for (const Case& c : cases) EXPECT_EQ(ChannelLabelSpacing(c.rows), c.every) << c.rows;
}

TEST_F(ChannelGraphTest, SpacingOfTheDrawnGraphFollowsItsRowCount) {
  for (int64_t n : {40, 41, 60, 100, 140, 1000}) {
    FillStore(3, n);
    Plot(3);
    // A channel graph has exactly one row per record, with no leading empty row.
    EXPECT_EQ(chart_.RowCount(), n);
    EXPECT_EQ(chart_.LabelSpacing(), ChannelLabelSpacing(n)) << n;
    // Tick spacing follows label spacing, so each tick carries a label.
    EXPECT_EQ(chart_.TickSpacing(), ChannelLabelSpacing(n)) << n;
  }
}

TEST_F(ChannelGraphTest, FrameCaptions) {
  rows_.SetCaption(201, "Battery V");
  rows_.SetUnit(201, "V");
  rows_.SetCaption(100, "No unit");
  rows_.SetUnit(100, "");
  struct Case {
    int slot;
    const char* caption;
  };
  // Only slots above 200 get the "WOD: " prefix. The "caption  [ unit ]" form is kept even when
  // caption and unit are both empty.
  const Case cases[] = {
      {201, "WOD: Battery V  [ V ]"},
      {100, "No unit  [  ]"},
      {200, "  [  ]"},  // no "WOD: " at 200
      {212, "WOD:   [  ]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChannelGraphCaption(c.slot, rows_), c.caption) << c.slot;
    Plot(c.slot);
    EXPECT_EQ(frame_.title(), c.caption) << c.slot;
  }
  // Slot 3's expected caption is built from the catalogue as InitChannelCatalogue left it.
  const QString battery = QString::fromStdString(rows_.Caption(3) + "  [ " + rows_.Unit(3) + " ]");
  EXPECT_EQ(ChannelGraphCaption(3, rows_), battery);
  EXPECT_FALSE(rows_.Unit(3).empty());
}

TEST_F(ChannelGraphTest, RowsCarryValuesAndTimeOfDayLabels) {
  FillStore(3, 5);
  // Full-stamp labels take up to 8 characters from index 11, which gives "12:34:56" from a full
  // stamp, "1" from the short text and nothing from the empty one.
  stores_->Tlm1Store.At(2)->TimeText = "";              // before the first timestamp
  stores_->Tlm1Store.At(3)->TimeText = "2017-10-08 1";  // shorter than a timestamp
  Plot(3);
  EXPECT_EQ(chart_.Cell(0, 0), 0.5);
  EXPECT_EQ(chart_.Cell(4, 0), 2.5);
  EXPECT_EQ(chart_.RowLabel(0), "12:34:56");
  EXPECT_EQ(chart_.RowLabel(1), "");
  EXPECT_EQ(chart_.RowLabel(2), "1");

  FillStore(205, 3);
  Plot(205);
  EXPECT_EQ(chart_.RowCount(), 3);
  // Slot 205 reads value index 5 of the WOD store, where the third record holds 1.5. Its bare time
  // text is shown unchanged.
  EXPECT_EQ(chart_.Cell(2, 0), 1.5) << "WOD slot 205 shows Values(5)";
  EXPECT_EQ(chart_.RowLabel(2), "10:00:00");

  // Slot 72 draws from its own store in the same way, so row 1 shows record 2's value 1.0.
  FillStore(72, 2);
  Plot(72);
  EXPECT_EQ(chart_.RowCount(), 2);
  EXPECT_EQ(chart_.Cell(1, 0), 1.0);
}

TEST_F(ChannelGraphTest, TogglingTheStyleRedrawsEveryRow) {
  FillStore(3, 50);
  Plot(3, true);
  EXPECT_TRUE(chart_.IsBar());
  EXPECT_EQ(chart_.PenWidth(0), 1);
  // The cell and label are overwritten by hand so the second Plot must rewrite every row, not only
  // the style.
  chart_.SetCell(10, 0, -99.0);
  chart_.SetRowLabel(10, "stale");

  Plot(3, false);
  EXPECT_FALSE(chart_.IsBar());
  // Line style sets pen width 30, which PenPixels turns into 2 pixels; bar style uses 1.
  EXPECT_EQ(chart_.PenWidth(0), 30);
  // Row 10 is record 11, so the value is 11 * 0.5 = 5.5.
  EXPECT_EQ(chart_.Cell(10, 0), 5.5);
  EXPECT_EQ(chart_.RowLabel(10), "12:34:56");
  EXPECT_EQ(chart_.ColumnCount(), 1);
}

TEST_F(ChannelGraphTest, SlotWithoutStoreChangesOnlyCaptionAndStyle) {
  FillStore(3, 7);
  Plot(3, true);
  // Slot 150 has no store, so slot 3's seven rows stay; row 6 still shows record 7's 3.5.
  Plot(150, false);
  EXPECT_EQ(frame_.title(), "  [  ]");
  EXPECT_FALSE(chart_.IsBar());
  EXPECT_EQ(chart_.PenWidth(0), 30);
  EXPECT_EQ(chart_.RowCount(), 7);
  EXPECT_EQ(chart_.Cell(6, 0), 3.5);
}

TEST_F(ChannelGraphTest, EmptyStoreGivesNoRows) {
  FillStore(3, 7);
  Plot(3);
  // Records stay filled, but a count of 0 alone yields no rows.
  FillStore(3, 0);
  Plot(3);
  EXPECT_EQ(chart_.RowCount(), 0);
  EXPECT_EQ(frame_.title(), ChannelGraphCaption(3, rows_));
}

TEST_F(ChannelGraphTest, CountsPastTheStoreDrawGaps) {
  for (bool bars : {true, false}) {
    FillStore(3, 1200);
    Plot(3, bars);
    EXPECT_EQ(chart_.RowCount(), 1200);
    // Row 999 is record 1000, so 1000 * 0.5 = 500; row 1000 would be record 1001, which was never
    // written, so it is empty.
    EXPECT_EQ(chart_.Cell(999, 0), 500.0);
    EXPECT_FALSE(chart_.Cell(1000, 0));
    EXPECT_EQ(chart_.RowLabel(1199), "");
    // 1200 rows / 40 = 30.
    EXPECT_EQ(chart_.LabelSpacing(), 30);
  }
  // A count beyond what the chart can hold keeps the rows it can.
  FillStore(3, 5'000'000'000);
  // Only 1000 records are written even here; the row count is clamped to kMaxRows.
  Plot(3);
  EXPECT_EQ(chart_.RowCount(), ChartControl::kMaxRows);
}

}  // namespace
}  // namespace tervalis
