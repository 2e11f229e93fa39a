// The window's speed under the offscreen platform: a whole capture load from the open command to
// the end of the refresh, the longest wait the event loop sees during it, and a cursor move.
#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "ui/form1.h"

namespace tervalis {
namespace {

QString CapturePath() {
  const char* path = std::getenv("TERVALIS_BENCH_CAPTURE_40K");
  return path != nullptr ? QString::fromLocal8Bit(path) : QString();
}

std::unique_ptr<Form1> NewWindow() {
  Form1Options options;
  options.program_dir = QDir::tempPath();
  options.locale = QLocale::c();
  auto form = std::make_unique<Form1>(options);
  form->show();
  QApplication::processEvents();
  return form;
}

// Measures the gaps between event-loop turns: every time the loop wakes to process events.
class TurnWatch {
 public:
  TurnWatch() {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    connection_ =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] { Turn(); });
    clock_.start();
  }
  ~TurnWatch() { QObject::disconnect(connection_); }
  void Turn() {
    const qint64 now = clock_.nsecsElapsed();
    longest_ns_ = std::max(longest_ns_, now - last_ns_);
    last_ns_ = now;
  }
  double LongestMs() {
    Turn();  // the gap from the last turn to the end of the load counts too
    return static_cast<double>(longest_ns_) / 1e6;
  }

 private:
  QMetaObject::Connection connection_;
  QElapsedTimer clock_;
  qint64 last_ns_ = 0;
  qint64 longest_ns_ = 0;
};

void BM_GuiLoad40k(benchmark::State& state) {
  const QString path = CapturePath();
  if (path.isEmpty()) return state.SkipWithError("TERVALIS_BENCH_CAPTURE_40K not set");
  double stall_ms = 0;
  int64_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto form = NewWindow();
    state.ResumeTiming();
    TurnWatch watch;
    form->OpenCaptureFile(path);
    stall_ms = std::max(stall_ms, watch.LongestMs());
    records = form->State().Stores.Tlm1Count + form->State().Stores.Tlm2Count;
    state.PauseTiming();
    form.reset();
    state.ResumeTiming();
  }
  if (records == 0) return state.SkipWithError("the capture decoded to no telemetry records");
  state.counters["max_stall_ms"] = stall_ms;
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_GuiLoad40k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ShowRecord(benchmark::State& state) {
  const QString path = CapturePath();
  if (path.isEmpty()) return state.SkipWithError("TERVALIS_BENCH_CAPTURE_40K not set");
  auto form = NewWindow();
  form->OpenCaptureFile(path);
  int record = 1;
  for (auto _ : state) {
    record = record == 1 ? 2 : 1;  // every box changes its text
    form->ShowRecord(record);
  }
}
BENCHMARK(BM_ShowRecord)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tervalis

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
