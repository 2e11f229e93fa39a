/*
 * Registers the "archive" subcommands (import, query, stats, forget and pull) and runs the one
 * chosen, which fills a single shared ArchiveOptions before its callback runs. Each Run function
 * resolves the archive through ArchivePath, opens it with OpenArchive (read-only for query and
 * stats), drives one ArchiveStore operation and prints to an Output as text, CSV or JSON. Progress
 * goes to standard error only when that is a terminal, and is wiped with "\r\033[K" before result
 * lines are printed. Problems end the run as a CliFailure with an exit code. Frames committed
 * before a failure are kept, and the messages say so.
 */
#include "cli/archive_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_store.h"
#include "archive/importer.h"
#include "archive/satnogs_csv.h"
#include "cli/cli_support.h"
#include "cli/json_writer.h"
#include "cli/program_settings.h"
#include "export/trend_csv.h"
#include "model/channel_catalogue.h"
#include "model/time_helpers.h"
#include "net/satnogs_pull.h"

namespace tervalis::cli {
namespace {

// Only the fields of the subcommand that runs are filled; the others keep these defaults. An
// import_id or norad of 0 means the option was not given.
struct ArchiveOptions {
  std::string db;
  std::string station;
  std::vector<std::string> files;
  std::vector<int> channels;
  std::string from;
  std::string to;
  std::string format;
  bool force = false;
  std::string source;
  // RunForget tells --import from --source by this being non-zero.
  int64_t import_id = 0;
  // 0 makes RunPull take NORAD_ID from conf.ini.
  int64_t norad = 0;
  std::string since;
  std::string token;
  std::string url;
};

// The archive location names (a file or a PostgreSQL database), or the failure that ends the run.
std::unique_ptr<ArchiveStore> OpenArchive(const std::string& location, bool writable) {
  // Query and stats pass false; import, forget and pull need to write.
  ArchiveOpenOptions options;
  options.writable = writable;
  Status s;
  std::unique_ptr<ArchiveStore> store = OpenArchiveStore(location, options, s);
  if (!s.ok()) Fail(ShownLocation(location), s);
  return store;
}

// Decimal megabytes with one decimal place: 1234567 bytes gives "1.2 MB". 32 bytes is enough for
// any uint64_t count.
std::string Megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// Casts to long long so every int64_t matches "%lld", whether int64_t is long or long long on the
// platform.
long long Ll(int64_t n) { return static_cast<long long>(n); }

}  // namespace

// Imports the files one by one, printing each file's warnings, one result line and any unreadable
// lines, while adding each report into total. The loop stops after the first file whose ImportFile
// status fails. Later files are neither read nor counted, yet the summary still shows "N of
// files.size()". A failed status is reported after the summary. Otherwise any unreadable input
// ends with kExitCheckFailed.
void ImportFiles(ArchiveStore& archive, const std::string& location, const std::string& station,
                 bool force, const std::vector<std::string>& files) {
  Importer importer(archive, station);
  importer.SetForce(force);
  // A progress line on a terminal only; a pipe or a file gets the summary alone.
  const bool terminal = isatty(STDERR_FILENO) != 0;
  bool progress_shown = false;
  if (terminal) {
    // files.size() gives the callback its files_total.
    importer.SetProgress(
        [&](const ImportProgress& p) {
          // The first callbacks can come at zero elapsed seconds; the rate is then 0 instead of a
          // division by zero.
          const double rate = p.seconds > 0 ? static_cast<double>(p.frames) / p.seconds : 0;
          // "\r\033[K" returns to the line start and clears it, so each update overwrites the last
          // on the same terminal line.
          std::fprintf(stderr, "\r\033[Kimporting: %zu/%zu files, %s, %lld frames, %.0f frames/s",
                       p.files_done, p.files_total, Megabytes(p.bytes).c_str(), Ll(p.frames), rate);
          std::fflush(stderr);
          // Records that a progress line is on screen, so it is wiped before anything else is
          // printed.
          progress_shown = true;
        },
        files.size());
  }
  const auto start = std::chrono::steady_clock::now();
  FileImportReport total;
  size_t files_read = 0;
  bool trouble = false;
  Status failed;
  Output out;
  for (const std::string& file : files) {
    FileImportReport r;
    failed = importer.ImportFile(file, r);
    // Wipes the progress line so the warnings and the file's result do not share a line with it.
    if (progress_shown) std::fputs("\r\033[K", stderr);
    for (const std::string& warning : r.warnings) PrintWarning(DisplayText(warning));
    if (r.refused) {
      PrintWarning(ShownPath(file) + ": not imported, it does not look like a WOD file; " +
                   "--force imports it anyway");
    }
    Print(out, "%s: ", DisplayText(file).c_str());
    // A file counts as unread only when it gave an error and nothing else. An error after, say,
    // 500 frames is printed after the counts and the file still counts in files_read.
    if (!r.error.empty() && r.frames == 0 && r.wod_points == 0) {
      Print(out, "%s\n", r.error.c_str());
      trouble = true;
    } else {
      // kImportTypeNames is indexed by the detected type, so its order must follow ImportType.
      Print(out, "%s (%s): %lld frames, %lld new, %lld duplicates, %lld received before",
            std::string(kImportTypeNames[static_cast<size_t>(r.detected.type)]).c_str(),
            r.detected.reason.c_str(), Ll(r.frames), Ll(r.new_frames), Ll(r.duplicates),
            Ll(r.known_receptions));
      // A file detected as WOD shows its sample counts even when they are 0, so an empty WOD file
      // is visible as such.
      if (r.wod_points > 0 || r.detected.type == ImportType::kWod) {
        Print(out, ", %lld WOD samples, %lld new", Ll(r.wod_points), Ll(r.new_wod_points));
      }
      const int64_t other = r.frames_per_kind[static_cast<size_t>(ArchiveKind::kOther)];
      if (other > 0) Print(out, ", %lld of no known kind", Ll(other));
      if (!r.error.empty()) {
        Print(out, "; %s", r.error.c_str());
        trouble = true;
      }
      Print(out, "\n");
      ++files_read;
    }
    // Unreadable lines mark trouble even when the file counted as read.
    if (r.bad_line_count > 0) trouble = true;
    // bad_lines can hold fewer entries than bad_line_count. The rest are only counted: 25 bad
    // lines with 10 listed prints "and 15 more lines".
    for (const BadLine& bad : r.bad_lines) {
      Print(out, "  line %lld: %s\n", Ll(bad.line), bad.reason.c_str());
    }
    if (r.bad_line_count > static_cast<int64_t>(r.bad_lines.size())) {
      Print(out, "  and %lld more lines that could not be read\n",
            Ll(r.bad_line_count - static_cast<int64_t>(r.bad_lines.size())));
    }
    if (r.long_frames_skipped > 0) {
      Print(out, "  %lld %s longer than this satellite sends, skipped\n", Ll(r.long_frames_skipped),
            r.long_frames_skipped == 1 ? "frame" : "frames");
    }
    // Totals include the unread files and the failing file, because they are summed before the
    // break below. new_wod_points is not summed.
    total.bytes += r.bytes;
    total.frames += r.frames;
    total.new_frames += r.new_frames;
    total.duplicates += r.duplicates;
    total.known_receptions += r.known_receptions;
    total.wod_points += r.wod_points;
    total.bad_line_count += r.bad_line_count;
    // Breaks only after the totals, so the summary counts what the failing file got into the
    // archive.
    if (!failed.ok()) break;
  }
  // A callback may have drawn the line again after the loop's last wipe.
  if (progress_shown) std::fputs("\r\033[K", stderr);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Print(out,
        "%zu of %zu files read, %s, %lld frames, %lld new, %lld duplicates, "
        "%lld received before, %lld WOD samples, %lld unreadable lines, %.2f s\n",
        files_read, files.size(), Megabytes(total.bytes).c_str(), Ll(total.frames),
        Ll(total.new_frames), Ll(total.duplicates), Ll(total.known_receptions),
        Ll(total.wod_points), Ll(total.bad_line_count), seconds);
  out.Flush();
  // An archive failure outranks trouble with the input. The appended text tells the user that
  // earlier commits stand.
  if (!failed.ok()) {
    failed.text += "; the frames committed before stay in the archive";
    Fail(ShownLocation(location), failed);
  }
  if (trouble) {
    throw CliFailure("some input could not be read; the rest was imported", kExitCheckFailed);
  }
}

namespace {

// The import needs a writable archive.
void RunImport(const ArchiveOptions& options) {
  const std::string location = ArchivePath(options.db).string();
  std::unique_ptr<ArchiveStore> archive = OpenArchive(location, true);
  ImportFiles(*archive, location, options.station, options.force, options.files);
}

// "import 3, samples/pass.kss, station DL1ABC, WOD, imported 2026-01-02T03:04:05Z".
std::string ImportText(const ArchiveImport& i) {
  return "import " + std::to_string(i.id) + ", " + DisplayText(i.path) + ", " +
         (i.station.empty() ? std::string(kThisStation) : "station " + DisplayText(i.station)) +
         ", " + i.type + ", imported " + FormatIsoUtc(i.started);
}

// Removes one import by id, or every import of one file, and prints what went. Exactly one of
// --source and --import must be given. CLI11 rules out both at once but not neither, which this
// check catches: equal emptiness means both or neither.
void RunForget(const ArchiveOptions& options) {
  if (options.source.empty() == (options.import_id == 0)) {
    throw CliFailure("archive forget: give either --source FILE or --import ID");
  }
  const std::string location = ArchivePath(options.db).string();
  const std::string shown = ShownLocation(location);
  std::unique_ptr<ArchiveStore> store = OpenArchive(location, true);
  ArchiveStore& archive = *store;
  std::vector<ArchiveImport> found;
  Status s;
  std::string asked;
  if (!options.source.empty()) {
    // With the error_code overload a failure to make the path absolute does not throw; the text as
    // given is then matched as the absolute path.
    std::error_code ec;
    const std::filesystem::path absolute =
        std::filesystem::absolute(options.source, ec).lexically_normal();
    const std::string absolute_text = ec ? options.source : absolute.string();
    // Matches the stored name and the stored absolute path, so found can hold imports of other
    // files that were given under the same name.
    s = archive.FindImports(options.source, absolute_text, found);
    asked = "no import of " + DisplayText(options.source);
    // The file itself first; the name as given only when no import was of that file, and then
    // only when it names one file, so that a name given in another folder removes nothing else.
    std::vector<ArchiveImport> same_file;
    for (const ArchiveImport& i : found) {
      if (i.absolute_path == absolute_text) same_file.push_back(i);
    }
    if (!same_file.empty()) {
      found = std::move(same_file);
    } else {
      // With no import of this very file, every match must share one absolute path. An empty found
      // passes here and is refused below.
      for (const ArchiveImport& i : found) {
        if (i.absolute_path != found.front().absolute_path) {
          throw CliFailure(DisplayText(options.source) +
                           " names imports of several files: give --import ID (archive stats "
                           "lists them)");
        }
      }
    }
  } else {
    s = archive.FindImport(options.import_id, found);
    asked = "no import " + std::to_string(options.import_id);
  }
  if (!s.ok()) Fail(shown, s);
  if (found.empty()) {
    throw CliFailure(DisplayText(shown) + ": " + asked + " (archive stats lists them)");
  }
  // All ids go to Forget in one call. The imports are listed only after it succeeds.
  std::vector<int64_t> ids;
  for (const ArchiveImport& i : found) ids.push_back(i.id);
  ForgetResult removed;
  if (const Status f = archive.Forget(ids, removed); !f.ok()) Fail(shown, f);
  Output out;
  for (const ArchiveImport& i : found) Print(out, "removed %s\n", ImportText(i).c_str());
  Print(out, "removed %lld receptions, %lld frames no other reception holds, %lld WOD samples\n",
        Ll(removed.receptions), Ll(removed.frames), Ll(removed.wod_points));
  out.Flush();
}

// Checks the slots and the time bounds before opening the archive, so argument errors never touch
// it. It then packs pending trends, queries, and writes CSV or JSON rows in on-board time order as
// the store returns them.
void RunQuery(const ArchiveOptions& options) {
  TrendQuery query;
  // Slots keep the order of --channel, and the columns and JSON values follow that order.
  for (int slot : options.channels) {
    if (!IsArchiveSlot(slot)) {
      throw CliFailure("--channel " + std::to_string(slot) + ": no such slot");
    }
    query.slots.push_back(slot);
  }
  if (!options.from.empty()) {
    query.from = ParseUtcTime(options.from);
    if (!query.from) {
      throw CliFailure("--from " + DisplayText(options.from) + ": not an ISO date and time");
    }
  }
  if (!options.to.empty()) {
    // A date alone, such as 2026-01-02 (10 characters), gets 86399 s added, so the bound includes
    // that day's last second. A full time such as 2026-01-02T03:04:05 is longer than 11 characters
    // and stays as given.
    query.to = ParseUtcTime(options.to);
    if (!query.to) {
      throw CliFailure("--to " + DisplayText(options.to) + ": not an ISO date and time");
    }
    // A date alone ends at the end of its day.
    if (options.to.size() <= 11) *query.to += 86399;
  }
  // An empty range is a mistake in the arguments, not an archive with nothing in it.
  if (query.from && query.to && *query.from > *query.to) {
    // The comparison comes after the extension, so --from and --to naming the same date pass.
    throw CliFailure("--from " + DisplayText(options.from) + " is after --to " +
                     DisplayText(options.to));
  }
  const std::string location = ArchivePath(options.db).string();
  const std::string shown = ShownLocation(location);
  std::unique_ptr<ArchiveStore> store = OpenArchive(location, false);
  ArchiveStore& archive = *store;
  // Frames written since the last packing are packed first: once, rather than read as rows by
  // this query and every one after it.
  archive.PackTrends({});
  // values is row-major with r.channels entries per row; absent values are NaN.
  TrendResult r;
  if (const Status s = archive.Query(query, r); !s.ok()) Fail(shown, s);

  Output out;
  const size_t channels = r.channels;
  if (options.format == "json") {
    JsonWriter json(out);
    json.BeginObject();
    json.Key("channels");
    json.BeginArray(JsonWriter::Layout::kInline);
    // The channels array repeats the slots as asked, naming the columns of each row's values.
    for (int slot : query.slots) json.Integer(slot);
    json.End();
    json.Key("rows");
    json.BeginArray();
    for (size_t row = 0; row < r.Rows(); ++row) {
      json.BeginObject(JsonWriter::Layout::kInline);
      json.Key("obc_time_utc");
      json.String(FormatIsoUtc(r.obc_time[row]));
      json.Key("values");
      json.BeginArray(JsonWriter::Layout::kInline);
      // Absent values are NaN, which the writer gives as null.
      for (size_t c = 0; c < channels; ++c) json.Number(r.values[row * channels + c]);
      json.End();
      json.Key("received_utc");
      // kNoTime marks a row with no reception time; JSON gets null.
      if (r.received[row] == TrendResult::kNoTime) {
        json.Null();
      } else {
        json.String(FormatIsoUtc(r.received[row]));
      }
      json.Key("stations");
      json.BeginArray(JsonWriter::Layout::kInline);
      // station_set[row] picks one of the shared station_sets, whose entries index source_names,
      // so rows with the same stations share one list.
      for (uint32_t s : r.station_sets[r.station_set[row]]) json.String(r.source_names[s]);
      json.End();
      json.End();
    }
    json.End();
    json.End();
  } else {
    std::string text;
    // The writer appends to text, which is sent out and cleared after each row.
    TrendCsvWriter csv(text);
    csv.Header(query.slots);
    std::vector<std::string_view> stations;
    for (size_t row = 0; row < r.Rows(); ++row) {
      // stations is reused as scratch by StationsOf on every row.
      csv.Row(r.obc_time[row], &r.values[row * channels], channels, r.ReceivedAt(row),
              r.StationsOf(row, stations));
      // Written a row at a time, so a million rows need no second copy in memory.
      out.Write(text);
      text.clear();
    }
    // Sends what is left after the loop. With no rows that is the header alone.
    out.Write(text);
  }
  out.Flush();
}

// Prints the archive's totals: frames per kind, receptions, WOD samples, the span of on-board
// time, frames per station and per source, and every import with its id, which is what forget
// --import takes.
void RunStats(const ArchiveOptions& options) {
  const std::string location = ArchivePath(options.db).string();
  const std::string shown = ShownLocation(location);
  std::unique_ptr<ArchiveStore> store = OpenArchive(location, false);
  ArchiveStore& archive = *store;
  ArchiveStats st;
  if (const Status s = archive.Stats(st); !s.ok()) Fail(shown, s);
  Output out;
  if (options.format == "json") {
    JsonWriter json(out);
    json.BeginObject();
    json.Key("archive");
    json.String(shown);
    json.Key("frames");
    json.BeginObject(JsonWriter::Layout::kInline);
    // frames_per_kind is indexed by route number, and kFrameRouteNames gives each its key.
    for (int k = 0; k < kFrameRouteCount; ++k) {
      json.Key(kFrameRouteNames[k]);
      json.Integer(st.frames_per_kind[k]);
    }
    json.End();
    json.Key("receptions");
    json.Integer(st.receptions);
    json.Key("wod_samples");
    json.Integer(st.wod_points);
    for (const auto& [key, value] : {std::pair{"obc_time_first_utc", st.first_obc_time},
                                     std::pair{"obc_time_last_utc", st.last_obc_time}}) {
      // Either bound being absent gives null instead of a time.
      json.Key(key);
      if (value) {
        json.String(FormatIsoUtc(*value));
      } else {
        json.Null();
      }
    }
    for (const auto& [key, list] :
         {std::pair{"stations", &st.per_station}, std::pair{"sources", &st.per_source}}) {
      // Both lists share one object layout, {name, frames}.
      json.Key(key);
      json.BeginArray();
      for (const ArchiveStats::Count& c : *list) {
        json.BeginObject(JsonWriter::Layout::kInline);
        json.Key("name");
        json.String(c.name);
        json.Key("frames");
        json.Integer(c.frames);
        json.End();
      }
      json.End();
    }
    json.Key("imports");
    json.BeginArray();
    for (const ArchiveImport& i : st.imports) {
      json.BeginObject(JsonWriter::Layout::kInline);
      json.Key("id");
      json.Integer(i.id);
      json.Key("started_utc");
      json.String(FormatIsoUtc(i.started));
      json.Key("file");
      json.String(i.path);
      json.Key("absolute_path");
      json.String(i.absolute_path);
      json.Key("station");
      // An empty station is shown as kThisStation, as in ImportText.
      json.String(i.station.empty() ? kThisStation : i.station);
      json.Key("type");
      json.String(i.type);
      json.Key("new_frames");
      json.Integer(i.new_frames);
      json.Key("receptions");
      json.Integer(i.receptions);
      json.Key("wod_samples");
      json.Integer(i.wod_points);
      json.End();
    }
    json.End();
    json.End();
  } else {
    Print(out, "archive: %s\nframes:", DisplayText(shown).c_str());
    // The text form adds up the kinds for "in all"; the JSON form leaves the sum to the reader.
    int64_t all = 0;
    for (int k = 0; k < kFrameRouteCount; ++k) {
      Print(out, " %s %lld", std::string(kFrameRouteNames[k]).c_str(), Ll(st.frames_per_kind[k]));
      all += st.frames_per_kind[k];
    }
    Print(out, " (%lld in all, %lld receptions)\nWOD samples: %lld\non-board time: ", Ll(all),
          Ll(st.receptions), Ll(st.wod_points));
    // Only the first time is checked; the last is taken to be set whenever the first is.
    if (st.first_obc_time) {
      Print(out, "%s to %s\n", FormatIsoUtc(*st.first_obc_time).c_str(),
            FormatIsoUtc(*st.last_obc_time).c_str());
    } else {
      Print(out, "none\n");
    }
    Print(out, "frames per station:\n");
    for (const auto& c : st.per_station) {
      Print(out, "  %s: %lld\n", DisplayText(c.name).c_str(), Ll(c.frames));
    }
    Print(out, "frames per source:\n");
    for (const auto& c : st.per_source) {
      Print(out, "  %s: %lld\n", DisplayText(c.name).c_str(), Ll(c.frames));
    }
    Print(out, "imports (archive forget --import ID removes one):\n");
    for (const ArchiveImport& i : st.imports) {
      Print(out, "  %s: %lld new frames, %lld receptions, %lld WOD samples\n",
            ImportText(i).c_str(), Ll(i.new_frames), Ll(i.receptions), Ll(i.wod_points));
    }
  }
  out.Flush();
}

// Shows the pages pulled and the waits between them on one line of a terminal; a pipe or a
// file gets the summary alone.
class PullProgressLine : public PullListener {
 public:
  // terminal comes from isatty on standard error. When it is false nothing is drawn, but waits
  // still happen.
  explicit PullProgressLine(bool terminal) : terminal_(terminal) {}

