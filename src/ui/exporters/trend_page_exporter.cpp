#include "ui/trend_page_exporter.h"

#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "archive/archive_store.h"
#include "export/atomic_file.h"
#include "export/pass_page.h"
#include "export/trend_csv.h"
#include "model/archive_location.h"
#include "model/channel_catalogue.h"
#include "model/time_helpers.h"
#include "ui/fs_path.h"
#include "ui/qcustomplot_include.h"
#include "ui/trend_window.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;

// The plot's size on the page: the pass pages' width, taller for the legend row under it.
constexpr int kPlotWidth = 960;
constexpr int kPlotHeight = 480;
// The values file is written out in pieces of this size.
constexpr size_t kCsvPiece = 256 * 1024;

constexpr std::string_view kPageFile = "index.html";
constexpr std::string_view kPlotFile = "trend.png";
constexpr std::string_view kValuesFile = "values.csv";

QString Q(const std::string& text) { return QString::fromStdString(text); }

constexpr auto Bad = &PassPageResult::Bad;
constexpr auto Failed = &PassPageResult::Failed;

// "20171008T000000" for a moment, else the word for an open end.
std::string CompactUtc(std::optional<int64_t> seconds, const char* open) {
  if (!seconds) return open;
  std::string text;
  for (const char c : FormatIsoUtc(*seconds)) {
    if (c != '-' && c != ':' && c != 'Z') text += c;
  }
  return text;
}

// Whether path lies in folder or is it; both made absolute with links followed where they exist.
bool Inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  const fs::path f = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  const auto [f_end, p_at] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
  return f_end == f.end();
}

// The rows as the trend window's CSV export writes them, through the atomic writer in pieces.
Status WriteValues(AtomicWriter& writer, const std::vector<int>& slots, const TrendResult& r) {
  std::string text;
  TrendCsvWriter csv(text);
  csv.Header(slots);
  const size_t channels = r.channels;
  std::vector<std::string_view> stations;
  for (size_t row = 0; row < r.Rows(); ++row) {
    csv.Row(r.obc_time[row], &r.values[row * channels], channels, r.ReceivedAt(row),
            r.StationsOf(row, stations));
    if (text.size() >= kCsvPiece) {
      if (Status s = writer.Write(text); !s.ok()) return s;
      text.clear();
    }
  }
  if (Status s = writer.Write(text); !s.ok()) return s;
  return writer.Commit();
}

std::string Trimmed(std::string_view text) {
  const size_t a = text.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  return std::string(text.substr(a, text.find_last_not_of(' ') - a + 1));
}

// "Bat V (slot 3) and Bat I (slot 28)".
std::string ChannelWords(const std::vector<int>& slots) {
  std::string words;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (i > 0) words += i + 1 == slots.size() ? " and " : ", ";
    const ChannelEntry* e = CatalogueEntry(slots[i]);
    const std::string caption = e != nullptr ? Trimmed(e->caption) : std::string();
    words += (caption.empty() ? "slot" : caption + " (slot") + " " + std::to_string(slots[i]) +
             (caption.empty() ? "" : ")");
  }
  return words;
}

// Keeps one ring in each cell of kRingCell pixels square. The trend window rings every value
// outside its bounds, so a long trend of a restless channel carries hundreds of thousands of
// rings that, at the page's fixed size, lie on each other; a ring is nine pixels across, so one
// per cell of three draws the same band of rings and cuts the render of 1,000,000 random records
// from about a second to a few milliseconds.
constexpr int kRingCell = 3;

// The ring of style drawn once into a picture that is then put at each point: the same ring,
// without stroking an ellipse path for every one of tens of thousands.
QCPScatterStyle RingPixmapStyle(const QCPScatterStyle& style) {
  const QPen pen = style.pen();
  const double diameter = style.size();
  const int side = static_cast<int>(std::ceil(diameter + pen.widthF())) + 2;
  QPixmap picture(side, side);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(QPointF(side / 2.0, side / 2.0), diameter / 2, diameter / 2);
  painter.end();
  return QCPScatterStyle(picture);
}

void ThinRings(QCustomPlot& plot, int first_ring) {
  constexpr int kColumns = (kPlotWidth + kRingCell - 1) / kRingCell;
  constexpr int kRows = (kPlotHeight + kRingCell - 1) / kRingCell;
  for (int g = first_ring; g < plot.graphCount(); ++g) {
    QCPGraph* ring = plot.graph(g);
    const QCPRange x = ring->keyAxis()->range();
    const QCPRange y = ring->valueAxis()->range();
    std::vector<bool> taken(static_cast<size_t>(kColumns) * kRows);
    QVector<QCPGraphData> kept;
    for (const QCPGraphData& d : *ring->data()) {
      const int cx =
          std::clamp(static_cast<int>((d.key - x.lower) / x.size() * kColumns), 0, kColumns - 1);
      const int cy =
          std::clamp(static_cast<int>((d.value - y.lower) / y.size() * kRows), 0, kRows - 1);
      const size_t cell = static_cast<size_t>(cy) * kColumns + static_cast<size_t>(cx);
      if (taken[cell]) continue;
      taken[cell] = true;
      kept.push_back(d);
    }
    ring->data()->set(kept, true);
    ring->setScatterStyle(RingPixmapStyle(ring->scatterStyle()));
  }
}

}  // namespace

std::string TrendPageName(const std::vector<int>& slots, std::optional<int64_t> from,
                          std::optional<int64_t> to) {
  std::string name = "trend-" + CompactUtc(from, "start") + "-" + CompactUtc(to, "end");
  for (const int slot : slots) name += "-" + std::to_string(slot);
  return name;
}

