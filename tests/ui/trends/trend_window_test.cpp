#include "ui/trend_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "archive/importer.h"
#include "model/limits_file.h"
#include "sim/simulator.h"
#include "ui/form1.h"
#include "ui/qcustomplot_include.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;

// An archive of several simulated passes received by two stations: the second station's
// capture starts later, so part of its frames are the first one's again.
class TrendWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tervalis-trend-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Archive archive;
    ArchiveOpenOptions o;
    o.writable = true;
    ASSERT_TRUE(archive.Open(dir_ / "archive.sqlite", o).ok());
    for (const char* station : {"DL1ABC", "G4XYZ"}) {
      std::ostringstream capture;
      CaptureSimOptions sim;
      sim.passes = 3;
      sim.frames = 600;
      SimulateCapture(capture, sim);
      Importer importer(archive, station);
      FileImportReport report;
      ASSERT_TRUE(importer.ImportBytes("passes.kss", capture.str(), report).ok());
    }
    window_ = std::make_unique<TrendWindow>(dir_ / "archive.sqlite");
    window_->resize(1000, 600);
    ASSERT_TRUE(window_->OpenArchive());
  }
  void TearDown() override {
    window_.reset();
    fs::remove_all(dir_);
  }

  // Imports three more simulated passes, two days after the others.
  void ImportLaterPasses() {
    Archive archive;
    ArchiveOpenOptions o;
    o.writable = true;
    ASSERT_TRUE(archive.Open(dir_ / "archive.sqlite", o).ok());
    std::ostringstream capture;
    CaptureSimOptions sim;
    sim.passes = 3;
    sim.frames = 600;
    sim.seed = 7;
    sim.start_time = kDefaultSimStart + 2 * 86400;
    SimulateCapture(capture, sim);
    Importer importer(archive, "DL1ABC");
    FileImportReport report;
    ASSERT_TRUE(importer.ImportBytes("later.kss", capture.str(), report).ok());
  }

  // Rows of slot in the archive, queried directly.
  size_t RowsOf(int slot) {
    Archive archive;
    EXPECT_TRUE(archive.Open(dir_ / "archive.sqlite", {}).ok());
    TrendResult r;
    EXPECT_TRUE(archive.Query({{slot}, {}, {}}, r).ok());
    return r.Rows();
  }

  fs::path dir_;
  std::unique_ptr<TrendWindow> window_;
};

TEST_F(TrendWindowTest, DrawsChannelsOverTimeWithOneAxisPerUnit) {
  window_->SetChannelChecked(3, true);   // Volts
  window_->SetChannelChecked(4, true);   // Volts
  window_->SetChannelChecked(75, true);  // counts, a TLM2-1 channel
  window_->Plot();
  QCustomPlot* plot = window_->plot();
  ASSERT_EQ(plot->graphCount(), 3);
  EXPECT_EQ(plot->graph(0)->valueAxis(), plot->graph(1)->valueAxis());
  EXPECT_NE(plot->graph(0)->valueAxis(), plot->graph(2)->valueAxis());
  EXPECT_TRUE(plot->graph(2)->valueAxis()->visible());
  EXPECT_EQ(static_cast<size_t>(plot->graph(0)->data()->size()), RowsOf(3));
  EXPECT_EQ(static_cast<size_t>(plot->graph(2)->data()->size()), RowsOf(75));
  // Keys are on-board times in seconds, in order, over all three passes.
  const auto data = plot->graph(0)->data();
  EXPECT_GE(data->at(0)->key, kDefaultSimStart);
  EXPECT_GT(data->at(data->size() - 1)->key - data->at(0)->key, 2 * 3600);
  EXPECT_TRUE(
      std::is_sorted(data->begin(), data->end(), [](auto& a, auto& b) { return a.key < b.key; }));
}

TEST_F(TrendWindowTest, DoubleClickShowsEverythingAfterAZoom) {
  window_->SetChannelChecked(3, true);
  window_->Plot();
  QCustomPlot* plot = window_->plot();
  const QCPRange all = plot->xAxis->range();
  plot->xAxis->setRange(all.lower, all.lower + 60);
  plot->replot();
  QTest::mouseDClick(plot, Qt::LeftButton, Qt::NoModifier, QPoint(500, 300));
  EXPECT_DOUBLE_EQ(plot->xAxis->range().lower, all.lower);
  EXPECT_DOUBLE_EQ(plot->xAxis->range().upper, all.upper);
}

