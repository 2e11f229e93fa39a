/*
 * Decodes a KISS capture into JSON, CSV or text for the "capture" command. Each writer runs Decode
 * with a CaptureListener that receives the log lines and telemetry records, always starting from a
 * fresh reader state and stores. The JSON form decodes the input three times: once for the counts
 * and the spooled log lines, then once per frame kind. That way the counts come before the records
 * and no record is held in memory. LineSpool keeps each log box's lines in a temporary file until
 * they are printed after the records.
 */
#include "cli/capture_command.h"

#include <CLI/CLI.hpp>
#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "capture/capture_load.h"
#include "cli/cli_support.h"
#include "cli/csv_writer.h"
#include "cli/json_writer.h"
#include "model/channel_catalogue.h"
#include "model/time_helpers.h"

namespace tervalis::cli {
namespace {

using Layout = JsonWriter::Layout;

// Decodes the whole input with a fresh program state, as a freshly started window would.
void Decode(const Input& input, CaptureListener& listener) {
  // Fresh objects on every call, so each decode of the same input yields the same records from the
  // same start.
  auto reader = std::make_unique<KissReaderState>();
  auto stores = std::make_unique<TelemetryStores>();
  ByteSource in;
  input.Open(in);
  CaptureLoadStats stats;
  const LoadOutcome outcome = LoadKissStream(in, *reader, *stores, listener, &stats);
  if (!outcome.ok()) Fail(input.path(), outcome);
  // An empty string from NoCaptureWarning means there is nothing to warn about.
  if (std::string w = NoCaptureWarning(ShownPath(input.path()), stats); !w.empty()) {
    input.Warn({std::move(w)});
  }
}

// The lines of each box, kept in unlinked temporary files rather than in memory, so that a
// capture of any size prints its boxes one after the other.
class LineSpool {
 public:
  LineSpool() = default;
  LineSpool(const LineSpool&) = delete;
  LineSpool& operator=(const LineSpool&) = delete;
  ~LineSpool() {
    for (std::FILE* f : files_) {
      if (f != nullptr) std::fclose(f);
    }
  }

  // Each line is stored as a native-order uint32_t length followed by its bytes. A box's file is
  // made on its first line, so boxes without lines never get one.
  void Add(LogBox box, std::string_view line) {
    const auto b = static_cast<size_t>(box);
    if (files_[b] == nullptr) files_[b] = UnlinkedTemporaryFile();
    const auto size = static_cast<uint32_t>(line.size());
    std::fwrite(&size, sizeof size, 1, files_[b]);
    std::fwrite(line.data(), 1, line.size(), files_[b]);
    ++counts_[b];
  }
  // Takes an int so it can be called with the loop indexes used for kLogBoxCaptions.
  size_t Count(int box) const { return counts_[static_cast<size_t>(box)]; }

  // Calls emit with every line of box, in order.
  template <typename Emit>
  void ForEach(int box, Emit emit) {
    std::FILE* f = files_[static_cast<size_t>(box)];
    if (f == nullptr) return;
    // Flushing before seeking makes the buffered writes readable. The seek to the start lets the
    // box be replayed again.
    if (std::fflush(f) != 0 || std::ferror(f) != 0 || std::fseek(f, 0, SEEK_SET) != 0) {
      throw CliFailure("cannot keep the log lines: " + std::generic_category().message(errno));
    }
    std::string line;
    // Reads exactly the counted records, so a short file is reported instead of silently ending
    // early.
    for (size_t i = 0; i < counts_[static_cast<size_t>(box)]; ++i) {
      uint32_t size = 0;
      if (std::fread(&size, sizeof size, 1, f) != 1) throw CliFailure("cannot read the log lines");
      // An empty line has length 0 and needs no read.
      line.resize(size);
      if (size > 0 && std::fread(line.data(), 1, size, f) != size) {
        throw CliFailure("cannot read the log lines");
      }
      emit(std::string_view(line));
    }
  }

