/*
 * Tests of ChartControl, which keeps a table of optional double cells with row labels and draws it
 * through QCustomPlot on Redraw, or on its own once control returns to the event loop. The fixture
 * sizes the chart like the channel graph and gives it one column. Fill writes value r + 1 and a
 * "12:00:ss" label into each row, then redraws and replots so that axis ranges and pixel mapping
 * are current. PixelOf uses that mapping to find a row's point on screen. This lets the tooltip,
 * legend, corner and mouse tests act on real geometry.
 */
#include "ui/chart_control.h"

#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QMouseEvent>
#include <QTest>
#include <QToolTip>
#include <cmath>

#include "ui/qcustomplot_include.h"
#include "ui_test_support.h"

namespace tervalis {
namespace {

// A chart of the channel graph's size, rows 1.0, 2.0, ... in one column.
class ChartControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chart_.resize(681, 289);
    chart_.SetColumnCount(1);
  }

  void Fill(int rows) {
    chart_.SetRowCount(rows);
    for (int r = 0; r < rows; ++r) {
      chart_.SetCell(r, 0, r + 1.0);
      // The seconds are r % 60, zero-padded to two digits, so row 65 is labelled "12:00:05".
      chart_.SetRowLabel(r, QStringLiteral("12:00:%1").arg(r % 60, 2, 10, QLatin1Char('0')));
    }
    chart_.Redraw();
    // Replotting lays out the axes, so coordToPixel in PixelOf and the rectangle checks see the
    // new data.
    chart_.Plot()->replot();
  }

  // Widget pixel of row's value in column 0.
  QPointF PixelOf(int row) const {
    const QCPAxis* x = chart_.Plot()->xAxis;
    const QCPAxis* y = chart_.Plot()->yAxis;
    // A row's key is RowNumberBase + row, so with base 1, row 3 sits at key 4. The row's cell must
    // hold a value.
    return {x->coordToPixel(chart_.RowNumberBase() + row), y->coordToPixel(*chart_.Cell(row, 0))};
  }

  ChartControl chart_;
};

TEST(ChartTableTest, ResizeKeepsCellsThatStayAndDropsWritesOutside) {
  ChartTable table(2, 2);
  table.SetCell(1, 1, 5.0);
  // Row 2 of a two-row table and row -1 are outside the table, so these writes are dropped and do
  // not grow it.
  table.SetCell(2, 0, 9.0);
  table.SetCell(-1, 0, 9.0);
  table.Resize(3, 1);
  EXPECT_EQ(table.RowCount(), 3);
  EXPECT_EQ(table.ColumnCount(), 1);
  // Shrinking to one column drops column 1 and its 5.0.
  EXPECT_FALSE(table.Cell(1, 1));
  table.Resize(3, 2);
  EXPECT_FALSE(table.Cell(1, 1)) << "a dropped column comes back empty";
  table.SetCell(2, 1, 7.0);
  EXPECT_EQ(table.Cell(2, 1), 7.0);
  // Negative sizes give an empty table rather than failing.
  EXPECT_EQ(ChartTable(-3, -1).RowCount(), 0);
}

TEST_F(ChartControlTest, CountsAreClampedAndReadBack) {
  chart_.SetRowCount(-5);
  EXPECT_EQ(chart_.RowCount(), 0);
  chart_.SetRowCount(100000);
  // 100000 is above kMaxRows, so the count is clamped to the maximum.
  EXPECT_EQ(chart_.RowCount(), ChartControl::kMaxRows);
  chart_.SetRowCount(3);
  chart_.SetCell(2, 0, 4.5);
  chart_.SetRowLabel(2, "x");
  // Growing keeps existing cells and labels. New rows are empty, and labels past the end read as
  // "".
  chart_.SetRowCount(5);
  EXPECT_EQ(chart_.RowCount(), 5);
  EXPECT_EQ(chart_.Cell(2, 0), 4.5);
  EXPECT_EQ(chart_.RowLabel(2), "x");
  EXPECT_FALSE(chart_.Cell(4, 0));
  EXPECT_EQ(chart_.RowLabel(9), "");
}

TEST_F(ChartControlTest, SeriesSettingsFollowTheColumns) {
  chart_.SetColumnCount(3);
  chart_.SetSeriesColor(2, QColor(1, 2, 3));
  chart_.SetPenWidth(2, 30);
  chart_.SetLegendText(2, "third");
  // There are only 3 columns, so index 3 is outside and the text is not stored.
  chart_.SetLegendText(3, "none");  // outside: dropped
  EXPECT_EQ(chart_.SeriesColor(2), QColor(1, 2, 3));
  EXPECT_EQ(chart_.PenWidth(2), 30);
  EXPECT_EQ(chart_.LegendText(2), "third");
  EXPECT_EQ(chart_.LegendText(3), "");
  chart_.SetLegendPlacement(LegendPlacement::kBottomRight);
  chart_.Redraw();
  // Redraw makes one plottable per column, named by its legend text.
  EXPECT_EQ(chart_.Plot()->plottableCount(), 3);
  EXPECT_EQ(chart_.Plot()->plottable(2)->name(), "third");
  // The stored width 30 is in twips, and the plot pen gets PenPixels(30) = 2.
  EXPECT_EQ(chart_.Plot()->plottable(2)->pen().width(), 2);
  EXPECT_TRUE(chart_.Plot()->legend->visible());
}

