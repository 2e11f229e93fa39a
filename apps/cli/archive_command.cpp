#include "cli/archive_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/importer.h"
#include "archive/satnogs_csv.h"
#include "cli/cli_support.h"
#include "cli/json_writer.h"
#include "config/conf_ini.h"
#include "model/channel_catalogue.h"

namespace tervalis::cli {
namespace {

struct ArchiveOptions {
  std::string db;
  std::string station;
  std::vector<std::string> files;
  std::vector<int> channels;
  std::string from;
  std::string to;
  std::string format;
};

// The archive named by --db, else by ARCHIVE in the conf.ini beside the program, else the
// default in the user's data folder.
std::filesystem::path ArchivePath(const std::string& db) {
  if (!db.empty()) return db;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path conf = exe.parent_path() / "conf.ini";
    if (std::filesystem::is_regular_file(conf, ec)) {
      const ConfIniSettings settings = ParseConfIni(ReadInputFile(conf.string()));
      if (settings.archive_path) {
        const std::filesystem::path path(*settings.archive_path);
        return path.is_absolute() ? path : exe.parent_path() / path;
      }
    }
  }
  std::filesystem::path path =
      DefaultArchivePath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (path.empty()) throw CliFailure("no archive given: use --db PATH");
  return path;
}

void OpenArchive(Archive& archive, const std::filesystem::path& path, bool writable) {
  ArchiveOpenOptions options;
  options.writable = writable;
  if (const Status s = archive.Open(path, options); !s.ok()) {
    throw CliFailure(path.string() + ": " + s.text);
  }
}

std::string Megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

void CheckStdout() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    throw CliFailure("cannot write the output");
  }
}

void RunImport(const ArchiveOptions& options) {
  const std::filesystem::path path = ArchivePath(options.db);
  Archive archive;
  OpenArchive(archive, path, true);
  Importer importer(archive, options.station);
  // A progress line on a terminal only; a pipe or a file gets the summary alone.
  const bool terminal = isatty(STDERR_FILENO) != 0;
  bool progress_shown = false;
  if (terminal) {
    importer.SetProgress(
        [&](const ImportProgress& p) {
          const double rate = p.seconds > 0 ? static_cast<double>(p.frames) / p.seconds : 0;
          std::fprintf(stderr, "\r\033[Kimporting: %zu/%zu files, %s, %lld frames, %.0f frames/s",
                       p.files_done, p.files_total, Megabytes(p.bytes).c_str(),
                       static_cast<long long>(p.frames), rate);
          std::fflush(stderr);
          progress_shown = true;
        },
        options.files.size());
  }
  const auto start = std::chrono::steady_clock::now();
  FileImportReport total;
  size_t files_read = 0;
  bool trouble = false;
  std::string summary;
  Status failed;
  for (const std::string& file : options.files) {
    FileImportReport r;
    failed = importer.ImportFile(file, r);
    char line[512];
    summary += TerminalText(file) + ": ";
    if (!r.error.empty() && r.frames == 0 && r.wod_points == 0) {
      summary += r.error + "\n";
      trouble = true;
    } else {
      std::snprintf(line, sizeof line,
                    "%s (%s): %lld frames, %lld new, %lld duplicates, %lld received before",
                    std::string(kImportTypeNames[static_cast<size_t>(r.detected.type)]).c_str(),
                    r.detected.reason.c_str(), static_cast<long long>(r.frames),
                    static_cast<long long>(r.new_frames), static_cast<long long>(r.duplicates),
                    static_cast<long long>(r.known_receptions));
      summary += line;
      if (r.wod_points > 0 || r.detected.type == ImportType::kWod) {
        std::snprintf(line, sizeof line, ", %lld WOD samples, %lld new",
                      static_cast<long long>(r.wod_points),
                      static_cast<long long>(r.new_wod_points));
        summary += line;
      }
      if (r.frames_per_kind[static_cast<size_t>(ArchiveKind::kOther)] > 0) {
        summary += ", " +
                   std::to_string(r.frames_per_kind[static_cast<size_t>(ArchiveKind::kOther)]) +
                   " of no known kind";
      }
      if (!r.error.empty()) {
        summary += "; " + r.error;
        trouble = true;
      }
      summary += "\n";
      ++files_read;
    }
    if (r.bad_line_count > 0) trouble = true;
    for (const BadLine& bad : r.bad_lines) {
      summary += "  line " + std::to_string(bad.line) + ": " + bad.reason + "\n";
    }
    if (r.bad_line_count > static_cast<int64_t>(r.bad_lines.size())) {
      summary += "  and " + std::to_string(r.bad_line_count - r.bad_lines.size()) +
                 " more lines that could not be read\n";
    }
    total.bytes += r.bytes;
    total.frames += r.frames;
    total.new_frames += r.new_frames;
    total.duplicates += r.duplicates;
    total.known_receptions += r.known_receptions;
    total.wod_points += r.wod_points;
    total.bad_line_count += r.bad_line_count;
    if (!failed.ok()) break;
  }
  if (progress_shown) std::fputs("\r\033[K", stderr);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char line[512];
  std::snprintf(line, sizeof line,
                "%zu of %zu files read, %s, %lld frames, %lld new, %lld duplicates, "
                "%lld received before, %lld WOD samples, %lld unreadable lines, %.2f s\n",
                files_read, options.files.size(), Megabytes(total.bytes).c_str(),
                static_cast<long long>(total.frames), static_cast<long long>(total.new_frames),
                static_cast<long long>(total.duplicates),
                static_cast<long long>(total.known_receptions),
                static_cast<long long>(total.wod_points),
                static_cast<long long>(total.bad_line_count), seconds);
  summary += line;
  std::fputs(summary.c_str(), stdout);
  CheckStdout();
  if (!failed.ok()) {
    throw CliFailure(path.string() + ": " + failed.text +
                     "; the frames committed before stay in the archive");
  }
  if (trouble) throw CliFailure("some input could not be read; the rest was imported");
}

