#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <cstddef>
#include <string_view>

#include "ui/log_text.h"

class QTextLayout;

namespace tervalis {

/// A log box: a multi-line text with both scroll bars over LogLines, drawing only the rows in
/// view, so its cost follows the bytes it holds and not the text a document would build of them.
/// It is read-only: the user selects and copies text as in any text box, but cannot change what
/// the satellite sent. Loads add lines with AppendLine and show them with Sync.
class LogView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit LogView(QWidget* parent = nullptr);

  /// Adds one line of raw bytes at the end (see LogLines::AppendLine); shows after Sync.
  void AppendLine(std::string_view line);
  /// Fits the scroll bars to the rows and repaints.
  void Sync();

  /// The whole text, rows joined by line feeds, as a plain text box would return it.
  QString toPlainText() const;
  /// The selected text, rows joined by line feeds.
  QString SelectedText() const;
  /// Always true: the user selects and copies, but does not type.
  bool isReadOnly() const { return true; }
  void SelectAll();
  void Copy() const;

  size_t RowCount() const { return lines_.RowCount(); }
  /// The text row shows: its typed text, or its bytes with control pictures.
  QString RowText(size_t row) const;
  /// The first row in view.
  size_t FirstVisibleRow() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Position {
    size_t row = 0;
    int column = 0;
    bool operator<(const Position& o) const {
      return row != o.row ? row < o.row : column < o.column;
    }
    bool operator==(const Position& o) const = default;
  };

  int LineHeight() const;
  int VisibleRows() const;
  void LayOut(QTextLayout& layout, const QString& text) const;
  Position PositionAt(const QPoint& point) const;
  /// Moves the caret; extend keeps the selection's anchor, otherwise the selection collapses.
  void MoveCaret(Position to, bool extend);
  void EnsureCaretVisible();
  void UpdateScrollBars();

  LogLines lines_;
  // Width in pixels of the widest row drawn so far; rows are measured only when drawn.
  int widest_drawn_ = 0;
  Position anchor_;
  Position caret_;
};

}  // namespace tervalis
