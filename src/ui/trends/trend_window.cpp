#include "ui/trend_window.h"

#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QTimeZone>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>

#include "archive/pg_frame_listener.h"
#include "archive/trend_packer.h"
#include "export/atomic_file.h"
#include "export/trend_csv.h"
#include "model/archive_location.h"
#include "model/channel_catalogue.h"
#include "model/channel_slot.h"
#include "model/limit_check.h"
#include "model/time_helpers.h"
#include "ui/chart_control.h"
#include "ui/limits_view.h"
#include "ui/qcustomplot_include.h"

namespace tervalis {
namespace {

// Slots whose values come from frames; WOD points of these slots join them.
constexpr int kLastTrendSlot = 134;
// A point counts as under the pointer within this many pixels.
constexpr double kHoverPixels = 8;

const QColor kColours[] = {QColor(31, 119, 180),  QColor(214, 39, 40),  QColor(44, 160, 44),
                           QColor(148, 103, 189), QColor(255, 127, 14), QColor(23, 190, 207),
                           QColor(140, 86, 75),   QColor(127, 127, 127)};

QString SlotName(int slot) {
  const ChannelEntry* e = CatalogueEntry(slot);
  QString caption =
      e != nullptr
          ? QString::fromLatin1(e->caption.data(), static_cast<int>(e->caption.size())).trimmed()
          : QString();
  if (caption.isEmpty()) caption = QString("slot %1").arg(slot);
  return QString("%1  %2").arg(slot, 3).arg(caption);
}

QString SlotUnit(int slot) {
  const ChannelEntry* e = CatalogueEntry(slot);
  if (e == nullptr) return {};
  return QString::fromLatin1(e->unit.data(), static_cast<int>(e->unit.size())).trimmed();
}

// "red high" for a value above its red bound; empty inside the yellow bounds or without limits.
QString LimitWords(const LimitSet* limits, int slot, double value) {
  if (limits == nullptr) return {};
  const LimitState state = EvaluateSlot(*limits, slot, value);
  if (!IsViolation(state)) return {};
  return QString::fromLatin1(LimitStateName(state).data()).replace('_', ' ');
}

// Where a channel's values come from: "TLMI-1 frames", "TLMI-2 frames" or "WOD samples".
QString KindOf(int slot) {
  if (slot >= 0 && slot < kFirstTlm2Slot) return "TLMI-1 frames";
  if (slot >= kFirstTlm2Slot && slot <= kLastTrendSlot) return "TLMI-2 frames";
  return "WOD samples";
}

// The time by which values of different records are paired: the first reception, or the
// on-board time where the archive has none (WOD samples, frames of unknown reception).
int64_t PairTime(const TrendResult& r, size_t row) {
  return r.received[row] != TrendResult::kNoTime ? r.received[row] : r.obc_time[row];
}

// A limit line: the bound's name, its value, colour and pen.
struct LimitLine {
  QString name;
  double value;
  QColor colour;
  Qt::PenStyle style;
};

std::vector<LimitLine> LimitLinesOf(const ChannelLimits& l) {
  std::vector<LimitLine> lines;
  const auto add = [&](const char* name, const std::optional<double>& v, const QColor& colour,
                       Qt::PenStyle style) {
    if (v) lines.push_back({name, *v, colour, style});
  };
  add("red low", l.red_low, LimitRedColor(), Qt::DashLine);
  add("red high", l.red_high, LimitRedColor(), Qt::DashLine);
  add("yellow low", l.yellow_low, LimitAmberColor(), Qt::DashLine);
  add("yellow high", l.yellow_high, LimitAmberColor(), Qt::DashLine);
  add("green low", l.green_low, LimitBandColor(), Qt::DotLine);
  add("green high", l.green_high, LimitBandColor(), Qt::DotLine);
  return lines;
}

// Room left around the points, as a share of the span on each side.
constexpr double kMargin = 0.05;
// A burst of changes (a commit's notification with a live feed's own) makes one redraw.
constexpr int kSettleMs = 100;
// How long the status line says that live updates are back.
constexpr int kBackNoteMs = 10000;

// A message for the one-line status: its first line, without the location's password.
QString StatusLine(const std::string& text, const std::string& location) {
  QString line = QString::fromStdString(WithoutPassword(text, location));
  if (const qsizetype nl = line.indexOf('\n'); nl >= 0) line.truncate(nl);
  return line.trimmed();
}

}  // namespace

TrendWindow::TrendWindow(std::string location, QWidget* parent)
    : QWidget(parent, Qt::Window), location_(std::move(location)) {
  setObjectName("TrendWindow");
  setWindowTitle("Archive trends");
  resize(1000, 600);

  // The archive: a file's path or a PostgreSQL URI, typed or pasted; Browse picks a file.
  location_box_ = new QLineEdit(this);
  location_box_->setObjectName("TrendArchive");
  location_box_->setPlaceholderText("archive.sqlite or postgresql://user@host/database");
  location_box_->setToolTip(
      "The archive: an SQLite file, or a PostgreSQL database as postgresql://user:password@host/"
      "database (the password is never shown)");
  location_box_->setText(QString::fromStdString(ShownLocation(location_)));
  browse_button_ = new QPushButton("Browse...", this);
  browse_button_->setObjectName("TrendBrowse");
  open_button_ = new QPushButton("Open", this);
  open_button_->setObjectName("TrendOpen");

  channels_ = new QListWidget(this);
  channels_->setObjectName("TrendChannels");
  x_axis_ = new QComboBox(this);
  x_axis_->setObjectName("TrendXAxis");
  x_axis_->addItem("On-board time (UTC)", -1);
  for (int slot = 0; slot <= kLastTrendSlot; ++slot) {
    auto* item = new QListWidgetItem(SlotName(slot), channels_);
    item->setData(Qt::UserRole, slot);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    item->setToolTip(SlotUnit(slot));
    x_axis_->addItem(SlotName(slot), slot);
  }
  pair_within_ = new QSpinBox(this);
  pair_within_->setObjectName("TrendPairWithin");
  pair_within_->setRange(1, 86400);
  pair_within_->setValue(kDefaultPairSeconds);
  pair_within_->setSuffix(" s");
  pair_within_->setToolTip(
      "Against a channel of other frames, values received this close together make a point");
  plot_button_ = new QPushButton("Plot", this);
  plot_button_->setObjectName("TrendPlot");
  export_button_ = new QPushButton("Export CSV...", this);
  export_button_->setObjectName("TrendExport");
  status_ = new QLabel(this);
  status_->setObjectName("TrendStatus");

  plot_ = new QCustomPlot(this);
  plot_->setObjectName("TrendPlotArea");
  plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  plot_->setMouseTracking(true);
  plot_->installEventFilter(this);
  // The legend stands in a row of its own under the axis rectangle, so it never covers points
  // or limit labels; while hidden it is out of the layout, where it would still take room.
  plot_->axisRect()->insetLayout()->take(plot_->legend);
  plot_->legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
  plot_->legend->setVisible(false);
  connect(plot_, &QCustomPlot::mouseDoubleClick, this, [this] { ResetView(); });

  auto* side = new QVBoxLayout;
  side->addWidget(new QLabel("Channels", this));
  side->addWidget(channels_, 1);
  side->addWidget(new QLabel("Against", this));
  side->addWidget(x_axis_);
  side->addWidget(new QLabel("Pair within", this));
  side->addWidget(pair_within_);
  side->addWidget(plot_button_);
  side->addWidget(export_button_);
  auto* main = new QHBoxLayout;
  main->addLayout(side);
  main->addWidget(plot_, 1);
  auto* archive_row = new QHBoxLayout;
  archive_row->addWidget(new QLabel("Archive", this));
  archive_row->addWidget(location_box_, 1);
  archive_row->addWidget(browse_button_);
  archive_row->addWidget(open_button_);
  auto* outer = new QVBoxLayout(this);
  outer->addLayout(archive_row);
  outer->addLayout(main, 1);
  outer->addWidget(status_);

  connect(plot_button_, &QPushButton::clicked, this, [this] { Plot(); });
  connect(browse_button_, &QPushButton::clicked, this, [this] { BrowseClicked(); });
  connect(open_button_, &QPushButton::clicked, this, [this] { OpenClicked(); });
  connect(location_box_, &QLineEdit::returnPressed, this, [this] { OpenClicked(); });
  listener_timer_.setSingleShot(true);
  connect(&listener_timer_, &QTimer::timeout, this, [this] { ListenerReady(); });
  live_note_timer_.setSingleShot(true);
  live_note_timer_.setInterval(kBackNoteMs);
  connect(&live_note_timer_, &QTimer::timeout, this, [this] {
    live_note_.clear();
    ShowStatus(status_text_);
  });
  connect(export_button_, &QPushButton::clicked, this, [this] { ExportClicked(); });
  connect(x_axis_, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this](int index) { x_slot_ = x_axis_->itemData(index).toInt(); });
  refresh_timer_.setSingleShot(true);
  refresh_timer_.setInterval(kRefreshMs);
  connect(&refresh_timer_, &QTimer::timeout, this, [this] { Refresh(); });
  ShowHint("Tick the channels to draw, then press Plot.");
  // The keyboard starts at the channels, as before the archive box was above them.
  channels_->setFocus();
}

