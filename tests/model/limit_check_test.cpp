#include "model/limit_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tervalis {
namespace {

ChannelLimits Line(std::string_view text) {
  const LimitsParse parse = ParseLimits(text);
  EXPECT_TRUE(parse.problems.empty()) << text;
  return *parse.limits.For(parse.limits.Slots().at(0));
}

TEST(LimitCheckTest, StatesOfValuesAgainstALine) {
  using S = LimitState;
  struct Case {
    const char* line;
    double value;
    LimitState state;
  };
  const Case cases[] = {
      // Every state, and each bound exactly: a bound belongs to the inner range.
      {"3 7.0 7.4 8.2 8.4 7.6 8.1", 6.99, S::kRedLow},
      {"3 7.0 7.4 8.2 8.4 7.6 8.1", 7.0, S::kYellowLow},
      {"3 7.0 7.4 8.2 8.4 7.6 8.1", 7.39, S::kYellowLow},
      {"3 7.0 7.4 8.2 8.4 7.6 8.1", 7.4, S::kGreen},
      {"3 7.0 7.4 8.2 8.4 7.6 8.1", 7.59, S::kGreen},
      {"3 7.0 7.4 8.2 8.4 7.6 8.1", 7.6, S::kBlue},
      {"3 7.0 7.4 8.2 8.4 7.6 8.1", 8.1, S::kBlue},
      {"3 7.0 7.4 8.2 8.4 7.6 8.1", 8.11, S::kGreen},
      {"3 7.0 7.4 8.2 8.4 7.6 8.1", 8.2, S::kGreen},
      {"3 7.0 7.4 8.2 8.4 7.6 8.1", 8.21, S::kYellowHigh},
      {"3 7.0 7.4 8.2 8.4 7.6 8.1", 8.4, S::kYellowHigh},
      {"3 7.0 7.4 8.2 8.4 7.6 8.1", 8.41, S::kRedHigh},
      // Without a green band nothing is blue.
      {"3 7.0 7.4 8.2 8.4", 7.8, S::kGreen},
      // "-" drops a bound: no yellow zones here, red right at the red bounds.
      {"46 -5 - - 45", -5.01, S::kRedLow},
      {"46 -5 - - 45", -5, S::kGreen},
      {"46 -5 - - 45", 45, S::kGreen},
      {"46 -5 - - 45", 45.01, S::kRedHigh},
      // Only a high side.
      {"46 - - 35 45", -1e9, S::kGreen},
      {"46 - - 35 45", 35.5, S::kYellowHigh},
      // Red and yellow bounds that coincide leave no yellow zone on that side.
      {"46 0 0 10 10", -0.01, S::kRedLow},
      {"46 0 0 10 10", 0, S::kGreen},
      // A band open on one side runs on to the yellow bound.
      {"46 - 0 50 - 20 -", 19.99, S::kGreen},
      {"46 - 0 50 - 20 -", 50, S::kBlue},
      // No bounds at all: always green.
      {"46 - - - -", -1e300, S::kGreen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " value " + std::to_string(c.value));
    EXPECT_EQ(EvaluateLimit(Line(c.line), c.value), c.state);
  }
}

TEST(LimitCheckTest, ViolationsNameTheBoundCrossed) {
  const ChannelLimits limits = Line("3 7.0 7.4 8.2 8.4");
  EXPECT_EQ(CrossedBound(limits, LimitState::kRedLow), 7.0);
  EXPECT_EQ(CrossedBound(limits, LimitState::kYellowLow), 7.4);
  EXPECT_EQ(CrossedBound(limits, LimitState::kYellowHigh), 8.2);
  EXPECT_EQ(CrossedBound(limits, LimitState::kRedHigh), 8.4);
}

TEST(LimitCheckTest, ChecksOneFrameInSlotOrder) {
  const LimitSet set = ParseLimits("5 0 1 2 3\n3 0 1 2 3\n9 0 1 2 3").limits;
  const double values[] = {-7, 0.5, 9, 99};  // slots 2, 3, 4, 5
  int64_t checked = 0;
  const auto violations = CheckFrameValues(set, 2, values, &checked);
  EXPECT_EQ(checked, 2);  // slots 3 and 5 have limits; 2 and 4 have none
  ASSERT_EQ(violations.size(), 2u);
  EXPECT_EQ(violations[0].slot, 3);
  EXPECT_EQ(violations[0].state, LimitState::kYellowLow);
  EXPECT_EQ(violations[0].bound, 1);
  EXPECT_EQ(violations[1].slot, 5);
  EXPECT_EQ(violations[1].state, LimitState::kRedHigh);
  EXPECT_EQ(violations[1].value, 99);
}

TEST(LimitCheckTest, CaptureCheckReadsStoredRecordsInRecordThenSlotOrder) {
  auto stores = std::make_unique<TelemetryStores>();
  const LimitSet set = ParseLimits("3 0 1 2 3\n80 0 1 2 3\n134 0 1 2 3").limits;
  stores->Tlm1Count = 1002;  // records past 1000 are counted, not stored
  stores->Tlm2Count = 1;
  for (int64_t r = 1; r <= 1000; ++r) stores->Tlm1Store.At(r)->Values[3] = 1.5;
  stores->Tlm1Store.At(2)->Values[3] = 5;
  stores->Tlm1Store.At(2)->ObcTime = 1234;
  stores->Tlm1Store.At(2)->Values[80] = 9;  // a TLM2-1 slot in a TLMI-1 record is not checked
  stores->Tlm2Store.At(1)->Values[80] = 1.5;
  stores->Tlm2Store.At(1)->Values[134] = -1;
  stores->Tlm2Store.At(2)->Values[134] = -1;  // beyond Tlm2Count: left from an earlier load
  const StoredCheck check = CheckStoredRecords(set, *stores, CheckedFile::kCapture);
  EXPECT_EQ(check.checked, 1000 + 2);
  // Record order first: record 1's TLM2-1 value comes before record 2's TLMI-1 value.
  ASSERT_EQ(check.violations.size(), 2u);
  EXPECT_EQ(check.violations[0].kind, StoreKind::kTlm2);
  EXPECT_EQ(check.violations[0].record, 1);
  EXPECT_EQ(check.violations[0].violation.slot, 134);
  EXPECT_EQ(check.violations[0].violation.state, LimitState::kRedLow);
  EXPECT_EQ(check.violations[1].kind, StoreKind::kTlm1);
  EXPECT_EQ(check.violations[1].record, 2);
  EXPECT_EQ(check.violations[1].obc_time, 1234);
  EXPECT_EQ(check.violations[1].violation.slot, 3);
  EXPECT_EQ(check.violations[1].violation.state, LimitState::kRedHigh);
  EXPECT_TRUE(check.AnyRed());
}

TEST(LimitCheckTest, WodCheckUsesTheSampledChannelAndSkipsMissingColumns) {
  auto stores = std::make_unique<TelemetryStores>();
  const LimitSet set = ParseLimits("3 0 1 2 3\n46 - - 10 20").limits;
  stores->WodCount = 2;
  WodColumns wod;
  wod.slots = {46, 9, 3};  // column 1 samples slot 46, column 3 slot 3
  wod.partial_record = 2;
  wod.partial_columns = 2;  // record 2 lacks column 3
  *stores->WodStore.At(1) = {100, "", {}};
  stores->WodStore.At(1)->Values[1] = 15;
  stores->WodStore.At(1)->Values[3] = 2.5;
  stores->WodStore.At(1)->Values[46] = 99;  // the slot's own element is not the column's value
  stores->WodStore.At(2)->Values[1] = 5;
  stores->WodStore.At(2)->Values[3] = 99;  // a value the partial record does not hold
  const StoredCheck check = CheckStoredRecords(set, *stores, CheckedFile::kWod, wod);
  EXPECT_EQ(check.checked, 3);
  ASSERT_EQ(check.violations.size(), 2u);
  EXPECT_EQ(check.violations[0].kind, StoreKind::kWod);
  EXPECT_EQ(check.violations[0].column, 1);
  EXPECT_EQ(check.violations[0].violation.slot, 46);
  EXPECT_EQ(check.violations[0].violation.state, LimitState::kYellowHigh);
  EXPECT_EQ(check.violations[0].obc_time, 100);
  EXPECT_EQ(check.violations[1].column, 3);
  EXPECT_EQ(check.violations[1].violation.slot, 3);
  EXPECT_EQ(check.violations[1].violation.state, LimitState::kYellowHigh);
  EXPECT_FALSE(check.AnyRed());
}

}  // namespace
}  // namespace tervalis
