// Fuzz target: the importer, from bytes into a fresh archive in memory. The first byte picks the
// name the bytes come under (a capture, a network export, a WOD file or a name that says
// nothing); the archive must then hold what the report says, and answer queries.
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "archive/importer.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tervalis;
  if (size == 0) return 0;
  static constexpr const char* kNames[] = {"pass.kss", "frames.csv", "we171008", "input"};
  const char* name = kNames[data[0] % 4];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  Archive archive;
  ArchiveOpenOptions options;
  options.writable = true;
  FUZZ_CHECK(archive.Open(":memory:", options).ok());
  Importer importer(archive, "FUZZ");
  FileImportReport report;
  FUZZ_CHECK(importer.ImportBytes(name, bytes, report).ok());
  FUZZ_CHECK(report.frames == report.new_frames + report.duplicates + report.known_receptions);
  FUZZ_CHECK(report.bad_line_count >= static_cast<int64_t>(report.bad_lines.size()));
  int64_t per_kind = 0;
  for (int64_t n : report.frames_per_kind) per_kind += n;
  FUZZ_CHECK(per_kind == report.frames);

  ArchiveStats stats;
  FUZZ_CHECK(archive.Stats(stats).ok());
  int64_t stored = 0;
  for (int64_t n : stats.frames_per_kind) stored += n;
  FUZZ_CHECK(stored == report.new_frames);
  FUZZ_CHECK(stats.receptions == report.new_frames + report.duplicates);
  FUZZ_CHECK(stats.wod_points == report.new_wod_points);

  TrendResult rows;
  FUZZ_CHECK(archive.Query({{3, 75}, {}, {}}, rows).ok());
  FUZZ_CHECK(rows.values.size() == rows.Rows() * 2);
  for (size_t r = 1; r < rows.Rows(); ++r) FUZZ_CHECK(rows.obc_time[r - 1] <= rows.obc_time[r]);
  FUZZ_CHECK(archive.CheckIntegrity().ok());
  return 0;
}
