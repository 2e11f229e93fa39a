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
#include "support/capture_builders.h"
#include "support/cli_runner.h"
#include "ui/form1.h"
#include "ui/limits_view.h"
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
  // From the list, Tab reaches the x-axis choice, the pairing span and then Plot.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), window_->findChild<QWidget*>("TrendXAxis"));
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

// A small archive of known times: TLMI-1 frames a minute apart, each received a second after
// its on-board time; TLMI-2 frames received 4 s after the first three of them; WOD samples of
// Bat V from another station half a minute after each of the first four.
class TrendPairTest : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 1507464000;
  void SetUp() override {
    Archive a;
    ArchiveOpenOptions o;
    o.writable = true;
    ASSERT_TRUE(a.Open(folder_ / "archive.sqlite", o).ok());
    int64_t station = 0;
    int64_t other = 0;
    ASSERT_TRUE(a.SourceId("DL1ABC", "pass.kss", station).ok());
    ASSERT_TRUE(a.SourceId("G4XYZ", "we.wod", other).ok());
    ASSERT_TRUE(a.Begin().ok());
    AddResult added;
    for (int k = 0; k < 5; ++k) {
      const int64_t t = kStart + 60 * k;
      const auto words = test::RampWords(kTlm1Channels, static_cast<uint16_t>(100 + 50 * k));
      ASSERT_TRUE(
          a.AddFrame({test::Tlm1Frame(static_cast<uint32_t>(t), words), ArchiveKind::kTlm1, t + 1},
                     station, added)
              .ok());
    }
    for (int k = 0; k < 3; ++k) {
      const int64_t t = kStart + 60 * k + 2;
      const auto words = test::RampWords(kTlm2Channels, static_cast<uint16_t>(7 + k));
      ASSERT_TRUE(
          a.AddFrame({test::Tlm2Frame(static_cast<uint32_t>(t), words), ArchiveKind::kTlm2, t + 3},
                     station, added)
              .ok());
    }
    bool is_new = false;
    for (int k = 0; k < 4; ++k) {
      ASSERT_TRUE(a.AddWodPoint(3, kStart + 30 + 60 * k, 7.0 + 0.1 * k, other, is_new).ok());
    }
    ASSERT_TRUE(a.Commit().ok());
    window_ = std::make_unique<TrendWindow>(folder_ / "archive.sqlite");
    window_->resize(1000, 600);
    ASSERT_TRUE(window_->OpenArchive());
  }

  // The pixel of point i of graph g.
  QPoint PixelOf(int g, int i) const {
    const QCPGraph* graph = window_->plot()->graph(g);
    const auto point = graph->data()->at(i);
    return {static_cast<int>(graph->keyAxis()->coordToPixel(point->key)),
            static_cast<int>(graph->valueAxis()->coordToPixel(point->value))};
  }
  size_t DataPoints() const {
    size_t n = 0;
    for (int g = 0; g < window_->DataGraphCount(); ++g) {
      n += static_cast<size_t>(window_->plot()->graph(g)->data()->size());
    }
    return n;
  }

  test::TestFolder folder_;
  std::unique_ptr<TrendWindow> window_;
};

TEST_F(TrendPairTest, PairsChannelsOfDifferentFramesWithinTheChosenSpan) {
  // Bat V comes in TLMI-1 frames and WOD samples, Mag 2p5V Mon in TLMI-2 frames: values pair
  // by reception time (on-board time for WOD samples) within the span.
  struct Case {
    int span;
    size_t points;
    size_t wod_points;
    const char* status;
  };
  const Case cases[] = {
      {10, 3, 0, "3 points; 3 paired with"},
      {60, 7, 3, "7 points (3 from WOD samples); 7 paired with"},
  };
  window_->SetXChannel(3);
  window_->SetChannelChecked(75, true);
  for (const Case& c : cases) {
    window_->SetPairWithin(c.span);
    window_->Plot();
    EXPECT_EQ(DataPoints(), c.points) << c.span;
    EXPECT_TRUE(window_->StatusText().startsWith(c.status)) << window_->StatusText().toStdString();
    EXPECT_TRUE(window_->StatusText().contains(QString("within %1 s").arg(c.span)));
    EXPECT_TRUE(window_->HintText().isEmpty());
    size_t wod_points = 0;
    for (int g = 0; g < window_->DataGraphCount(); ++g) {
      if (window_->plot()->graph(g)->name().endsWith("(WOD)")) {
        wod_points += static_cast<size_t>(window_->plot()->graph(g)->data()->size());
      }
    }
    EXPECT_EQ(wod_points, c.wod_points) << c.span;
  }
  window_->SetPairWithin(10);
  window_->Plot();
  const QString tip = window_->ToolTipAt(PixelOf(0, 0));
  EXPECT_TRUE(tip.contains("Paired 4 s apart (within 10 s)")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("from: TLMI-1 frame, received by DL1ABC")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("from: TLMI-2 frame, received by DL1ABC")) << tip.toStdString();
}

