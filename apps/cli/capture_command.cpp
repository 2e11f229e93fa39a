#include "cli/capture_command.h"

#include <CLI/CLI.hpp>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "capture/capture_load.h"
#include "cli/cli_support.h"
#include "cli/json_writer.h"
#include "model/channel_catalogue.h"

namespace tervalis::cli {
namespace {

// Decodes the capture bytes with a fresh program state, as a freshly started window would.
void Decode(std::string_view bytes, CaptureListener& listener) {
  auto reader = std::make_unique<KissReaderState>();
  auto stores = std::make_unique<TelemetryStores>();
  ByteSource in;
  in.OpenMemory(bytes);
  LoadKissStream(in, *reader, *stores, listener);
}

// Counts the records and keeps every line, grouped by box.
class SummaryListener : public CaptureListener {
 public:
  void OnLine(LogBox box, std::string_view line) override {
    lines[static_cast<size_t>(box)].emplace_back(line);
  }
  void OnTelemetry(const DecodedTelemetry& f) override {
    (f.kind == FrameKind::kTlm1 ? tlm1_count : tlm2_count) = f.number;
  }
  bool WantsValues() const override { return false; }
  int64_t tlm1_count = 0;
  int64_t tlm2_count = 0;
  std::array<std::vector<std::string>, kLogBoxCount> lines;
};

// Writes the records of one kind as a JSON array's elements.
class JsonRecordListener : public CaptureListener {
 public:
  JsonRecordListener(JsonWriter& json, FrameKind kind) : json_(json), kind_(kind) {}
  void OnTelemetry(const DecodedTelemetry& f) override {
    if (f.kind != kind_) return;
    json_.Raw(first_ ? "\n    {\"obc_time\": " : ",\n    {\"obc_time\": ");
    first_ = false;
    json_.Integer(f.obc_time);
    json_.Raw(", \"time_text\": ");
    json_.Win1252String(f.time_text);
    json_.Raw(", \"values\": [");
    for (int i = 0; i < f.value_count; ++i) {
      if (i > 0) json_.Raw(", ");
      json_.Number(f.values[i]);
    }
    json_.Raw("]}");
  }
  bool Empty() const { return first_; }

 private:
  JsonWriter& json_;
  FrameKind kind_;
  bool first_ = true;
};

void WriteJson(const CaptureOptions& options, std::string_view bytes) {
  SummaryListener summary;
  Decode(bytes, summary);
  JsonWriter json(stdout);
  json.Raw("{\n  \"file\": ");
  json.String(options.file);
  json.Raw(",\n  \"tlm1_count\": ");
  json.Integer(summary.tlm1_count);
  json.Raw(",\n  \"tlm2_count\": ");
  json.Integer(summary.tlm2_count);
  for (FrameKind kind : {FrameKind::kTlm1, FrameKind::kTlm2}) {
    json.Raw(kind == FrameKind::kTlm1 ? ",\n  \"tlm1\": [" : ",\n  \"tlm2\": [");
    JsonRecordListener records(json, kind);
    Decode(bytes, records);
    json.Raw(records.Empty() ? "]" : "\n  ]");
  }
  json.Raw(",\n  \"logs\": {");
  for (int box = 0; box < kLogBoxCount; ++box) {
    json.Raw(box == 0 ? "\n    " : ",\n    ");
    json.String(kLogBoxCaptions[box]);
    json.Raw(": [");
    const auto& lines = summary.lines[box];
    for (size_t i = 0; i < lines.size(); ++i) {
      json.Raw(i == 0 ? "\n      " : ",\n      ");
      json.Win1252String(lines[i]);
    }
    json.Raw(lines.empty() ? "]" : "\n    ]");
  }
  json.Raw("\n  }\n}\n");
}

// Header names for the slots of one frame kind; repeated captions get their slot number.
std::vector<std::string> SlotColumnNames(int first_slot, int count) {
  std::map<std::string_view, int> seen;
  for (int s = first_slot; s < first_slot + count; ++s) ++seen[CatalogueEntry(s)->caption];
  std::vector<std::string> names;
  for (int s = first_slot; s < first_slot + count; ++s) {
    const ChannelEntry* e = CatalogueEntry(s);
    std::string name = ColumnName(e->caption, e->unit);
    if (seen[e->caption] > 1) name += " #" + std::to_string(s);
    names.push_back(std::move(name));
  }
  return names;
}

class CsvListener : public CaptureListener {
 public:
  CsvListener(FrameKind kind, JsonWriter& out) : kind_(kind), out_(out) {}
  void OnTelemetry(const DecodedTelemetry& f) override {
    if (f.kind != kind_) return;
    out_.Integer(f.number);
    out_.Raw(",");
    out_.Raw(IsoUtc(f.obc_time));
    out_.Raw(",");
    out_.Raw(CsvField(TerminalText(f.time_text)));
    for (int i = 0; i < f.value_count; ++i) {
      out_.Raw(",");
      out_.Number(f.values[i]);
    }
    out_.Raw("\r\n");
  }

