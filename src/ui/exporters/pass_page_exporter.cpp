/*
 * Builds one pass's web page folder from a KISS capture or a WOD file, and the index over all pass
 * folders in the output folder. MakePassPage checks the input and output, loads settings, limits
 * and the channel list, then loads the file through the window's loaders with a PageGatherer
 * listening. The gatherer collects frame counts, times, log lines, stations, per-channel health
 * and limit violations, and streams values.csv in pieces. Charts are drawn offscreen into PNG
 * bytes, and every file is written into a hidden staging folder. Then, under a folder lock, the
 * pass takes a free name, gets a copy of the input, its page and its summary, and is swapped into
 * place; RebuildPassIndex then rewrites index.html from every pass folder's summary.
 */
#include "ui/pass_page_exporter.h"

#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>

#include "archive/satnogs_csv.h"
#include "capture/ax25_address.h"
#include "capture/capture_load.h"
#include "config/settings.h"
#include "export/atomic_file.h"
#include "export/folder_lock.h"
#include "export/pass_page.h"
#include "export/trend_csv.h"
#include "model/channel_catalogue.h"
#include "model/channel_rows.h"
#include "model/limit_check.h"
#include "model/limits_source.h"
#include "model/time_helpers.h"
#include "ui/channel_graph.h"
#include "ui/chart_control.h"
#include "ui/fs_path.h"
#include "ui/limits_view.h"
#include "ui/qcustomplot_include.h"
#include "ui/wod_charts.h"
#include "wod/wod_load.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;

// The size of a plot on the page, in pixels: wide enough for 40 labels, readable on a phone.
constexpr int kPlotWidth = 960;
constexpr int kPlotHeight = 360;
// The values file is written out in pieces of this size.
constexpr size_t kCsvPiece = 64 * 1024;

constexpr std::string_view kValuesFile = "values.csv";
constexpr std::string_view kPageFile = "index.html";

// An unset variable gives an empty text.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Short names for the result's two failure factories.
constexpr auto Bad = &PassPageResult::Bad;
constexpr auto Failed = &PassPageResult::Failed;

// One channel's first, last, lowest and highest value as the load goes.
struct Tracker {
  // The first value sets first, min and max together; for values 3, 1, 5 the health reads first 3,
  // last 5, min 1, max 5.
  bool seen = false;
  PassChannelHealth health;
  void Add(double value) {
    if (!seen) {
      seen = true;
      health.first = health.min = health.max = value;
    }
    health.last = value;
    health.min = std::min(health.min, value);
    health.max = std::max(health.max, value);
  }
};

// Gathers what the page shows while the file loads: frames, reception times, lines, stations,
// every value's extremes and violations, and the rows of the values file.
class PageGatherer : public CaptureListener, public WodListener {
 public:
  // The page gets one log box per caption but the last; OnLine indexes this vector by LogBox and
  // drops kDigi lines before it does.
  PageGatherer(const LimitSet& limits, PassFacts& facts, AtomicWriter& csv)
      : limits_(limits), facts_(facts), csv_writer_(csv), csv_(csv_text_) {
    facts_.boxes.resize(kLogBoxCount - 1);
    for (int b = 0; b + 1 < kLogBoxCount; ++b) {
      facts_.boxes[static_cast<size_t>(b)].caption = std::string(kLogBoxCaptions[b]);
    }
  }

  void CaptureHeader() {
    // One column per slot from kFirstTlm1Slot to kLastTlm2Slot, so a value's column is its slot
    // minus kFirstTlm1Slot (see OnTelemetry).
    for (int s = kFirstTlm1Slot; s <= kLastTlm2Slot; ++s) csv_slots_.push_back(s);
    csv_.Header(csv_slots_);
    row_.assign(csv_slots_.size(), std::nan(""));
  }

