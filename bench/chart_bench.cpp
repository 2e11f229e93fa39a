// Drawing and rendering the two charts offscreen at the sizes of the main window.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <memory>

#include "model/channel_catalogue.h"
#include "ui/channel_graph.h"
#include "ui/chart_control.h"
#include "ui/qcustomplot_include.h"
#include "ui/wod_charts.h"

namespace tervalis {
namespace {

constexpr int kRecords = 1000;

// Full stores: 1000 capture records and 1000 WOD records with varying values.
std::unique_ptr<TelemetryStores> FullStores() {
  auto stores = std::make_unique<TelemetryStores>();
  for (int j = 1; j <= kRecords; ++j) {
    TelemetryRecord* t = stores->Tlm1Store.At(j);
    t->Values[3] = 7.0 + 0.5 * ((j * 37) % 11);
    t->TimeText =
        "2017-10-08 12:" + std::to_string(10 + j / 60 % 50) + ":" + std::to_string(10 + j % 50);
    TelemetryRecord* w = stores->WodStore.At(j);
    for (int c = 1; c <= 12; ++c) w->Values[c] = c * 10.0 + (j * c) % 17;
    w->TimeText = t->TimeText.substr(11, 8);
  }
  stores->Tlm1Count = kRecords;
  stores->WodCount = kRecords;
  return stores;
}

// Draws the chart's plot into image the way the window paints it.
void Render(ChartControl& chart, QImage& image) {
  chart.Plot()->replot(QCustomPlot::rpImmediateRefresh);
  QPainter painter(&image);
  chart.render(&painter);
}

void BM_PlotChannel(benchmark::State& state) {
  const bool bars = state.range(0) != 0;
  const auto stores = FullStores();
  ChannelRowTexts rows;
  InitChannelCatalogue(rows);
  ChartControl chart;
  chart.resize(681, 289);  // the channel graph's 10215 x 4335 twips at 96 dpi
  QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    PlotChannel(3, bars, *stores, rows, chart, nullptr);
    Render(chart, image);
  }
  state.SetLabel(bars ? "bars" : "line");
}
BENCHMARK(BM_PlotChannel)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_PlotWodQuad(benchmark::State& state) {
  const auto stores = FullStores();
  ChannelRowTexts rows;
  InitChannelCatalogue(rows);
  ChartControl chart;
  chart.resize(473, 321);  // the comparison chart's 7095 x 4815 twips at 96 dpi
  QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    PlotWodQuad(*stores, rows, chart);
    Render(chart, image);
  }
}
BENCHMARK(BM_PlotWodQuad)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace tervalis

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