TEST_F(TrendWindowTest, TooltipNamesTimeValueAndStations) {
  window_->SetChannelChecked(3, true);
  window_->Plot();
  QCustomPlot* plot = window_->plot();
  QCPGraph* graph = plot->graph(0);
  const auto point = graph->data()->at(graph->data()->size() / 2);
  const QPoint pixel(static_cast<int>(graph->keyAxis()->coordToPixel(point->key)),
                     static_cast<int>(graph->valueAxis()->coordToPixel(point->value)));
  const QString tip = window_->ToolTipAt(pixel);
  EXPECT_TRUE(tip.startsWith("2017-10-08T")) << tip.toStdString();
  EXPECT_TRUE(tip.contains(QString::number(point->value, 'g', 10))) << tip.toStdString();
  EXPECT_TRUE(tip.contains("DL1ABC, G4XYZ")) << tip.toStdString();
  EXPECT_TRUE(window_->ToolTipAt(QPoint(-100, -100)).isEmpty());
}

TEST_F(TrendWindowTest, ExportsThePlottedDataAsCsv) {
  window_->SetChannelChecked(3, true);
  window_->SetChannelChecked(75, true);
  window_->Plot();
  const fs::path out = dir_ / "trend.csv";
  ASSERT_TRUE(window_->ExportCsv(QString::fromStdString(out.string())));
  std::ifstream in(out);
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header.rfind("obc_time_utc,", 0), 0u) << header;
  EXPECT_NE(header.find("(Volts)"), std::string::npos) << header;
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  EXPECT_EQ(lines, RowsOf(3) + RowsOf(75));
  // A folder is never replaced by an export; the status line says it failed.
  EXPECT_FALSE(window_->ExportCsv(QString::fromStdString(dir_.string())));
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_FALSE(window_->StatusText().endsWith("written"));
}

TEST_F(TrendWindowTest, PlotsOneChannelAgainstAnother) {
  window_->SetXChannel(3);
  window_->SetChannelChecked(4, true);
  window_->Plot();
  QCustomPlot* plot = window_->plot();
  ASSERT_EQ(plot->graphCount(), 1);
  EXPECT_EQ(plot->graph(0)->lineStyle(), QCPGraph::lsNone);
  // Slot 3 and slot 4 come in the same frames: every TLMI-1 row gives a point.
  EXPECT_EQ(static_cast<size_t>(plot->graph(0)->data()->size()), RowsOf(3));
  EXPECT_GT(plot->graph(0)->data()->at(0)->key, 5.0);  // a battery voltage, not a time
}