TrendWindow::~TrendWindow() {
  StopListening();
  // Back in the layout, the legend is deleted with the plot, after the graphs that refer to it.
  ShowLegend(true);
}

void TrendWindow::ShowLegend(bool show) {
  QCPLayoutGrid* layout = plot_->plotLayout();
  const bool placed = plot_->legend->layout() != nullptr;
  if (show && !placed) {
    layout->addElement(1, 0, plot_->legend);
    layout->setRowStretchFactor(1, 0.001);
  } else if (!show && placed) {
    layout->take(plot_->legend);
    layout->simplify();
  }
  plot_->legend->setVisible(show);
}

QString TrendWindow::StatusText() const { return status_->text(); }

void TrendWindow::ShowStatus(const QString& text) {
  status_text_ = text;
  status_->setText(live_note_.isEmpty() ? text
                   : text.isEmpty()     ? live_note_
                                        : text + "  —  " + live_note_);
}

QString TrendWindow::HintText() const { return hint_ != nullptr ? hint_->text() : QString(); }

void TrendWindow::ShowHint(const QString& text) {
  hint_ = new QCPItemText(plot_);
  hint_->setObjectName("TrendHint");
  hint_->position->setType(QCPItemPosition::ptAxisRectRatio);
  hint_->position->setCoords(0.5, 0.5);
  hint_->setPositionAlignment(Qt::AlignCenter);
  hint_->setTextAlignment(Qt::AlignCenter);
  hint_->setColor(QColor(90, 90, 90));
  hint_->setText(text);
}