TEST_F(ChartControlTest, WholeTableReplacesDataAndDropsLabels) {
  Fill(5);
  ChartTable table(4, 2);
  table.SetCell(1, 1, -2.0);
  chart_.SetTable(table);
  EXPECT_EQ(chart_.RowCount(), 4);
  EXPECT_EQ(chart_.ColumnCount(), 2);
  EXPECT_EQ(chart_.Cell(1, 1), -2.0);
  // SetTable replaces everything: the 1.0 that Fill put in row 0 and all row labels are gone.
  EXPECT_FALSE(chart_.Cell(0, 0));
  EXPECT_EQ(chart_.RowLabel(0), "");
}

TEST(ChartControlPenTest, PenWidthsInTwipsBecomePixels) {
  // The cases fit 15 twips to a pixel with a floor of 1: 30 gives 2, 150 gives 10, and 1 and 0
  // both give 1.
  EXPECT_EQ(ChartControl::PenPixels(1), 1);
  EXPECT_EQ(ChartControl::PenPixels(30), 2);
  EXPECT_EQ(ChartControl::PenPixels(0), 1);
  EXPECT_EQ(ChartControl::PenPixels(150), 10);
}

TEST_F(ChartControlTest, EmptyCellsAreGapsInBothStyles) {
  chart_.SetRowCount(4);
  chart_.SetCell(0, 0, 1.0);
  chart_.SetCell(3, 0, 2.0);
  chart_.SetChartType(ChartType::kBar);
  chart_.Redraw();
  auto* bars = qobject_cast<QCPBars*>(chart_.Plot()->plottable(0));
  ASSERT_NE(bars, nullptr);
  // Bars leave empty rows out, so only the 2 filled rows become data points.
  EXPECT_EQ(bars->data()->size(), 2);

  chart_.SetChartType(ChartType::kLine);
  chart_.Redraw();
  auto* graph = qobject_cast<QCPGraph*>(chart_.Plot()->plottable(0));
  ASSERT_NE(graph, nullptr);
  // Lines keep all 4 rows and store NaN for the empty ones, which QCPGraph draws as a break in the
  // line.
  ASSERT_EQ(graph->data()->size(), 4);
  EXPECT_TRUE(std::isnan(graph->data()->at(1)->value));
  EXPECT_EQ(graph->data()->at(3)->value, 2.0);
}

TEST_F(ChartControlTest, FixedSpacingLabelsEveryKthCategory) {
  Fill(100);
  chart_.SetLabelSpacing(2);
  chart_.SetTickSpacing(2);
  chart_.Redraw();
  auto ticker = chart_.Plot()->xAxis->ticker().dynamicCast<QCPAxisTickerText>();
  ASSERT_TRUE(ticker);
  const QMap<double, QString>& ticks = ticker->ticks();
  // 100 rows labelled every 2nd give 50 ticks at keys 0, 2, ... 98; the base is 0 here, so key
  // equals row.
  EXPECT_EQ(ticks.size(), 50);
  EXPECT_EQ(ticks.value(0.0), "12:00:00");
  EXPECT_EQ(ticks.value(2.0), "12:00:02");
  EXPECT_FALSE(ticks.contains(1.0));
}

TEST_F(ChartControlTest, AutomaticSpacingKeepsLabelsApart) {
  Fill(40);
  chart_.SetLabelSpacing(std::nullopt);
  chart_.Redraw();
  chart_.Plot()->replot();
  // Redraw runs again after the replot, so the ticks checked are chosen with the axis already laid
  // out.
  chart_.Redraw();
  auto ticker = chart_.Plot()->xAxis->ticker().dynamicCast<QCPAxisTickerText>();
  ASSERT_TRUE(ticker);
  // Neighbouring labels, upright or on their side, must not overlap.
  const QFontMetrics metrics(chart_.Plot()->xAxis->tickLabelFont());
  const bool on_side = chart_.Plot()->xAxis->tickLabelRotation() != 0;
  // Rotated labels stack by their height along the axis; upright ones need the width of a whole
  // "12:00:00".
  const double room = on_side ? metrics.height() : metrics.horizontalAdvance("12:00:00");
  const QList<double> keys = ticker->ticks().keys();
  ASSERT_GE(keys.size(), 2);
  const QCPAxis* x = chart_.Plot()->xAxis;
  // The pixel distance between the first two labelled keys must be at least that room.
  EXPECT_GE(x->coordToPixel(keys[1]) - x->coordToPixel(keys[0]), room);
}