  void OnLine(LogBox box, std::string_view line) override {
    if (box == LogBox::kDigi) return;
    PassLogBox& b = facts_.boxes[static_cast<size_t>(box)];
    // Each box keeps at most kMaxPageLines lines; the rest are only counted in more.
    if (b.lines.size() < kMaxPageLines) {
      b.lines.emplace_back(line);
    } else {
      ++b.more;
    }
  }

  void OnFrame(const RawFrame& frame) override {
    ++facts_.frames[static_cast<size_t>(frame.route)];
    if (const std::optional<int64_t> t = Received(frame.time_text)) {
      // start is set by the first readable time, and end follows each later one; frames without a
      // readable time change neither.
      if (!facts_.start) facts_.start = t;
      facts_.end = t;
    }
    // The source entry follows the destination's seven bytes.
    if (frame.route == FrameRoute::kDigi && frame.bytes.size() >= 14) {
      const std::string source(
          AddressEntryText(reinterpret_cast<const uint8_t*>(frame.bytes.data()) + 7).View());
      // heard_ keeps each source once, so stations_heard lists them in the order first heard.
      if (heard_.insert(source).second) facts_.stations_heard.push_back(source);
    }
  }

  bool WantsValues() const override { return true; }

  void OnTelemetry(const DecodedTelemetry& f) override {
    const bool tlm1 = f.kind == FrameKind::kTlm1;
    (tlm1 ? facts_.tlm1_records : facts_.tlm2_records) = f.number;
    if (!facts_.first_obc) facts_.first_obc = f.obc_time;
    facts_.last_obc = f.obc_time;
    const std::string kind = tlm1 ? "TLMI-1" : "TLM2-1";
    for (int i = 0; i < f.value_count; ++i) {
      const int slot = f.first_slot + i;
      // Slots without a format get no health row, but their values still reach the values row
      // below.
      if (FormatOfSlot(slot) == ValueFormat::kNone) continue;
      Track(slot, slot, f.values[i]);
    }
    for (const LimitViolation& v : CheckFrameValues(
             limits_, f.first_slot, {f.values, static_cast<size_t>(f.value_count)}, nullptr)) {
      AddViolation(kind, f.number, f.obc_time, v);
    }
    // Each row starts empty, so columns this frame does not carry stay empty instead of repeating
    // the previous frame's values.
    std::fill(row_.begin(), row_.end(), std::nan(""));
    for (int i = 0; i < f.value_count; ++i) {
      const int column = f.first_slot + i - kFirstTlm1Slot;
      if (column >= 0 && static_cast<size_t>(column) < row_.size()) row_[column] = f.values[i];
    }
    csv_.Row(f.obc_time, row_.data(), row_.size(), Received(f.time_text), {});
    // With false, text is written only once it reaches kCsvPiece.
    FlushCsv(false);
  }

  void OnRecord(const DecodedWodRecord& r) override {
    facts_.wod_records = r.number;
    if (!facts_.first_obc) facts_.first_obc = r.obc_time;
    facts_.last_obc = r.obc_time;
    // WOD columns come from the first record that has values; later records fill the row by
    // position j.
    if (csv_slots_.empty() && r.value_count > 0) {
      csv_slots_.assign(r.slots, r.slots + r.value_count);
      csv_.Header(csv_slots_);
      row_.assign(csv_slots_.size(), std::nan(""));
    }
    std::fill(row_.begin(), row_.end(), std::nan(""));
    for (int j = 0; j < r.value_count; ++j) {
      if (!r.values[j]) continue;
      const double value = *r.values[j];
      const int slot = r.slots[j];
      if (static_cast<size_t>(j) < row_.size()) row_[j] = value;
      // WOD column j stands as slot 200 + j where the window has one; later columns by the
      // channel they sample.
      Track(1000 + j, slot, value);
      const ChannelLimits* l = limits_.For(slot);
      if (l == nullptr) continue;
      const LimitState state = EvaluateLimit(*l, value);
      if (IsViolation(state)) {
        // WOD values are checked one by one here, each against its own slot's limits.
        AddViolation("WOD", r.number, r.obc_time, {slot, value, state, CrossedBound(*l, state)});
      }
    }
    // Without columns there is no row to write.
    if (!row_.empty()) csv_.Row(r.obc_time, row_.data(), row_.size(), std::nullopt, {});
    FlushCsv(false);
  }

