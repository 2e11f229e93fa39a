/*
 * Decodes a WOD file into JSON, CSV or text. Each decode loads the file from its start with fresh
 * stores and catalogue rows. JSON and CSV decode twice: first without a listener for the info,
 * count and slots that head their output, then with a listener that writes each record as it is
 * decoded. Text decodes once into stores and prints the info lines and the last kept record.
 * RunWod passes the three writers and the format name to WriteFormatted.
 */
#include "cli/wod_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "cli/cli_support.h"
#include "cli/csv_writer.h"
#include "cli/json_writer.h"
#include "model/channel_catalogue.h"
#include "model/time_helpers.h"
#include "wod/wod_load.h"

namespace tervalis::cli {
namespace {

using Layout = JsonWriter::Layout;

// This wraps FormatIsoDateTime in a plain function that LoadWodStream receives as its time
// formatter.
std::string IsoDateTime(const CivilDateTime& t) { return FormatIsoDateTime(t); }

// Reads the input once from its start with a fresh program state; the listener, if any, sees
// every record. The file streams through in chunks, so memory does not grow with its size.
WodLoadResult Decode(const WodOptions& options, const Input& input, TelemetryStores& stores,
                     WodListener* listener) {
  ChannelRowTexts rows;
  InitChannelCatalogue(rows);
  ByteSource source;
  input.Open(source);
  WodLoadResult result = LoadWodStream(options.file, source, stores, rows, IsoDateTime, listener);
  input.Check(source);
  input.Warn(WodWarningLines(input.path(), result));
  return result;
}

// This overload serves callers that need only the result, and the stores are dropped on return.
WodLoadResult Decode(const WodOptions& options, const Input& input, WodListener* listener) {
  TelemetryStores stores;
  return Decode(options, input, stores, listener);
}

class JsonRecords : public WodListener {
 public:
  explicit JsonRecords(JsonWriter& json) : json_(json) {}
  // Each record becomes one inline object in which a value with no reading is written as null, so
  // the values keep one entry per column.
  void OnRecord(const DecodedWodRecord& r) override {
    json_.BeginObject(Layout::kInline);
    json_.Key("obc_time");
    json_.Integer(r.obc_time);
    json_.Key("time_text");
    json_.String(r.time_text);
    json_.Key("values");
    json_.BeginArray(Layout::kInline);
    for (int j = 0; j < r.value_count; ++j) {
      if (r.values[j]) {
        json_.Number(*r.values[j]);
      } else {
        json_.Null();
      }
    }
    json_.End();
    json_.End();
  }

 private:
  JsonWriter& json_;
};

void WriteJson(const WodOptions& options, const Input& input, Output& out) {
  // This first pass yields the info, count and slots that JSON must write before the records
  // array.
  const WodLoadResult head = Decode(options, input, nullptr);
  JsonWriter json(out);
  json.BeginObject();
  json.Key("file");
  json.String(options.file);
  json.Key("info");
  json.BeginArray();
  for (const std::string& line : head.info) json.String(line);
  json.End();
  json.Key("count");
  json.Integer(head.count);
  json.Key("slots");
  json.BeginArray(Layout::kInline);
  for (uint8_t slot : head.slots) json.Integer(slot);
  json.End();
  json.Key("records");
  json.BeginArray();
  JsonRecords records(json);
  // The second pass starts again from the file's first record with fresh state, and its result is
  // dropped.
  Decode(options, input, &records);
  json.End();
  json.End();
}

class CsvRecords : public WodListener {
 public:
  explicit CsvRecords(CsvWriter& csv) : csv_(csv) {}
  void OnRecord(const DecodedWodRecord& r) override {
    csv_.Integer(r.number);
    csv_.Text(FormatIsoUtc(r.obc_time));
    csv_.Text(r.time_text);
    for (int j = 0; j < r.value_count; ++j) {
      if (r.values[j]) {
        csv_.Number(*r.values[j]);
      } else {
        csv_.Empty();
      }
    }
    csv_.EndRow();
  }

 private:
  CsvWriter& csv_;
};

// Column j is named after the slot the file names for it; repeated names get the column number.
std::vector<std::string> ColumnNames(const std::vector<uint8_t>& slots) {
  std::vector<std::string> names;
  std::map<std::string, int> seen;
  for (uint8_t s : slots) {
    const ChannelEntry* e = CatalogueEntry(s);
    names.push_back(e != nullptr ? ColumnName(e->caption, e->unit) : "slot " + std::to_string(s));
    // Counting finishes before any renaming, so the first of two duplicates is renamed as well.
    ++seen[names.back()];
  }
  for (size_t j = 0; j < names.size(); ++j) {
    if (seen[names[j]] > 1) names[j] += " #" + std::to_string(j + 1);
  }
  return names;
}

void WriteCsv(const WodOptions& options, const Input& input, Output& out) {
  const WodLoadResult head = Decode(options, input, nullptr);
  CsvWriter csv(out);
  for (std::string_view name : {"record", "obc_time_utc", "time_of_day"}) csv.Header(name);
  std::vector<std::string> names = ColumnNames(head.slots);
  if (names.size() > kMaxStoredWodColumns) names.resize(kMaxStoredWodColumns);
  for (const std::string& name : names) csv.Header(name);
  csv.EndRow();
  CsvRecords rows(csv);
  Decode(options, input, &rows);
}

void WriteText(const WodOptions& options, const Input& input, Output& out) {
  TelemetryStores stores;
  const WodLoadResult result = Decode(options, input, stores, nullptr);
  for (const std::string& line : result.info) Print(out, "%s\n", DisplayText(line).c_str());
  // The store keeps at most kCapacity records, so the record shown is the last one kept. When At
  // gives none, output stops after the info lines.
  const int64_t shown = std::min<int64_t>(stores.WodCount, TelemetryStore::kCapacity);
  const TelemetryRecord* last = stores.WodStore.At(shown);
  if (last == nullptr) return;
  Print(out, "\nRecord %lld at %s:\n", static_cast<long long>(shown), last->TimeText.c_str());
  // Values are indexed from 1 and slots from 0, so column j reads Values[j] and slots[j − 1].
  for (size_t j = 1; j <= result.slots.size() && j <= kMaxStoredWodColumns; ++j) {
    const int s = result.slots[j - 1];
    const ChannelEntry* e = CatalogueEntry(s);
    const auto text =
        FormatValue(last->Values[j], e != nullptr ? e->format : ValueFormat::kFixed2, '.');
    Print(out, "  %3zu  %-16s %12s %s\n", j, e ? std::string(e->caption).c_str() : "",
          text ? text->c_str() : "", e ? std::string(e->unit).c_str() : "");
  }
}

}  // namespace

void RunWod(const WodOptions& options) {
  // JSON and CSV read the file twice: the header and slot list first, then the records.
  const Input input(options.file, options.format != "text");
  // Adapts each three-argument writer to the (Input, Output) form, binding options by reference,
  // which stays valid for the whole call.
  const auto writer = [&options](auto write) {
    return [&options, write](const Input& in, Output& out) { write(options, in, out); };
  };
  WriteFormatted(options.format, input, {writer(WriteJson), writer(WriteCsv), writer(WriteText)});
}

void AddWodCommand(CLI::App& app) {
  auto options = std::make_shared<WodOptions>();
  CLI::App* cmd = app.add_subcommand("wod", "Decode a whole-orbit data file");
  AddFileAndFormat(*cmd, options->file, options->format, "WOD file (we*)");
  cmd->callback([options] { RunWod(*options); });
}

}  // namespace tervalis::cli
