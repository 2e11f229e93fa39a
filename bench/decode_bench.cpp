// Capture and WOD decode speed, against the machine's limit for the same bytes: a buffered read
// of the file with memchr for FEND over it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_load.h"
#include "wod/wod_load.h"

namespace tervalis {
namespace {

// Input files come from the environment, written by scripts/bench with the simulator.
std::string InputPath(const char* variable) {
  // An unset variable gives an empty path, and the benchmarks skip when they see it.
  const char* path = std::getenv(variable);
  return path != nullptr ? path : "";
}

// Only counts lines and telemetry records, and reports that it needs no values.
class CountingListener : public CaptureListener {
 public:
  void OnLine(LogBox, std::string_view) override { ++lines; }
  void OnTelemetry(const DecodedTelemetry&) override { ++records; }
  bool WantsValues() const override { return false; }
  int64_t lines = 0;
  int64_t records = 0;
};

// Reports the file size times the iteration count, so the output shows bytes per second. It is
// called after the loop, once the iteration count is final.
void SetBytes(benchmark::State& state, const std::string& path) {
  const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
  state.SetBytesProcessed(size * state.iterations());
}

void BM_CaptureDecode(benchmark::State& state) {
  const std::string path = InputPath("TERVALIS_BENCH_CAPTURE");
  // SkipWithError returns void, so this return marks the benchmark as skipped and ends it.
  if (path.empty()) return state.SkipWithError("TERVALIS_BENCH_CAPTURE not set");
  // The reader state and the stores are made once and reused by every iteration; only the listener
  // is new each time.
  KissReaderState reader;
  TelemetryStores stores;
  for (auto _ : state) {
    CountingListener listener;
    LoadKissFile(path, reader, stores, listener);
    benchmark::DoNotOptimize(listener.records);
  }
  SetBytes(state, path);
}
BENCHMARK(BM_CaptureDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: a chunked read at ByteSource::kChunkSize that only counts 0xC0 bytes, with no
// decoding.
void BM_ReadAndFindFend(benchmark::State& state) {
  const std::string path = InputPath("TERVALIS_BENCH_CAPTURE");
  if (path.empty()) return state.SkipWithError("TERVALIS_BENCH_CAPTURE not set");
  std::vector<char> buffer(ByteSource::kChunkSize);
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    int64_t fends = 0;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
      const char* p = buffer.data();
      const char* end = p + n;
      // After each hit p moves one byte past it, so adjacent FENDs count separately. For example,
      // C0 C0 41 counts 2.
      while ((p = static_cast<const char*>(std::memchr(p, 0xC0, end - p))) != nullptr) {
        ++fends;
        ++p;
      }
    }
    std::fclose(f);
    benchmark::DoNotOptimize(fends);
  }
  SetBytes(state, path);
}
BENCHMARK(BM_ReadAndFindFend)->Unit(benchmark::kMillisecond)->UseRealTime();

// Passes FormatIsoDateTime to LoadWodFile as the date formatter.
std::string IsoText(const CivilDateTime& t) { return FormatIsoDateTime(t); }

// Shared by both WOD benchmarks. The catalogue is reset inside the loop, so every load starts from
// fresh row texts, and that reset is timed too.
void WodDecode(benchmark::State& state, const char* variable) {
  const std::string path = InputPath(variable);
  if (path.empty()) return state.SkipWithError("WOD input not set");
  TelemetryStores stores;
  ChannelRowTexts rows;
  for (auto _ : state) {
    InitChannelCatalogue(rows);
    const WodLoadResult result = LoadWodFile(path, stores, rows, IsoText);
    benchmark::DoNotOptimize(result.count);
  }
  SetBytes(state, path);
}

void BM_WodDecode1000(benchmark::State& state) { WodDecode(state, "TERVALIS_BENCH_WOD_SMALL"); }
BENCHMARK(BM_WodDecode1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WodDecodeLarge(benchmark::State& state) { WodDecode(state, "TERVALIS_BENCH_WOD_LARGE"); }
BENCHMARK(BM_WodDecodeLarge)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tervalis

// Supplies main, which parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