TEST_F(ChartControlTest, UnlabelledRowsGetRecordNumbers) {
  ChartTable table(11, 1);
  table.SetCell(5, 0, 1.0);
  chart_.SetTable(table);
  chart_.Redraw();
  // A table without row labels gets a fixed-step numeric ticker instead of the text ticker.
  EXPECT_TRUE(chart_.Plot()->xAxis->ticker().dynamicCast<QCPAxisTickerFixed>());
}

TEST_F(ChartControlTest, TooltipNamesRecordTimeAndValueWithUnit) {
  Fill(10);
  chart_.SetRowNumberBase(1);
  // Row times are given only for rows 0 to 3; rows past them fall back to their label.
  chart_.SetRowTimes({"t0", "t1", "t2", "2017-10-08 12:00:03"});
  chart_.SetLegendText(0, "Battery voltage");
  chart_.SetSeriesUnit(0, "V");
  chart_.SetChartType(ChartType::kLine);
  chart_.Redraw();
  chart_.Plot()->replot();
  const std::optional<QString> tip = chart_.ToolTipAt(PixelOf(3));
  ASSERT_TRUE(tip);
  // Record 4 is base 1 + row 3, and the value 4 is row 3 + 1, followed by the legend text and the
  // unit.
  EXPECT_EQ(*tip, "Record 4\n2017-10-08 12:00:03\nBattery voltage: 4 V");
  // Far from the line there is no point.
  EXPECT_FALSE(chart_.ToolTipAt(PixelOf(3) + QPointF(0, 60)));
  // Without a time of its own a row shows its label.
  EXPECT_EQ(chart_.ToolTipAt(PixelOf(5))->section('\n', 1, 1), "12:00:05");
}

// A real display sends tooltip events to the plot when the pointer rests on it; offscreen runs
// never do, so the test sends them itself, on a point and away from every point.
TEST_F(ChartControlTest, TooltipEventsOnThePlotShowThePointOrTheHint) {
  Fill(10);
  chart_.SetRowNumberBase(1);
  chart_.SetChartType(ChartType::kLine);
  // The widget's own tooltip is the hint shown when an event misses every point.
  chart_.setToolTip("graphical value");
  chart_.Redraw();
  chart_.Plot()->replot();
  chart_.show();
  const QPoint on_point = PixelOf(3).toPoint();
  QHelpEvent on(QEvent::ToolTip, on_point, chart_.Plot()->mapToGlobal(on_point));
  QApplication::sendEvent(chart_.Plot(), &on);
  EXPECT_TRUE(on.isAccepted());
  // The first line of the tooltip names the record found under the pointer.
  EXPECT_EQ(QToolTip::text().section('\n', 0, 0), "Record 4");

  const QPoint away = on_point + QPoint(0, 60);
  QHelpEvent off(QEvent::ToolTip, away, chart_.Plot()->mapToGlobal(away));
  QApplication::sendEvent(chart_.Plot(), &off);
  EXPECT_EQ(QToolTip::text(), "graphical value");
  // The tooltip is hidden so its text does not carry into later tests.
  QToolTip::hideText();
}

TEST_F(ChartControlTest, LegendStandsOutsideTheAxisRectAtItsPlace) {
  chart_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart_));
  chart_.SetColumnCount(3);
  for (int c = 0; c < 3; ++c) chart_.SetLegendText(c, QStringLiteral("Series %1").arg(c));
  Fill(50);
  struct Case {
    LegendPlacement placement;
    bool top;
    bool left;
  };
  const Case cases[] = {{LegendPlacement::kBottomRight, false, false},
                        {LegendPlacement::kBottomLeft, false, true},
                        {LegendPlacement::kTopRight, true, false},
                        {LegendPlacement::kTopLeft, true, true}};
  QCustomPlot* plot = chart_.Plot();
  for (const Case& c : cases) {
    chart_.SetLegendPlacement(c.placement);
    chart_.Redraw();
    plot->replot();
    const QRect legend = plot->legend->outerRect();
    const QRect axes = plot->axisRect()->outerRect();  // the data area with its tick labels
    // The placement number is used only to tell the cases apart in failure messages.
    const int n = static_cast<int>(c.placement);
    ASSERT_TRUE(plot->legend->visible()) << n;
    EXPECT_FALSE(legend.intersects(axes)) << n;
    EXPECT_TRUE(plot->rect().contains(legend)) << n;
    // Top placements put the whole legend above the axis rect; left placements put its centre in
    // the plot's left half.
    EXPECT_EQ(legend.bottom() < axes.top(), c.top) << n;
    EXPECT_EQ(legend.center().x() < plot->width() / 2, c.left) << n;
  }
  chart_.SetLegendPlacement(LegendPlacement::kHidden);
  chart_.Redraw();
  plot->replot();
  EXPECT_FALSE(plot->legend->visible());
  // A hidden legend leaves no reserved band, so the axis rect takes the plot's full height.
  EXPECT_EQ(plot->axisRect()->outerRect().height(), plot->height()) << "no room kept for it";
}

