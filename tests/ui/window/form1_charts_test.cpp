// The charts and the About window as the main window drives them.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "model/channel_catalogue.h"
#include "ui/about_window.h"
#include "ui/chart_control.h"
#include "ui/form1.h"
#include "ui/qcustomplot_include.h"
#include "ui_test_support.h"

namespace tervalis {
namespace {

using test::ScriptedDialog;

class Form1ChartsTest : public ::testing::Test {
 protected:
  // Each test gets its own Form1 with a fresh temporary folder as its program folder, the US
  // English locale that fixes the time labels, and the scripted dialog. Both charts are found by
  // object name.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    Form1Options options;
    options.program_dir = dir_.path();
    options.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    options.file_dialog = &dialog_;
    form_ = std::make_unique<Form1>(options);
    chart1_ = form_->findChild<ChartControl*>("MSChart1");
    chart2_ = form_->findChild<ChartControl*>("MSChart2");
    ASSERT_NE(chart1_, nullptr);
    ASSERT_NE(chart2_, nullptr);
  }

  // A WOD file of 12 columns over catalogue slots 3 to 14 with m records, opened as if chosen.
  void OpenWod(int m) {
    std::vector<std::vector<int16_t>> records;
    for (int k = 1; k <= m; ++k) {
      std::vector<int16_t> row;
      // Column c of record k holds 100*c + k; for example, record 5, column 10 holds 1005.
      for (int c = 1; c <= 12; ++c) row.push_back(static_cast<int16_t>(100 * c + k));
      records.push_back(row);
    }
    const std::vector<uint8_t> slots = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    form_->OpenWodFile(test::WriteFile(dir_.filePath("we171008.wod"),
                                       test::WodFile(1507464000, 0, 10, slots, records)));
  }

  QString Caption(int slot) const {
    return QString::fromStdString(form_->State().Rows.Caption(slot));
  }

