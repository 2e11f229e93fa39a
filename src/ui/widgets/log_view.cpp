/*
 * Shows a LogLines store in a scroll area, turning only the rows in view into text on each paint.
 * The vertical bar counts rows, so its value is the first visible row; the horizontal bar counts
 * pixels. The horizontal range is estimated from the longest row's byte count and grows as
 * paintEvent measures rows it actually draws. Selection is the span between anchor_ and caret_,
 * ordered with minmax, with columns in RowText characters. AppendLine only stores bytes, and Sync
 * must follow before new rows are scrollable.
 */
#include "ui/log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace tervalis {
namespace {

// Room between the frame and the text, as a plain text box leaves it.
constexpr int kMargin = 4;
// Tab stops fall every eight space widths of the current font (see LayOut).
constexpr int kTabColumns = 8;
// A row is laid out on one line of this width; the text never wraps.
constexpr qreal kUnboundedWidth = 1e7;

}  // namespace

// UpdateScrollBars here sizes the bars for the single empty row a new LogLines holds.
LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  UpdateScrollBars();
}

// No scroll bar update or repaint happens here, so many lines can be added before one Sync.
void LogView::AppendLine(std::string_view line) { lines_.AppendLine(line); }

void LogView::Sync() {
  UpdateScrollBars();
  viewport()->update();
}

// Conversion is redone on every call, with no cache; paint, selection and caret moves each pay for
// it.
QString LogView::RowText(size_t row) const { return LogLineToDisplay(lines_.Row(row)); }

QString LogView::toPlainText() const {
  QString out;
  // Each byte becomes one character once rows hold no line breaks, so bytes plus one separator per
  // row is enough room.
  out.reserve(static_cast<qsizetype>(lines_.ByteCount() + lines_.RowCount()));
  for (size_t row = 0; row < lines_.RowCount(); ++row) {
    if (row > 0) out += QChar('\n');
    out += RowText(row);
  }
  return out;
}

QString LogView::SelectedText() const {
  // Columns may exceed the row text, so they are clamped below before slicing.
  const auto [from, to] = std::minmax(anchor_, caret_);
  QString out;
  for (size_t row = from.row; row <= to.row; ++row) {
    const QString text = RowText(row);
    const int begin = row == from.row ? std::min<int>(from.column, text.size()) : 0;
    const int end = row == to.row ? std::min<int>(to.column, text.size()) : text.size();
    if (row > from.row) out += QChar('\n');
    out += text.mid(begin, end - begin);
  }
  return out;
}

void LogView::SelectAll() {
  // The caret goes to the end of the last row, which after AppendLine is the empty open row at
  // column 0.
  anchor_ = {};
  const size_t last = lines_.RowCount() - 1;
  caret_ = {last, static_cast<int>(RowText(last).size())};
  viewport()->update();
}

void LogView::Copy() const {
  // An empty selection leaves the clipboard unchanged.
  if (anchor_ == caret_) return;
  QApplication::clipboard()->setText(SelectedText());
}

size_t LogView::FirstVisibleRow() const {
  return static_cast<size_t>(verticalScrollBar()->value());
}

// At least 1, so VisibleRows and PositionAt never divide by zero.
int LogView::LineHeight() const { return std::max(1, fontMetrics().lineSpacing()); }

int LogView::VisibleRows() const {
  // With height 404 and line height 20, (404 - 4) / 20 gives 20 rows; the result is never below 1.
  return std::max(1, (viewport()->height() - kMargin) / LineHeight());
}

void LogView::LayOut(QTextLayout& layout, const QString& text) const {
  layout.setText(text);
  layout.setFont(font());
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  option.setTabStopDistance(kTabColumns * fontMetrics().horizontalAdvance(QLatin1Char(' ')));
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  // A very wide line keeps the row on one unwrapped line, so lineAt(0) is the whole row.
  if (line.isValid()) line.setLineWidth(kUnboundedWidth);
  layout.endLayout();
}

