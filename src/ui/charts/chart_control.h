#pragma once

#include <QColor>
#include <QPointF>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

class QCustomPlot;
class QCPAxisTickerText;
class QCPLayoutElement;
class QCPLayoutGrid;
class QCPAbstractPlottable;
class QCPBarsGroup;
class QCPItemStraightLine;

namespace tervalis {

/// A table of rows (categories) by columns (series); any cell may be empty.
class ChartTable {
 public:
  ChartTable() = default;
  /// An empty table of rows x columns; negative sizes count as 0.
  ChartTable(int rows, int columns);

  int RowCount() const { return rows_; }
  int ColumnCount() const { return columns_; }
  /// The cell's value; empty also outside the table.
  std::optional<double> Cell(int row, int column) const;
  /// Writes outside the table are dropped.
  void SetCell(int row, int column, std::optional<double> value);
  /// Grows or shrinks the table, keeping the cells that stay inside it.
  void Resize(int rows, int columns);

 private:
  bool Inside(int row, int column) const {
    return row >= 0 && row < rows_ && column >= 0 && column < columns_;
  }

  int rows_ = 0;
  int columns_ = 0;
  std::vector<std::optional<double>> cells_;
};

/// How the series are drawn.
enum class ChartType { kBar, kLine };

/// Where the legend stands, outside the axis rectangle: in a row above or below it, at its left or
/// right end. kHidden shows none.
enum class LegendPlacement { kHidden, kTopRight, kBottomRight, kTopLeft, kBottomLeft };

/// A horizontal line across the plot at a value, such as a channel limit.
struct ChartLevel {
  double value = 0;
  QColor color;
  Qt::PenStyle style = Qt::DashLine;
};

/// A point drawn with a ring on top of its bar or line, such as a value out of its limits.
struct ChartMark {
  int row = 0;
  int column = 0;
  QColor color;
};

/// A bar or line chart of a table: rows are categories along the horizontal axis, columns are
/// series. It keeps the table and every setting so that they can be read back, and draws them
/// with QCustomPlot. The mouse wheel zooms the category axis, dragging pans it, a double click
/// restores the full view, and hovering over a point shows its record, time and value.
///
/// The setters only record what they are given; Redraw() makes the plot show it. A pending
/// redraw also runs by itself once control returns to the event loop.
class ChartControl : public QWidget {
  Q_OBJECT

 public:
  /// Rows beyond this many are not kept: rows are numbered 0 to 32767 at most.
  static constexpr int kMaxRows = 32768;

  explicit ChartControl(QWidget* parent = nullptr);
  ~ChartControl() override;

  /// Row count, clamped to 0..kMaxRows; cells and labels of the rows that stay are kept.
  void SetRowCount(int rows);
  int RowCount() const { return table_.RowCount(); }
  /// Column (series) count, 0 or more; series settings of the columns that stay are kept.
  void SetColumnCount(int columns);
  int ColumnCount() const { return table_.ColumnCount(); }

  /// One cell, rows and columns from 0. Writes outside the table are dropped.
  void SetCell(int row, int column, std::optional<double> value);
  std::optional<double> Cell(int row, int column) const { return table_.Cell(row, column); }
  /// One row's category label. Writes outside the table are dropped.
  void SetRowLabel(int row, const QString& label);
  QString RowLabel(int row) const;
  /// Takes a whole table as the chart's data: its row and column counts become the chart's,
  /// and the rows lose their labels. Rows past kMaxRows are dropped.
  void SetTable(ChartTable table);
  const ChartTable& Table() const { return table_; }

  /// Label and tick spacing: every k-th category (k >= 1), or nullopt for automatic spacing,
  /// which labels as many categories as fit without overlapping.
  void SetLabelSpacing(std::optional<int> every);
  std::optional<int> LabelSpacing() const { return label_spacing_; }
  void SetTickSpacing(std::optional<int> every);
  std::optional<int> TickSpacing() const { return tick_spacing_; }

  void SetChartType(ChartType type);
  ChartType Type() const { return type_; }
  bool IsBar() const { return type_ == ChartType::kBar; }