TEST_F(TrendPairTest, RefusesWithTheReasonWhenNothingPairsAndDropsTheLastRanges) {
  window_->SetChannelChecked(3, true);
  window_->Plot();
  ASSERT_GT(window_->plot()->xAxis->range().lower, 1e9);  // on-board times
  window_->SetChannelChecked(3, false);
  window_->SetXChannel(3);
  window_->SetChannelChecked(75, true);
  window_->SetPairWithin(3);
  window_->Plot();
  EXPECT_EQ(DataPoints(), 0u);
  const QString status = window_->StatusText();
  EXPECT_TRUE(status.contains("TLMI-1 frames")) << status.toStdString();
  EXPECT_TRUE(status.contains("TLMI-2 frames")) << status.toStdString();
  EXPECT_TRUE(status.contains("within 3 s")) << status.toStdString();
  EXPECT_TRUE(window_->HintText().contains("\"Pair within\"")) << window_->HintText().toStdString();
  // Nothing of the plot before stays: the axes are back to 0 to 1.
  for (QCPAxis* axis : {window_->plot()->xAxis, window_->plot()->yAxis}) {
    EXPECT_EQ(axis->range().lower, 0);
    EXPECT_EQ(axis->range().upper, 1);
  }
}

TEST_F(TrendPairTest, WodSamplesAreASeriesOfTheirOwnAndTooltipsNameTheSource) {
  window_->SetChannelChecked(3, true);
  window_->Plot();
  QCustomPlot* plot = window_->plot();
  ASSERT_EQ(window_->DataGraphCount(), 2);
  EXPECT_EQ(plot->graph(0)->data()->size(), 5);
  EXPECT_EQ(plot->graph(1)->data()->size(), 4);
  EXPECT_FALSE(plot->graph(0)->name().endsWith("(WOD)"));
  EXPECT_TRUE(plot->graph(1)->name().endsWith("(WOD)"));
  EXPECT_NE(plot->graph(0)->scatterStyle().shape(), plot->graph(1)->scatterStyle().shape());
  EXPECT_EQ(plot->legend->itemCount(), 2);
  EXPECT_TRUE(plot->legend->visible());
  EXPECT_TRUE(window_->StatusText().contains("4 of them WOD samples"))
      << window_->StatusText().toStdString();

  const QString frame_tip = window_->ToolTipAt(PixelOf(0, 1));
  EXPECT_TRUE(frame_tip.contains("Source: TLMI-1 frame, received by DL1ABC from 2017-10-08T"))
      << frame_tip.toStdString();
  const QString wod_tip = window_->ToolTipAt(PixelOf(1, 1));
  EXPECT_TRUE(wod_tip.contains("Source: WOD sample, imported by G4XYZ")) << wod_tip.toStdString();
  EXPECT_FALSE(wod_tip.contains("received", Qt::CaseInsensitive)) << wod_tip.toStdString();
}

TEST_F(TrendPairTest, RangesHoldEveryPointWithAMarginAndResetOnEachPlot) {
  window_->SetChannelChecked(3, true);
  window_->SetChannelChecked(75, true);
  window_->Plot();
  QCustomPlot* plot = window_->plot();
  const auto check = [&] {
    for (int g = 0; g < window_->DataGraphCount(); ++g) {
      const QCPGraph* graph = plot->graph(g);
      for (const QCPGraphData& d : *graph->data()) {
        // No point sits on the frame: each is at least 4 % of the span inside it.
        for (auto [axis, v] : {std::pair{graph->keyAxis(), d.key}, {graph->valueAxis(), d.value}}) {
          const QCPRange r = axis->range();
          EXPECT_GT(v, r.lower + 0.04 * r.size()) << g;
          EXPECT_LT(v, r.upper - 0.04 * r.size()) << g;
        }
      }
    }
  };
  check();
  const QCPRange whole = plot->xAxis->range();
  // A zoom does not carry over to the next plot.
  plot->xAxis->setRange(whole.lower, whole.lower + 30);
  QTest::mousePress(plot, Qt::LeftButton, Qt::NoModifier, QPoint(500, 300));
  QTest::mouseRelease(plot, Qt::LeftButton, Qt::NoModifier, QPoint(500, 300));
  window_->Plot();
  EXPECT_DOUBLE_EQ(plot->xAxis->range().lower, whole.lower);
  EXPECT_DOUBLE_EQ(plot->xAxis->range().upper, whole.upper);
  check();
}

