#include "ui/trend_window.h"

#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimeZone>
#include <QToolTip>
#include <QVBoxLayout>
#include <cmath>
#include <limits>
#include <map>

#include "export/atomic_file.h"
#include "export/csv_cell.h"
#include "model/channel_catalogue.h"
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

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

}  // namespace

TrendWindow::TrendWindow(std::filesystem::path archive_path, QWidget* parent)
    : QWidget(parent, Qt::Window), archive_path_(std::move(archive_path)) {
  setObjectName("TrendWindow");
  setWindowTitle("Archive trends");
  resize(1000, 600);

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
  connect(plot_, &QCustomPlot::mouseDoubleClick, this, [this] { ResetView(); });

  auto* side = new QVBoxLayout;
  side->addWidget(new QLabel("Channels", this));
  side->addWidget(channels_, 1);
  side->addWidget(new QLabel("Against", this));
  side->addWidget(x_axis_);
  side->addWidget(plot_button_);
  side->addWidget(export_button_);
  auto* main = new QHBoxLayout;
  main->addLayout(side);
  main->addWidget(plot_, 1);
  auto* outer = new QVBoxLayout(this);
  outer->addLayout(main, 1);
  outer->addWidget(status_);

  connect(plot_button_, &QPushButton::clicked, this, [this] { Plot(); });
  connect(export_button_, &QPushButton::clicked, this, [this] { ExportClicked(); });
  connect(x_axis_, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this](int index) { x_slot_ = x_axis_->itemData(index).toInt(); });
  refresh_timer_.setSingleShot(true);
  refresh_timer_.setInterval(kRefreshMs);
  connect(&refresh_timer_, &QTimer::timeout, this, [this] { Refresh(); });
}

TrendWindow::~TrendWindow() = default;

QString TrendWindow::StatusText() const { return status_->text(); }

void TrendWindow::ShowStatus(const QString& text) { status_->setText(text); }

bool TrendWindow::OpenArchive() {
  archive_ = std::make_unique<Archive>();
  const Status s = archive_->Open(archive_path_, {});
  if (!s.ok()) {
    archive_.reset();
    ShowStatus(QString::fromStdString(archive_path_.string() + ": " + s.text));
    return false;
  }
  ShowStatus(QString::fromStdString(archive_path_.string()));
  return true;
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
  if (plotted_x_slot_ >= 0) query_.slots.insert(query_.slots.begin(), plotted_x_slot_);
  Draw(false);
}