  /// Per-series settings, columns from 0. Settings of columns outside the table are dropped.
  void SetSeriesColor(int column, const QColor& color);
  QColor SeriesColor(int column) const;
  /// Pen width in the chart's own unit, twips: see PenPixels().
  void SetPenWidth(int column, int width);
  int PenWidth(int column) const;
  void SetLegendText(int column, const QString& text);
  QString LegendText(int column) const;
  /// The unit named after a value in the point tooltip.
  void SetSeriesUnit(int column, const QString& unit);
  QString SeriesUnit(int column) const;

  void SetLegendPlacement(LegendPlacement placement);
  LegendPlacement Placement() const { return legend_placement_; }

  /// Keeps a rectangle of this size at the control's bottom-right corner clear of the axis
  /// rectangle and the category labels, for a control placed over that corner.
  void SetClearCorner(QSize size);
  QSize ClearCorner() const { return clear_corner_; }

  /// The record number of row 0; row r stands for record base + r and is drawn at that
  /// position on the category axis.
  void SetRowNumberBase(int base);
  int RowNumberBase() const { return row_number_base_; }
  /// Time texts of the rows, shown in the point tooltip (not on the axis).
  void SetRowTimes(QStringList times);

  /// Horizontal lines drawn across the plot; the value range always takes them in.
  void SetLevels(std::vector<ChartLevel> levels);
  const std::vector<ChartLevel>& Levels() const { return levels_; }
  /// The row of the record on screen, drawn as an upright line across the plot, or nullopt for
  /// none. Only the line moves: the table is not drawn again.
  void SetCurrentRow(std::optional<int> row);
  std::optional<int> CurrentRow() const { return current_row_; }
  /// Points marked with a ring in their colour; a mark on an empty cell is not drawn.
  void SetMarks(std::vector<ChartMark> marks);
  const std::vector<ChartMark>& Marks() const { return marks_; }

  /// Pixel width of a pen width in twips at 96 dpi, never thinner than one pixel: 1 -> 1 px,
  /// 30 -> 2 px.
  static int PenPixels(int width);

  /// Rebuilds the plot from the table and settings and queues a repaint.
  void Redraw();
  /// Shows every row and the whole value range again (what a double click does).
  void ResetView();
  /// The tooltip text for a point at pos (widget pixels), or nullopt when no point is near.
  std::optional<QString> ToolTipAt(QPointF pos) const;

  /// The drawing underneath, for rendering and inspection.
  QCustomPlot* Plot() const { return plot_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Series {
    QColor color;
    int pen_width = 1;
    QString legend_text;
    QString unit;
  };

  void Invalidate();
  void Rebuild();
  void DrawLevelsAndMarks();
  void PlaceCurrentLine();
  void UpdateTicks();
  void PlaceLegend();
  void KeepCornerClear(bool upright_labels);
  double PositionOfRow(int row) const { return static_cast<double>(row_number_base_ + row); }

  ChartTable table_;
  std::vector<QString> labels_;
  QStringList row_times_;
  std::vector<ChartLevel> levels_;
  std::vector<ChartMark> marks_;
  std::optional<int> current_row_;
  std::vector<Series> series_;
  std::optional<int> label_spacing_;
  std::optional<int> tick_spacing_;
  ChartType type_ = ChartType::kBar;
  LegendPlacement legend_placement_ = LegendPlacement::kHidden;
  int row_number_base_ = 0;
  bool rebuild_pending_ = false;
  bool rebuild_queued_ = false;

  QCustomPlot* plot_ = nullptr;
  QSharedPointer<QCPAxisTickerText> text_ticker_;
  QCPBarsGroup* bars_group_ = nullptr;
  // The upright line at the current row; made again after every rebuild clears the items.
  QCPItemStraightLine* current_line_ = nullptr;
  // The row of the plot's layout that holds the legend beside a stretching spacer.
  QCPLayoutGrid* legend_row_ = nullptr;
  QCPLayoutElement* legend_spacer_ = nullptr;
  QSize clear_corner_;
  // Widest row label in pixels and the label font's line height, measured at the last rebuild.
  int label_width_ = 0;
  int label_height_ = 0;
  // One plottable per column, in column order, after the last rebuild.
  std::vector<QCPAbstractPlottable*> plottables_;
};

}  // namespace tervalis