 private:
  FrameKind kind_;
  JsonWriter& out_;
};

void WriteCsv(const CaptureOptions& options, std::string_view bytes) {
  const bool tlm1 = options.frames == "tlm1";
  const FrameKind kind = tlm1 ? FrameKind::kTlm1 : FrameKind::kTlm2;
  JsonWriter out(stdout);  // plain buffered text
  out.Raw("record,obc_time_utc,capture_time");
  for (const std::string& name : SlotColumnNames(tlm1 ? 0 : 72, tlm1 ? 72 : 63)) {
    out.Raw(",");
    out.Raw(CsvField(name));
  }
  out.Raw("\r\n");
  CsvListener rows(kind, out);
  Decode(bytes, rows);
}

// Keeps the last record of each kind for the summary.
class LastRecordListener : public SummaryListener {
 public:
  struct Last {
    int64_t number = 0;
    uint32_t obc_time = 0;
    std::string time_text;
    std::vector<double> values;
  };
  bool WantsValues() const override { return true; }
  void OnTelemetry(const DecodedTelemetry& f) override {
    SummaryListener::OnTelemetry(f);
    Last& last = f.kind == FrameKind::kTlm1 ? tlm1_last : tlm2_last;
    last.number = f.number;
    last.obc_time = f.obc_time;
    last.time_text = f.time_text;
    last.values.assign(f.values, f.values + f.value_count);
  }
  Last tlm1_last;
  Last tlm2_last;
};

void PrintLastRecord(const char* title, const LastRecordListener::Last& last, int first_slot) {
  if (last.number == 0) return;
  std::printf("\nLast %s record (#%lld, OBC time %s, captured %s):\n", title,
              static_cast<long long>(last.number), IsoUtc(last.obc_time).c_str(),
              TerminalText(last.time_text).c_str());
  for (size_t i = 0; i < last.values.size(); ++i) {
    const int slot = first_slot + static_cast<int>(i);
    const ChannelEntry* e = CatalogueEntry(slot);
    const auto text = FormatValue(last.values[i], e->format, '.');
    std::printf("  %3d  %-16s %12s %s\n", slot, std::string(e->caption).c_str(),
                text ? text->c_str() : "", std::string(e->unit).c_str());
  }
}

void WriteText(const CaptureOptions& options, std::string_view bytes) {
  LastRecordListener summary;
  Decode(bytes, summary);
  std::printf("File: %s\n", TerminalText(options.file).c_str());
  std::printf("TLMI-1 records: %lld\nTLM2-1 records: %lld\n",
              static_cast<long long>(summary.tlm1_count),
              static_cast<long long>(summary.tlm2_count));
  PrintLastRecord("TLMI-1", summary.tlm1_last, 0);
  PrintLastRecord("TLM2-1", summary.tlm2_last, 72);
  for (int box = 0; box < kLogBoxCount; ++box) {
    const auto& lines = summary.lines[box];
    std::printf("\n%s (%zu lines)\n", std::string(kLogBoxCaptions[box]).c_str(), lines.size());
    for (const std::string& line : lines) std::printf("  %s\n", TerminalText(line).c_str());
  }
}

}  // namespace

void RunCapture(const CaptureOptions& options) {
  WriteFormatted(options.file, options.format,
                 {[&](std::string_view b) { WriteJson(options, b); },
                  [&](std::string_view b) { WriteCsv(options, b); },
                  [&](std::string_view b) { WriteText(options, b); }});
}

void AddCaptureCommand(CLI::App& app) {
  auto options = std::make_shared<CaptureOptions>();
  CLI::App* cmd = app.add_subcommand("capture", "Decode a KISS capture file");
  AddFileAndFormat(*cmd, options->file, options->format, "Capture file (*.kss)");
  cmd->add_option("--frames", options->frames, "Frame kind for CSV rows")
      ->check(CLI::IsMember({"tlm1", "tlm2"}))
      ->capture_default_str();
  cmd->callback([options] { RunCapture(*options); });
}

}  // namespace tervalis::cli
