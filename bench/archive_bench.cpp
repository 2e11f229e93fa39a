// Measures the archive: importing a large capture into an empty archive, the archive's size over
// the frame bytes imported, and trend queries over 1,000,000 TLMI-1 records. Prints one JSON
// object: archive_import_mb_s, archive_bytes_ratio, archive_query_1m_ms, archive_query_day_ms.
//   archive_bench CAPTURE WORK_DIR
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/importer.h"
#include "capture/kiss_writer.h"

namespace {

using namespace tervalis;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Seconds since the given steady-clock point, as a fraction; it is used to time the import and
// each query run.
double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Adds up the sizes of the main file and its -wal file. A file that is missing sets the error code
// and adds nothing, so after a checkpoint the size is just the main file. The -shm file is never
// counted.
uint64_t ArchiveSize(const fs::path& path) {
  uint64_t size = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code ec;
    const auto n = fs::file_size(path.string() + suffix, ec);
    if (!ec) size += n;
  }
  return size;
}

// Every failure goes through here and exits with status 1, so no JSON is printed when a run fails.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "archive_bench: %s\n", what.c_str());
  std::exit(1);
}

constexpr int64_t kRecords = 1000000;
constexpr int64_t kStart = 1507464000;
constexpr int64_t kInterval = 10;

// An archive of kRecords TLMI-1 frames 10 seconds apart, made once and kept for later runs.
void MakeMillionArchive(const fs::path& path) {
  // The archive is built under a .partial name and renamed only after its last commit, so an
  // interrupted build never leaves a file at path that this check would accept.
  if (fs::exists(path)) return;
  const fs::path partial = path.string() + ".partial";
  fs::remove(partial);
  {
    // This scope closes the archive before the rename at the end.
    Archive a;
    ArchiveOpenOptions o;
    o.writable = true;
    if (Status s = a.Open(partial, o); !s.ok()) Die(s.text);
    int64_t source = 0;
    if (!a.SourceId("BENCH", "million.kss", source).ok()) Die("source");
    // A fixed seed and a linear congruential step take the top 16 bits each time, so every build
    // gets the same 72 words per frame.
    uint32_t seed = 12345;
    std::vector<uint16_t> words(72);
    const std::string address = EncodeAx25Frame({"TLMI", 1}, {"QTV7", 1}, {}, "");
    if (!a.Begin().ok()) Die("begin");
    for (int64_t i = 0; i < kRecords; ++i) {
      for (uint16_t& w : words) {
        seed = seed * 1664525u + 1013904223u;
        w = static_cast<uint16_t>(seed >> 16);
      }
      const std::string frame =
          address + EncodeTelemetryInfo(static_cast<uint32_t>(kStart + kInterval * i), words);
      AddResult r;
      // Each frame's reception time is its telemetry time plus 4 seconds.
      if (Status s = a.AddFrame({frame, ArchiveKind::kTlm1, kStart + kInterval * i + 4}, source, r);
          !s.ok()) {
        Die(s.text);
      }
      if (i % 50000 == 49999 && !(a.Commit().ok() && a.Begin().ok())) Die("commit");
    }
    if (!a.Commit().ok()) Die("commit");
  }
  fs::rename(partial, path);
}

// Runs the query five times and returns the median: element 2 of the five sorted times. Any run
// whose row count differs from expected_rows ends the bench.
double MedianQueryMs(Archive& a, const TrendQuery& q, size_t expected_rows) {
  std::vector<double> ms;
  for (int run = 0; run < 5; ++run) {
    TrendResult r;
    const auto start = Clock::now();
    if (Status s = a.Query(q, r); !s.ok()) Die(s.text);
    ms.push_back(Seconds(start) * 1000);
    if (r.Rows() != expected_rows) Die("query returned " + std::to_string(r.Rows()) + " rows");
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Any fourth argument turns on queries-only; its text is never checked.
  if (argc != 3 && argc != 4) Die("usage: archive_bench CAPTURE WORK_DIR [--queries-only]");
  const bool queries_only = argc == 4;
  const fs::path capture = argv[1];
  const fs::path work = argv[2];
  fs::create_directories(work);

  // Import into an empty archive; the time includes the last commit and the checkpoint on close.
  const fs::path imported = work / "import.sqlite";
  // Removes any earlier import and its side files, so each import starts from an empty archive.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(imported.string() + suffix);
  FileImportReport report;
  const auto start = Clock::now();
  if (!queries_only) {
    Archive a;
    ArchiveOpenOptions o;
    o.writable = true;
    if (Status s = a.Open(imported, o); !s.ok()) Die(s.text);
    Importer importer(a, "BENCH");
    if (Status s = importer.ImportFile(capture, report); !s.ok()) Die(s.text);
  }
  const double import_s = Seconds(start);
  // Megabytes of capture read per second. For example, 50,000,000 bytes in 2 s gives 25.0.
  const double import_mb_s = static_cast<double>(report.bytes) / 1e6 / import_s;
  // Archive bytes on disk over the frame bytes imported. For example, a 30 MB archive holding 20
  // MB of frames gives 1.500.
  const double ratio =
      static_cast<double>(ArchiveSize(imported)) / static_cast<double>(report.frame_bytes);

  const fs::path million = work / "million.sqlite";
  MakeMillionArchive(million);
  Archive a;
  if (Status s = a.Open(million, {}); !s.ok()) Die(s.text);
  // {3} with both bounds left empty must return all kRecords rows.
  const double query_1m = MedianQueryMs(a, {{3}, {}, {}}, kRecords);
  // day_start is 4,320,000 s past kStart, a multiple of 10. The inclusive range
  // day_start..day_start+86399 therefore holds records at +0, +10, …, +86390: 8640 rows.
  const int64_t day_start = kStart + 50 * 86400;
  const double query_day = MedianQueryMs(a, {{3}, day_start, day_start + 86399}, 86400 / kInterval);

  // Prints the four figures named above, plus the frame count and the raw import seconds.
  std::printf(
      "{\"archive_import_mb_s\": %.1f, \"archive_bytes_ratio\": %.3f, "
      "\"archive_query_1m_ms\": %.1f, \"archive_query_day_ms\": %.2f, "
      "\"archive_import_frames\": %lld, \"archive_import_seconds\": %.2f}\n",
      import_mb_s, ratio, query_1m, query_day, static_cast<long long>(report.frames), import_s);
  return 0;
}
