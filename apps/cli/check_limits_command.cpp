#include "cli/check_limits_command.h"

#include <CLI/CLI.hpp>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "capture/capture_load.h"
#include "cli/cli_support.h"
#include "cli/json_writer.h"
#include "cli/program_settings.h"
#include "model/channel_catalogue.h"
#include "model/limit_check.h"
#include "model/limits_source.h"
#include "model/time_helpers.h"
#include "wod/wod_load.h"

namespace tervalis::cli {
namespace {

namespace fs = std::filesystem;

// The folder of the running executable, where conf.ini and a limits.txt may lie.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The limits the command uses: --limits, else the same places the window looks.
LoadedLimits FindLimits(const CheckLimitsOptions& options) {
  std::optional<fs::path> file;
  if (!options.limits.empty()) {
    file = fs::path(options.limits);
  } else {
    LimitsSearch search;
    search.program_dir = ProgramDir();
    search.xdg_config_home = Env("XDG_CONFIG_HOME");
    search.home = Env("HOME");
    search.configured = ProgramConfIni().limits_file;
    file = ChooseLimitsFile(search);
  }
  LoadedLimits loaded = LoadLimits(file);
  if (!loaded.status.ok()) Fail(loaded.source, loaded.status);
  return loaded;
}

struct CheckedInput {
  StoredCheck check;
  bool wod = false;
  /// The exact on-board times of the stored records by kind, which the signed 32-bit field of a
  /// stored record cannot always hold: capture times are unsigned, WOD times may pass 2038.
  std::array<std::vector<int64_t>, 3> times;

  int64_t TimeOf(const StoredViolation& v) const {
    const auto& list = times[v.kind == StoreKind::kTlm1 ? 0 : v.kind == StoreKind::kTlm2 ? 1 : 2];
    return v.record >= 1 && v.record <= static_cast<int64_t>(list.size()) ? list[v.record - 1]
                                                                          : v.obc_time;
  }
};

// Notes the on-board time of every frame the stores keep.
class CaptureTimes : public CaptureListener {
 public:
  explicit CaptureTimes(CheckedInput& input) : input_(input) {}
  bool WantsValues() const override { return false; }
  void OnTelemetry(const DecodedTelemetry& f) override {
    auto& list = input_.times[f.kind == FrameKind::kTlm1 ? 0 : 1];
    if (f.number <= TelemetryStore::kCapacity) list.push_back(f.obc_time);
  }

 private:
  CheckedInput& input_;
};

class WodTimes : public WodListener {
 public:
  explicit WodTimes(CheckedInput& input) : input_(input) {}
  void OnRecord(const DecodedWodRecord& r) override {
    if (r.number <= TelemetryStore::kCapacity) input_.times[2].push_back(r.obc_time);
  }