  // Writes the values gathered so far; at the end, also the header of a file without rows.
  Status FlushCsv(bool last) {
    // A file that got no columns and no text still ends with an empty header.
    if (last && csv_slots_.empty() && csv_text_.empty()) csv_.Header({});
    // After a failed write no more writes are tried, and the same error is returned on every later
    // call.
    if (csv_status_.ok() && (last || csv_text_.size() >= kCsvPiece)) {
      csv_status_ = csv_writer_.Write(csv_text_);
      csv_text_.clear();
    }
    return csv_status_;
  }

  // The health rows, in slot (or WOD column) order, with their states.
  void FinishHealth() {
    // The map's key order gives the rows by slot, then the WOD columns in column order.
    for (auto& [key, t] : trackers_) {
      PassChannelHealth h = t.health;
      const ChannelLimits* l = limits_.For(h.slot);
      // A channel without limits gets kNoLimits for all four values.
      const auto state = [l](double v) {
        return l == nullptr ? LimitState::kNoLimits : EvaluateLimit(*l, v);
      };
      h.first_state = state(h.first);
      h.last_state = state(h.last);
      h.min_state = state(h.min);
      h.max_state = state(h.max);
      facts_.health.push_back(std::move(h));
    }
  }

 private:
  // The capture time of a timestamp record, "YYYY-MM-DD hh:mm:ss" in UTC; other texts give none.
  std::optional<int64_t> Received(std::string_view text) {
    // Frames that share a timestamp text are parsed once; the last text and its result are cached.
    if (text != last_text_) {
      last_text_.assign(text);
      // Only texts of length 19, the length of "YYYY-MM-DD hh:mm:ss", are parsed.
      last_time_ = text.size() == 19 ? ParseUtcTime(text) : std::nullopt;
    }
    return last_time_;
  }

  void Track(int key, int slot, double value) {
    // The tracker is created on first use; caption and unit are set only then.
    Tracker& t = trackers_[key];
    if (!t.seen) {
      t.health.slot = slot;
      if (const ChannelEntry* e = CatalogueEntry(slot)) {
        t.health.caption = std::string(e->caption);
        t.health.unit = std::string(e->unit);
      }
      // The column number shown starts at 1: key 1002 is captioned "WOD column 3: " followed by
      // the channel's caption.
      if (key >= 1000)
        t.health.caption = "WOD column " + std::to_string(key - 1000 + 1) + ": " + t.health.caption;
    }
    t.Add(value);
  }

  void AddViolation(const std::string& kind, int64_t record, int64_t obc_time,
                    const LimitViolation& v) {
    ++facts_.violation_count;
    // Every violation is counted, but only the first kMaxPageViolations become rows.
    if (facts_.violations.size() >= kMaxPageViolations) return;
    PassViolation row;
    row.kind = kind;
    row.record = record;
    row.time = FormatIsoDateTime(UnixToDate(obc_time));
    row.slot = v.slot;
    if (const ChannelEntry* e = CatalogueEntry(v.slot)) {
      row.caption = std::string(e->caption);
      row.unit = std::string(e->unit);
    }
    row.value = v.value;
    row.state = v.state;
    row.bound = v.bound;
    facts_.violations.push_back(std::move(row));
  }

  const LimitSet& limits_;
  PassFacts& facts_;
  AtomicWriter& csv_writer_;
  std::string csv_text_;
  TrendCsvWriter csv_;
  Status csv_status_;
  std::vector<int> csv_slots_;
  std::vector<double> row_;
  std::map<int, Tracker> trackers_;
  std::set<std::string> heard_;
  std::string last_text_;
  std::optional<int64_t> last_time_;
};

