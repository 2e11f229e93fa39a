#include "cli/check_limits_command.h"

#include <CLI/CLI.hpp>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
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
    search.configured = ProgramSettings().values.limits_file;
    file = ChooseLimitsFile(search);
  }
  LoadedLimits loaded = LoadLimits(file);
  if (!loaded.status.ok()) Fail(loaded.source, loaded.status);
  return loaded;
}

// One violation as the spool keeps it.
struct FoundViolation {
  StoreKind kind = StoreKind::kTlm1;
  /// The record's number in the file, counted per kind.
  int64_t record = 0;
  /// The exact on-board time: capture times are unsigned, WOD times may pass 2038.
  int64_t obc_time = 0;
  LimitViolation violation;
};

// The violations of a check, kept in an unlinked temporary file rather than in memory, so that
// a file of any size with any number of violations is checked in constant memory.
class ViolationSpool {
 public:
  ViolationSpool() = default;
  ViolationSpool(const ViolationSpool&) = delete;
  ViolationSpool& operator=(const ViolationSpool&) = delete;
  ~ViolationSpool() {
    if (file_ != nullptr) std::fclose(file_);
  }

  void Add(const FoundViolation& v) {
    if (file_ == nullptr) file_ = UnlinkedTemporaryFile();
    if (std::fwrite(&v, sizeof v, 1, file_) != 1) {
      throw CliFailure("cannot keep the violations: " + std::generic_category().message(errno));
    }
    ++count_;
    red_ += IsRed(v.violation.state) ? 1 : 0;
  }
  size_t Count() const { return count_; }
  size_t Red() const { return red_; }

  // Calls emit with every violation, in the order they were found.
  template <typename Emit>
  void ForEach(Emit emit) const {
    if (file_ == nullptr) return;
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
      throw CliFailure("cannot read the violations back");
    }
    FoundViolation v;
    for (size_t i = 0; i < count_; ++i) {
      if (std::fread(&v, sizeof v, 1, file_) != 1) {
        throw CliFailure("cannot read the violations back");
      }
      emit(v);
    }
  }

 private:
  std::FILE* file_ = nullptr;
  size_t count_ = 0;
  size_t red_ = 0;
};

struct CheckedInput {
  bool wod = false;
  /// Values that had limits to compare with.
  int64_t checked = 0;
  ViolationSpool violations;
};

// Checks every telemetry frame of a capture as it is decoded.
class CaptureCheck : public CaptureListener {
 public:
  CaptureCheck(const LimitSet& limits, CheckedInput& input) : limits_(limits), input_(input) {}
  bool WantsValues() const override { return true; }
  void OnTelemetry(const DecodedTelemetry& f) override {
    const StoreKind kind = f.kind == FrameKind::kTlm1 ? StoreKind::kTlm1 : StoreKind::kTlm2;
    for (const LimitViolation& v :
         CheckFrameValues(limits_, f.first_slot, {f.values, static_cast<size_t>(f.value_count)},
                          &input_.checked)) {
      input_.violations.Add({kind, f.number, f.obc_time, v});
    }
  }

 private:
  const LimitSet& limits_;
  CheckedInput& input_;
};

// Checks every record of a WOD file as it is decoded: column j against the limits of the
// channel the slot list names for it, skipping the words a cut last record lacks.
class WodCheck : public WodListener {
 public:
  WodCheck(const LimitSet& limits, CheckedInput& input) : limits_(limits), input_(input) {}
  void OnRecord(const DecodedWodRecord& r) override {
    for (int j = 0; j < r.value_count; ++j) {
      if (!r.values[j]) continue;
      const int slot = r.slots[j];
      const ChannelLimits* limits = limits_.For(slot);
      if (limits == nullptr) continue;
      ++input_.checked;
      const double value = *r.values[j];
      const LimitState state = EvaluateLimit(*limits, value);
      if (!IsViolation(state)) continue;
      input_.violations.Add({StoreKind::kWod,
                             r.number,
                             r.obc_time,
                             {slot, value, state, CrossedBound(*limits, state)}});
    }
  }

 private:
  const LimitSet& limits_;
  CheckedInput& input_;
};

void Check(const CheckLimitsOptions& options, const LimitSet& limits, CheckedInput& input) {
  // The input streams through once, so memory does not grow with its size.
  const Input file(options.file, false);
  ByteSource in;
  file.Open(in);
  input.wod = options.kind == InputKind::kWod ||
              (options.kind == InputKind::kByName && IsWodFileName(options.file));
  auto stores = std::make_unique<TelemetryStores>();
  if (!input.wod) {
    KissReaderState reader;
    CaptureCheck check(limits, input);
    CaptureLoadStats stats;
    LoadKissStream(in, reader, *stores, check, &stats);
    file.Check(in);
    if (std::string w = NoCaptureWarning(ShownPath(options.file), stats); !w.empty()) {
      file.Warn({std::move(w)});
    }
    return;
  }
  ChannelRowTexts rows;
  WodCheck check(limits, input);
  const WodLoadResult loaded = LoadWodStream(
      options.file, in, *stores, rows, [](const CivilDateTime& t) { return FormatIsoDateTime(t); },
      &check);
  file.Check(in);
  file.Warn(WodWarningLines(options.file, loaded));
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
  JsonWriter json(out);
  json.BeginObject();
  json.Key("file");
  json.String(options.file);
  json.Key("limits");
  json.String(limits.source);
  json.Key("checked");
  json.Integer(input.checked);
  json.Key("violations");
  json.BeginArray();
  input.violations.ForEach([&](const FoundViolation& v) {
    json.BeginObject(Layout::kInline);
    json.Key("kind");
    json.String(KindName(v.kind));
    json.Key("record");
    json.Integer(v.record);
    json.Key("obc_time");
    json.Integer(v.obc_time);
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
  });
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
  Print(out, "File: %s (%s)\nLimits: %s\nValues checked: %lld\n", DisplayText(options.file).c_str(),
        input.wod ? "WOD file" : "capture", DisplayText(limits.source).c_str(),
        static_cast<long long>(input.checked));
  input.violations.ForEach([&](const FoundViolation& v) {
    const int slot = v.violation.slot;
    const ChannelEntry* e = CatalogueEntry(slot);
    const bool low =
        v.violation.state == LimitState::kRedLow || v.violation.state == LimitState::kYellowLow;
    Print(out, "%-4s #%-5lld %s  %3d %-16s %10s %-6s %-11s (%s %s)\n",
          std::string(KindName(v.kind)).c_str(), static_cast<long long>(v.record),
          FormatIsoUtc(v.obc_time).c_str(), slot, std::string(Caption(slot)).c_str(),
          Decimal(v.violation.value).c_str(), e != nullptr ? std::string(e->unit).c_str() : "",
          std::string(LimitStateName(v.violation.state)).c_str(), low ? "below" : "above",
          Decimal(v.violation.bound).c_str());
  });
  Print(out, "%zu violations, %zu red\n", input.violations.Count(), input.violations.Red());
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
  CheckedInput input;
  Check(options, limits.limits, input);
  Output out;
  if (options.format == "text") {
    WriteText(options, limits, input, out);
  } else {
    WriteJson(options, limits, input, out);
  }
  out.Flush();
  return input.violations.Red() > 0 ? kExitCheckFailed : kExitOk;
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
