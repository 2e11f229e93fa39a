/*
 * Draws a table of optional numbers with QCustomPlot, as bars or lines, with labelled categories,
 * level lines, circled marks, a current-row line and a legend in a layout row of its own.
 * ChartTable holds the cells row-major. Most setters that change what is drawn call Invalidate,
 * which gathers them into one Rebuild on the next turn of the event loop, while Redraw rebuilds at
 * once. Rebuild recreates every plottable and item, places the legend, measures the labels, then
 * resets the view and the ticks. Zooming and resizing rerun UpdateTicks, which chooses label and
 * tick steps and label rotation from the pixels per category. The event filter turns tooltip
 * events on the plot into record, time and value text.
 */
#include "ui/chart_control.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "ui/qcustomplot_include.h"

namespace tervalis {
namespace {

// Colours of series that were given none.
const QColor kDefaultColors[] = {QColor(70, 130, 180), QColor(176, 48, 96),  QColor(34, 139, 34),
                                 QColor(0, 255, 255),  QColor(218, 165, 32), QColor(106, 90, 205)};

// A point counts as under the pointer within this many pixels.
constexpr double kHitPixels = 8.0;
// Room between two horizontal labels, in pixels.
constexpr int kLabelGap = 6;

// Colours cycle through the six defaults: column 7 takes 7 % 6 = 1, the second colour.
QColor DefaultColor(int column) {
  return kDefaultColors[column % static_cast<int>(std::size(kDefaultColors))];
}

}  // namespace

// --- ChartTable -------------------------------------------------------------------------------

ChartTable::ChartTable(int rows, int columns) { Resize(rows, columns); }

// Coordinates outside the table read as empty, like a cell never set. In a three-column table, row
// 2, column 1 is element 2 * 3 + 1 = 7.
std::optional<double> ChartTable::Cell(int row, int column) const {
  if (!Inside(row, column)) return std::nullopt;
  return cells_[static_cast<size_t>(row) * columns_ + column];
}

// Writes outside the table are dropped, so callers need not check bounds.
void ChartTable::SetCell(int row, int column, std::optional<double> value) {
  if (!Inside(row, column)) return;
  cells_[static_cast<size_t>(row) * columns_ + column] = value;
}

// Negative sizes count as zero. The stride changes with the column count, so the overlap of the
// old and new shapes is copied into a fresh buffer; cells outside that overlap start empty.
void ChartTable::Resize(int rows, int columns) {
  rows = std::max(rows, 0);
  columns = std::max(columns, 0);
  if (rows == rows_ && columns == columns_) return;
  std::vector<std::optional<double>> cells(static_cast<size_t>(rows) * columns);
  const int keep_rows = std::min(rows, rows_);
  const int keep_columns = std::min(columns, columns_);
  for (int r = 0; r < keep_rows; ++r) {
    for (int c = 0; c < keep_columns; ++c) {
      // Going from 2 to 3 columns, old element 1 * 2 + 1 = 3 moves to 1 * 3 + 1 = 4.
      cells[static_cast<size_t>(r) * columns + c] = cells_[static_cast<size_t>(r) * columns_ + c];
    }
  }
  cells_ = std::move(cells);
  rows_ = rows;
  columns_ = columns;
}

// --- ChartControl -----------------------------------------------------------------------------

ChartControl::ChartControl(QWidget* parent) : QWidget(parent) {
  // The plot fills the control with no margin, and its events pass through eventFilter, which is
  // where tooltips are answered.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  plot_ = new QCustomPlot(this);
  plot_->setObjectName("plot");
  layout->addWidget(plot_);
  plot_->installEventFilter(this);
  plot_->setMouseTracking(true);

  // Wide lines of many points stroke far faster as separate segments.
  plot_->setPlottingHint(QCP::phFastPolylines, true);
  // Dragging and wheel zoom move only the category axis; the value axis keeps the range ResetView
  // gave it.
  plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  plot_->axisRect()->setRangeDrag(Qt::Horizontal);
  plot_->axisRect()->setRangeZoom(Qt::Horizontal);
  // A double click goes back to the full view of every row and value.
  connect(plot_, &QCustomPlot::mouseDoubleClick, this, [this] {
    ResetView();
    plot_->replot(QCustomPlot::rpQueuedReplot);
  });
  // The automatic label spacing follows the zoom.
  connect(plot_->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
          [this] { UpdateTicks(); });

  // UpdateTicks reuses this one ticker and compares it with the axis's ticker, so it is not
  // swapped in again on each update. The bars group sets several bar series side by side.
  text_ticker_ = QSharedPointer<QCPAxisTickerText>::create();
  bars_group_ = new QCPBarsGroup(plot_);
  // The legend leaves the axis rectangle for a row of its own, so it never covers the data. The
  // spacer beside it takes the row's spare width, which keeps the legend at one end.
  QCPLegend* legend = plot_->legend;
  plot_->axisRect()->insetLayout()->take(legend);
  legend->setVisible(false);
  legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
  legend_row_ = new QCPLayoutGrid;
  // Room around the legend's frame, which would otherwise touch the control's edges.
  legend_row_->setMargins(QMargins(4, 2, 4, 4));
  // The spacer and the legend share row 1 of the plot layout, below the axis rectangle, until
  // PlaceLegend rearranges them.
  legend_spacer_ = new QCPLayoutElement(plot_);
  plot_->plotLayout()->addElement(1, 0, legend_row_);
  legend_row_->addElement(0, 0, legend_spacer_);
  legend_row_->addElement(0, 1, legend);
  plot_->xAxis->grid()->setVisible(false);
  // Builds the empty chart at once instead of waiting for a queued rebuild.
  Rebuild();
}

ChartControl::~ChartControl() {
  // A hidden legend's row is out of the plot's layout; back in it, the plot deletes it with the
  // legend, after the plottables that still refer to the legend.
  if (legend_row_->layout() == nullptr) {
    QCPLayoutGrid* layout = plot_->plotLayout();
    layout->addElement(layout->rowCount(), 0, legend_row_);
  }
}

// A run of setter calls, such as PlotChannel makes for each record, schedules a single Rebuild:
// rebuild_queued_ guards the one timer. Any Rebuild in between clears rebuild_pending_, so after a
// Redraw the queued call does nothing.
void ChartControl::Invalidate() {
  rebuild_pending_ = true;
  if (rebuild_queued_) return;
  rebuild_queued_ = true;
  QTimer::singleShot(0, this, [this] {
    rebuild_queued_ = false;
    if (rebuild_pending_) Rebuild();
  });
}

// Clamps to 0..kMaxRows. Rows that remain keep their cells and labels; the others are dropped.
void ChartControl::SetRowCount(int rows) {
  rows = std::clamp(rows, 0, kMaxRows);
  table_.Resize(rows, table_.ColumnCount());
  labels_.resize(static_cast<size_t>(rows));
  Invalidate();
}

// New series take the default colour of their column. Existing series keep their settings, and
// series past the new count are discarded.
void ChartControl::SetColumnCount(int columns) {
  columns = std::max(columns, 0);
  table_.Resize(table_.RowCount(), columns);
  const size_t old = series_.size();
  series_.resize(static_cast<size_t>(columns));
  for (size_t c = old; c < series_.size(); ++c)
    series_[c].color = DefaultColor(static_cast<int>(c));
  Invalidate();
}

void ChartControl::SetCell(int row, int column, std::optional<double> value) {
  table_.SetCell(row, column, value);
  Invalidate();
}

void ChartControl::SetRowLabel(int row, const QString& label) {
  if (row < 0 || row >= table_.RowCount()) return;
  labels_[static_cast<size_t>(row)] = label;
  Invalidate();
}

QString ChartControl::RowLabel(int row) const {
  if (row < 0 || row >= table_.RowCount()) return {};
  return labels_[static_cast<size_t>(row)];
}

// A table longer than kMaxRows is cut to it. All labels go back to empty, and SetColumnCount sizes
// series_ to the table and queues the rebuild; its Resize of the table changes nothing here.
void ChartControl::SetTable(ChartTable table) {
  if (table.RowCount() > kMaxRows) table.Resize(kMaxRows, table.ColumnCount());
  const int columns = table.ColumnCount();
  table_ = std::move(table);
  labels_.assign(static_cast<size_t>(table_.RowCount()), QString());
  SetColumnCount(columns);
}

// A spacing of zero or less means automatic, the same as nullopt.
void ChartControl::SetLabelSpacing(std::optional<int> every) {
  label_spacing_ = every && *every >= 1 ? every : std::nullopt;
  Invalidate();
}

void ChartControl::SetTickSpacing(std::optional<int> every) {
  tick_spacing_ = every && *every >= 1 ? every : std::nullopt;
  Invalidate();
}

void ChartControl::SetChartType(ChartType type) {
  type_ = type;
  Invalidate();
}

void ChartControl::SetSeriesColor(int column, const QColor& color) {
  if (column < 0 || column >= ColumnCount()) return;
  series_[static_cast<size_t>(column)].color = color;
  Invalidate();
}

QColor ChartControl::SeriesColor(int column) const {
  if (column < 0 || column >= ColumnCount()) return {};
  return series_[static_cast<size_t>(column)].color;
}

void ChartControl::SetPenWidth(int column, int width) {
  if (column < 0 || column >= ColumnCount()) return;
  series_[static_cast<size_t>(column)].pen_width = width;
  Invalidate();
}

int ChartControl::PenWidth(int column) const {
  if (column < 0 || column >= ColumnCount()) return 0;
  return series_[static_cast<size_t>(column)].pen_width;
}

void ChartControl::SetLegendText(int column, const QString& text) {
  if (column < 0 || column >= ColumnCount()) return;
  series_[static_cast<size_t>(column)].legend_text = text;
  Invalidate();
}

QString ChartControl::LegendText(int column) const {
  if (column < 0 || column >= ColumnCount()) return {};
  return series_[static_cast<size_t>(column)].legend_text;
}

// The unit appears only in tooltips, so no rebuild is queued.
void ChartControl::SetSeriesUnit(int column, const QString& unit) {
  if (column < 0 || column >= ColumnCount()) return;
  series_[static_cast<size_t>(column)].unit = unit;
}

QString ChartControl::SeriesUnit(int column) const {
  if (column < 0 || column >= ColumnCount()) return {};
  return series_[static_cast<size_t>(column)].unit;
}

void ChartControl::SetLegendPlacement(LegendPlacement placement) {
  legend_placement_ = placement;
  Invalidate();
}

void ChartControl::SetClearCorner(QSize size) {
  clear_corner_ = size;
  Invalidate();
}

// The base is added to row indexes in tooltip record numbers, in the tick window and in the width
// kept clear in the corner.
void ChartControl::SetRowNumberBase(int base) {
  row_number_base_ = base;
  Invalidate();
}

// Row times are used only by tooltips, so they queue no rebuild.
void ChartControl::SetRowTimes(QStringList times) { row_times_ = std::move(times); }

// A width of 30 gives lround(2.0) = 2 pixels. A width of 1 gives lround(0.067) = 0, which is
// raised to 1.
int ChartControl::PenPixels(int width) {
  // Twips at 15 per pixel, rounded; hairlines stay one pixel wide.
  return std::max(1, static_cast<int>(std::lround(width / 15.0)));
}

void ChartControl::Rebuild() {
  rebuild_pending_ = false;
  const int rows = table_.RowCount();
  const int columns = table_.ColumnCount();

  // The plottables are rebuilt from scratch; clearPlottables deletes the old ones.
  bars_group_->clear();
  plot_->clearPlottables();
  plottables_.clear();
  // Fonts are copied from the widget on every rebuild, so a change of font shows after the next
  // rebuild.
  plot_->setFont(font());
  plot_->xAxis->setTickLabelFont(font());
  plot_->yAxis->setTickLabelFont(font());
  plot_->legend->setFont(font());

  QVector<double> keys;
  QVector<double> values;
  keys.reserve(rows);
  values.reserve(rows);
  for (int c = 0; c < columns; ++c) {
    const Series& s = series_[static_cast<size_t>(c)];
    const int pixels = PenPixels(s.pen_width);
    keys.clear();
    values.clear();
    if (type_ == ChartType::kBar) {
      // Empty cells have no bar.
      for (int r = 0; r < rows; ++r) {
        // Cells {5, empty, 7} give bars only at the positions of rows 0 and 2.
        if (const std::optional<double> v = table_.Cell(r, c)) {
          keys.push_back(PositionOfRow(r));
          values.push_back(*v);
        }
      }
      auto* bars = new QCPBars(plot_->xAxis, plot_->yAxis);
      bars->setWidth(0.8);
      // Bars are upright rectangles: smoothing their edges costs time and shows nothing.
      bars->setAntialiased(false);
      bars->setPen(QPen(s.color.darker(130), pixels));
      bars->setBrush(s.color);
      // A lone bar series is left out of the group and stays centred on its category.
      if (columns > 1) bars->setBarsGroup(bars_group_);
      // The data is flagged as already sorted, which holds only while PositionOfRow rises with the
      // row.
      bars->setData(keys, values, true);
      bars->setName(s.legend_text);
      plottables_.push_back(bars);
    } else {
      // Empty cells become NaN, which breaks the line into a gap.
      for (int r = 0; r < rows; ++r) {
        const std::optional<double> v = table_.Cell(r, c);
        keys.push_back(PositionOfRow(r));
        values.push_back(v ? *v : std::numeric_limits<double>::quiet_NaN());
      }
      QCPGraph* graph = plot_->addGraph(plot_->xAxis, plot_->yAxis);
      graph->setPen(QPen(s.color, pixels));
      graph->setLineStyle(QCPGraph::lsLine);
      // Where points lie closer than two pixels apart smoothing is not seen, only paid for.
      graph->setAntialiased(rows * 2 < std::max(plot_->axisRect()->width(), 1));
      graph->setData(keys, values, true);
      graph->setName(s.legend_text);
      plottables_.push_back(graph);
    }
  }

  // Items and mark graphs are recreated after the series, and the mark graphs stay out of the
  // legend.
  DrawLevelsAndMarks();
  // The legend is placed after the plottables exist, so its wrapping is measured with the new
  // entries.
  PlaceLegend();

  // Only the labels that can show are measured: every k-th one under a fixed spacing.
  const QFontMetrics metrics(plot_->xAxis->tickLabelFont());
  // With a spacing of 3, labels 0, 3, 6 … are measured, the same rows that UpdateTicks labels when
  // r % 3 == 0.
  const size_t measure_step = static_cast<size_t>(label_spacing_.value_or(1));
  label_width_ = 0;
  for (size_t r = 0; r < labels_.size(); r += measure_step) {
    if (!labels_[r].isEmpty()) {
      label_width_ = std::max(label_width_, metrics.horizontalAdvance(labels_[r]));
    }
  }
  label_height_ = metrics.height();

  // Each rebuild returns to the full range, which drops any zoom. The ticks come after, since they
  // depend on that range and on the label sizes just measured.
  ResetView();
  UpdateTicks();
  plot_->replot(QCustomPlot::rpQueuedReplot);
}

// Takes the legend row out of the plot layout; simplify closes the empty row left behind. The row
// goes back above or below the axis rectangle unless the legend is hidden or there are no series.
void ChartControl::PlaceLegend() {
  QCPLegend* legend = plot_->legend;
  QCPLayoutGrid* layout = plot_->plotLayout();
  const bool shown = legend_placement_ != LegendPlacement::kHidden && ColumnCount() > 0;
  legend->setVisible(shown);
  if (legend_row_->layout() == layout) {
    layout->take(legend_row_);
    layout->simplify();
  }
  if (!shown) return;

  const bool top = legend_placement_ == LegendPlacement::kTopLeft ||
                   legend_placement_ == LegendPlacement::kTopRight;
  const bool left = legend_placement_ == LegendPlacement::kTopLeft ||
                    legend_placement_ == LegendPlacement::kBottomLeft;
  // Both elements are taken out and added again in the order for this side: the legend in column 0
  // for left placements, column 1 otherwise.
  for (QCPLayoutElement* element : {static_cast<QCPLayoutElement*>(legend), legend_spacer_}) {
    if (element->layout() == legend_row_) legend_row_->take(element);
  }
  legend_row_->simplify();
  legend_row_->addElement(0, left ? 0 : 1, legend);
  legend_row_->addElement(0, left ? 1 : 0, legend_spacer_);
  // The legend's column gets an almost zero stretch, so the spacer takes all the spare width.
  legend_row_->setColumnStretchFactor(left ? 0 : 1, 0.001);
  legend_row_->setColumnStretchFactor(left ? 1 : 0, 1);

  // As many entries to a line as the control's width holds.
  const int room = std::max(width(), 1);
  // Starts with every entry on one line and lowers the count per line until the legend fits. If
  // one entry per line is still too wide, it stays at 1.
  for (int per_line = std::max(legend->itemCount(), 1); per_line >= 1; --per_line) {
    legend->setWrap(per_line);
    if (legend->minimumOuterSizeHint().width() <= room) break;
  }

  // A new row 0 pushes the axis rectangle down one row.
  if (top) {
    layout->insertRow(0);
    layout->addElement(0, 0, legend_row_);
  } else {
    layout->addElement(layout->rowCount(), 0, legend_row_);
  }
  // The legend's row is as high as the legend; the axis rectangle takes the rest.
  layout->setRowStretchFactor(top ? 0 : layout->rowCount() - 1, 0.001);
}

// Reserves a right margin when a corner must stay clear. For a 40-pixel corner and flat labels 30
// pixels wide: 40 + 15 + 6 = 61.
void ChartControl::KeepCornerClear(bool upright_labels) {
  int right = 0;
  if (!clear_corner_.isEmpty()) {
    // The last label is centred on the axis end and reaches half its breadth past it; without
    // labels of their own the rows show their record numbers.
    int breadth = upright_labels ? label_height_ : label_width_;
    // With no labels, the widest record number stands in: base 1 and 500 rows measure "501".
    if (breadth == 0) {
      breadth = QFontMetrics(plot_->xAxis->tickLabelFont())
                    .horizontalAdvance(QString::number(row_number_base_ + RowCount()));
    }
    right = clear_corner_.width() + breadth / 2 + kLabelGap;
  }
  QCPAxisRect* rect = plot_->axisRect();
  // The margins are set only when they change.
  if (rect->minimumMargins().right() != right) rect->setMinimumMargins(QMargins(0, 0, right, 0));
}

void ChartControl::SetLevels(std::vector<ChartLevel> levels) {
  levels_ = std::move(levels);
  Invalidate();
}

void ChartControl::SetMarks(std::vector<ChartMark> marks) {
  marks_ = std::move(marks);
  Invalidate();
}

// Moves only the current line and replots, with no rebuild, so the line can follow a cursor
// cheaply. The same row again returns at once.
void ChartControl::SetCurrentRow(std::optional<int> row) {
  if (row == current_row_) return;
  current_row_ = row;
  PlaceCurrentLine();
  plot_->replot(QCustomPlot::rpQueuedReplot);
}

// The line is hidden for nullopt or for a row outside the table. It is made on first use, then
// reused.
void ChartControl::PlaceCurrentLine() {
  const bool shown = current_row_ && *current_row_ >= 0 && *current_row_ < RowCount();
  if (!shown) {
    if (current_line_ != nullptr) current_line_->setVisible(false);
    return;
  }
  if (current_line_ == nullptr) {
    current_line_ = new QCPItemStraightLine(plot_);
    current_line_->setPen(QPen(QColor(0, 0, 0, 140), 1, Qt::SolidLine));
    current_line_->point1->setAxes(plot_->xAxis, plot_->yAxis);
    current_line_->point2->setAxes(plot_->xAxis, plot_->yAxis);
  }
  const double x = PositionOfRow(*current_row_);
  // Two points on one vertical, at heights 0 and 1, define a straight line of unlimited length, so
  // it spans any value range.
  current_line_->point1->setCoords(x, 0);
  current_line_->point2->setCoords(x, 1);
  current_line_->setVisible(true);
}

void ChartControl::DrawLevelsAndMarks() {
  plot_->clearItems();
  // clearItems has just deleted the current line, so the pointer is cleared before
  // PlaceCurrentLine makes a new one.
  current_line_ = nullptr;
  PlaceCurrentLine();
  for (const ChartLevel& level : levels_) {
    auto* line = new QCPItemStraightLine(plot_);
    line->setPen(QPen(level.color, 1, level.style));
    line->point1->setAxes(plot_->xAxis, plot_->yAxis);
    line->point2->setAxes(plot_->xAxis, plot_->yAxis);
    // Points (0, v) and (1, v) define an endless horizontal line at value v.
    line->point1->setCoords(0, level.value);
    line->point2->setCoords(1, level.value);
  }
  // One scatter graph per colour keeps the number of plottables small whatever the marks.
  std::vector<std::pair<QColor, QCPGraph*>> by_color;
  for (const ChartMark& mark : marks_) {
    // Marks on empty cells or outside the table are skipped.
    const std::optional<double> v = table_.Cell(mark.row, mark.column);
    if (!v) continue;
    auto it = std::find_if(by_color.begin(), by_color.end(),
                           [&](const auto& entry) { return entry.first == mark.color; });
    if (it == by_color.end()) {
      QCPGraph* graph = plot_->addGraph(plot_->xAxis, plot_->yAxis);
      graph->setLineStyle(QCPGraph::lsNone);
      graph->setScatterStyle(
          QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(mark.color, 2), QBrush(Qt::NoBrush), 9));
      graph->removeFromLegend();
      by_color.emplace_back(mark.color, graph);
      it = by_color.end() - 1;
    }
    it->second->addData(PositionOfRow(mark.row), *v);
  }
}