  // Draws the wait on a terminal, then calls the base Wait so its handling of the wait is kept.
  void Wait(std::chrono::seconds wait, std::string_view why) override {
    if (terminal_) {
      std::fprintf(stderr, "\r\033[Kwaiting %lld s: %s", Ll(wait.count()),
                   DisplayText(why).c_str());
      std::fflush(stderr);
      shown_ = true;
    }
    PullListener::Wait(wait, why);
  }
  // Redrawn after every page with the running totals of the report.
  void OnPage(const PullReport& r) override {
    if (!terminal_) return;
    std::fprintf(stderr, "\r\033[Kpulling: %lld pages, %lld frames, %lld new", Ll(r.pages),
                 Ll(r.import.frames), Ll(r.import.new_frames));
    std::fflush(stderr);
    shown_ = true;
  }
  // Wipes the line only if one was drawn. Calling it twice is harmless.
  void Clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  bool terminal_;
  bool shown_ = false;
};

// Checks the satellite number, --since, the token and the URL before opening the archive, then
// pulls into it. A status from writing the archive, an unfinished pull and unreadable results each
// end the run with their own exit code, checked in that order.
void RunPull(const ArchiveOptions& options) {
  const Settings& settings = ProgramSettings();
  PullOptions pull;
  pull.norad = options.norad;
  if (pull.norad == 0) {
    // NORAD_ID names the satellite when --norad does not.
    const std::string norad = settings.values.norad_id.value_or("");
    if (norad.empty()) {
      throw CliFailure("archive pull: no satellite: give --norad N or set NORAD_ID in conf.ini");
    }
    // Only 1 to 9 digits are taken, so std::stoll cannot overflow or throw. Text such as "25544a"
    // leaves norad at 0 and is refused below, as is "0".
    if (norad.size() <= 9 &&
        std::all_of(norad.begin(), norad.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      pull.norad = std::stoll(norad);
    }
    if (pull.norad <= 0) {
      throw CliFailure("conf.ini: NORAD_ID " + DisplayText(norad) + " is not a catalogue number");
    }
  } else if (pull.norad < 0) {
    // A negative --norad is refused here; 0 means not given and is handled above.
    throw CliFailure("--norad " + std::to_string(options.norad) + ": not a catalogue number");
  }
  if (!options.since.empty()) {
    // ISO text first, then the server's own time form, so a time copied from its results is also
    // accepted.
    pull.since = ParseUtcTime(options.since);
    if (!pull.since) pull.since = ParseServerTime(options.since);
    if (!pull.since) {
      throw CliFailure("--since " + DisplayText(options.since) + ": not an ISO date and time");
    }
  }
  // --token wins over SATNOGS_TOKEN.
  pull.token = !options.token.empty() ? options.token : settings.values.satnogs_token.value_or("");
  if (pull.token.empty()) {
    throw CliFailure("archive pull: no token: give --token TOKEN or set SATNOGS_TOKEN in conf.ini");
  }
  // The token goes into a request header, which a line end would end early.
  if (std::any_of(pull.token.begin(), pull.token.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    // The check rejects bytes below 0x20 and 0x7f, which covers CR and LF.
    throw CliFailure("archive pull: the token holds control characters");
  }
  // Without --url, pull.url keeps the value PullOptions starts with, and the scheme check below
  // applies to that too.
  if (!options.url.empty()) pull.url = options.url;
  if (pull.url.rfind("http://", 0) != 0 && pull.url.rfind("https://", 0) != 0) {
    throw CliFailure("--url " + DisplayText(pull.url) + ": not an http:// or https:// URL");
  }
  // An unset setting gives an empty ca_file.
  pull.http.ca_file = settings.values.forward_ca_file.value_or("");

  const std::string location = ArchivePath(options.db).string();
  std::unique_ptr<ArchiveStore> archive = OpenArchive(location, true);
  PullProgressLine progress(isatty(STDERR_FILENO) != 0);
  PullReport r;
  // written is the archive's status. Whether the pull itself finished is in r.outcome, which is
  // checked separately below.
  Status written = PullFrames(*archive, pull, progress, r);
  // Wipes the progress line before the summary goes to standard output.
  progress.Clear();

  Output out;
  const FileImportReport& i = r.import;
  Print(out,
        "%s: %lld pages, %lld frames, %lld new, %lld duplicates, %lld received before, "
        "%lld results that could not be read",
        DisplayText(r.url).c_str(), Ll(r.pages), Ll(i.frames), Ll(i.new_frames), Ll(i.duplicates),
        Ll(i.known_receptions), Ll(i.bad_line_count));
  const int64_t other = i.frames_per_kind[static_cast<size_t>(ArchiveKind::kOther)];
  if (other > 0) Print(out, ", %lld of no known kind", Ll(other));
  // import_id stays 0 when no import was recorded, and then the id is left out.
  if (i.import_id != 0) Print(out, " (import %lld)", Ll(i.import_id));
  Print(out, "\n");
  for (const BadLine& bad : i.bad_lines) {
    Print(out, "  result %lld: %s\n", Ll(bad.line), DisplayText(bad.reason).c_str());
  }
  if (i.bad_line_count > static_cast<int64_t>(i.bad_lines.size())) {
    Print(out, "  and %lld more results that could not be read\n",
          Ll(i.bad_line_count - static_cast<int64_t>(i.bad_lines.size())));
  }
  if (i.long_frames_skipped > 0) {
    Print(out, "  %lld %s longer than this satellite sends, skipped\n", Ll(i.long_frames_skipped),
          i.long_frames_skipped == 1 ? "frame" : "frames");
  }
  out.Flush();
  // Tells what stays after a failure. With 3 pages pulled this gives "; the 3 pages pulled before
  // stay in the archive".
  const std::string kept = r.pages == 0   ? "; nothing was imported"
                           : r.pages == 1 ? "; the page pulled before stays in the archive"
                                          : "; the " + std::to_string(r.pages) +
                                                " pages pulled before stay in the archive";
  // Archive write failures come first, so a run never ends with two failures.
  if (!written.ok()) {
    written.text += kept;
    Fail(ShownLocation(location), written);
  }
  // kGaveUp maps to kExitWriteFailed and any other unfinished outcome to kExitError.
  if (r.outcome != PullOutcome::kDone) {
    throw CliFailure("archive pull: " + DisplayText(r.error) + kept,
                     r.outcome == PullOutcome::kGaveUp ? kExitWriteFailed : kExitError);
  }
  // Reached only after a complete pull. Skipped results alone give kExitCheckFailed.
  if (i.bad_line_count > 0) {
    throw CliFailure("some results could not be read; the rest was imported", kExitCheckFailed);
  }
}

}  // namespace

// One ArchiveOptions is shared by every subcommand's options. Each callback holds the shared_ptr,
// so it lives as long as the callbacks do. Sharing is sound because exactly one subcommand runs.
void AddArchiveCommand(CLI::App& app) {
  auto options = std::make_shared<ArchiveOptions>();
  CLI::App* archive = app.add_subcommand("archive", "Keeps every frame of every pass in one file");
  // Requires exactly one subcommand, so a bare "archive" is an error and never runs two Run
  // functions.
  archive->require_subcommand(1);

  CLI::App* import = archive->add_subcommand(
      "import", "Adds captures, WOD files and network frame exports (time|hex lines)");
  import->add_option("--db", options->db, "The archive: a file, or a PostgreSQL URI");
  import->add_option("--station", options->station, "The station that received the files");
  import->add_flag("--force", options->force,
                   "Import WOD files that do not look like WOD files (see the warnings)");
  import->add_option("FILE", options->files, "Files to import")->required();
  import->callback([options] { RunImport(*options);
});

CLI::App* query =
    archive->add_subcommand("query", "Prints channels over on-board time, one row per record");
query->add_option("--db", options->db, "The archive: a file, or a PostgreSQL URI");
// Repeatable, and each --channel appends one slot in order.
query->add_option("--channel", options->channels, "A channel slot; give it once per channel")
    ->required();
query->add_option("--from", options->from, "First on-board time, YYYY-MM-DDThh:mm:ss (UTC)");
query->add_option("--to", options->to, "Last on-board time, YYYY-MM-DDThh:mm:ss (UTC)");
// query and stats both write options->format with their own defaults and choices. Only one runs,
// so they never clash.
query->add_option("--format", options->format, "csv or json")
    ->check(CLI::IsMember({"csv", "json"}))
    ->default_val("csv");
query->callback([options] { RunQuery(*options); });

CLI::App* stats = archive->add_subcommand(
    "stats", "Frames per kind, the span of on-board time, frames per station and source");
stats->add_option("--db", options->db, "The archive: a file, or a PostgreSQL URI");
stats->add_option("--format", options->format, "text or json")
    ->check(CLI::IsMember({"text", "json"}))
    ->default_val("text");
stats->callback([options] { RunStats(*options); });

CLI::App* forget = archive->add_subcommand(
    "forget", "Removes what one import added: its receptions, then frames left without one");
forget->add_option("--db", options->db, "The archive: a file, or a PostgreSQL URI");
// source is kept so that --import can be declared to exclude it.
CLI::Option* source = forget->add_option("--source", options->source, "Every import of this file");
forget->add_option("--import", options->import_id, "The import of this id (archive stats)")
    ->excludes(source);
forget->callback([options] { RunForget(*options); });

CLI::App* pull = archive->add_subcommand(
    "pull", "Adds the frames that stations sent a telemetry server (SatNOGS DB) for a satellite");
pull->add_option("--db", options->db, "The archive file");
pull->add_option("--norad", options->norad,
                 "The satellite's NORAD catalogue number (else NORAD_ID)");
pull->add_option("--since", options->since, "Frames received from then on, YYYY-MM-DDThh:mm:ss");
pull->add_option("--token", options->token, "The server's API token (else SATNOGS_TOKEN)");
// default_str only sets the text shown in help. Without --url, options->url stays empty and
// RunPull keeps the default in PullOptions.
pull->add_option("--url", options->url, "The server's telemetry list")
    ->default_str(std::string(kSatnogsTelemetryUrl));
pull->callback([options] { RunPull(*options); });
}  // namespace tervalis::cli

}  // namespace tervalis::cli