// The straight lines the plot holds, as (value, upright) pairs.
std::vector<std::pair<double, bool>> LimitLines(QCustomPlot* plot) {
  std::vector<std::pair<double, bool>> lines;
  for (int i = 0; i < plot->itemCount(); ++i) {
    auto* line = qobject_cast<QCPItemStraightLine*>(plot->item(i));
    if (line == nullptr) continue;
    const bool upright = line->point1->key() == line->point2->key();
    lines.emplace_back(upright ? line->point1->key() : line->point1->value(), upright);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(TrendWindowTest, DrawsTheLimitsOfEachChannelAndNamesACrossedOne) {
  window_->SetChannelChecked(3, true);
  window_->Plot();
  QCustomPlot* plot = window_->plot();
  EXPECT_TRUE(LimitLines(plot).empty());
  const QCPRange data = plot->graph(0)->valueAxis()->range();
  const QCPGraphData highest =
      *std::max_element(plot->graph(0)->data()->begin(), plot->graph(0)->data()->end(),
                        [](auto& a, auto& b) { return a.value < b.value; });
  // The highest value is just above red; the low bounds lie under the data, near enough to be
  // brought into view.
  LimitSet limits;
  ChannelLimits bat;
  bat.red_low = data.lower - data.size() / 2;
  bat.yellow_low = data.lower - data.size() / 4;
  bat.yellow_high = highest.value - 0.002;
  bat.red_high = highest.value - 0.001;
  limits.Set(3, bat);
  window_->SetLimits(&limits);
  window_->Plot();
  const std::vector<std::pair<double, bool>> expected = {{*bat.red_low, false},
                                                         {*bat.yellow_low, false},
                                                         {*bat.yellow_high, false},
                                                         {*bat.red_high, false}};
  EXPECT_EQ(LimitLines(plot), expected);
  EXPECT_LE(plot->graph(0)->valueAxis()->range().lower, *bat.red_low);

  const QPoint pixel(static_cast<int>(plot->xAxis->coordToPixel(highest.key)),
                     static_cast<int>(plot->graph(0)->valueAxis()->coordToPixel(highest.value)));
  EXPECT_TRUE(window_->ToolTipAt(pixel).contains("(red high)"))
      << window_->ToolTipAt(pixel).toStdString();

  // Against a channel, that channel's limits stand upright.
  window_->SetXChannel(3);
  window_->SetChannelChecked(3, false);
  window_->SetChannelChecked(4, true);
  window_->Plot();
  ASSERT_EQ(LimitLines(plot).size(), 4u);
  EXPECT_TRUE(LimitLines(plot)[0].second);
}

TEST_F(TrendWindowTest, NewFramesShowAndAZoomedViewStaysWhereTheUserPutIt) {
  window_->SetChannelChecked(3, true);
  window_->Plot();
  window_->show();
  QCustomPlot* plot = window_->plot();
  const int before = plot->graph(0)->data()->size();
  const QCPRange whole = plot->xAxis->range();

  // The whole view grows with the data: a live feed's frames come in within kRefreshMs.
  ImportLaterPasses();
  window_->ArchiveChanged();
  QTRY_COMPARE_WITH_TIMEOUT(static_cast<size_t>(plot->graph(0)->data()->size()), RowsOf(3),
                            TrendWindow::kRefreshMs + 3000);
  EXPECT_GT(plot->graph(0)->data()->size(), before);
  EXPECT_GT(plot->xAxis->range().upper, whole.upper + 86400);

  // After a zoom the view stays.
  QTest::mousePress(plot, Qt::LeftButton, Qt::NoModifier, QPoint(500, 300));
  QTest::mouseRelease(plot, Qt::LeftButton, Qt::NoModifier, QPoint(500, 300));
  plot->xAxis->setRange(whole.lower, whole.lower + 600);
  window_->Refresh();
  EXPECT_DOUBLE_EQ(plot->xAxis->range().lower, whole.lower);
  EXPECT_DOUBLE_EQ(plot->xAxis->range().upper, whole.lower + 600);
}

TEST_F(TrendWindowTest, TheKeyboardAloneChoosesAChannelAndPlotsIt) {
  window_->show();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  auto* list = window_->findChild<QListWidget*>("TrendChannels");
  ASSERT_NE(list, nullptr);
  list->setFocus();
  list->setCurrentRow(3);
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_EQ(list->item(3)->checkState(), Qt::Checked);
  // From the list, Tab reaches the x-axis choice and then Plot.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), window_->findChild<QPushButton*>("TrendPlot"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  ASSERT_EQ(window_->plot()->graphCount(), 1);
  EXPECT_EQ(static_cast<size_t>(window_->plot()->graph(0)->data()->size()), RowsOf(3));
}

TEST_F(TrendWindowTest, FileMenuOpensTheArchiveThatConfIniNames) {
  std::ofstream(dir_ / "conf.ini") << "ARCHIVE=archive.sqlite\r\n";
  Form1Options options;
  options.program_dir = QString::fromStdString(dir_.string());
  Form1 form(options);
  QAction* action = form.findChild<QAction*>("MenuFileArchive");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->text().remove(QChar('&')), "Archive…");
  action->trigger();
  ASSERT_NE(form.Trends(), nullptr);
  EXPECT_TRUE(form.Trends()->isVisible());
  EXPECT_TRUE(form.Trends()->StatusText().endsWith("archive.sqlite"))
      << form.Trends()->StatusText().toStdString();
  form.Trends()->SetChannelChecked(3, true);
  form.Trends()->Plot();
  EXPECT_EQ(form.Trends()->plot()->graphCount(), 1);
}

TEST(TrendWindowOpenTest, SaysWhyAnArchiveCannotBeRead) {
  const fs::path missing = fs::temp_directory_path() /
                           ("tervalis-trend-missing-" + std::to_string(::getpid()) + ".sqlite");
  TrendWindow window(missing);
  EXPECT_FALSE(window.OpenArchive());
  EXPECT_TRUE(window.StatusText().contains("no archive there yet"))
      << window.StatusText().toStdString();
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace tervalis
