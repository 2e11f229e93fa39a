#include "cli/wod_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "cli/cli_support.h"
#include "cli/json_writer.h"
#include "model/channel_catalogue.h"
#include "wod/wod_load.h"

namespace tervalis::cli {
namespace {

std::string IsoDateTime(const CivilDateTime& t) { return FormatIsoDateTime(t); }

// Loads the bytes with a fresh program state; the listener, if any, sees every record.
WodLoadResult Decode(const WodOptions& options, std::string_view bytes, WodListener* listener) {
  auto stores = std::make_unique<TelemetryStores>();
  ChannelRowTexts rows;
  InitChannelCatalogue(rows);
  return LoadWodBytes(options.file, bytes, *stores, rows, IsoDateTime, listener);
}

class JsonRecords : public WodListener {
 public:
  explicit JsonRecords(JsonWriter& json) : json_(json) {}
  void OnRecord(const DecodedWodRecord& r) override {
    json_.Raw(r.number == 1 ? "\n    {\"obc_time\": " : ",\n    {\"obc_time\": ");
    json_.Integer(r.obc_time);
    json_.Raw(", \"time_text\": ");
    json_.String(r.time_text);
    json_.Raw(", \"values\": [");
    for (int j = 0; j < r.value_count; ++j) {
      if (j > 0) json_.Raw(", ");
      if (r.values[j]) {
        json_.Number(*r.values[j]);
      } else {
        json_.Null();
      }
    }
    json_.Raw("]}");
  }

 private:
  JsonWriter& json_;
};

void WriteJson(const WodOptions& options, std::string_view bytes) {
  const WodLoadResult head = Decode(options, bytes, nullptr);
  JsonWriter json(stdout);
  json.Raw("{\n  \"file\": ");
  json.String(options.file);
  json.Raw(",\n  \"info\": [");
  for (size_t i = 0; i < head.info.size(); ++i) {
    json.Raw(i == 0 ? "\n    " : ",\n    ");
    json.String(head.info[i]);
  }
  json.Raw("\n  ],\n  \"count\": ");
  json.Integer(head.count);
  json.Raw(",\n  \"slots\": [");
  for (size_t i = 0; i < head.slots.size(); ++i) {
    if (i > 0) json.Raw(", ");
    json.Integer(head.slots[i]);
  }
  json.Raw("],\n  \"records\": [");
  JsonRecords records(json);
  Decode(options, bytes, &records);
  json.Raw(head.count > 0 ? "\n  ]\n}\n" : "]\n}\n");
}

class CsvRecords : public WodListener {
 public:
  explicit CsvRecords(JsonWriter& out) : out_(out) {}
  void OnRecord(const DecodedWodRecord& r) override {
    out_.Integer(r.number);
    out_.Raw(",");
    out_.Raw(IsoUtc(r.obc_time));
    out_.Raw(",");
    out_.Raw(r.time_text);
    for (int j = 0; j < r.value_count; ++j) {
      out_.Raw(",");
      if (r.values[j]) out_.Number(*r.values[j]);
    }
    out_.Raw("\r\n");
  }

 private:
  JsonWriter& out_;
};

// Column j is named after the slot the file names for it; repeated names get the column number.
std::vector<std::string> ColumnNames(const std::vector<uint8_t>& slots) {
  std::vector<std::string> names;
  std::map<std::string, int> seen;
  for (uint8_t s : slots) {
    const ChannelEntry* e = CatalogueEntry(s);
    names.push_back(e != nullptr ? ColumnName(e->caption, e->unit) : "slot " + std::to_string(s));
    ++seen[names.back()];
  }
  for (size_t j = 0; j < names.size(); ++j) {
    if (seen[names[j]] > 1) names[j] += " #" + std::to_string(j + 1);
  }
  return names;
}

void WriteCsv(const WodOptions& options, std::string_view bytes) {
  const WodLoadResult head = Decode(options, bytes, nullptr);
  JsonWriter out(stdout);  // plain buffered text
  out.Raw("record,obc_time_utc,time_of_day");
  std::vector<std::string> names = ColumnNames(head.slots);
  if (names.size() > 212) names.resize(212);
  for (const std::string& name : names) {
    out.Raw(",");
    out.Raw(CsvField(name));
  }
  out.Raw("\r\n");
  CsvRecords rows(out);
  Decode(options, bytes, &rows);
}

void WriteText(const WodOptions& options, std::string_view bytes) {
  auto stores = std::make_unique<TelemetryStores>();
  ChannelRowTexts rows;
  InitChannelCatalogue(rows);
  const WodLoadResult result = LoadWodBytes(options.file, bytes, *stores, rows, IsoDateTime);
  for (const std::string& line : result.info) std::printf("%s\n", TerminalText(line).c_str());
  const TelemetryRecord* last = stores->WodStore.At(std::min<int64_t>(stores->WodCount, 1000));
  if (last == nullptr) return;
  std::printf("\nRecord %lld at %s:\n",
              static_cast<long long>(std::min<int64_t>(stores->WodCount, 1000)),
              last->TimeText.c_str());
  for (size_t j = 1; j <= result.slots.size() && j <= 212; ++j) {
    const int s = result.slots[j - 1];
    const ChannelEntry* e = CatalogueEntry(s);
    const auto text =
        FormatValue(last->Values[j], e != nullptr ? e->format : ValueFormat::kFixed2, '.');
    std::printf("  %3zu  %-16s %12s %s\n", j, e ? std::string(e->caption).c_str() : "",
                text ? text->c_str() : "", e ? std::string(e->unit).c_str() : "");
  }
}

}  // namespace

void RunWod(const WodOptions& options) {
  WriteFormatted(options.file, options.format,
                 {[&](std::string_view b) { WriteJson(options, b); },
                  [&](std::string_view b) { WriteCsv(options, b); },
                  [&](std::string_view b) { WriteText(options, b); }});
}

void AddWodCommand(CLI::App& app) {
  auto options = std::make_shared<WodOptions>();
  CLI::App* cmd = app.add_subcommand("wod", "Decode a whole-orbit data file");
  AddFileAndFormat(*cmd, options->file, options->format, "WOD file (we*)");
  cmd->callback([options] { RunWod(*options); });
}

}  // namespace tervalis::cli