void TrendWindow::SetPairWithin(int seconds) { pair_within_->setValue(seconds); }

bool TrendWindow::OpenArchive() {
  StopListening();
  archive_.reset();
  return OpenStore(location_);
}

bool TrendWindow::OpenStore(const std::string& location) {
  const QString shown = QString::fromStdString(ShownLocation(location));
  if (location.empty()) {
    ShowStatus("No archive: name a file or a postgresql:// URI above, then press Open.");
    return false;
  }
  Status s;
  std::unique_ptr<ArchiveStore> store = OpenArchiveStore(location, {}, s);
  if (!s.ok()) {
    // The archive open so far stays open, and the box keeps what was typed for mending.
    ShowStatus(shown + ": " + StatusLine(s.text, location));
    return false;
  }
  StopListening();
  archive_ = std::move(store);
  location_ = location;
  location_box_->setText(shown);
  ShowStatus(shown);
  StartListening();
  return true;
}

bool TrendWindow::OpenLocation(const std::string& location) {
  if (!OpenStore(location)) return false;
  if (!query_.slots.empty()) {
    whole_view_ = true;
    Draw(false);
  }
  return true;
}

void TrendWindow::OpenClicked() {
  const std::string typed = location_box_->text().trimmed().toStdString();
  // The box shows the open location without its password: unchanged, it means that location.
  OpenLocation(typed == ShownLocation(location_) ? location_ : typed);
}

void TrendWindow::BrowseClicked() {
  QString folder;
  if (!location_.empty() && !IsPostgresLocation(location_)) {
    folder = QString::fromStdString(std::filesystem::path(location_).parent_path().string());
  }
  const QString path = QFileDialog::getOpenFileName(this, "Open archive", folder,
                                                    "Archives (*.sqlite *.db);;All files (*)");
  if (!path.isEmpty()) OpenLocation(path.toStdString());
}

bool TrendWindow::LiveUpdates() const { return listener_ && listener_->Listening(); }

void TrendWindow::StartListening() {
  if (!IsPostgresLocation(location_)) return;
  listener_ = std::make_unique<PgFrameListener>(location_);
  listener_->Start();
  packer_ = std::make_unique<TrendPacker>(location_);
  packer_->Request();
  ListenerReady();
}

void TrendWindow::StopListening() {
  listener_notifier_.reset();
  listener_timer_.stop();
  listener_.reset();
  packer_.reset();
  live_note_timer_.stop();
  live_note_.clear();
}

void TrendWindow::ListenerReady() {
  if (!listener_) return;
  const FrameListenerEvents e = listener_->Poll();
  if (e.lost) {
    live_note_timer_.stop();
    live_note_ = "live updates lost (" + StatusLine(e.problem, location_) + "), trying again";
    ShowStatus(status_text_);
  }
  if (e.back) {
    live_note_ = "live updates are back";
    live_note_timer_.start();
    ShowStatus(status_text_);
  }
  // Frames committed while nobody listened are read with the next redraw, as notified ones are.
  if (e.frames || e.catch_up) {
    packer_->Request();
    ArchiveChanged();
  }
  WatchListener();
}

void TrendWindow::WatchListener() {
  const int fd = listener_->Socket();
  const auto type = listener_->WantsWrite() ? QSocketNotifier::Write : QSocketNotifier::Read;
  if (!listener_notifier_ || listener_notifier_->socket() != fd ||
      listener_notifier_->type() != type) {
    // This may run inside the old notifier's own signal: it goes once that has returned.
    if (listener_notifier_) {
      listener_notifier_->setEnabled(false);
      listener_notifier_.release()->deleteLater();
    }
    if (fd >= 0) {
      listener_notifier_ = std::make_unique<QSocketNotifier>(fd, type);
      connect(listener_notifier_.get(), &QSocketNotifier::activated, this,
              [this] { ListenerReady(); });
    }
  }
  if (const auto due = listener_->NextDue()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*due - PgFrameListener::Clock::now());
    listener_timer_.start(static_cast<int>(std::max<int64_t>(left.count(), 0)) + 1);
  } else {
    listener_timer_.stop();
  }
}

