/*
 * Checks the reader of one network frame line and the UTC time parser it relies on. A line is a
 * UTC time, a '|' and the frame written as hexadecimal digit pairs. Each table row either names
 * the seconds since 1970 and the decoded bytes, or names a fragment the returned reason must
 * contain. The length test bounds frames at kMaxNetworkFrameBytes. It requires the too-long flag
 * to be set only when length is the line's sole fault.
 */
#include "archive/satnogs_csv.h"

#include <gtest/gtest.h>

namespace tervalis {
namespace {

// An empty reason marks a row that must parse. Columns in reasons count from 1: in the GG row the
// first G is the 21st character, after 19 time characters and the '|'. The 1507464038 rows are
// 1507420800 (midnight of that day) plus 43238 seconds. 2024 is a leap year and 2023 is not, so
// only the first 29 February parses. Both 'T' and a blank are accepted between date and time.
TEST(NetworkFrameLineTest, ReadsTimeAndFrameOrSaysWhatIsWrong) {
  const struct {
    const char* line;
    std::optional<int64_t> received;
    std::string frame;
    const char* reason;
  } cases[] = {
      {"2017-10-08 12:00:38|A8989A|0", std::nullopt, "", "not a hexadecimal digit at column 27"},
      {"2017-10-08 12:00:38|a8989a40", 1507464038, "\xA8\x98\x9A\x40", ""},
      {"2017-10-08 12:00:38|A8989A40\r", 1507464038, "\xA8\x98\x9A\x40", ""},
      {"1970-01-01 00:00:00|00", 0, std::string(1, '\0'), ""},
      {"2024-02-29 23:59:59|FF", 1709251199, "\xFF", ""},
      {"2023-02-29 00:00:00|FF", std::nullopt, "", "time"},
      {"2017-10-08T12:00:38|FF", 1507464038, "\xFF", ""},
      {"2017-10-08 12:00|FF", std::nullopt, "", "time"},
      {"2017-10-08 24:00:00|FF", std::nullopt, "", "time"},
      {"2017-10-08 12:00:38 A8989A", std::nullopt, "", "no '|'"},
      {"2017-10-08 12:00:38|", std::nullopt, "", "no frame"},
      {"2017-10-08 12:00:38|ABC", std::nullopt, "", "odd number"},
      {"2017-10-08 12:00:38|GG", std::nullopt, "", "column 21"},
      {"", std::nullopt, "", "no '|'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string reason;
    const auto parsed = ParseNetworkFrameLine(c.line, reason);
    // Comparing presence first keeps the dereference of c.received below from running on a row
    // whose outcome differs; the reason is printed to show why a line that should parse failed.
    ASSERT_EQ(parsed.has_value(), c.received.has_value()) << reason;
    if (parsed) {
      EXPECT_EQ(parsed->received, *c.received);
      EXPECT_EQ(parsed->frame, c.frame);
    } else {
      // Only a fragment of the message is pinned, so the wording around it may change without
      // breaking the table.
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
  }
}

TEST(NetworkFrameLineTest, RefusesFramesLongerThanTheReaderKeeps) {
  std::string reason;
  // 2 * kMaxNetworkFrameBytes hex digits decode to exactly the largest frame the reader keeps.
  const std::string longest = "2017-10-08 12:00:38|" + std::string(2 * kMaxNetworkFrameBytes, 'A');
  // Starts true so the call must actively clear it.
  bool too_long = true;
  EXPECT_TRUE(ParseNetworkFrameLine(longest, reason, &too_long));
  EXPECT_FALSE(too_long);
  // Two more digits make one byte too many, with no other fault in the line, so the flag must be
  // set.
  EXPECT_FALSE(ParseNetworkFrameLine(longest + "AA", reason, &too_long));
  EXPECT_TRUE(too_long);
  EXPECT_NE(reason.find("longer than any this satellite sends"), std::string::npos);
  // Other faults are faults, whatever the length.
  EXPECT_FALSE(ParseNetworkFrameLine(longest + "A", reason, &too_long));
  EXPECT_FALSE(too_long);
  // A 16-character time with one byte too many still fails. The flag stays false because the line
  // has another fault besides its length.
  EXPECT_FALSE(
      ParseNetworkFrameLine("2017-10-08 12:00|" + longest.substr(20) + "AA", reason, &too_long));
  EXPECT_FALSE(too_long);
}

// 2017-10-08 starts at 1507420800; twelve hours add 43200 to give 1507464000 in both the 'T...Z'
// and blank-separated forms. 2100 is no leap year, so 1 March follows 28 February there. A month
// of 13, a time without seconds and free text all give no value.
TEST(UtcTimeTest, ReadsTheIsoForms) {
  EXPECT_EQ(ParseUtcTime("2017-10-08"), 1507420800);
  EXPECT_EQ(ParseUtcTime("2017-10-08T12:00:00Z"), 1507464000);
  EXPECT_EQ(ParseUtcTime("2017-10-08 12:00:00"), 1507464000);
  EXPECT_EQ(ParseUtcTime("2100-03-01T00:00:00"), 4107542400);
  EXPECT_FALSE(ParseUtcTime("2017-13-01"));
  EXPECT_FALSE(ParseUtcTime("2017-10-08T12:00"));
  EXPECT_FALSE(ParseUtcTime("yesterday"));
}

}  // namespace
}  // namespace tervalis