// The texts of the plot's text items of a name.
QStringList TextsOf(QCustomPlot* plot, const QString& name) {
  QStringList texts;
  for (int i = 0; i < plot->itemCount(); ++i) {
    auto* text = qobject_cast<QCPItemText*>(plot->item(i));
    if (text != nullptr && text->objectName() == name) texts << text->text();
  }
  texts.sort();
  return texts;
}

TEST_F(TrendPairTest, LimitLinesAreLabelledAndValuesOutsideThemRinged) {
  window_->SetChannelChecked(3, true);
  window_->Plot();
  QCustomPlot* plot = window_->plot();
  std::vector<double> values;
  for (int g = 0; g < window_->DataGraphCount(); ++g) {
    for (const QCPGraphData& d : *plot->graph(g)->data()) values.push_back(d.value);
  }
  std::sort(values.begin(), values.end());
  // The two highest values lie above red, the third between yellow and red.
  LimitSet limits;
  ChannelLimits bat;
  bat.yellow_high = values[values.size() - 4] + 1e-6;
  bat.red_high = values[values.size() - 3] + 1e-6;
  limits.Set(3, bat);
  window_->SetLimits(&limits);
  window_->Plot();
  const QStringList labels = TextsOf(plot, "TrendLimitLabel");
  ASSERT_EQ(labels.size(), 2);
  EXPECT_TRUE(labels[0].startsWith("red high ")) << labels[0].toStdString();
  EXPECT_TRUE(labels[1].startsWith("yellow high ")) << labels[1].toStdString();
  // Rings are graphs after the data graphs, out of the legend: two red, one amber.
  std::map<QRgb, int> rings;
  for (int g = window_->DataGraphCount(); g < plot->graphCount(); ++g) {
    EXPECT_EQ(plot->graph(g)->scatterStyle().shape(), QCPScatterStyle::ssCircle);
    rings[plot->graph(g)->scatterStyle().pen().color().rgb()] += plot->graph(g)->data()->size();
  }
  EXPECT_EQ(rings[LimitRedColor().rgb()], 2);
  EXPECT_EQ(rings[LimitAmberColor().rgb()], 1);
  EXPECT_EQ(plot->legend->itemCount(), window_->DataGraphCount());
}

TEST_F(TrendPairTest, AnEmptyChartSaysWhatToDo) {
  EXPECT_TRUE(window_->HintText().contains("Tick the channels"))
      << window_->HintText().toStdString();
  window_->Plot();
  EXPECT_TRUE(window_->HintText().contains("Tick the channels"))
      << window_->HintText().toStdString();
  window_->SetXChannel(75);
  window_->Plot();
  EXPECT_TRUE(window_->HintText().contains("to draw against")) << window_->HintText().toStdString();
  window_->SetXChannel(-1);
  window_->SetChannelChecked(75, true);
  window_->Plot();
  EXPECT_TRUE(window_->HintText().isEmpty());

  // An archive without a frame of the channel.
  {
    Archive empty;
    ArchiveOpenOptions o;
    o.writable = true;
    ASSERT_TRUE(empty.Open(folder_ / "empty.sqlite", o).ok());
  }
  TrendWindow window(folder_ / "empty.sqlite");
  ASSERT_TRUE(window.OpenArchive());
  window.SetChannelChecked(3, true);
  window.Plot();
  EXPECT_EQ(window.StatusText(), "No values of these channels in the archive.");
  EXPECT_TRUE(window.HintText().contains("tervalis-cli archive import"))
      << window.HintText().toStdString();
}

TEST_F(TrendPairTest, ExportWritesWhatArchiveQueryWrites) {
  window_->SetChannelChecked(3, true);
  window_->SetChannelChecked(75, true);
  window_->Plot();
  const fs::path out = folder_ / "trend.csv";
  ASSERT_TRUE(window_->ExportCsv(QString::fromStdString(out.string())));
  const test::CliRun cli = test::RunCli(
      folder_.path(), {"archive", "query", "--db", (folder_ / "archive.sqlite").string(),
                       "--channel", "3", "--channel", "75", "--format", "csv"});
  ASSERT_EQ(cli.status, 0) << cli.err;
  EXPECT_EQ(test::ReadFile(out), cli.out);
  EXPECT_EQ(cli.out.substr(0, cli.out.find('\r')),
            "obc_time_utc,Bat V (Volts),Mag 2p5V Mon (counts),received_utc,stations");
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