void TrendWindow::SetChannelChecked(int slot, bool checked) {
  for (int i = 0; i < channels_->count(); ++i) {
    QListWidgetItem* item = channels_->item(i);
    if (item->data(Qt::UserRole).toInt() == slot) {
      item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
  }
}

void TrendWindow::SetXChannel(int slot) {
  const int index = x_axis_->findData(slot);
  x_axis_->setCurrentIndex(index < 0 ? 0 : index);
  x_slot_ = slot < 0 || index < 0 ? -1 : slot;
}

void TrendWindow::Plot() {
  if (!archive_ && !OpenArchive()) return;
  query_ = TrendQuery();
  for (int i = 0; i < channels_->count(); ++i) {
    QListWidgetItem* item = channels_->item(i);
    if (item->checkState() == Qt::Checked) query_.slots.push_back(item->data(Qt::UserRole).toInt());
  }
  plotted_x_slot_ = x_slot_;
  plotted_pair_seconds_ = pair_within_->value();
  // A new plot shows all of itself, whatever the last one was zoomed to.
  whole_view_ = true;
  if (plotted_x_slot_ >= 0) query_.slots.insert(query_.slots.begin(), plotted_x_slot_);
  Draw(false);
}

void TrendWindow::ArchiveChanged() {
  if (query_.slots.empty() || !archive_) return;
  if (!isVisible()) {
    stale_ = true;
    return;
  }
  if (refresh_timer_.isActive()) return;
  // One redraw per kRefreshMs at most: soon after a quiet spell, else when the spell is over.
  const qint64 since = since_draw_.isValid() ? since_draw_.elapsed() : kRefreshMs;
  refresh_timer_.start(
      static_cast<int>(std::clamp<qint64>(kRefreshMs - since, kSettleMs, kRefreshMs)));
}

void TrendWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (stale_) Refresh();
}

void TrendWindow::Refresh() {
  stale_ = false;
  refresh_timer_.stop();
  if (query_.slots.empty() || !archive_) return;
  Draw(true);
}

void TrendWindow::ShowRows(TrendQuery query, TrendResult rows) {
  query_ = std::move(query);
  plotted_x_slot_ = -1;
  whole_view_ = true;
  Draw(false, &rows);
}