void TrendWindow::ArchiveChanged() {
  if (query_.slots.empty() || !archive_) return;
  if (!isVisible()) {
    stale_ = true;
    return;
  }
  if (!refresh_timer_.isActive()) refresh_timer_.start();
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

void TrendWindow::Draw(bool keep_view) {
  // The ranges the user zoomed or panned to, by axis label (one value axis per unit).
  std::map<QString, QCPRange> kept;
  const bool keep = keep_view && !whole_view_;
  if (keep) {
    for (QCPAxis* axis : plot_->axisRect()->axes()) kept[axis->label()] = axis->range();
  }
  const bool against_channel = plotted_x_slot_ >= 0;
  plot_->clearGraphs();
  plot_->clearItems();
  // Axes added for earlier units go; the rect's own four axes stay.
  for (QCPAxis* axis : plot_->axisRect()->axes()) {
    if (axis != plot_->xAxis && axis != plot_->yAxis && axis != plot_->xAxis2 &&
        axis != plot_->yAxis2) {
      plot_->axisRect()->removeAxis(axis);
    }
  }
  plot_->yAxis2->setVisible(false);
  graph_channel_.clear();
  graph_rows_.clear();
  result_ = TrendResult();
  if (query_.slots.empty() || (against_channel && query_.slots.size() < 2)) {
    ShowStatus("Choose the channels to draw.");
    plot_->replot();
    return;
  }
  if (const Status s = archive_->Query(query_, result_); !s.ok()) {
    ShowStatus(QString::fromStdString(s.text));
    plot_->replot();
    return;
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

  const size_t channels = result_.channels;
  if (against_channel) {
    plot_->xAxis->setTicker(QSharedPointer<QCPAxisTicker>::create());
    plot_->xAxis->setLabel(SlotName(plotted_x_slot_).trimmed() + "  [" + SlotUnit(plotted_x_slot_) +
                           "]");
  } else {
    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    ticker->setTimeZone(QTimeZone::utc());
    ticker->setDateTimeFormat("yyyy-MM-dd\nhh:mm:ss");
    plot_->xAxis->setTicker(ticker);
    plot_->xAxis->setLabel("On-board time (UTC)");
  }
  size_t points = 0;
  for (size_t c = against_channel ? 1 : 0; c < channels; ++c) {
    const int slot = query_.slots[c];
    QCPGraph* graph = plot_->addGraph(plot_->xAxis, axis_for(SlotUnit(slot)));
    graph->setName(SlotName(slot).trimmed());
    const QColor colour = kColours[graph_channel_.size() % std::size(kColours)];
    graph->setPen(QPen(colour));
    graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, colour, 3));
    std::vector<size_t> rows;
    QVector<double> keys;
    QVector<double> values;
    if (against_channel) {
      // Against a channel: the rows that hold both values, as points without lines.
      graph->setLineStyle(QCPGraph::lsNone);
      for (size_t r = 0; r < result_.Rows(); ++r) {
        const double x = result_.values[r * channels];
        const double y = result_.values[r * channels + c];
        if (std::isnan(x) || std::isnan(y)) continue;
        keys.push_back(x);
        values.push_back(y);
        rows.push_back(r);
      }
      graph->setData(keys, values, false);
    } else {
      for (size_t r = 0; r < result_.Rows(); ++r) {
        const double y = result_.values[r * channels + c];
        if (std::isnan(y)) continue;
        keys.push_back(static_cast<double>(result_.obc_time[r]));
        values.push_back(y);
        rows.push_back(r);
      }
      graph->setData(keys, values, true);
    }
    points += rows.size();
    graph_channel_.push_back(c);
    graph_rows_.push_back(std::move(rows));
  }
  plot_->legend->setVisible(true);
  DrawLimitLines();
  if (keep) {
    for (QCPAxis* axis : plot_->axisRect()->axes()) {
      if (auto it = kept.find(axis->label()); it != kept.end()) axis->setRange(it->second);
    }
    plot_->replot();
  } else {
    ResetView();
  }
  ShowStatus(QString("%1 rows, %2 points").arg(result_.Rows()).arg(points));
}

// Dashed red and amber lines at the red and yellow bounds, dotted at the green band, on the axis
// of each plotted channel: across for values, upright for the channel plotted along x.
void TrendWindow::DrawLimitLines() {
  if (limits_ == nullptr) return;
  const auto draw = [&](int slot, QCPAxis* value_axis, bool upright) {
    const ChannelLimits* l = limits_->For(slot);
    if (l == nullptr) return;
    for (const ChartLevel& level : LimitLevels(*l)) {
      auto* item = new QCPItemStraightLine(plot_);
      item->setPen(QPen(level.color, 1, level.style));
      item->setSelectable(false);
      for (QCPItemPosition* p : {item->point1, item->point2}) {
        p->setAxes(plot_->xAxis, upright ? plot_->yAxis : value_axis);
      }
      if (upright) {
        item->point1->setCoords(level.value, 0);
        item->point2->setCoords(level.value, 1);
      } else {
        item->point1->setCoords(0, level.value);
        item->point2->setCoords(1, level.value);
      }
    }
  };
  for (int g = 0; g < plot_->graphCount(); ++g) {
    draw(query_.slots[graph_channel_[static_cast<size_t>(g)]], plot_->graph(g)->valueAxis(), false);
  }
  if (plotted_x_slot_ >= 0) draw(plotted_x_slot_, plot_->xAxis, true);
}

