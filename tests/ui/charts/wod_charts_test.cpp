/*
 * Tests of PlotWodQuad and PlotWodTriple, which draw WOD store channels as line series in one
 * chart with a bottom-right legend. LoadWod encodes a 12-column WOD file naming slots 3 to 14 and
 * loads it through LoadWodBytes. The store and catalogue then hold what a real load gives. The
 * chart has WodCount + 1 rows, with row 0 left empty and record r in row r. Legends are copied
 * from the catalogue when drawing, and the record count is read as 16 bits.
 */
#include "ui/wod_charts.h"

#include <gtest/gtest.h>

#include <memory>

#include "model/channel_catalogue.h"
#include "ui/chart_control.h"
#include "wod/wod_load.h"
#include "wod/wod_writer.h"

namespace tervalis {
namespace {

class WodChartsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitChannelCatalogue(rows_);
    chart_.resize(473, 321);
  }

  // A WOD file of 12 columns naming catalogue slots 3 to 14, with m records.
  void LoadWod(int m) {
    WodFileContent content;
    content.start_time = 1507464000;
    content.slots = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    for (int r = 1; r <= m; ++r) {
      std::vector<int16_t> row;
      // Column c of record r holds 100 * c + r, so column 3 of record 2 is 302.
      for (int c = 1; c <= 12; ++c) row.push_back(static_cast<int16_t>(100 * c + r));
      content.records.push_back(row);
    }
    LoadWodBytes("we171008.wod", EncodeWodFile(content), *stores_, rows_,
                 [](const CivilDateTime&) { return std::string("date"); });
    ASSERT_EQ(stores_->WodCount, m);
  }

  QString Caption(int slot) const { return QString::fromStdString(rows_.Caption(slot)); }

  std::unique_ptr<TelemetryStores> stores_ = std::make_unique<TelemetryStores>();
  ChannelRowTexts rows_;
  ChartControl chart_;
};

TEST_F(WodChartsTest, FourSeriesAfterALoadThenThreeSeriesReplaceThem) {
  LoadWod(20);
  PlotWodQuad(*stores_, rows_, chart_);
  ASSERT_EQ(chart_.ColumnCount(), 4);
  // 20 records plus the empty row 0 give 21 rows.
  EXPECT_EQ(chart_.RowCount(), 21);
  EXPECT_FALSE(chart_.IsBar());
  EXPECT_EQ(chart_.Placement(), LegendPlacement::kBottomRight);
  const QColor quad_colors[] = {{70, 130, 180}, {176, 48, 96}, {34, 139, 34}, {0, 255, 255}};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(chart_.SeriesColor(c), quad_colors[c]) << c;
    EXPECT_EQ(chart_.PenWidth(c), kWodPenWidth);
    // The four series take the captions of slots 203 to 206, and series c reads store value index
    // 3 + c.
    EXPECT_EQ(chart_.LegendText(c), Caption(203 + c));
    EXPECT_FALSE(Caption(203 + c).isEmpty());
    EXPECT_FALSE(chart_.Cell(0, c)) << "row 0 stays empty";
    for (int r = 1; r <= 20; ++r) {
      EXPECT_EQ(chart_.Cell(r, c), stores_->WodStore.At(r)->Values[3 + c]);
    }
    EXPECT_EQ(chart_.RowLabel(c + 1), "") << "no category labels";
  }

  PlotWodTriple(*stores_, rows_, chart_);
  ASSERT_EQ(chart_.ColumnCount(), 3);
  EXPECT_EQ(chart_.RowCount(), 21);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(chart_.SeriesColor(c), quad_colors[c]);
    // The three series use slots 208 to 210 and value index 8 + c, keeping the first three
    // colours.
    EXPECT_EQ(chart_.LegendText(c), Caption(208 + c));
    EXPECT_EQ(chart_.Cell(7, c), stores_->WodStore.At(7)->Values[8 + c]);
  }
  // The fourth column is gone, so its cells read as empty.
  EXPECT_FALSE(chart_.Cell(3, 3));
}

TEST_F(WodChartsTest, LegendsAreCopiedAtDrawingTime) {
  LoadWod(3);
  PlotWodQuad(*stores_, rows_, chart_);
  const QString before = chart_.LegendText(0);
  rows_.SetCaption(203, "Renamed");
  // Renaming the catalogue entry does not change the drawn legend until the next plot.
  EXPECT_EQ(chart_.LegendText(0), before);
  PlotWodQuad(*stores_, rows_, chart_);
  EXPECT_EQ(chart_.LegendText(0), "Renamed");
}

TEST_F(WodChartsTest, EmptyStoreGivesOnlyTheEmptyRow) {
  PlotWodQuad(*stores_, rows_, chart_);
  EXPECT_EQ(chart_.RowCount(), 1);
  EXPECT_EQ(chart_.ColumnCount(), 4);
  EXPECT_EQ(chart_.LegendText(3), "") << "no file named slot 206";
}

TEST_F(WodChartsTest, RecordsPastTheStoreAreGaps) {
  LoadWod(3);
  // The count is raised past the 3 loaded records; the chart gets 1501 rows, and rows past the
  // thousandth come out empty.
  stores_->WodCount = 1500;
  PlotWodQuad(*stores_, rows_, chart_);
  EXPECT_EQ(chart_.RowCount(), 1501);
  EXPECT_TRUE(chart_.Cell(3, 0));
  EXPECT_FALSE(chart_.Cell(1001, 0));
  EXPECT_FALSE(chart_.Cell(1500, 3));
}

TEST_F(WodChartsTest, CountIsTakenAsSixteenBits) {
  LoadWod(5);
  PlotWodQuad(*stores_, rows_, chart_);
  // 40000 is negative in 16 bits: the draw stops before the rows and keeps the old data.
  stores_->WodCount = 40000;
  PlotWodTriple(*stores_, rows_, chart_);
  // Columns are already switched to three before the draw stops, but the six rows stay.
  EXPECT_EQ(chart_.ColumnCount(), 3);
  EXPECT_EQ(chart_.RowCount(), 6);
  // Column 2 still holds value index 5, the quad's third series, so the old cells were kept.
  EXPECT_EQ(chart_.Cell(5, 2), stores_->WodStore.At(5)->Values[5]);

  // 65536 + 4 wraps to 4.
  stores_->WodCount = 65540;
  PlotWodQuad(*stores_, rows_, chart_);
  EXPECT_EQ(chart_.RowCount(), 5);

  stores_->WodCount = 32767;
  PlotWodQuad(*stores_, rows_, chart_);
  // 32767 is the largest positive 16-bit count, giving 32767 + 1 rows.
  EXPECT_EQ(chart_.RowCount(), 32768);
}

}  // namespace
}  // namespace tervalis