void ChartControl::Redraw() { Rebuild(); }

// Categories get half a unit of room at each end. The value range covers every finite cell and
// level, plus 5% of the span on each side.
void ChartControl::ResetView() {
  const int rows = table_.RowCount();
  if (rows == 0) {
    plot_->xAxis->setRange(0, 1);
  } else {
    plot_->xAxis->setRange(PositionOfRow(0) - 0.5, PositionOfRow(rows - 1) + 0.5);
  }
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < table_.ColumnCount(); ++c) {
      const std::optional<double> v = table_.Cell(r, c);
      if (!v || !std::isfinite(*v)) continue;
      low = std::min(low, *v);
      high = std::max(high, *v);
    }
  }
  for (const ChartLevel& level : levels_) {
    if (!std::isfinite(level.value)) continue;
    low = std::min(low, level.value);
    high = std::max(high, level.value);
  }
  // No finite value gives 0..1, shown as -0.05..1.05.
  if (low > high) {
    low = 0;
    high = 1;
  }
  // Bars grow from zero, so zero stays in view.
  if (type_ == ChartType::kBar) {
    low = std::min(low, 0.0);
    high = std::max(high, 0.0);
  }
  // With one value the span is zero, so the margin comes from the value itself: 50 gives max(1,
  // 2.5), so the range is 47.5..52.5, and 0 gives -1..1.
  const double margin = high > low ? (high - low) * 0.05 : std::max(1.0, std::fabs(high) * 0.05);
  plot_->yAxis->setRange(low - margin, high + margin);
}

