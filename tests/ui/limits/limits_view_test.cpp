/*
 * Checks LimitsView on its own, without a window. It covers the tooltip each box builds from its
 * slot's bounds, and how WOD boxes from 201 on take the limits of the slot their column samples.
 */
#include "ui/limits_view.h"

#include <gtest/gtest.h>

namespace tervalis {
namespace {

// Parses the text and labels the result built-in, which the tooltips show in parentheses.
LimitsView ViewOf(const char* text) {
  LimitsView view;
  LoadedLimits loaded;
  loaded.limits = ParseLimits(text).limits;
  loaded.source = "built-in";
  view.SetLimits(std::move(loaded));
  return view;
}

TEST(LimitsViewTest, ToolTipsNameTheBoundsThatExist) {
  // Slot 3's fifth and sixth numbers form a green band. Slot 46 has only yellow bounds. Slot 8 has
  // only a green band start, so it reads "no bounds", and its label's leading space is dropped.
  const LimitsView view = ViewOf("3 7 7.5 8.2 8.4 7.6 8.1\n46 - 0 35 -\n8 - - - - 1.1 -\n");
  EXPECT_EQ(view.ToolTipOfBox(3, "Bat V"),
            "Limits of Bat V (built-in)\nred below 7 or above 8.4\nyellow below 7.5 or above "
            "8.2\ngreen band 7.6 to 8.1");
  EXPECT_EQ(view.ToolTipOfBox(46, "Bat Temp"),
            "Limits of Bat Temp (built-in)\nyellow below 0 or "
            "above 35");
  EXPECT_EQ(view.ToolTipOfBox(8, " Cell 1 V"),
            "Limits of Cell 1 V (built-in)\ngreen band from 1.1\nno bounds");
  EXPECT_EQ(view.ToolTipOfBox(4, "Cell 5 V"), "");
}

TEST(LimitsViewTest, WodBoxesTakeTheLimitsOfTheSampledChannel) {
  LimitsView view = ViewOf("3 7 7.5 8.2 8.4\n");
  // The first list gives the slot each WOD column samples: box 201 takes slot 9 and box 202 takes
  // slot 3.
  view.SetWodColumns({{9, 3}, 0, 0});
  EXPECT_EQ(view.ChannelOfBox(3), 3);
  EXPECT_EQ(view.ChannelOfBox(201), 9);
  EXPECT_EQ(view.ChannelOfBox(202), 3);
  EXPECT_EQ(view.ChannelOfBox(203), -1);  // the file has two columns
  EXPECT_EQ(view.StateOfBox(202, 9.0), LimitState::kRedHigh);
  EXPECT_EQ(view.StateOfBox(201, 9.0), LimitState::kNoLimits);
  EXPECT_EQ(view.StateOfBox(203, 9.0), LimitState::kNoLimits);
  view.SetEnabled(false);
  EXPECT_EQ(view.StateOfBox(202, 9.0), LimitState::kNoLimits);
}

}  // namespace
}  // namespace tervalis