void LogView::UpdateScrollBars() {
  // The bar takes int, so the row count is capped at INT_MAX.
  const int rows = static_cast<int>(std::min<size_t>(lines_.RowCount(), INT_MAX));
  const int visible = VisibleRows();
  QScrollBar* v = verticalScrollBar();
  v->setSingleStep(1);
  v->setPageStep(visible);
  // With 100 rows and 20 visible the range is 0 to 80, so the last page shows rows 80 to 99.
  v->setRange(0, std::max(0, rows - visible));

  const int char_width = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('M')));
  // The cap keeps longest * char_width at or below INT_MAX / 2, so adding the margins cannot
  // overflow.
  const size_t longest = std::min<size_t>(lines_.LongestRow(), INT_MAX / 2 / char_width);
  // Drawn widths can exceed the 'M' estimate because of tabs and control pictures, so the wider of
  // the two sets the content width.
  const int content = std::max(widest_drawn_, static_cast<int>(longest) * char_width) + 2 * kMargin;
  QScrollBar* h = horizontalScrollBar();
  h->setSingleStep(char_width);
  h->setPageStep(std::max(1, viewport()->width()));
  h->setRange(0, std::max(0, content - viewport()->width()));
}

void LogView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(viewport());
  const int line_height = LineHeight();
  const size_t first = FirstVisibleRow();
  const qreal left = kMargin - horizontalScrollBar()->value();
  const auto [from, to] = std::minmax(anchor_, caret_);
  // Equal positions mean no selection, and then no highlight is built.
  const bool selecting = from < to;
  QTextCharFormat selected;
  selected.setBackground(palette().brush(QPalette::Highlight));
  selected.setForeground(palette().brush(QPalette::HighlightedText));

  int widest = widest_drawn_;
  for (size_t row = first; row < lines_.RowCount(); ++row) {
    const int top = kMargin + static_cast<int>(row - first) * line_height;
    // Rows below the viewport are skipped; one partly shown row at the bottom is still drawn.
    if (top > viewport()->height()) break;
    const QString text = RowText(row);
    QTextLayout layout;
    LayOut(layout, text);
    QList<QTextLayout::FormatRange> ranges;
    if (selecting && row >= from.row && row <= to.row) {
      const int begin = row == from.row ? from.column : 0;
      const int end = row == to.row ? to.column : static_cast<int>(text.size());
      if (end > begin) ranges.append({begin, end - begin, selected});
    }
    const QPointF origin(left, top);
    layout.draw(&painter, origin, ranges);
    // The caret is drawn only with focus, which is why the focus handlers repaint.
    if (hasFocus() && row == caret_.row) layout.drawCursor(&painter, origin, caret_.column);
    if (layout.lineCount() > 0) {
      widest = std::max(widest, static_cast<int>(std::ceil(layout.lineAt(0).naturalTextWidth())));
    }
  }
  // widest_drawn_ only grows. The bar update is posted to the event loop rather than run while
  // painting.
  if (widest > widest_drawn_) {
    widest_drawn_ = widest;
    QTimer::singleShot(0, this, [this] { UpdateScrollBars(); });
  }
}