// Renders a chart offscreen at the page's plot size.
QByteArray RenderChart(ChartControl& chart, const QString& x_title, const QString& y_title) {
  // The chart is resized before the redraw so its layout is made at the page's plot size.
  chart.resize(kPlotWidth, kPlotHeight);
  chart.Redraw();
  QCustomPlot* plot = chart.Plot();
  plot->xAxis->setLabel(x_title);
  plot->yAxis->setLabel(y_title);
  plot->replot();
  const QImage image = plot->toPixmap(kPlotWidth, kPlotHeight).toImage();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // If encoding fails the bytes stay empty, which MakePassPage reports before writing.
  image.save(&buffer, "PNG");
  return bytes;
}

// Only spaces are trimmed: " ab " gives "ab", and all spaces give an empty text.
std::string Trimmed(const std::string& text) {
  const size_t a = text.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return text.substr(a, text.find_last_not_of(' ') - a + 1);
}

// A pass name that is free in out, or already this same file's: the name, then name-2, ....
std::string FreeName(const fs::path& out, const std::string& base, const std::string& source,
                     uint64_t bytes) {
  // With "pass" in use by another file and "pass-2" free, the result is "pass-2"; a folder whose
  // summary names the same source file and byte count is reused, so a rerun replaces its own page.
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    std::error_code ec;
    if (!fs::exists(out / name, ec)) return name;
    ByteSource in;
    std::string text;
    // Only the first MiB of a summary is read; a folder with an unreadable or unparsable summary
    // counts as taken.
    if (in.OpenFile(out / name / kPassSummaryFile) && in.AppendRest(text, 1 << 20)) {
      const std::optional<PassSummary> s = ParsePassSummary(text);
      if (s && s->source_file == source && s->source_bytes == bytes) return name;
    }
  }
}

// The copy's name: the input's, unless it would be one of the page's own files.
std::string CopyName(const fs::path& input) {
  std::string name = PassName(std::nullopt, input.filename().string());
  // The copy shares the folder with the page's own files, so a name that could clash is prefixed
  // "input-".
  if (name == kPageFile || name == kValuesFile || name == kPassSummaryFile ||
      name.starts_with("plot-") || name.starts_with("wod-")) {
    name = "input-" + name;
  }
  return name;
}

Status CopyFile(const fs::path& from, const fs::path& to) {
  ByteSource in;
  if (!in.OpenFile(from)) return Status::Error(StatusCode::kCannotRead, in.Error());
  AtomicWriter writer;
  const fs::path inputs[] = {from};
  if (Status s = writer.Open(to, inputs); !s.ok()) return s;
  // The input is copied piece by piece through the reader's buffer; a read error returns before
  // Commit, so nothing is committed at the target.
  while (in.Fill()) {
    const std::string_view piece(reinterpret_cast<const char*>(in.Pos()),
                                 static_cast<size_t>(in.End() - in.Pos()));
    if (Status s = writer.Write(piece); !s.ok()) return s;
    in.Advance(in.End());
  }
  if (!in.Error().empty()) return Status::Error(StatusCode::kCannotRead, in.Error());
  return writer.Commit();
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// With LIMITS=NO no file is searched. A file given here is taken relative to the current folder,
// else conf.ini's; ChooseLimitsFile also gets the program folder, XDG_CONFIG_HOME and HOME.
LoadedLimits FindPageLimits(const QString& limits_file, const QString& program_dir,
                            const Settings& settings) {
  if (settings.values.limits_enabled == false) {
    LoadedLimits none;
    none.source = "off (conf.ini LIMITS=NO)";
    return none;
  }
  LimitsSearch search;
  if (!limits_file.isEmpty()) {
    search.configured = FsPath(QDir::current().absoluteFilePath(limits_file)).string();
  } else {
    search.configured = settings.values.limits_file;
  }
  search.program_dir = FsPath(program_dir);
  search.xdg_config_home = Env("XDG_CONFIG_HOME");
  search.home = Env("HOME");
  return LoadLimits(ChooseLimitsFile(search));
}

// Each subfolder whose summary parses becomes one entry; the rest are left out of the index
// without an error.
PassPageResult RebuildPassIndex(const QString& out_folder) {
  const fs::path out = FsPath(out_folder);
  std::vector<PassSummary> passes;
  std::error_code ec;
  for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Hidden folders, staging folders among them, are skipped.
    if (name.starts_with('.') || !it->is_directory(ec)) continue;
    ByteSource in;
    std::string text;
    if (!in.OpenFile(it->path() / kPassSummaryFile) || !in.AppendRest(text, 1 << 20)) continue;
    std::optional<PassSummary> s = ParsePassSummary(text);
    // The folder's name is the one links lead to, whatever the summary says.
    if (s) {
      s->name = name;
      passes.push_back(std::move(*s));
    }
  }
  // A listing error leaves the existing index as it was.
  if (ec) return Bad(out_folder + ": " + Q(ec.message()));
  const Status written = WriteFileAtomically(out / kPageFile, PassIndexHtml(std::move(passes)));
  if (!written.ok()) return Failed(written, FromFsPath(out / kPageFile));
  return {};
}