void TrendWindow::Draw(bool keep_view, TrendResult* given) {
  // The ranges the user zoomed or panned to, by axis label (one value axis per unit).
  std::map<QString, QCPRange> kept;
  const bool keep = keep_view && !whole_view_;
  if (keep) {
    for (QCPAxis* axis : plot_->axisRect()->axes()) kept[axis->label()] = axis->range();
  }
  const bool against_channel = plotted_x_slot_ >= 0;
  const bool drawable = !query_.slots.empty() && (!against_channel || query_.slots.size() >= 2);
  TrendResult fresh;
  Status read = Status::Ok();
  if (given == nullptr && drawable) {
    since_draw_.start();
    read = archive_->Query(query_, fresh);
    // A PostgreSQL store meets a restarted server's closed connection at its first statement
    // and connects again at the next: one more try tells a restart from a server that is gone.
    if (!read.ok()) {
      fresh = TrendResult();
      read = archive_->Query(query_, fresh);
    }
    // A redraw that cannot read keeps what is drawn and says why.
    if (!read.ok() && keep_view) {
      ShowStatus(StatusLine(read.text, location_));
      return;
    }
  }
  plot_->clearGraphs();
  plot_->clearItems();
  hint_ = nullptr;
  // Axes added for earlier units go; the rect's own four axes stay.
  for (QCPAxis* axis : plot_->axisRect()->axes()) {
    if (axis != plot_->xAxis && axis != plot_->yAxis && axis != plot_->xAxis2 &&
        axis != plot_->yAxis2) {
      plot_->axisRect()->removeAxis(axis);
    }
  }
  plot_->yAxis->setLabel(QString());
  plot_->yAxis2->setVisible(false);
  ShowLegend(false);
  graph_channel_.clear();
  graph_rows_.clear();
  graph_x_rows_.clear();
  result_ = TrendResult();
  const auto finish_empty = [&](const QString& status, const QString& hint) {
    ShowStatus(status);
    ShowHint(hint);
    ResetView();
  };
  if (!drawable) {
    finish_empty("Choose the channels to draw.",
                 against_channel ? "Tick the channels to draw against " +
                                       SlotName(plotted_x_slot_).simplified() + ", then press Plot."
                                 : "Tick the channels to draw, then press Plot.");
    return;
  }
  if (given != nullptr) {
    result_ = std::move(*given);
  } else if (!read.ok()) {
    finish_empty(StatusLine(read.text, location_), "The archive could not be read: see below.");
    return;
  } else {
    result_ = std::move(fresh);
  }

  // One value axis per unit: the first on the left, the second on the right, more beside them.
  std::map<QString, QCPAxis*> unit_axes;
  auto axis_for = [&](const QString& unit) {
    if (auto it = unit_axes.find(unit); it != unit_axes.end()) return it->second;
    QCPAxis* axis = nullptr;
    if (unit_axes.empty()) {
      axis = plot_->yAxis;
    } else if (unit_axes.size() == 1) {
      axis = plot_->yAxis2;
      axis->setVisible(true);
    } else {
      axis = plot_->axisRect()->addAxis(unit_axes.size() % 2 == 0 ? QCPAxis::atLeft
                                                                  : QCPAxis::atRight);
    }
    axis->setLabel(unit.isEmpty() ? "(no unit)" : unit);
    unit_axes.emplace(unit, axis);
    return axis;
  };

  if (against_channel) {
    plot_->xAxis->setTicker(QSharedPointer<QCPAxisTicker>::create());
    plot_->xAxis->setLabel(SlotName(plotted_x_slot_).simplified() + "  [" +
                           SlotUnit(plotted_x_slot_) + "]");
  } else {
    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    ticker->setTimeZone(QTimeZone::utc());
    ticker->setDateTimeFormat("yyyy-MM-dd\nhh:mm:ss");
    plot_->xAxis->setTicker(ticker);
    plot_->xAxis->setLabel("On-board time (UTC)");
  }
  size_t paired = 0;
  size_t unpaired = 0;
  for (size_t c = against_channel ? 1 : 0; c < result_.channels; ++c) {
    AddSeries(c, axis_for(SlotUnit(query_.slots[c])), paired, unpaired);
  }
  size_t points = 0;
  size_t wod_points = 0;
  for (int g = 0; g < DataGraphCount(); ++g) {
    const size_t n = graph_rows_[static_cast<size_t>(g)].size();
    points += n;
    if (plot_->graph(g)->name().endsWith("(WOD)")) wod_points += n;
  }
  ShowLegend(points > 0);
  DrawLimitLines();
  RingOutsideValues();

  QString status;
  if (against_channel) {
    const QString x_name = SlotName(plotted_x_slot_).simplified();
    QStringList other_kinds;
    for (size_t c = 1; c < result_.channels; ++c) {
      const QString kind = KindOf(query_.slots[c]);
      if (kind != KindOf(plotted_x_slot_) && !other_kinds.contains(kind)) other_kinds << kind;
    }
    if (points == 0) {
      // Nothing to draw: say why, in the words of the frames the channels come in.
      status = other_kinds.isEmpty()
                   ? QString("No record holds both %1 and the channels against it.").arg(x_name)
                   : QString(
                         "Nothing to pair: %1 comes in %2, the others in %3, and none of "
                         "them was received within %4 s of a value of %1.")
                         .arg(x_name, KindOf(plotted_x_slot_), other_kinds.join(" and "))
                         .arg(plotted_pair_seconds_);
      ShowHint(other_kinds.isEmpty()
                   ? QString("No values to draw: tick other channels, or import passes.")
                   : QString("Nothing pairs within %1 s: raise \"Pair within\", or draw channels "
                             "of the same frames against each other.")
                         .arg(plotted_pair_seconds_));
    } else {
      status = QString("%1 points").arg(points);
      if (wod_points > 0) status += QString(" (%1 from WOD samples)").arg(wod_points);
      if (paired > 0 || !other_kinds.isEmpty()) {
        status += QString("; %1 paired with %2 by reception time within %3 s")
                      .arg(paired)
                      .arg(x_name)
                      .arg(plotted_pair_seconds_);
      }
      if (unpaired > 0) status += QString(", %1 without a partner").arg(unpaired);
    }
  } else if (points == 0) {
    status = QString("No values of these channels in the archive.");
    ShowHint(
        "No values to draw: tick other channels, or import passes with\n"
        "tervalis-cli archive import.");
  } else {
    status = QString("%1 points from %2 records").arg(points).arg(result_.Rows());
    if (wod_points > 0) status += QString(", %1 of them WOD samples").arg(wod_points);
  }
  if (keep) {
    for (QCPAxis* axis : plot_->axisRect()->axes()) {
      if (auto it = kept.find(axis->label()); it != kept.end()) axis->setRange(it->second);
    }
    plot_->replot();
  } else {
    ResetView();
  }
  ShowStatus(status);
}