void LogView::resizeEvent(QResizeEvent* event) {
  // The base handler runs first so the viewport already has its new size when VisibleRows reads
  // it.
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

LogView::Position LogView::PositionAt(const QPoint& point) const {
  const int row_offset = std::max(0, point.y() - kMargin) / LineHeight();
  const size_t row =
      std::min(FirstVisibleRow() + static_cast<size_t>(row_offset), lines_.RowCount() - 1);
  QTextLayout layout;
  LayOut(layout, RowText(row));
  // The x is shifted into layout coordinates by the margin and the horizontal scroll, and
  // xToCursor picks the nearest column.
  const qreal x = point.x() - kMargin + horizontalScrollBar()->value();
  const int column = layout.lineCount() > 0 ? layout.lineAt(0).xToCursor(x) : 0;
  return {row, column};
}

void LogView::MoveCaret(Position to, bool extend) {
  to.row = std::min(to.row, lines_.RowCount() - 1);
  // Large columns such as INT_MAX from Left or End are clamped here to the row's length.
  to.column = std::clamp(to.column, 0, static_cast<int>(RowText(to.row).size()));
  caret_ = to;
  if (!extend) anchor_ = to;
  EnsureCaretVisible();
  viewport()->update();
}

void LogView::EnsureCaretVisible() {
  QScrollBar* v = verticalScrollBar();
  const size_t first = FirstVisibleRow();
  const size_t visible = static_cast<size_t>(VisibleRows());
  if (caret_.row < first) v->setValue(static_cast<int>(caret_.row));
  // Scrolls only as far as needed: with first 10, 20 visible and the caret on row 35, the value
  // becomes 16, showing rows 16 to 35.
  if (caret_.row >= first + visible) v->setValue(static_cast<int>(caret_.row - visible + 1));

  QTextLayout layout;
  LayOut(layout, RowText(caret_.row));
  if (layout.lineCount() == 0) return;
  const int x = static_cast<int>(layout.lineAt(0).cursorToX(caret_.column));
  QScrollBar* h = horizontalScrollBar();
  const int room = viewport()->width() - 2 * kMargin;
  // A row not yet drawn can be wider than the estimated range, so the maximum is raised to reach
  // the caret.
  if (x > h->maximum() + room) h->setMaximum(x - room);
  if (x < h->value()) h->setValue(x);
  if (x > h->value() + room) h->setValue(x - room);
}

void LogView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  MoveCaret(PositionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
  // Moves extend the selection only while the left button is held.
  if (!(event->buttons() & Qt::LeftButton)) return QAbstractScrollArea::mouseMoveEvent(event);
  MoveCaret(PositionAt(event->position().toPoint()), true);
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseDoubleClickEvent(event);
  // Selects the word under the pointer: a run of letters and digits, or the one sign clicked.
  const Position at = PositionAt(event->position().toPoint());
  const QString text = RowText(at.row);
  auto word = [&](int i) { return i >= 0 && i < text.size() && text[i].isLetterOrNumber(); };
  int begin = at.column;
  int end = at.column;
  while (word(begin - 1)) --begin;
  while (word(end)) ++end;
  // On a sign rather than a word, that one character is selected; past the row's end nothing is.
  if (begin == end && end < text.size()) ++end;
  // The anchor is set before MoveCaret, which extends, so the selection runs from begin to end.
  anchor_ = {at.row, begin};
  MoveCaret({at.row, end}, true);
}

void LogView::keyPressEvent(QKeyEvent* event) {
  // Copy and Select All are matched first so their shortcuts never fall through to caret movement.
  if (event == QKeySequence::Copy) return Copy();
  if (event == QKeySequence::SelectAll) return SelectAll();
  const bool extend = event->modifiers() & Qt::ShiftModifier;
  const bool whole = event->modifiers() & Qt::ControlModifier;
  const size_t last = lines_.RowCount() - 1;
  const size_t page = static_cast<size_t>(VisibleRows());
  Position to = caret_;
  switch (event->key()) {
    case Qt::Key_Left:
      if (to.column > 0) {
        --to.column;
      } else if (to.row > 0) {
        --to.row;
        // INT_MAX puts the caret at the end of the previous row once MoveCaret clamps it.
        to.column = INT_MAX;
      }
      return MoveCaret(to, extend);
    case Qt::Key_Right:
      if (to.column < RowText(to.row).size()) {
        ++to.column;
      } else if (to.row < last) {
        ++to.row;
        to.column = 0;
      }
      return MoveCaret(to, extend);
    case Qt::Key_Up:
      if (to.row > 0) --to.row;
      return MoveCaret(to, extend);
    case Qt::Key_Down:
      if (to.row < last) ++to.row;
      return MoveCaret(to, extend);
    case Qt::Key_PageUp:
      // The comparison avoids unsigned underflow when fewer than a page of rows lie above.
      to.row = to.row > page ? to.row - page : 0;
      return MoveCaret(to, extend);
    case Qt::Key_PageDown:
      to.row = std::min(last, to.row + page);
      return MoveCaret(to, extend);
    case Qt::Key_Home:
      // With Ctrl held, Home and End also jump to the first or last row.
      if (whole) to.row = 0;
      to.column = 0;
      return MoveCaret(to, extend);
    case Qt::Key_End:
      if (whole) to.row = last;
      to.column = INT_MAX;
      return MoveCaret(to, extend);
    default:
      break;
  }
  // The box only shows what the satellite sent: keys that would type are not taken.
  QAbstractScrollArea::keyPressEvent(event);
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction("Copy", this, [this] { Copy(); });
  // Copy is offered but disabled while the selection is empty.
  copy->setEnabled(anchor_ != caret_);
  menu.addAction("Select All", this, [this] { SelectAll(); });
  menu.exec(event->globalPos());
}

void LogView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

void LogView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // Widths measured in the old font no longer hold, so measuring starts over.
    widest_drawn_ = 0;
    UpdateScrollBars();
  }
}

}  // namespace tervalis