  QTemporaryDir dir_;
  ScriptedDialog dialog_;
  std::unique_ptr<Form1> form_;
  ChartControl* chart1_ = nullptr;
  ChartControl* chart2_ = nullptr;
};

// The "B" box stands over the graph's lower right corner and the WOD legend beside the WOD
// lines: neither may cover the data or its labels.
TEST_F(Form1ChartsTest, CheckBoxAndLegendKeepClearOfTheData) {
  // The window is shown and exposed first, so the geometry measured below is real.
  form_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  OpenWod(500);
  for (bool bars : {true, false}) {
    // The check box is clicked only when it differs from the wanted state, so each pass draws in
    // one known style.
    if (form_->Check1()->isChecked() != bars) form_->Check1()->click();
    QCoreApplication::processEvents();
    QCustomPlot* graph = chart1_->Plot();
    graph->replot();
    // The box is mapped from Frame1 into the plot's coordinates so it can be compared with the
    // label rectangles, which are in plot pixels.
    const QRect box(graph->mapFrom(form_->Frame1(), form_->Check1()->geometry().topLeft()),
                    form_->Check1()->size());
    const std::vector<QRect> labels = test::CategoryLabelRects(*chart1_);
    EXPECT_FALSE(labels.empty());
    for (const QRect& label : labels)
      EXPECT_FALSE(label.intersects(box)) << (bars ? "bars" : "line");
    EXPECT_FALSE(graph->axisRect()->rect().intersects(box));
  }

  QCustomPlot* wod = chart2_->Plot();
  wod->replot();
  ASSERT_TRUE(wod->legend->visible());
  EXPECT_EQ(wod->legend->itemCount(), 4);
  // The legend must lie outside the axis rectangle yet within the plot widget.
  EXPECT_FALSE(wod->legend->outerRect().intersects(wod->axisRect()->outerRect()));
  EXPECT_TRUE(wod->rect().contains(wod->legend->outerRect()));
}

TEST_F(Form1ChartsTest, WodLoadDrawsFourSeriesAndSlotSelectionReplacesThem) {
  OpenWod(30);
  ASSERT_EQ(chart2_->ColumnCount(), 4);
  // The comparison chart has one row more than the 30 records, while chart1 below has exactly 30.
  EXPECT_EQ(chart2_->RowCount(), 31);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(chart2_->LegendText(c), Caption(203 + c));
  // The refresh ends on slot 207's own graph.
  EXPECT_EQ(form_->Frame1()->title(), "WOD: " + Caption(207) + "  [ " +
                                          QString::fromStdString(form_->State().Rows.Unit(207)) +
                                          " ]");
  EXPECT_EQ(chart1_->RowCount(), 30);
  EXPECT_EQ(chart1_->RowLabel(0), "12:00:00");

  // Selecting slot 209 switches the comparison chart to three series, captioned with slots 208 to
  // 210. Chart1 row 4 shows the fifth record's Values[9].
  form_->Option1_Click(209);
  ASSERT_EQ(chart2_->ColumnCount(), 3);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(chart2_->LegendText(c), Caption(208 + c));
  EXPECT_EQ(chart1_->Cell(4, 0), form_->State().Stores.WodStore.At(5)->Values[9]);
}

TEST_F(Form1ChartsTest, OtherWodSlotsLeaveTheComparisonChartAlone) {
  OpenWod(10);
  // A mark in the chart that only a new draw would remove.
  chart2_->SetCell(1, 0, -12345.0);
  // None of these slots redraws the comparison chart, so the mark and the four series remain; slot
  // 204 does redraw, and the mark disappears.
  for (int slot : {201, 202, 207, 211, 212}) {
    form_->Option1_Click(slot);
    EXPECT_EQ(chart2_->ColumnCount(), 4) << slot;
    EXPECT_EQ(chart2_->Cell(1, 0), -12345.0) << slot;
  }
  form_->Option1_Click(204);
  EXPECT_NE(chart2_->Cell(1, 0), -12345.0);
}

TEST_F(Form1ChartsTest, HiddenButtonsDrawTheComparisonCharts) {
  OpenWod(5);
  // Command2 leaves three series in the comparison chart and Command3 leaves four.
  form_->findChild<QPushButton*>("Command2")->click();
  EXPECT_EQ(chart2_->ColumnCount(), 3);
  form_->findChild<QPushButton*>("Command3")->click();
  EXPECT_EQ(chart2_->ColumnCount(), 4);
}

TEST_F(Form1ChartsTest, TogglingBRedrawsTheSelectedSlotInTheOtherStyle) {
  // Before any selection the box draws slot 0.
  form_->State().Stores.Tlm1Count = 3;
  form_->State().Stores.Tlm1Store.At(2)->Values[0] = 4.25;
  QCheckBox* check1 = form_->Check1();
  // The first click turns bars into a line of pen width 30, and the second click returns to bars
  // with width 1.
  check1->click();
  EXPECT_FALSE(chart1_->IsBar());
  EXPECT_EQ(chart1_->PenWidth(0), 30);
  EXPECT_EQ(chart1_->RowCount(), 3);
  EXPECT_EQ(chart1_->Cell(1, 0), 4.25);
  check1->click();
  EXPECT_TRUE(chart1_->IsBar());
  EXPECT_EQ(chart1_->PenWidth(0), 1);
}

TEST_F(Form1ChartsTest, InfoTwiceGivesOneWindowAndTheMainWindowStaysUsable) {
  QAction* info = form_->findChild<QAction*>("MnuInfo");
  ASSERT_NE(info, nullptr);
  // After two triggers only one InfoWindow is visible. It has no parent and no modal widget is
  // active, so the main window still accepts a slot selection.
  info->trigger();
  info->trigger();
  int open = 0;
  InfoWindow* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* i = qobject_cast<InfoWindow*>(w); i && i->isVisible()) {
      ++open;
      window = i;
    }
  }
  EXPECT_EQ(open, 1);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->parentWidget(), nullptr);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  form_->Option1_Click(3);
  EXPECT_EQ(form_->State().SelectedChannel, 3);
  // The window is closed so that it does not stay open for the later tests, which share the same
  // QApplication.
  window->close();
}

}  // namespace
}  // namespace tervalis