std::string Iso(int64_t seconds) { return IsoUtc(seconds); }

std::string StationList(const TrendResult& r, size_t row, bool json) {
  std::string out;
  for (uint32_t s : r.station_sets[r.station_set[row]]) {
    if (!out.empty()) out += json ? ", " : ";";
    out += r.source_names[s];
  }
  return out;
}

void RunQuery(const ArchiveOptions& options) {
  TrendQuery query;
  for (int slot : options.channels) {
    if (!IsArchiveSlot(slot))
      throw CliFailure("--channel " + std::to_string(slot) + ": no such slot");
    query.slots.push_back(slot);
  }
  if (!options.from.empty()) {
    query.from = ParseUtcTime(options.from);
    if (!query.from) throw CliFailure("--from " + options.from + ": not an ISO date and time");
  }
  if (!options.to.empty()) {
    query.to = ParseUtcTime(options.to);
    if (!query.to) throw CliFailure("--to " + options.to + ": not an ISO date and time");
    // A date alone ends at the end of its day.
    if (options.to.size() <= 11) *query.to += 86399;
  }
  const std::filesystem::path path = ArchivePath(options.db);
  Archive archive;
  OpenArchive(archive, path, false);
  TrendResult r;
  if (const Status s = archive.Query(query, r); !s.ok()) {
    throw CliFailure(path.string() + ": " + s.text);
  }
  JsonWriter out(stdout);
  const size_t channels = r.channels;
  if (options.format == "json") {
    out.Raw("{\"channels\": [");
    for (size_t c = 0; c < channels; ++c) {
      if (c > 0) out.Raw(", ");
      out.Integer(query.slots[c]);
    }
    out.Raw("], \"rows\": [");
    for (size_t row = 0; row < r.Rows(); ++row) {
      out.Raw(row == 0 ? "\n  {\"obc_time_utc\": \"" : ",\n  {\"obc_time_utc\": \"");
      out.Raw(Iso(r.obc_time[row]));
      out.Raw("\", \"values\": [");
      for (size_t c = 0; c < channels; ++c) {
        if (c > 0) out.Raw(", ");
        const double v = r.values[row * channels + c];
        if (std::isnan(v)) {
          out.Null();
        } else {
          out.Number(v);
        }
      }
      out.Raw("], \"received_utc\": ");
      if (r.received[row] == TrendResult::kNoTime) {
        out.Null();
      } else {
        out.Raw("\"" + Iso(r.received[row]) + "\"");
      }
      out.Raw(", \"stations\": [");
      bool first = true;
      for (uint32_t s : r.station_sets[r.station_set[row]]) {
        if (!first) out.Raw(", ");
        first = false;
        out.String(r.source_names[s]);
      }
      out.Raw("]}");
    }
    out.Raw(r.Rows() == 0 ? "]}\n" : "\n]}\n");
  } else {
    std::string header = "obc_time_utc";
    for (int slot : query.slots) {
      const ChannelEntry* e = CatalogueEntry(slot);
      header += ",";
      header +=
          CsvField(e != nullptr ? ColumnName(e->caption, e->unit) : "slot " + std::to_string(slot));
    }
    header += ",received_utc,stations\r\n";
    out.Raw(header);
    for (size_t row = 0; row < r.Rows(); ++row) {
      out.Raw(Iso(r.obc_time[row]));
      for (size_t c = 0; c < channels; ++c) {
        out.Raw(",");
        const double v = r.values[row * channels + c];
        if (!std::isnan(v)) out.Number(v);
      }
      out.Raw(",");
      if (r.received[row] != TrendResult::kNoTime) out.Raw(Iso(r.received[row]));
      out.Raw(",");
      out.Raw(CsvField(StationList(r, row, false)));
      out.Raw("\r\n");
    }
  }
  out.Flush();
  CheckStdout();
}