void TrendWindow::AddSeries(size_t c, QCPAxis* value_axis, size_t& paired, size_t& unpaired) {
  const bool against_channel = plotted_x_slot_ >= 0;
  const size_t channels = result_.channels;
  const auto value = [&](size_t row, size_t column) {
    return result_.values[row * channels + column];
  };
  // Points as (value row, x row); a point is a WOD point when either value is a WOD sample.
  std::vector<std::pair<size_t, size_t>> frame_points;
  std::vector<std::pair<size_t, size_t>> wod_points;
  const auto add = [&](size_t row, size_t x_row) {
    (result_.wod[row] || result_.wod[x_row] ? wod_points : frame_points).emplace_back(row, x_row);
  };
  if (!against_channel) {
    for (size_t r = 0; r < result_.Rows(); ++r) {
      if (!std::isnan(value(r, c))) add(r, r);
    }
  } else {
    // Values of one record pair with each other; an x value whose record lacks this channel
    // pairs with the value received nearest in time, within the chosen span.
    std::vector<std::pair<int64_t, size_t>> by_time;
    for (size_t r = 0; r < result_.Rows(); ++r) {
      if (!std::isnan(value(r, c))) by_time.emplace_back(PairTime(result_, r), r);
    }
    std::sort(by_time.begin(), by_time.end());
    const int64_t span = plotted_pair_seconds_;
    for (size_t r = 0; r < result_.Rows(); ++r) {
      if (std::isnan(value(r, 0))) continue;
      if (!std::isnan(value(r, c))) {
        add(r, r);
        continue;
      }
      const int64_t t = PairTime(result_, r);
      auto it = std::lower_bound(by_time.begin(), by_time.end(), std::make_pair(t, size_t{0}));
      std::optional<std::pair<int64_t, size_t>> best;
      for (auto candidate : {it, it == by_time.begin() ? by_time.end() : it - 1}) {
        if (candidate == by_time.end()) continue;
        const int64_t d = std::abs(candidate->first - t);
        if (d <= span && (!best || d < best->first)) best = std::make_pair(d, candidate->second);
      }
      if (best) {
        add(best->second, r);
        ++paired;
      } else {
        ++unpaired;
      }
    }
  }

  const int slot = query_.slots[c];
  const QColor colour = kColours[(c - (against_channel ? 1 : 0)) % std::size(kColours)];
  for (bool wod : {false, true}) {
    auto& points = wod ? wod_points : frame_points;
    if (points.empty()) continue;
    if (against_channel) {
      std::sort(points.begin(), points.end(), [&](const auto& a, const auto& b) {
        return value(a.second, 0) < value(b.second, 0);
      });
    }
    QCPGraph* graph = plot_->addGraph(plot_->xAxis, value_axis);
    graph->setName(SlotName(slot).simplified() + (wod ? " (WOD)" : ""));
    // WOD samples: open squares on a dashed line; frames: discs on a solid one.
    graph->setPen(QPen(colour, 1, wod ? Qt::DashLine : Qt::SolidLine));
    graph->setScatterStyle(wod ? QCPScatterStyle(QCPScatterStyle::ssSquare, colour, 5)
                               : QCPScatterStyle(QCPScatterStyle::ssDisc, colour, 3));
    if (against_channel) graph->setLineStyle(QCPGraph::lsNone);
    QVector<double> keys;
    QVector<double> values;
    std::vector<size_t> rows;
    std::vector<size_t> x_rows;
    for (const auto& [row, x_row] : points) {
      keys.push_back(against_channel ? value(x_row, 0)
                                     : static_cast<double>(result_.obc_time[row]));
      values.push_back(value(row, c));
      rows.push_back(row);
      x_rows.push_back(x_row);
    }
    graph->setData(keys, values, true);
    graph_channel_.push_back(c);
    graph_rows_.push_back(std::move(rows));
    graph_x_rows_.push_back(std::move(x_rows));
  }
}

// Dashed red and amber lines at the red and yellow bounds, dotted at the green band, each with
// its name and value, on the axis of each plotted channel: across for values, upright for the
// channel plotted along x.
void TrendWindow::DrawLimitLines() {
  if (limits_ == nullptr) return;
  const auto draw = [&](int slot, QCPAxis* value_axis, bool upright) {
    const ChannelLimits* l = limits_->For(slot);
    if (l == nullptr) return;
    for (const LimitLine& level : LimitLinesOf(*l)) {
      auto* item = new QCPItemStraightLine(plot_);
      item->setPen(QPen(level.colour, 1, level.style));
      item->setSelectable(false);
      for (QCPItemPosition* p : {item->point1, item->point2}) {
        p->setAxes(plot_->xAxis, upright ? plot_->yAxis : value_axis);
      }
      auto* label = new QCPItemText(plot_);
      label->setObjectName("TrendLimitLabel");
      label->setSelectable(false);
      label->setColor(level.colour);
      label->setText(level.name + " " + QString::number(level.value, 'g', 6));
      if (upright) {
        item->point1->setCoords(level.value, 0);
        item->point2->setCoords(level.value, 1);
        // Along the top of the line, reading upwards.
        label->position->setTypeX(QCPItemPosition::ptPlotCoords);
        label->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        label->position->setAxes(plot_->xAxis, plot_->yAxis);
        label->position->setAxisRect(plot_->axisRect());
        label->position->setCoords(level.value, 0.02);
        label->setRotation(-90);
        label->setPositionAlignment(Qt::AlignRight | Qt::AlignBottom);
      } else {
        item->point1->setCoords(0, level.value);
        item->point2->setCoords(1, level.value);
        // At the right end of the line, just above it.
        label->position->setTypeX(QCPItemPosition::ptAxisRectRatio);
        label->position->setTypeY(QCPItemPosition::ptPlotCoords);
        label->position->setAxes(plot_->xAxis, value_axis);
        label->position->setAxisRect(plot_->axisRect());
        label->position->setCoords(0.99, level.value);
        label->setPositionAlignment(Qt::AlignRight | Qt::AlignBottom);
      }
    }
  };
  std::vector<std::pair<int, QCPAxis*>> drawn;
  for (int g = 0; g < DataGraphCount(); ++g) {
    const int slot = query_.slots[graph_channel_[static_cast<size_t>(g)]];
    QCPAxis* axis = plot_->graph(g)->valueAxis();
    // A channel's frame and WOD series share one set of lines.
    if (std::find(drawn.begin(), drawn.end(), std::make_pair(slot, axis)) != drawn.end()) continue;
    drawn.emplace_back(slot, axis);
    draw(slot, axis, false);
  }
  if (plotted_x_slot_ >= 0) draw(plotted_x_slot_, plot_->xAxis, true);
}