void TrendWindow::ResetView() {
  plot_->rescaleAxes(true);
  // Limits near the data come into view; one far from it would squash the trend to a line.
  if (limits_ != nullptr) {
    const auto widen = [&](QCPAxis* axis, int slot) {
      const ChannelLimits* l = limits_->For(slot);
      if (l == nullptr) return;
      QCPRange range = axis->range();
      const double reach = std::max(range.size(), 1e-9);
      for (const std::optional<double>& v :
           {l->red_low, l->yellow_low, l->yellow_high, l->red_high}) {
        if (v && *v >= range.lower - reach && *v <= range.upper + reach) range.expand(*v);
      }
      axis->setRange(range);
    };
    for (int g = 0; g < plot_->graphCount(); ++g) {
      widen(plot_->graph(g)->valueAxis(), query_.slots[graph_channel_[static_cast<size_t>(g)]]);
    }
    if (plotted_x_slot_ >= 0) widen(plot_->xAxis, plotted_x_slot_);
  }
  whole_view_ = true;
  plot_->replot();
}

QString TrendWindow::ToolTipAt(const QPoint& pixel) const {
  double best = kHoverPixels;
  int best_graph = -1;
  int best_index = -1;
  for (int g = 0; g < plot_->graphCount(); ++g) {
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
  const QCPGraph* graph = plot_->graph(best_graph);
  const size_t row = graph_rows_[static_cast<size_t>(best_graph)][static_cast<size_t>(best_index)];
  const size_t c = graph_channel_[static_cast<size_t>(best_graph)];
  QStringList stations;
  for (uint32_t s : result_.station_sets[result_.station_set[row]]) {
    stations << QString::fromStdString(result_.source_names[s]);
  }
  const double value = result_.values[row * result_.channels + c];
  QString text = QString::fromStdString(FormatIsoUtc(result_.obc_time[row])) + "\n" +
                 graph->name() + ": " + QString::number(value, 'g', 10) + " " +
                 SlotUnit(query_.slots[c]);
  if (const QString words = LimitWords(limits_, query_.slots[c], value); !words.isEmpty()) {
    text += " (" + words + ")";
  }
  if (plotted_x_slot_ >= 0) {
    const double x = result_.values[row * result_.channels];
    text += "\n" + SlotName(plotted_x_slot_).trimmed() + ": " + QString::number(x, 'g', 10);
    if (const QString words = LimitWords(limits_, plotted_x_slot_, x); !words.isEmpty()) {
      text += " (" + words + ")";
    }
  }
  return text + "\nReceived by: " + stations.join(", ");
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
  std::string out = "obc_time_utc";
  for (int slot : query_.slots) {
    const QString unit = SlotUnit(slot);
    std::string name = SlotName(slot).trimmed().toStdString();
    if (!unit.isEmpty()) {
      name += " (";
      name += unit.toStdString();
      name += ')';
    }
    out += ',';
    AppendCsvCell(out, name, false);
  }
  out += ",received_utc,stations\r\n";
  const size_t channels = result_.channels;
  for (size_t r = 0; r < result_.Rows(); ++r) {
    out += FormatIsoUtc(result_.obc_time[r]);
    for (size_t c = 0; c < channels; ++c) {
      out += ",";
      const double v = result_.values[r * channels + c];
      if (!std::isnan(v)) out += Number(v);
    }
    out += ",";
    if (result_.received[r] != TrendResult::kNoTime) out += FormatIsoUtc(result_.received[r]);
    std::string stations;
    for (uint32_t s : result_.station_sets[result_.station_set[r]]) {
      if (!stations.empty()) stations += ";";
      stations += result_.source_names[s];
    }
    out += ',';
    AppendCsvCell(out, stations, true);
    out += "\r\n";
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
