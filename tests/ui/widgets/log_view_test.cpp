/*
 * Drives a LogView through keys, the mouse and scrolling. The fixture shows a 400x200 view with
 * both scroll bars forced on, appends two lines, calls Sync, then gives the view focus. The tests
 * check the shown text, selection, clipboard copy, that typing edits nothing, and that the scroll
 * range reaches every row of a 300,000-row log.
 */
#include "ui/log_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTest>
#include <string>

namespace tervalis {
namespace {

constexpr QChar kNulPicture(0x2400);
constexpr QChar kDelPicture(0x2421);

class LogViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_.resize(400, 200);
    view_.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view_.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view_.show();
    view_.AppendLine("one\r\ntwo");
    view_.AppendLine(std::string("a\0b\x7F", 4));
    view_.Sync();
    view_.setFocus();
  }

  // A QKeySequence holds up to four combinations; each one is clicked in turn with its own
  // modifiers, so a single sequence can express Ctrl+Home followed by Shift+Down.
  void Keys(QKeySequence keys) {
    for (int i = 0; i < keys.count(); ++i) {
      QTest::keyClick(&view_, keys[i].key(), keys[i].keyboardModifiers());
    }
  }
  // A point on row (counted from the top of the view) at x pixels in the viewport.
  QPoint OnRow(int row, int x) const {
    // With a line spacing of 16, row 2 lands at y = 4 + 32 + 2 = 38.
    return {x, 4 + row * view_.fontMetrics().lineSpacing() + 2};
  }

  LogView view_;
};

TEST_F(LogViewTest, ShowsRowsWithControlPicturesAndAnOpenLastRow) {
  // There are four rows: "one", "two", the line with NUL and DEL shown as pictures, and the open
  // empty row after the final break.
  EXPECT_EQ(view_.toPlainText(), QString("one\ntwo\na") + kNulPicture + "b" + kDelPicture + "\n");
  EXPECT_EQ(view_.RowCount(), 4u);
  EXPECT_TRUE(view_.isReadOnly());
}

TEST_F(LogViewTest, KeysAndMouseSelectTextForCopying) {
  // Ctrl+Home goes to the start, Shift+Down extends the selection to "two", and Shift+End runs it
  // to that row's end.
  Keys(QKeySequence(Qt::CTRL | Qt::Key_Home, Qt::SHIFT | Qt::Key_Down, Qt::SHIFT | Qt::Key_End));
  EXPECT_EQ(view_.SelectedText(), "one\ntwo");
  Keys(QKeySequence::Copy);
  EXPECT_EQ(QApplication::clipboard()->text(), "one\ntwo");

  QTest::mousePress(view_.viewport(), Qt::LeftButton, {}, OnRow(1, 0));
  // Dragging with the left button held from the start of row 1 to x 390 on row 2 selects through
  // the end of the third line, pictures included.
  QMouseEvent drag(QEvent::MouseMove, OnRow(2, 390), view_.viewport()->mapToGlobal(OnRow(2, 390)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view_.viewport(), &drag);
  EXPECT_EQ(view_.SelectedText(), QString("two\na") + kNulPicture + "b" + kDelPicture);

  Keys(QKeySequence::SelectAll);
  EXPECT_EQ(view_.SelectedText(), view_.toPlainText());
}

TEST_F(LogViewTest, TypingChangesNothing) {
  const QString before = view_.toPlainText();
  Keys(QKeySequence(Qt::CTRL | Qt::Key_Home, QKeyCombination(Qt::Key_End)));
  QTest::keyClicks(&view_, "!?");
  QTest::keyClick(&view_, Qt::Key_Backspace);
  QTest::keyClick(&view_, Qt::Key_Delete);
  QTest::keyClick(&view_, Qt::Key_Return);
  EXPECT_EQ(view_.toPlainText(), before);
  view_.AppendLine("more");
  // A read-only view still accepts AppendLine, and the new text goes where the open row was.
  EXPECT_EQ(view_.toPlainText(), before + "more\n");
}

TEST_F(LogViewTest, EveryRowOfALargeLogIsReachable) {
  LogView big;
  big.resize(400, 200);
  big.show();
  constexpr int kRows = 300'000;
  for (int i = 0; i < kRows; ++i) big.AppendLine("row " + std::to_string(i));
  big.AppendLine(std::string(3000, 'w') + "end");
  big.Sync();
  QScrollBar* v = big.verticalScrollBar();
  EXPECT_EQ(big.FirstVisibleRow(), 0u);
  v->setValue(v->maximum());
  // The vertical bar counts rows: maximum plus page step equals all 300,002 rows, meaning the
  // 300,000 numbered rows, the long row and the open row.
  EXPECT_EQ(static_cast<size_t>(v->maximum() + v->pageStep()), big.RowCount());

  // The caret reaches the last rows, and the view follows it, also to the end of a long row.
  big.setFocus();
  QTest::keyClick(&big, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(v->value(), 0);
  QTest::keyClick(&big, Qt::Key_End, Qt::ControlModifier);
  // Ctrl+End lands on the open empty row, Up moves to the 3003-character row, and End moves to its
  // end.
  QTest::keyClick(&big, Qt::Key_Up);
  QTest::keyClick(&big, Qt::Key_End);
  EXPECT_GE(big.FirstVisibleRow() + static_cast<size_t>(v->pageStep()), big.RowCount() - 1);
  // The horizontal bar must have passed half the long row's width, which shows the view followed
  // the caret sideways.
  EXPECT_GT(big.horizontalScrollBar()->value(), 3000 * big.fontMetrics().averageCharWidth() / 2);
  QTest::keyClick(&big, Qt::Key_Home, Qt::ShiftModifier);
  // Shift+Home selects back to the row start, which gives exactly the long row.
  EXPECT_EQ(big.SelectedText(), QString(3000, 'w') + "end");
  EXPECT_EQ(big.RowText(kRows - 1), QString("row %1").arg(kRows - 1));
}

}  // namespace
}  // namespace tervalis