PassPageResult MakePassPage(const PassPageRequest& request) {
  const fs::path input = FsPath(request.input);
  const fs::path out = FsPath(request.out_folder);
  std::error_code ec;

  // A bad input or output is refused before anything is written.
  const fs::file_status in_status = fs::status(input, ec);
  if (!fs::exists(in_status)) return Bad(request.input + ": no such file");
  if (!fs::is_regular_file(in_status)) return Bad(request.input + ": not a regular file");
  // Readability is checked now, so a file that cannot be read is refused before the output folder
  // is touched.
  if (::access(input.c_str(), R_OK) != 0) return Bad(request.input + ": cannot be read");
  if (request.out_folder.isEmpty()) return Bad(QStringLiteral("no output folder given"));
  if (SameFile(input, out)) return Bad(request.out_folder + ": is the input");
  const fs::file_status out_status = fs::status(out, ec);
  if (fs::exists(out_status) && !fs::is_directory(out_status)) {
    return Bad(request.out_folder + ": not a folder");
  }
  if (!fs::exists(out_status) && !fs::create_directories(out, ec)) {
    return {3, request.out_folder + ": cannot be made: " + Q(ec.message()), {}};
  }

  const Settings settings =
      LoadSettings(SettingsPlaces::FromEnvironment(FsPath(request.program_dir)));
  const LoadedLimits limits = FindPageLimits(request.limits_file, request.program_dir, settings);
  // The channels come from the request, else conf.ini, else the built-in defaults.
  std::vector<int> channels;
  if (request.channels) {
    channels = *request.channels;
  } else if (settings.values.pass_page_channels) {
    channels = ParsePassChannels(*settings.values.pass_page_channels);
  } else {
    channels.assign(kDefaultPassChannels.begin(), kDefaultPassChannels.end());
  }

  PassFacts facts;
  facts.wod = request.wod;
  facts.station = request.station.isEmpty() ? settings.values.callsign.value_or("")
                                            : request.station.toStdString();
  facts.limits_source = limits.status.ok()
                            ? limits.source
                            : limits.source + " (not read: " + limits.status.text + ")";
  // The byte count is what FreeName and the summary use to recognise this same file on a rerun.
  const uint64_t source_bytes = fs::file_size(input, ec);
  facts.source_file = CopyName(input);
  facts.values_file = std::string(kValuesFile);

  // The pass folder is built beside its final place and swapped in whole.
  const fs::path staging = out / (".staging-" + std::to_string(::getpid()));
  // Removes a staging folder left behind by an earlier process with the same id.
  fs::remove_all(staging, ec);
  if (!fs::create_directory(staging, ec)) {
    return {3, FromFsPath(staging) + ": cannot be made: " + Q(ec.message()), {}};
  }
  // Runs on every return, so a failed build leaves no staging folder behind.
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{staging};

  AtomicWriter csv;
  const fs::path inputs[] = {input};
  if (Status s = csv.Open(staging / kValuesFile, inputs); !s.ok()) {
    return Failed(s, FromFsPath(staging / kValuesFile));
  }

  // The file loads through the same loaders as the window's, into stores of the page's own.
  auto stores = std::make_unique<TelemetryStores>();
  ChannelRowTexts rows;
  InitChannelCatalogue(rows);
  LimitsView view;
  view.SetLimits(limits);
  PageGatherer gatherer(limits.limits, facts, csv);
  if (!request.wod) {
    // The capture's columns must exist before loading, since each telemetry frame writes a row of
    // that width.
    gatherer.CaptureHeader();
    KissReaderState reader;
    CaptureLoadStats stats;
    const LoadOutcome loaded = LoadKissFile(input, reader, *stores, gatherer, &stats);
    if (!loaded.ok()) return Bad(request.input + ": " + Q(loaded.text));
    const std::string warning = NoCaptureWarning(input.filename().string(), stats);
    if (!warning.empty()) facts.warnings.push_back(warning);
  } else {
    const WodLoadResult loaded = LoadWodFile(
        input, *stores, rows, [](const CivilDateTime& t) { return FormatIsoDateTime(t); },
        &gatherer);
    if (!loaded.status.ok()) return Bad(request.input + ": " + Q(loaded.status.text));
    facts.info.assign(loaded.info.begin(), loaded.info.end());
    facts.warnings.insert(facts.warnings.end(), loaded.warnings.begin(), loaded.warnings.end());
    // These columns are what ChannelOfBox maps below, to pick the WOD plots.
    view.SetWodColumns({loaded.slots, loaded.count, loaded.last_record_columns});
    // WOD records carry no reception time, so the pass spans its on-board times.
    facts.start = facts.first_obc;
    facts.end = facts.last_obc;
  }
  // Health and the last piece of values come only after the whole file is loaded, and values.csv
  // is committed after its last write.
  gatherer.FinishHealth();
  if (Status s = gatherer.FlushCsv(true); !s.ok()) {
    return Failed(s, FromFsPath(staging / kValuesFile));
  }
  if (Status s = csv.Commit(); !s.ok()) return Failed(s, FromFsPath(staging / kValuesFile));

  // The plots, drawn by the window's graph code.
  std::vector<std::pair<std::string, QByteArray>> images;
  {
    ChartControl chart;
    chart.setAttribute(Qt::WA_DontShowOnScreen);
    // The limit lines are drawn first, then the channel's data on the same chart.
    const auto plot_slot = [&](int slot, const std::string& file, const std::string& channel) {
      view.DrawOnGraph(slot, *stores, chart);
      PlotChannel(slot, false, *stores, rows, chart, nullptr);
      const QString unit = Q(Trimmed(rows.Unit(slot)));
      const QString caption = Q(Trimmed(rows.Caption(slot)));
      const bool wod = StoreOfSlot(slot) == StoreKind::kWod;
      images.emplace_back(file,
                          RenderChart(chart,
                                      wod ? QStringLiteral("WOD record (on-board time)")
                                          : QStringLiteral("Record (reception time, UTC)"),
                                      unit.isEmpty() ? caption : caption + " [" + unit + "]"));
      const int64_t records = stores->CountFor(StoreOfSlot(slot));
      PassPlot plot;
      plot.file = file;
      plot.title = ChannelGraphCaption(slot, rows).simplified().toStdString();
      plot.alt = "Line chart of " + channel + (unit.isEmpty() ? "" : " in " + unit.toStdString()) +
                 " over " + std::to_string(records) + (wod ? " WOD" : "") + " records" +
                 (chart.Levels().empty() ? "" : ", with its limit lines");
      facts.plots.push_back(std::move(plot));
    };
    if (!request.wod) {
      for (const int slot : channels) {
        // Channels whose store has no records get no plot.
        if (stores->CountFor(StoreOfSlot(slot)) <= 0) continue;
        char file[32];
        // Slot 7 gives "plot-007.png".
        std::snprintf(file, sizeof file, "plot-%03d.png", slot);
        plot_slot(slot, file, Trimmed(rows.Caption(slot)));
      }
    } else if (stores->WodCount > 0) {
      for (int slot = kFirstWodSlot; slot <= kLastWodSlot; ++slot) {
        // A WOD column is plotted only if the channel it samples is among the chosen channels.
        const int channel = view.ChannelOfBox(slot);
        if (channel < 0 || std::find(channels.begin(), channels.end(), channel) == channels.end()) {
          continue;
        }
        plot_slot(slot, "plot-wod-" + std::to_string(slot) + ".png", Trimmed(rows.Caption(slot)));
      }
      const auto comparison = [&](const WodChartLayout& layout, const std::string& file) {
        ChartControl wod_chart;
        wod_chart.setAttribute(Qt::WA_DontShowOnScreen);
        PlotWodChart(layout, *stores, rows, wod_chart);
        std::string names;
        for (int c = 0; c < wod_chart.ColumnCount(); ++c) {
          names += (c == 0 ? "" : ", ") + wod_chart.LegendText(c).simplified().toStdString();
        }
        // The legend is placed after PlotWodChart has drawn the columns and before the chart is
        // rendered.
        wod_chart.SetLegendPlacement(LegendPlacement::kTopRight);
        images.emplace_back(
            file, RenderChart(wod_chart, QStringLiteral("WOD record"), QStringLiteral("Value")));
        facts.plots.push_back({file, "WOD comparison: " + names,
                               "Line chart comparing the WOD columns " + names + " over " +
                                   std::to_string(stores->WodCount) + " WOD records"});
      };
      comparison(kWodQuad, "wod-quad.png");
      comparison(kWodTriple, "wod-triple.png");
    }
  }
  for (const auto& [file, bytes] : images) {
    if (bytes.isEmpty()) return {3, Q(file) + ": the plot could not be encoded", {}};
    const Status s =
        WriteFileAtomically(staging / file, {bytes.constData(), static_cast<size_t>(bytes.size())});
    if (!s.ok()) return Failed(s, FromFsPath(staging / file));
  }

  // Pages made into one folder at once (the window's, a cron job's) take turns from here: each
  // chooses its name, puts its folder in place and rebuilds the index while the others wait.
  const FolderLock lock(out);
  // The name: when the pass was first heard, else the file's name; kept by a rerun.
  const std::string base =
      PassName(request.wod ? std::nullopt : facts.start, input.stem().string());
  facts.name = FreeName(out, base, facts.source_file, source_bytes);
  if (Status s = CopyFile(input, staging / facts.source_file); !s.ok()) {
    return Failed(s, FromFsPath(staging / facts.source_file));
  }
  const std::pair<std::string_view, std::string> texts[] = {
      {kPageFile, PassPageHtml(facts)},
      {kPassSummaryFile, PassSummaryJson(SummaryOf(facts, source_bytes))},
  };
  for (const auto& [file, text] : texts) {
    if (Status s = WriteFileAtomically(staging / file, text, inputs); !s.ok()) {
      return Failed(s, FromFsPath(staging / file));
    }
  }

  // The folder is complete: it replaces the old page at once, and only then is the index made.
  const fs::path target = out / facts.name;
  // Only a complete folder replaces the old page; a failure up to here leaves the old page as it
  // was.
  if (Status s = ReplaceFolder(staging, target); !s.ok()) return Failed(s, FromFsPath(target));
  PassPageResult result = RebuildPassIndex(request.out_folder);
  // The pass folder is set even when the index could not be rewritten, with that failure kept in
  // the result.
  result.pass_folder = FromFsPath(target);
  return result;
}

}  // namespace tervalis