 private:
  CheckedInput& input_;
};

CheckedInput Check(const CheckLimitsOptions& options, const LimitSet& limits) {
  // The input streams through once, so memory does not grow with its size.
  const Input file(options.file, false);
  ByteSource in;
  file.Open(in);
  CheckedInput input;
  input.wod = options.kind == InputKind::kWod ||
              (options.kind == InputKind::kByName && IsWodFileName(options.file));
  auto stores = std::make_unique<TelemetryStores>();
  if (!input.wod) {
    KissReaderState reader;
    CaptureTimes times(input);
    LoadKissStream(in, reader, *stores, times);
    file.Check(in);
    input.check = CheckStoredRecords(limits, *stores, CheckedFile::kCapture);
    return input;
  }
  ChannelRowTexts rows;
  WodTimes times(input);
  const WodLoadResult loaded = LoadWodStream(
      options.file, in, *stores, rows, [](const CivilDateTime& t) { return FormatIsoDateTime(t); },
      &times);
  file.Check(in);
  WodColumns columns;
  columns.slots = loaded.slots;
  columns.partial_record = loaded.count;
  columns.partial_columns = loaded.last_record_columns;
  input.check = CheckStoredRecords(limits, *stores, CheckedFile::kWod, columns);
  return input;
}

std::string_view KindName(StoreKind kind) {
  switch (kind) {
    case StoreKind::kTlm1:
      return "tlm1";
    case StoreKind::kTlm2:
      return "tlm2";
    default:
      return "wod";
  }
}

std::string_view Caption(int slot) {
  const ChannelEntry* e = CatalogueEntry(slot);
  return e != nullptr ? e->caption : std::string_view{};
}

void WriteJson(const CheckLimitsOptions& options, const LoadedLimits& limits,
               const CheckedInput& input, Output& out) {
  using Layout = JsonWriter::Layout;
  const StoredCheck& check = input.check;
  JsonWriter json(out);
  json.BeginObject();
  json.Key("file");
  json.String(options.file);
  json.Key("limits");
  json.String(limits.source);
  json.Key("checked");
  json.Integer(check.checked);
  json.Key("violations");
  json.BeginArray();
  for (const StoredViolation& v : check.violations) {
    json.BeginObject(Layout::kInline);
    json.Key("kind");
    json.String(KindName(v.kind));
    json.Key("record");
    json.Integer(v.record);
    json.Key("obc_time");
    json.Integer(input.TimeOf(v));
    json.Key("slot");
    json.Integer(v.violation.slot);
    json.Key("caption");
    json.String(Caption(v.violation.slot));
    json.Key("value");
    json.Number(v.violation.value);
    json.Key("state");
    json.String(LimitStateName(v.violation.state));
    json.Key("bound");
    json.Number(v.violation.bound);
    json.End();
  }
  json.End();
  json.End();
  out.Write('\n');
}

// Six significant digits: enough to see which side of a bound a value lies, unlike the
// two decimals of a value box (7.4955 against 7.5 would read 7.50 there).
std::string Decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

void WriteText(const CheckLimitsOptions& options, const LoadedLimits& limits,
               const CheckedInput& input, Output& out) {
  const StoredCheck& check = input.check;
  Print(out, "File: %s (%s)\nLimits: %s\nValues checked: %lld\n", DisplayText(options.file).c_str(),
        input.wod ? "WOD file" : "capture", DisplayText(limits.source).c_str(),
        static_cast<long long>(check.checked));
  size_t red = 0;
  for (const StoredViolation& v : check.violations) {
    const int slot = v.violation.slot;
    const ChannelEntry* e = CatalogueEntry(slot);
    const bool low =
        v.violation.state == LimitState::kRedLow || v.violation.state == LimitState::kYellowLow;
    if (IsRed(v.violation.state)) ++red;
    Print(out, "%-4s #%-5lld %s  %3d %-16s %10s %-6s %-11s (%s %s)\n",
          std::string(KindName(v.kind)).c_str(), static_cast<long long>(v.record),
          FormatIsoUtc(input.TimeOf(v)).c_str(), slot, std::string(Caption(slot)).c_str(),
          Decimal(v.violation.value).c_str(), e != nullptr ? std::string(e->unit).c_str() : "",
          std::string(LimitStateName(v.violation.state)).c_str(), low ? "below" : "above",
          Decimal(v.violation.bound).c_str());
  }
  Print(out, "%zu violations, %zu red\n", check.violations.size(), red);
}

}  // namespace

bool IsWodFileName(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  return name.size() >= 2 && (name[0] == 'w' || name[0] == 'W') &&
         (name[1] == 'e' || name[1] == 'E');
}

int RunCheckLimits(const CheckLimitsOptions& options) {
  const LoadedLimits limits = FindLimits(options);
  for (const std::string& problem : limits.problems) {
    std::fprintf(stderr, "tervalis-cli: %s\n", DisplayText(problem).c_str());
  }
  const CheckedInput input = Check(options, limits.limits);
  Output out;
  if (options.format == "text") {
    WriteText(options, limits, input, out);
  } else {
    WriteJson(options, limits, input, out);
  }
  out.Flush();
  return input.check.AnyRed() ? kExitCheckFailed : kExitOk;
}

void AddCheckLimitsCommand(CLI::App& app) {
  auto options = std::make_shared<CheckLimitsOptions>();
  CLI::App* cmd = app.add_subcommand(
      "check-limits",
      "Check a capture or WOD file against channel limits (exit 0: nothing red, 1: red, 2: error)");
  cmd->add_option("FILE", options->file, "Capture (*.kss) or WOD file (we*)")->required();
  cmd->add_option("--limits", options->limits,
                  "Limits file (default: conf.ini's LIMITS_FILE, "
                  "then limits.txt, then the built-in examples)");
  cmd->add_option("--format", options->format, "Output format")
      ->check(CLI::IsMember({"json", "text"}))
      ->capture_default_str();
  auto flags = std::make_shared<std::pair<bool, bool>>(false, false);
  auto* wod = cmd->add_flag("--wod", flags->first, "Read FILE as a WOD file, whatever its name");
  cmd->add_flag("--capture", flags->second, "Read FILE as a capture, whatever its name")
      ->excludes(wod);
  cmd->callback([options, flags] {
    options->kind = flags->first    ? InputKind::kWod
                    : flags->second ? InputKind::kCapture
                                    : InputKind::kByName;
    // A red value ends the run with status 1 and no message: the output has said it all.
    const int status = RunCheckLimits(*options);
    if (status != kExitOk) throw CliFailure("a value is red", status, true);
  });
}

}  // namespace tervalis::cli