PassPageResult MakeTrendPage(const TrendPageRequest& request) {
  // Bad arguments are refused before the archive is opened or anything is written.
  if (request.slots.empty()) return Bad(QStringLiteral("no channel given: use --channel SLOT"));
  for (const int slot : request.slots) {
    if (!IsArchiveSlot(slot)) return Bad(QString("--channel %1: no such channel").arg(slot));
  }
  if (request.from && request.to && *request.from > *request.to) {
    return Bad(QStringLiteral("--from is after --to"));
  }
  if (request.out_folder.isEmpty()) return Bad(QStringLiteral("no output folder given"));

  const Settings settings =
      LoadSettings(SettingsPlaces::FromEnvironment(FsPath(request.program_dir)));
  const std::string location =
      request.archive.isEmpty() ? settings.archive.string() : request.archive.toStdString();
  if (location.empty()) return Bad(QStringLiteral("no archive given: use --db LOCATION"));
  const QString shown = Q(ShownLocation(location));
  const bool file = !IsPostgresLocation(location);
  const fs::path out = FsPath(request.out_folder);
  const std::string name = TrendPageName(request.slots, request.from, request.to);
  std::error_code ec;
  if (file) {
    // A missing file is an archive not made yet: said plainly, and never created by a read.
    const fs::file_status db_status = fs::status(location, ec);
    if (!fs::exists(db_status)) return Bad(shown + ": no such archive");
    if (!fs::is_regular_file(db_status)) return Bad(shown + ": not an archive file");
    // The page's folder replaces whatever is at its place: never the archive it is made from.
    if (Inside(location, out / name)) return Bad(shown + ": lies in the page's folder");
  }
  const fs::file_status out_status = fs::status(out, ec);
  if (fs::exists(out_status) && !fs::is_directory(out_status)) {
    return Bad(request.out_folder + ": not a folder");
  }

  Status opened;
  std::unique_ptr<ArchiveStore> store = OpenArchiveStore(location, {}, opened);
  if (!opened.ok()) return Bad(shown + ": " + Q(opened.text));
  TrendQuery query;
  query.slots = request.slots;
  query.from = request.from;
  query.to = request.to;
  TrendResult rows;
  // As archive query does: frames written since the last packing are packed once, first.
  store->PackTrends({});
  if (const Status s = store->Query(query, rows); !s.ok()) return Bad(shown + ": " + Q(s.text));
  store.reset();

  if (!fs::exists(out_status) && !fs::create_directories(out, ec)) {
    return {3, request.out_folder + ": cannot be made: " + Q(ec.message()), {}};
  }

  const LoadedLimits limits = FindPageLimits(request.limits_file, request.program_dir, settings);
  TrendFacts facts;
  facts.station = request.station.isEmpty() ? settings.values.callsign.value_or("")
                                            : request.station.toStdString();
  facts.from = request.from;
  facts.to = request.to;
  facts.slots = request.slots;
  facts.limits_source = limits.status.ok()
                            ? limits.source
                            : limits.source + " (not read: " + limits.status.text + ")";
  GatherTrend(rows.obc_time, rows.values, rows.wod, limits.limits, facts);

  // The folder is built beside its final place and swapped in whole.
  const fs::path staging = out / (".staging-" + std::to_string(::getpid()));
  fs::remove_all(staging, ec);
  if (!fs::create_directory(staging, ec)) {
    return {3, FromFsPath(staging) + ": cannot be made: " + Q(ec.message()), {}};
  }
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{staging};

  std::vector<fs::path> inputs;
  if (file) inputs.emplace_back(location);
  {
    AtomicWriter csv;
    Status s = csv.Open(staging / kValuesFile, inputs);
    if (s.ok()) s = WriteValues(csv, request.slots, rows);
    if (!s.ok()) return Failed(s, FromFsPath(staging / kValuesFile));
  }

  // The plot, drawn by the trend window itself, never shown.
  if (!facts.days.empty()) {
    const size_t records = rows.Rows();
    TrendWindow window{std::string()};
    window.setAttribute(Qt::WA_DontShowOnScreen);
    if (limits.status.ok()) window.SetLimits(&limits.limits);
    window.ShowRows(query, std::move(rows));
    ThinRings(*window.plot(), window.DataGraphCount());
    const QImage image = window.plot()->toPixmap(kPlotWidth, kPlotHeight).toImage();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || bytes.isEmpty()) {
      return {3, Q(std::string(kPlotFile)) + ": the plot could not be encoded", {}};
    }
    const Status s = WriteFileAtomically(staging / kPlotFile,
                                         {bytes.constData(), static_cast<size_t>(bytes.size())});
    if (!s.ok()) return Failed(s, FromFsPath(staging / kPlotFile));
    const std::string channels = ChannelWords(request.slots);
    const bool with_limits = limits.status.ok() &&
                             std::any_of(request.slots.begin(), request.slots.end(), [&](int slot) {
                               return limits.limits.For(slot) != nullptr;
                             });
    facts.plots.push_back({std::string(kPlotFile), channels + " over on-board time (UTC)",
                           "Line chart of " + channels + " over on-board time, " +
                               std::to_string(records) + " archived records" +
                               (with_limits ? ", with limit lines" : "")});
  }

  if (Status s = WriteFileAtomically(staging / kPageFile, TrendPageHtml(facts), inputs); !s.ok()) {
    return Failed(s, FromFsPath(staging / kPageFile));
  }
  const fs::path target = out / name;
  if (Status s = ReplaceFolder(staging, target); !s.ok()) return Failed(s, FromFsPath(target));
  PassPageResult result;
  result.pass_folder = FromFsPath(target);
  return result;
}

}  // namespace tervalis
