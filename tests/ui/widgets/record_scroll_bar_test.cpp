/*
 * Checks RecordScrollBar, which keeps a record number between a minimum and a maximum over an
 * inner slider reached through Bar(). The Bar helper sets the maximum, then the minimum, then the
 * value, and only afterwards counts Change signals, so the setup adds nothing to the count. The
 * tests cover lowering the maximum under the value or the minimum, user moves, click focus and key
 * steps.
 */
#include "ui/record_scroll_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QTest>

namespace tervalis {
namespace {

struct Bar {
  RecordScrollBar bar;
  int changes = 0;
  Bar(int min, int max, int value) {
    bar.SetMax(max);
    bar.SetMin(min);
    bar.SetValue(value);
    QObject::connect(&bar, &RecordScrollBar::Change, [this] { ++changes; });
  }
};

TEST(RecordScrollBarTest, MaximumBelowValueMovesValueDown) {
  Bar b(1, 32767, 500);
  // Lowering the maximum from 32767 to 120, below the value 500, pulls the value down to 120 and
  // emits Change once. Raising it to 300 leaves the value at 120 and emits nothing.
  b.bar.SetMax(120);
  EXPECT_EQ(b.bar.Value(), 120);
  EXPECT_EQ(b.changes, 1);
  b.bar.SetMax(300);
  EXPECT_EQ(b.bar.Value(), 120);
  EXPECT_EQ(b.changes, 1);
}

TEST(RecordScrollBarTest, MaximumBelowMinimumIsAccepted) {
  Bar b(1, 32767, 1);
  // A maximum of 0 below the minimum of 1 is kept as given, and the value stays at 1 without any
  // Change.
  b.bar.SetMax(0);
  EXPECT_EQ(b.bar.Max(), 0);
  EXPECT_EQ(b.bar.Value(), 1);
  EXPECT_EQ(b.changes, 0);
  // The user moves the bar one step: the value runs from the minimum towards the maximum.
  b.bar.Bar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(b.bar.Value(), 0);
  EXPECT_EQ(b.changes, 1);
  // 5 lies outside both bounds and ends at 1, the higher of the two.
  b.bar.SetValue(5);
  EXPECT_EQ(b.bar.Value(), 1);
}

TEST(RecordScrollBarTest, UserMovesAreReportedInRecordNumbers) {
  Bar b(1, 10, 1);
  // The inner slider is zero-based, so the records 1 to 10 map to 0 to 9 and inner value 6 is
  // record 7. Setting record 7 again emits no second Change.
  b.bar.Bar()->setValue(6);
  EXPECT_EQ(b.bar.Value(), 7);
  EXPECT_EQ(b.bar.Bar()->maximum(), 9);
  EXPECT_EQ(b.changes, 1);
  b.bar.SetValue(7);
  EXPECT_EQ(b.changes, 1);
}

TEST(RecordScrollBarTest, TakesTheFocusByAClickAndMovesWithKeys) {
  Bar b(1, 100, 50);
  b.bar.resize(89, 25);
  b.bar.show();
  b.bar.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&b.bar));
  // A click on the left arrow moves one step back and gives the bar the focus.
  QTest::mouseClick(b.bar.Bar(), Qt::LeftButton, Qt::NoModifier, QPoint(3, 12));
  ASSERT_EQ(b.bar.Value(), 49);
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused, &b.bar);

  struct Case {
    Qt::Key key;
    int value;
  };
  // Right, Down and PageDown each add one record, and Left, Up and PageUp each take one away. End
  // and Home jump to 100 and 1, and Right at 100 or Left at 1 stays put.
  const Case cases[] = {
      {Qt::Key_Right, 50},  {Qt::Key_Right, 51},    {Qt::Key_Left, 50},   {Qt::Key_Down, 51},
      {Qt::Key_Up, 50},     {Qt::Key_PageDown, 51}, {Qt::Key_PageUp, 50}, {Qt::Key_End, 100},
      {Qt::Key_Right, 100}, {Qt::Key_Home, 1},      {Qt::Key_Left, 1},
  };
  int changes = b.changes;
  int previous = b.bar.Value();
  for (const Case& c : cases) {
    QTest::keyClick(QApplication::focusWidget(), c.key);
    const std::string key = QKeySequence(c.key).toString().toStdString();
    EXPECT_EQ(b.bar.Value(), c.value) << key;
    // The expected count only rises when the value moved, so a key clamped at an end must not
    // report a Change.
    if (b.bar.Value() != previous) ++changes;
    EXPECT_EQ(b.changes, changes) << key << ": every move is reported once";
    previous = b.bar.Value();
  }
}

TEST(RecordScrollBarTest, KeysFollowTheBarWhenTheMaximumIsBelowTheMinimum) {
  // With the minimum at 1 and the maximum at 0, Right steps towards the maximum, Home goes to the
  // minimum and End goes to the maximum.
  Bar b(1, 0, 1);
  QTest::keyClick(&b.bar, Qt::Key_Right);
  EXPECT_EQ(b.bar.Value(), 0);
  QTest::keyClick(&b.bar, Qt::Key_Home);
  EXPECT_EQ(b.bar.Value(), 1);
  QTest::keyClick(&b.bar, Qt::Key_End);
  EXPECT_EQ(b.bar.Value(), 0);
}

}  // namespace
}  // namespace tervalis