 private:
  // Null until the box's first line.
  std::array<std::FILE*, kLogBoxCount> files_{};
  std::array<size_t, kLogBoxCount> counts_{};
};

// Counts the records and keeps every line, grouped by box.
class SummaryListener : public CaptureListener {
 public:
  void OnLine(LogBox box, std::string_view line) override { lines.Add(box, line); }
  // Keeps the latest record number rather than counting calls. Records numbered 1 to 40 give 40.
  void OnTelemetry(const DecodedTelemetry& f) override {
    (f.kind == FrameKind::kTlm1 ? tlm1_count : tlm2_count) = f.number;
  }
  bool WantsValues() const override { return false; }
  int64_t tlm1_count = 0;
  int64_t tlm2_count = 0;
  LineSpool lines;
};

// Writes the records of one kind as a JSON array's elements.
class JsonRecordListener : public CaptureListener {
 public:
  JsonRecordListener(JsonWriter& json, FrameKind kind) : json_(json), kind_(kind) {}
  void OnTelemetry(const DecodedTelemetry& f) override {
    // Records of the other kind are ignored, since each decode pass fills one array.
    if (f.kind != kind_) return;
    json_.BeginObject(Layout::kInline);
    json_.Key("obc_time");
    json_.Integer(f.obc_time);
    json_.Key("time_text");
    json_.Win1252String(f.time_text);
    json_.Key("values");
    json_.BeginArray(Layout::kInline);
    for (int i = 0; i < f.value_count; ++i) json_.Number(f.values[i]);
    json_.End();
    json_.End();
  }