void ChartControl::UpdateTicks() {
  QCPAxis* axis = plot_->xAxis;
  const int rows = table_.RowCount();
  const bool labelled = label_width_ > 0;
  // The fixed ticker puts ticks on whole numbers, with the step kept a multiple of 1 when zoomed
  // out.
  if (!labelled && !label_spacing_ && !tick_spacing_) {
    // Without labels the axis counts records.
    if (!axis->ticker().dynamicCast<QCPAxisTickerFixed>()) {
      auto ticker = QSharedPointer<QCPAxisTickerFixed>::create();
      ticker->setTickStep(1.0);
      ticker->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
      axis->setTicker(ticker);
    }
    axis->setTickLabelRotation(0);
    KeepCornerClear(false);
    return;
  }
  if (axis->ticker() != text_ticker_) axis->setTicker(text_ticker_);

  // Pixels per category in the current view.
  const double visible = std::max(axis->range().size(), 1.0);
  // The axis rectangle has no width before the first layout, so the width is estimated from the
  // control.
  const int axis_pixels =
      plot_->axisRect()->width() > 0 ? plot_->axisRect()->width() : std::max(width() - 60, 100);
  const double pitch = axis_pixels / visible;
  const double line = label_height_ + 2.0;
  // Steps of one label per category while each category holds a flat label or a label line.
  // Otherwise: 600 pixels over 100 categories give a pitch of 6, and a label line of 17 gives
  // ceil(17 / 6) = 3.
  auto automatic = [&] {
    if (pitch >= label_width_ + kLabelGap || pitch >= line) return 1;
    return static_cast<int>(std::ceil(line / std::max(pitch, 1e-9)));
  };
  const int label_step = label_spacing_.value_or(automatic());
  const int tick_step = tick_spacing_.value_or(label_step);
  // Labels lie on their side when they would overlap side by side.
  const bool upright = pitch * label_step < label_width_ + kLabelGap;
  axis->setTickLabelRotation(upright ? -90 : 0);
  KeepCornerClear(upright);

  QMap<double, QString> ticks;
  // The window begins one step before the view, so labels whose ticks lie just past the left edge
  // are included, and ends at the last row.
  const int first = std::max(0, static_cast<int>(std::floor(axis->range().lower)) -
                                    row_number_base_ - std::max(label_step, tick_step));
  const int last =
      std::min(rows - 1, static_cast<int>(std::ceil(axis->range().upper)) - row_number_base_);
  for (int r = first; r <= last; ++r) {
    // Labels sit on multiples of label_step and ticks on multiples of tick_step; a row that only
    // has a tick gets empty text.
    const bool has_label = r % label_step == 0;
    if (r % tick_step != 0 && !has_label) continue;
    ticks.insert(PositionOfRow(r), has_label ? labels_[static_cast<size_t>(r)] : QString());
  }
  text_ticker_->setTicks(ticks);
}