// Values outside their yellow or red bounds get a ring in the bound's colour on top of their
// point, as in the channel graph; against a channel, an x value outside its own bounds does too.
void TrendWindow::RingOutsideValues() {
  if (limits_ == nullptr) return;
  const size_t channels = result_.channels;
  std::map<std::pair<QCPAxis*, QRgb>, QCPGraph*> rings;
  const int data_graphs = DataGraphCount();
  for (int g = 0; g < data_graphs; ++g) {
    QCPGraph* graph = plot_->graph(g);
    const size_t c = graph_channel_[static_cast<size_t>(g)];
    const auto data = graph->data();
    for (int i = 0; i < data->size(); ++i) {
      const size_t row = graph_rows_[static_cast<size_t>(g)][static_cast<size_t>(i)];
      const size_t x_row = graph_x_rows_[static_cast<size_t>(g)][static_cast<size_t>(i)];
      LimitState state =
          EvaluateSlot(*limits_, query_.slots[c], result_.values[row * channels + c]);
      if (plotted_x_slot_ >= 0 && !IsRed(state)) {
        const LimitState x_state =
            EvaluateSlot(*limits_, plotted_x_slot_, result_.values[x_row * channels]);
        if (IsRed(x_state) || (IsYellow(x_state) && !IsViolation(state))) state = x_state;
      }
      if (!IsViolation(state)) continue;
      const QColor colour = IsRed(state) ? LimitRedColor() : LimitAmberColor();
      QCPGraph*& ring = rings[{graph->valueAxis(), colour.rgb()}];
      if (ring == nullptr) {
        ring = plot_->addGraph(plot_->xAxis, graph->valueAxis());
        ring->setName(IsRed(state) ? "outside red limits" : "outside yellow limits");
        ring->setLineStyle(QCPGraph::lsNone);
        ring->setScatterStyle(
            QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(colour, 2), QBrush(Qt::NoBrush), 9));
        ring->removeFromLegend();
        ring->setSelectable(QCP::stNone);
      }
      ring->addData(data->at(i)->key, data->at(i)->value);
    }
  }
}

void TrendWindow::ResetView() {
  // Each axis spans every point on it, with a margin so that none sits on the frame; an axis
  // without points goes back to 0 to 1, so nothing of an earlier plot's ranges stays.
  std::map<QCPAxis*, QCPRange> spans;
  const auto include = [&](QCPAxis* axis, double v) {
    if (!std::isfinite(v)) return;
    auto [it, added] = spans.emplace(axis, QCPRange(v, v));
    if (!added) it->second.expand(v);
  };
  for (int g = 0; g < DataGraphCount(); ++g) {
    const QCPGraph* graph = plot_->graph(g);
    for (const QCPGraphData& d : *graph->data()) {
      include(graph->keyAxis(), d.key);
      include(graph->valueAxis(), d.value);
    }
  }
  // Limits near the data come into view; one far from it would squash the trend to a line.
  if (limits_ != nullptr) {
    const auto widen = [&](QCPAxis* axis, int slot) {
      const ChannelLimits* l = limits_->For(slot);
      auto it = spans.find(axis);
      if (l == nullptr || it == spans.end()) return;
      QCPRange& range = it->second;
      const QCPRange data = range;
      const double reach = std::max(data.size(), 1e-9);
      for (const std::optional<double>& v :
           {l->red_low, l->yellow_low, l->yellow_high, l->red_high}) {
        if (v && *v >= data.lower - reach && *v <= data.upper + reach) range.expand(*v);
      }
    };
    for (int g = 0; g < DataGraphCount(); ++g) {
      widen(plot_->graph(g)->valueAxis(), query_.slots[graph_channel_[static_cast<size_t>(g)]]);
    }
    if (plotted_x_slot_ >= 0) widen(plot_->xAxis, plotted_x_slot_);
  }
  for (QCPAxis* axis : plot_->axisRect()->axes()) {
    if (axis == plot_->xAxis2) continue;
    auto it = spans.find(axis);
    if (it == spans.end()) {
      axis->setRange(0, 1);
      continue;
    }
    const QCPRange r = it->second;
    const double pad =
        r.size() > 0 ? r.size() * kMargin : std::max(std::abs(r.lower) * kMargin, 1.0);
    axis->setRange(r.lower - pad, r.upper + pad);
  }
  whole_view_ = true;
  plot_->replot();
}