void RunStats(const ArchiveOptions& options) {
  const std::filesystem::path path = ArchivePath(options.db);
  Archive archive;
  OpenArchive(archive, path, false);
  ArchiveStats st;
  if (const Status s = archive.Stats(st); !s.ok()) throw CliFailure(path.string() + ": " + s.text);
  JsonWriter out(stdout);
  auto station_name = [](const std::string& name) {
    return name.empty() ? std::string("(no station)") : name;
  };
  if (options.format == "json") {
    out.Raw("{\"archive\": ");
    out.String(path.string());
    out.Raw(", \"frames\": {");
    for (int k = 0; k < kArchiveKindCount; ++k) {
      if (k > 0) out.Raw(", ");
      out.Raw("\"" + std::string(kArchiveKindNames[k]) + "\": ");
      out.Integer(st.frames_per_kind[k]);
    }
    out.Raw("}, \"receptions\": ");
    out.Integer(st.receptions);
    out.Raw(", \"wod_samples\": ");
    out.Integer(st.wod_points);
    out.Raw(", \"obc_time_first_utc\": ");
    if (st.first_obc_time) {
      out.Raw("\"" + Iso(*st.first_obc_time) + "\"");
    } else {
      out.Null();
    }
    out.Raw(", \"obc_time_last_utc\": ");
    if (st.last_obc_time) {
      out.Raw("\"" + Iso(*st.last_obc_time) + "\"");
    } else {
      out.Null();
    }
    for (const auto* list : {&st.per_station, &st.per_source}) {
      out.Raw(list == &st.per_station ? ", \"stations\": [" : ", \"sources\": [");
      bool first = true;
      for (const ArchiveStats::Count& c : *list) {
        out.Raw(first ? "{\"name\": " : ", {\"name\": ");
        first = false;
        out.String(c.name);
        out.Raw(", \"frames\": ");
        out.Integer(c.frames);
        out.Raw("}");
      }
      out.Raw("]");
    }
    out.Raw("}\n");
  } else {
    std::string text = "archive: " + TerminalText(path.string()) + "\nframes:";
    int64_t all = 0;
    for (int k = 0; k < kArchiveKindCount; ++k) {
      text += " " + std::string(kArchiveKindNames[k]) + " " + std::to_string(st.frames_per_kind[k]);
      all += st.frames_per_kind[k];
    }
    text += " (" + std::to_string(all) + " in all, " + std::to_string(st.receptions) +
            " receptions)\nWOD samples: " + std::to_string(st.wod_points) + "\non-board time: ";
    text += st.first_obc_time ? Iso(*st.first_obc_time) + " to " + Iso(*st.last_obc_time)
                              : std::string("none");
    text += "\nframes per station:\n";
    for (const auto& c : st.per_station) {
      text += "  " + TerminalText(station_name(c.name)) + ": " + std::to_string(c.frames) + "\n";
    }
    text += "frames per source:\n";
    for (const auto& c : st.per_source) {
      text += "  " + TerminalText(c.name) + ": " + std::to_string(c.frames) + "\n";
    }
    out.Raw(text);
  }
  out.Flush();
  CheckStdout();
}

}  // namespace

void AddArchiveCommand(CLI::App& app) {
  auto options = std::make_shared<ArchiveOptions>();
  CLI::App* archive = app.add_subcommand("archive", "Keeps every frame of every pass in one file");
  archive->require_subcommand(1);

  CLI::App* import = archive->add_subcommand(
      "import", "Adds captures, WOD files and network frame exports (time|hex lines)");
  import->add_option("--db", options->db, "The archive file");
  import->add_option("--station", options->station, "The station that received the files");
  import->add_option("FILE", options->files, "Files to import")->required();
  import->callback([options] { RunImport(*options);
});

CLI::App* query =
    archive->add_subcommand("query", "Prints channels over on-board time, one row per record");
query->add_option("--db", options->db, "The archive file");
query->add_option("--channel", options->channels, "A channel slot; give it once per channel")
    ->required();
query->add_option("--from", options->from, "First on-board time, YYYY-MM-DDThh:mm:ss (UTC)");
query->add_option("--to", options->to, "Last on-board time, YYYY-MM-DDThh:mm:ss (UTC)");
query->add_option("--format", options->format, "csv or json")
    ->check(CLI::IsMember({"csv", "json"}))
    ->default_val("csv");
query->callback([options] { RunQuery(*options); });

CLI::App* stats = archive->add_subcommand(
    "stats", "Frames per kind, the span of on-board time, frames per station and source");
stats->add_option("--db", options->db, "The archive file");
stats->add_option("--format", options->format, "text or json")
    ->check(CLI::IsMember({"text", "json"}))
    ->default_val("text");
stats->callback([options] { RunStats(*options); });
}  // namespace tervalis::cli

}  // namespace tervalis::cli