// Finds the row nearest the pointer, then the series whose point there lies within 8 pixels. On a
// tie the later column wins, because of the <=. For bars, any height between the top and zero,
// with 4 pixels to spare, counts as a hit.
std::optional<QString> ChartControl::ToolTipAt(QPointF pos) const {
  const QPointF at = plot_->mapFrom(this, pos.toPoint());
  if (!plot_->axisRect()->rect().contains(at.toPoint())) return std::nullopt;
  const QCPAxis* x = plot_->xAxis;
  const QCPAxis* y = plot_->yAxis;
  const int row = static_cast<int>(std::lround(x->pixelToCoord(at.x()))) - row_number_base_;
  if (row < 0 || row >= table_.RowCount()) return std::nullopt;

  int best = -1;
  double best_distance = kHitPixels;
  for (int c = 0; c < table_.ColumnCount(); ++c) {
    const std::optional<double> v = table_.Cell(row, c);
    if (!v) continue;
    const double point_x = x->coordToPixel(PositionOfRow(row));
    const double point_y = y->coordToPixel(*v);
    double distance = std::hypot(at.x() - point_x, at.y() - point_y);
    if (type_ == ChartType::kBar) {
      // Anywhere on the bar counts.
      const double base_y = y->coordToPixel(0);
      if (at.y() >= std::min(point_y, base_y) - kHitPixels / 2 &&
          at.y() <= std::max(point_y, base_y) + kHitPixels / 2) {
        distance = 0;
      }
    }
    if (distance <= best_distance) {
      best = c;
      best_distance = distance;
    }
  }
  if (best < 0) return std::nullopt;

  const Series& s = series_[static_cast<size_t>(best)];
  QStringList lines;
  lines << QStringLiteral("Record %1").arg(row_number_base_ + row);
  // Without a full time for the row, its axis label is used.
  const QString time = row < row_times_.size() ? row_times_[row] : labels_[row];
  if (!time.isEmpty()) lines << time;
  // The value uses the widget's locale, with up to 8 significant digits.
  QString value = locale().toString(*table_.Cell(row, best), 'g', 8);
  if (!s.unit.isEmpty()) value += QLatin1Char(' ') + s.unit;
  lines << (s.legend_text.isEmpty() ? value : s.legend_text + QStringLiteral(": ") + value);
  return lines.join(QLatin1Char('\n'));
}

// A resize changes the pixels per category, so the ticks are worked out again. The legend's
// wrapping changes only on the next Rebuild.
void ChartControl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateTicks();
}

// Only tooltip events from the plot are handled here; everything else, and tooltips away from any
// point, goes on to QWidget.
bool ChartControl::eventFilter(QObject* watched, QEvent* event) {
  if (watched == plot_ && event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // The plot is a child of this control: map from it upwards. (mapFrom(plot_, ...) would look
    // for the plot among this control's ancestors and run off the top of the window.)
    const QPoint here = plot_->mapTo(this, help->pos());
    if (const std::optional<QString> text = ToolTipAt(here)) {
      QToolTip::showText(help->globalPos(), *text, plot_);
      return true;
    }
    // Away from the points the widget's own hint shows.
    QToolTip::hideText();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tervalis