QString TrendWindow::SourceOf(size_t row, int slot) const {
  QStringList stations;
  for (uint32_t s : result_.station_sets[result_.station_set[row]]) {
    stations << QString::fromStdString(result_.source_names[s]);
  }
  if (result_.wod[row]) return "WOD sample, imported by " + stations.join(", ");
  QString kind = KindOf(slot);
  kind.chop(1);  // "TLMI-1 frame"
  QString text = kind + ", received by " + stations.join(", ");
  if (result_.received[row] != TrendResult::kNoTime) {
    text += " from " + QString::fromStdString(FormatIsoUtc(result_.received[row]));
  }
  return text;
}

QString TrendWindow::ToolTipAt(const QPoint& pixel) const {
  double best = kHoverPixels;
  int best_graph = -1;
  int best_index = -1;
  for (int g = 0; g < DataGraphCount(); ++g) {
    const QCPGraph* graph = plot_->graph(g);
    const auto data = graph->data();
    for (int i = 0; i < data->size(); ++i) {
      const auto it = data->at(i);
      const double px = graph->keyAxis()->coordToPixel(it->key);
      const double py = graph->valueAxis()->coordToPixel(it->value);
      const double d = std::hypot(px - pixel.x(), py - pixel.y());
      if (d < best) {
        best = d;
        best_graph = g;
        best_index = i;
      }
    }
  }
  if (best_graph < 0) return {};
  const auto g = static_cast<size_t>(best_graph);
  const size_t row = graph_rows_[g][static_cast<size_t>(best_index)];
  const size_t x_row = graph_x_rows_[g][static_cast<size_t>(best_index)];
  const size_t c = graph_channel_[g];
  const int slot = query_.slots[c];
  const double value = result_.values[row * result_.channels + c];
  QString text = QString::fromStdString(FormatIsoUtc(result_.obc_time[row])) + "\n" +
                 SlotName(slot).simplified() + ": " + QString::number(value, 'g', 10) + " " +
                 SlotUnit(slot);
  if (const QString words = LimitWords(limits_, slot, value); !words.isEmpty()) {
    text += " (" + words + ")";
  }
  if (plotted_x_slot_ >= 0) {
    const double x = result_.values[x_row * result_.channels];
    text += "\n" + SlotName(plotted_x_slot_).simplified() + ": " + QString::number(x, 'g', 10) +
            " " + SlotUnit(plotted_x_slot_);
    if (const QString words = LimitWords(limits_, plotted_x_slot_, x); !words.isEmpty()) {
      text += " (" + words + ")";
    }
  }
  if (x_row == row) return text + "\nSource: " + SourceOf(row, slot);
  // Two records paired by time: each value's source, and how far apart they were.
  const int64_t apart = std::abs(PairTime(result_, row) - PairTime(result_, x_row));
  return text + "\n" + SlotName(slot).simplified() + " from: " + SourceOf(row, slot) + "\n" +
         SlotName(plotted_x_slot_).simplified() + " from: " + SourceOf(x_row, plotted_x_slot_) +
         QString("\nPaired %1 s apart (within %2 s)").arg(apart).arg(plotted_pair_seconds_);
}

bool TrendWindow::eventFilter(QObject* watched, QEvent* event) {
  // Dragging or zooming leaves the whole view: new points then keep the user's view.
  if (watched == plot_ &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::Wheel)) {
    whole_view_ = false;
  }
  if (watched == plot_ && event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = ToolTipAt(help->pos());
    if (text.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), text, plot_);
    }
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

std::string TrendWindow::PlottedCsv() const {
  std::string out;
  TrendCsvWriter csv(out);
  csv.Header(query_.slots);
  const size_t channels = result_.channels;
  std::vector<std::string_view> stations;
  for (size_t r = 0; r < result_.Rows(); ++r) {
    csv.Row(result_.obc_time[r], &result_.values[r * channels], channels, result_.ReceivedAt(r),
            result_.StationsOf(r, stations));
  }
  return out;
}

bool TrendWindow::ExportCsv(const QString& path) {
  const Status s = WriteFileAtomically(path.toStdString(), PlottedCsv());
  ShowStatus(s.ok() ? path + " written" : path + ": " + QString::fromStdString(s.text));
  return s.ok();
}

void TrendWindow::ExportClicked() {
  if (result_.Rows() == 0) {
    ShowStatus("Nothing is plotted yet.");
    return;
  }
  const QString path =
      QFileDialog::getSaveFileName(this, "Export plotted data", "trend.csv", "CSV (*.csv)");
  if (!path.isEmpty()) ExportCsv(path);
}

}  // namespace tervalis
