/*
 * Tests ParseLimits, which reads a limits text line by line into a LimitSet keyed by slot plus a
 * list of problems, each with a line number and a reason. A bad line is reported and skipped while
 * the good lines around it still apply, and a repeated slot keeps its first line.
 * FormatLimitsProblem renders a problem as path, line and reason. The built-in limits text must
 * parse without problems and must equal the sample file byte for byte.
 */
#include "model/limits_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace tervalis {
namespace {

TEST(LimitsFileTest, ReadsBoundsDashesBandsAndNotes) {
  // Covers comments, blank lines, CR LF, lone CR and LF endings, tabs, "-" for an absent bound,
  // the exponent form "+1e2" and the optional green pair.
  const LimitsParse parse = ParseLimits(
      "# a comment line\r\n"
      "\r\n"
      "3 7.0 7.4 8.2 8.4 7.6 8.1  # Bat V\r\n"
      "\t46\t-5\t-\t35.5\t-   # tabs and dashes\n"
      "212 - - - +1e2\r"
      "0 -1.5 -1.5 2 2 - 1");
  EXPECT_TRUE(parse.problems.empty());
  // Slots() comes back in ascending order, not in file order: slot 0 was written last but is
  // listed first.
  EXPECT_EQ(parse.limits.Slots(), (std::vector<int>{0, 3, 46, 212}));
  const ChannelLimits& bat = *parse.limits.For(3);
  EXPECT_EQ(bat.red_low, 7.0);
  EXPECT_EQ(bat.yellow_low, 7.4);
  EXPECT_EQ(bat.yellow_high, 8.2);
  EXPECT_EQ(bat.red_high, 8.4);
  EXPECT_EQ(bat.green_low, 7.6);
  EXPECT_EQ(bat.green_high, 8.1);
  const ChannelLimits& temp = *parse.limits.For(46);
  EXPECT_EQ(temp.red_low, -5.0);
  // An absent bound tests false, so these fields behave as optionals.
  EXPECT_FALSE(temp.yellow_low);
  EXPECT_EQ(temp.yellow_high, 35.5);
  EXPECT_FALSE(temp.red_high);
  EXPECT_FALSE(temp.green_low);
  EXPECT_EQ(parse.limits.For(212)->red_high, 100.0);
  // A "-" in the green pair drops only that end, while a green pair with only one field at all is
  // an error.
  EXPECT_FALSE(parse.limits.For(0)->green_low);
  EXPECT_EQ(parse.limits.For(0)->green_high, 1.0);
  EXPECT_EQ(parse.limits.For(4), nullptr);
  EXPECT_EQ(parse.limits.For(213), nullptr);
  EXPECT_EQ(parse.limits.For(-1), nullptr);
}

// Each reason text is matched exactly. Decimal commas, inf, nan and hex are rejected, a control
// byte is shown as \x1B in the message, and the green band must lie inside the yellow bounds.
TEST(LimitsFileTest, ReportsEachBadLineAndKeepsTheGoodOnes) {
  struct Case {
    const char* line;
    const char* reason;
  };
  const Case cases[] = {
      {"213 0 1 2 3", "unknown slot \"213\": slots are 0 to 212"},
      {"-1 0 1 2 3", "unknown slot \"-1\": slots are 0 to 212"},
      {"Bat 0 1 2 3", "unknown slot \"Bat\": slots are 0 to 212"},
      {"3.0 0 1 2 3", "unknown slot \"3.0\": slots are 0 to 212"},
      {"3 7,0 7.4 8.2 8.4",
       "RED_LOW is not a number: \"7,0\" (use a decimal point, or - for no bound)"},
      {"3 7 low 8.2 8.4",
       "YELLOW_LOW is not a number: \"low\" (use a decimal point, or - for no bound)"},
      {"3 7 7.4 8.2 inf",
       "RED_HIGH is not a number: \"inf\" (use a decimal point, or - for no bound)"},
      {"3 7 7.4 8.2 0x10",
       "RED_HIGH is not a number: \"0x10\" (use a decimal point, or - for no bound)"},
      {"3 7 7.4 8.2 8.4 7.6 nan",
       "GREEN_HIGH is not a number: \"nan\" (use a decimal point, or - for no bound)"},
      {"3 7 7.4 8.2 \x1b[2J",
       "RED_HIGH is not a number: \"\\x1B[2J\" (use a decimal point, or - for no bound)"},
      {"3 7 7.4 8.2",
       "expected SLOT RED_LOW YELLOW_LOW YELLOW_HIGH RED_HIGH [GREEN_LOW GREEN_HIGH], found 4 "
       "fields"},
      {"3 7 7.4 8.2 8.4 7.6", "GREEN_HIGH missing: a green band needs both ends"},
      {"3 7 7.4 8.2 8.4 7.6 8.1 9", "too many fields (8); a note starts with #"},
      {"3 7.5 7.4 8.2 8.4", "bounds out of order: YELLOW_LOW is below RED_LOW"},
      {"3 7 7.4 8.5 8.4", "bounds out of order: RED_HIGH is below YELLOW_HIGH"},
      {"3 7 - - 6.9", "bounds out of order: RED_HIGH is below RED_LOW"},
      {"3 7 7.4 8.2 8.4 7.3 8.1",
       "bounds out of order: GREEN_LOW is below YELLOW_LOW (the green band lies inside the "
       "yellow bounds)"},
      {"3 7 7.4 8.2 8.4 8.1 7.6",
       "bounds out of order: GREEN_HIGH is below GREEN_LOW (the green band lies inside the "
       "yellow bounds)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The bad line sits between two good ones: both still apply, the bad one is reported.
    const LimitsParse parse =
        ParseLimits(std::string("8 1 1.05 1.18 1.21\n") + c.line + "\n46 -5 0 35 45\n");
    ASSERT_EQ(parse.problems.size(), 1u);
    EXPECT_EQ(parse.problems[0].line, 2);
    EXPECT_EQ(parse.problems[0].reason, c.reason);
    EXPECT_EQ(parse.limits.Slots(), (std::vector<int>{8, 46}));
  }
}

TEST(LimitsFileTest, ASlotGivenTwiceKeepsItsFirstLine) {
  const LimitsParse parse = ParseLimits("# x\n3 1 2 3 4\n\n3 5 6 7 8\n");
  ASSERT_EQ(parse.problems.size(), 1u);
  EXPECT_EQ(FormatLimitsProblem("/etc/limits.txt", parse.problems[0]),
            "/etc/limits.txt:4: slot 3 given twice (first on line 2)");
  EXPECT_EQ(parse.limits.For(3)->red_low, 1.0);
}

TEST(LimitsFileTest, LineNumbersCountEveryKindOfLineEnd) {
  // Line 1 ends in CR LF, line 2 in CR, line 3 in LF; the BOM belongs to no field.
  const LimitsParse parse = ParseLimits(
      "\xEF\xBB\xBF"
      "1 0 0 0 0\r\n2 0 0 0 0\r3 0 0 0 0\nbad");
  ASSERT_EQ(parse.problems.size(), 1u);
  EXPECT_EQ(parse.problems[0].line, 4);
  EXPECT_EQ(parse.limits.Slots(), (std::vector<int>{1, 2, 3}));
}

TEST(LimitsFileTest, LongFieldsAreCutInTheMessage) {
  // A 100-character field is cut to its first 32 characters followed by "..." in the reason.
  const LimitsParse parse = ParseLimits(std::string(100, '9') + " 0 0 0 0");
  ASSERT_EQ(parse.problems.size(), 1u);
  EXPECT_EQ(parse.problems[0].reason,
            "unknown slot \"" + std::string(32, '9') + "...\": slots are 0 to 212");
}

TEST(LimitsFileTest, BuiltInSetIsCleanAndCoversBatteryAndTemperatures) {
  // Any edit to BuiltInLimitsText must still parse cleanly and keep entries for the battery and
  // temperature slots listed here.
  const LimitsParse parse = ParseLimits(BuiltInLimitsText());
  EXPECT_TRUE(parse.problems.empty());
  for (int slot : {3, 4, 5, 6, 7, 8, 25, 26, 38, 39, 42, 43, 44, 45, 46, 48, 49}) {
    EXPECT_NE(parse.limits.For(slot), nullptr) << slot;
  }
  EXPECT_NE(BuiltInLimitsText().find("EXAMPLES"), std::string_view::npos);
}

TEST(LimitsFileTest, SampleFileIsTheBuiltInSetWrittenOut) {
  // Opened in binary mode so that line endings are compared exactly as stored. TERVALIS_SOURCE_DIR
  // is joined to the path as an adjacent string literal.
  std::ifstream in(TERVALIS_SOURCE_DIR "/samples/limits.txt", std::ios::binary);
  ASSERT_TRUE(in) << "samples/limits.txt is missing";
  const std::string sample{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(sample, BuiltInLimitsText());
}

}  // namespace
}  // namespace tervalis