TEST_F(ChartControlTest, ClearCornerKeepsTheAxisAndItsLabelsAway) {
  chart_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart_));
  ASSERT_EQ(chart_.Plot()->size(), QSize(681, 289));
  // The corner is the 40 by 20 bottom-right block of the 681 by 289 plot.
  const QRect corner(681 - 40, 289 - 20, 40, 20);
  chart_.SetClearCorner(corner.size());
  for (int rows : {12, 200}) {  // labels side by side, then on their side
    Fill(rows);
    // CategoryLabelRects gives the on-screen rectangles of the drawn category labels.
    const std::vector<QRect> labels = test::CategoryLabelRects(chart_);
    ASSERT_FALSE(labels.empty()) << rows;
    for (const QRect& label : labels) EXPECT_FALSE(label.intersects(corner)) << rows;
    // The data area's right edge must end left of the corner as well.
    EXPECT_LT(chart_.Plot()->axisRect()->rect().right(), corner.left()) << rows;
  }
}

TEST_F(ChartControlTest, WheelZoomsAndDoubleClickRestoresTheFullView) {
  Fill(200);
  const QCPRange full = chart_.Plot()->xAxis->range();
  const QPoint centre = chart_.Plot()->axisRect()->rect().center();
  // An angle delta of 240 is two standard 120-unit wheel notches forward, which zooms the category
  // axis in.
  QWheelEvent wheel(centre, chart_.Plot()->mapToGlobal(centre), QPoint(), QPoint(0, 240),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(chart_.Plot(), &wheel);
  EXPECT_LT(chart_.Plot()->xAxis->range().size(), full.size());

  // A double click restores the range that Fill set.
  QTest::mouseDClick(chart_.Plot(), Qt::LeftButton, Qt::NoModifier, centre);
  EXPECT_DOUBLE_EQ(chart_.Plot()->xAxis->range().lower, full.lower);
  EXPECT_DOUBLE_EQ(chart_.Plot()->xAxis->range().upper, full.upper);
}

TEST_F(ChartControlTest, DragPansTheCategoryAxis) {
  Fill(200);
  const QCPRange before = chart_.Plot()->xAxis->range();
  const QPoint from = chart_.Plot()->axisRect()->rect().center();
  QTest::mousePress(chart_.Plot(), Qt::LeftButton, Qt::NoModifier, from);
  // Moving 100 pixels right with the left button held drags the view toward lower keys while
  // keeping its width.
  QMouseEvent move(QEvent::MouseMove, from + QPoint(100, 0), chart_.Plot()->mapToGlobal(from),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(chart_.Plot(), &move);
  QTest::mouseRelease(chart_.Plot(), Qt::LeftButton, Qt::NoModifier, from + QPoint(100, 0));
  EXPECT_LT(chart_.Plot()->xAxis->range().lower, before.lower);
  EXPECT_DOUBLE_EQ(chart_.Plot()->xAxis->range().size(), before.size());
}

TEST_F(ChartControlTest, RedrawingAThousandTimesKeepsTheObjectCountFlat) {
  chart_.SetColumnCount(4);
  Fill(300);
  // This is the child-object count after the first draw; 1000 redraws that switch type must reuse
  // or delete plottables so it stays the same.
  const int children = chart_.Plot()->findChildren<QObject*>().size();
  for (int i = 0; i < 1000; ++i) {
    chart_.SetChartType(i % 2 ? ChartType::kBar : ChartType::kLine);
    chart_.Redraw();
  }
  EXPECT_EQ(chart_.Plot()->plottableCount(), 4);
  EXPECT_EQ(chart_.Plot()->findChildren<QObject*>().size(), children);
}

TEST_F(ChartControlTest, PendingChangesDrawOnceControlReturnsToTheLoop) {
  chart_.SetRowCount(3);
  chart_.SetCell(0, 0, 1.0);
  chart_.SetChartType(ChartType::kLine);
  // No Redraw is called: the setters schedule a draw that runs when events are processed, giving 3
  // points, 2 of them NaN.
  QCoreApplication::processEvents();
  auto* graph = qobject_cast<QCPGraph*>(chart_.Plot()->plottable(0));
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->data()->size(), 3);
}

}  // namespace
}  // namespace tervalis
