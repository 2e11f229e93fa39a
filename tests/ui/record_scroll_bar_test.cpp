#include "ui/record_scroll_bar.h"

#include <gtest/gtest.h>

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
  b.bar.SetMax(120);
  EXPECT_EQ(b.bar.Value(), 120);
  EXPECT_EQ(b.changes, 1);
  b.bar.SetMax(300);
  EXPECT_EQ(b.bar.Value(), 120);
  EXPECT_EQ(b.changes, 1);
}

TEST(RecordScrollBarTest, MaximumBelowMinimumIsAccepted) {
  Bar b(1, 32767, 1);
  b.bar.SetMax(0);
  EXPECT_EQ(b.bar.Max(), 0);
  EXPECT_EQ(b.bar.Value(), 1);
  EXPECT_EQ(b.changes, 0);
  // The user moves the bar one step: the value runs from the minimum towards the maximum.
  b.bar.Bar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(b.bar.Value(), 0);
  EXPECT_EQ(b.changes, 1);
  b.bar.SetValue(5);
  EXPECT_EQ(b.bar.Value(), 1);
}

TEST(RecordScrollBarTest, UserMovesAreReportedInRecordNumbers) {
  Bar b(1, 10, 1);
  b.bar.Bar()->setValue(6);
  EXPECT_EQ(b.bar.Value(), 7);
  EXPECT_EQ(b.bar.Bar()->maximum(), 9);
  EXPECT_EQ(b.changes, 1);
  b.bar.SetValue(7);
  EXPECT_EQ(b.changes, 1);
}

}  // namespace
}  // namespace tervalis
