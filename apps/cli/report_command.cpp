/*
 * Writes the text report of one TLMI-1 record. OutputPath settles and checks the destination,
 * LoadCapture decodes the whole capture into fresh state, and RunReport checks the record number
 * before writing atomically and naming the file on stdout. AddReportCommand keeps the options in a
 * shared struct that its callback reads.
 */
#include "cli/report_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "capture/capture_load.h"
#include "cli/cli_support.h"
#include "export/atomic_file.h"
#include "export/report_path.h"
#include "export/tlm_report.h"
#include "model/channel_rows.h"

namespace tervalis::cli {
namespace {

// The window's state right after start-up and one capture load: fresh stores and row texts.
struct LoadedCapture {
  KissReaderState reader;
  TelemetryStores stores;
  ChannelRowTexts rows;
};

std::unique_ptr<LoadedCapture> LoadCapture(const std::string& file) {
  auto world = std::make_unique<LoadedCapture>();
  InitChannelCatalogue(world->rows);
  const Input input(file, false);
  ByteSource in;
  input.Open(in);
  CaptureListener quiet;
  CaptureLoadStats stats;
  const LoadOutcome outcome = LoadKissStream(in, world->reader, world->stores, quiet, &stats);
  // A failed load throws through Fail, while a load that found no capture only warns and still
  // returns the state, leaving the record check in RunReport to decide.
  if (!outcome.ok()) Fail(file, outcome);
  if (const std::string w = NoCaptureWarning(ShownPath(file), stats); !w.empty()) PrintWarning(w);
  return world;
}

// The report's path: --out as given, else the input's report path; never the input itself.
std::string OutputPath(const ReportOptions& options) {
  std::string path = options.out;
  if (path.empty()) {
    const ReportPathResult report_path = ReportPathFor(options.file);
    if (report_path.status == ReportPathStatus::kNoInputFile) throw CliFailure("no input file");
    if (report_path.status == ReportPathStatus::kWouldOverwriteInput) {
      throw CliFailure(DisplayText(report_path.path) + ": the report would replace the input file");
    }
    path = report_path.path;
  }
  // This check also covers an explicit --out, which ReportPathFor never saw, so --out naming the
  // input is refused too.
  if (SameFile(path, options.file)) {
    throw CliFailure(DisplayText(path) + ": the report would replace the input file");
  }
  return path;
}

}  // namespace

void RunReport(const ReportOptions& options) {
  const std::string path = OutputPath(options);
  const std::unique_ptr<LoadedCapture> world = LoadCapture(options.file);
  // The store keeps at most kCapacity records, so the valid range is capped. With Tlm1Count 5 the
  // records are 1 to 5, and records past the capacity cannot be reported.
  const int64_t last = std::min(world->stores.Tlm1Count, TelemetryStore::kCapacity);
  if (last < 1) throw CliFailure(DisplayText(options.file) + ": no TLMI-1 records");
  if (options.record < 1 || options.record > last) {
    throw CliFailure("record " + std::to_string(options.record) + " is outside the records 1 to " +
                     std::to_string(last));
  }
  const std::string text =
      TlmReportText(RecordReportTexts(world->rows, world->stores, options.record));
  const std::filesystem::path inputs[] = {options.file};
  const Status written = WriteFileAtomically(path, text, inputs);
  if (!written.ok()) Fail(path, written);
  Output out;
  out.Write(DisplayText(path) + " written\n");
  out.Flush();
}

void AddReportCommand(CLI::App& app) {
  auto options = std::make_shared<ReportOptions>();
  CLI::App* cmd = app.add_subcommand("report", "Write the TLM text report of a capture record");
  cmd->add_option("FILE", options->file, "Capture file (*.kss)")->required();
  cmd->add_option("--record", options->record, "TLMI-1 record number")->capture_default_str();
  cmd->add_option("--out", options->out, "Report file (default: the input's .tlm path)");
  // The callback shares ownership of the options, so they outlive this function while CLI11 fills
  // them and later runs the callback.
  cmd->callback([options] { RunReport(*options); });
}

}  // namespace tervalis::cli