 private:
  JsonWriter& json_;
  FrameKind kind_;
};

void WriteJson(const CaptureOptions& options, const Input& input, Output& out) {
  SummaryListener summary;
  Decode(input, summary);
  JsonWriter json(out);
  json.BeginObject();
  json.Key("file");
  json.String(options.file);
  json.Key("tlm1_count");
  json.Integer(summary.tlm1_count);
  json.Key("tlm2_count");
  json.Integer(summary.tlm2_count);
  // Each kind gets its own full decode pass, streaming records straight into its array.
  for (FrameKind kind : {FrameKind::kTlm1, FrameKind::kTlm2}) {
    json.Key(kind == FrameKind::kTlm1 ? "tlm1" : "tlm2");
    json.BeginArray();
    JsonRecordListener records(json, kind);
    Decode(input, records);
    json.End();
  }
  json.Key("logs");
  json.BeginObject();
  // Every box gets a key in index order, with an empty array when it has no lines.
  for (int box = 0; box < kLogBoxCount; ++box) {
    json.Key(kLogBoxCaptions[box]);
    json.BeginArray();
    summary.lines.ForEach(box, [&](std::string_view line) { json.Win1252String(line); });
    json.End();
  }
  json.End();
  json.End();
}

// Header names for the slots of one frame kind; repeated captions get their slot number.
std::vector<std::string> SlotColumnNames(int first_slot, int count) {
  // The first pass counts each caption. If two slots share a caption, say slots 5 and 9, their
  // columns become "… #5" and "… #9".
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
  CsvListener(FrameKind kind, CsvWriter& csv) : kind_(kind), csv_(csv) {}
  void OnTelemetry(const DecodedTelemetry& f) override {
    if (f.kind != kind_) return;
    csv_.Integer(f.number);
    csv_.Text(FormatIsoUtc(f.obc_time));
    csv_.Text(TerminalText(f.time_text));
    for (int i = 0; i < f.value_count; ++i) csv_.Number(f.values[i]);
    csv_.EndRow();
  }

 private:
  FrameKind kind_;
  CsvWriter& csv_;
};

void WriteCsv(const CaptureOptions& options, const Input& input, Output& out) {
  const bool tlm1 = options.frames == "tlm1";
  const FrameKind kind = tlm1 ? FrameKind::kTlm1 : FrameKind::kTlm2;
  CsvWriter csv(out);
  for (std::string_view name : {"record", "obc_time_utc", "capture_time"}) csv.Header(name);
  // TLM2 slots are numbered after the kTlm1Channels TLM1 slots.
  const int first_slot = tlm1 ? 0 : kTlm1Channels;
  for (const std::string& name :
       SlotColumnNames(first_slot, tlm1 ? kTlm1Channels : kTlm2Channels)) {
    csv.Header(name);
  }
  csv.EndRow();
  CsvListener rows(kind, csv);
  Decode(input, rows);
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
  // Calls the base method so the counts are kept as in SummaryListener.
  void OnTelemetry(const DecodedTelemetry& f) override {
    SummaryListener::OnTelemetry(f);
    Last& last = f.kind == FrameKind::kTlm1 ? tlm1_last : tlm2_last;
    last.number = f.number;
    last.obc_time = f.obc_time;
    last.time_text = f.time_text;
    // Copies the values so the record stays available after the callback returns.
    last.values.assign(f.values, f.values + f.value_count);
  }
  Last tlm1_last;
  Last tlm2_last;
};

void PrintLastRecord(Output& out, const char* title, const LastRecordListener::Last& last,
                     int first_slot) {
  // A record number of 0 means no record of this kind was decoded, so the section is left out.
  if (last.number == 0) return;
  Print(out, "\nLast %s record (#%lld, OBC time %s, captured %s):\n", title,
        static_cast<long long>(last.number), FormatIsoUtc(last.obc_time).c_str(),
        TerminalText(last.time_text).c_str());
  for (size_t i = 0; i < last.values.size(); ++i) {
    const int slot = first_slot + static_cast<int>(i);
    const ChannelEntry* e = CatalogueEntry(slot);
    // If FormatValue gives nothing, the value column is left blank.
    const auto text = FormatValue(last.values[i], e->format, '.');
    Print(out, "  %3d  %-16s %12s %s\n", slot, std::string(e->caption).c_str(),
          text ? text->c_str() : "", std::string(e->unit).c_str());
  }
}

void WriteText(const CaptureOptions& options, const Input& input, Output& out) {
  LastRecordListener summary;
  Decode(input, summary);
  Print(out, "File: %s\n", DisplayText(options.file).c_str());
  Print(out, "TLMI-1 records: %lld\nTLM2-1 records: %lld\n",
        static_cast<long long>(summary.tlm1_count), static_cast<long long>(summary.tlm2_count));
  PrintLastRecord(out, "TLMI-1", summary.tlm1_last, 0);
  PrintLastRecord(out, "TLM2-1", summary.tlm2_last, kTlm1Channels);
  for (int box = 0; box < kLogBoxCount; ++box) {
    Print(out, "\n%s (%zu lines)\n", std::string(kLogBoxCaptions[box]).c_str(),
          summary.lines.Count(box));
    summary.lines.ForEach(box, [&](std::string_view line) {
      out.Write("  ");
      out.Write(TerminalText(line));
      out.Write('\n');
    });
  }
}

}  // namespace

void RunCapture(const CaptureOptions& options) {
  // Only the JSON form reads the input more than once: its counts come before the records.
  const Input input(options.file, options.format == "json");
  // Binds options into each writer, turning it into the (Input, Output) form that WriteFormatted
  // takes.
  const auto writer = [&options](auto write) {
    return [&options, write](const Input& in, Output& out) { write(options, in, out); };
  };
  WriteFormatted(options.format, input, {writer(WriteJson), writer(WriteCsv), writer(WriteText)});
}

void AddCaptureCommand(CLI::App& app) {
  auto options = std::make_shared<CaptureOptions>();
  CLI::App* cmd = app.add_subcommand("capture", "Decode a KISS capture file");
  AddFileAndFormat(*cmd, options->file, options->format, "Capture file (*.kss)");
  // capture_default_str shows the value CaptureOptions starts with as the default in help.
  cmd->add_option("--frames", options->frames, "Frame kind for CSV rows")
      ->check(CLI::IsMember({"tlm1", "tlm2"}))
      ->capture_default_str();
  cmd->callback([options] { RunCapture(*options); });
}

}  // namespace tervalis::cli
