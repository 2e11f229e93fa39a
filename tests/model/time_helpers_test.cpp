/*
 * Checks the time helpers: UnixToDate splits signed Unix seconds into calendar fields,
 * FormatIsoDateTime and FormatTimeOfDay render those fields, BigEndianTimeMs reads an eight-byte
 * millisecond stamp, ElapsedMs subtracts two stamps with saturation, and ByteToHex2 writes a byte
 * as two hex digits. Most tests are tables of inputs and expected results, so a new edge case is
 * one more row.
 */
#include "model/time_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "support/capture_builders.h"

namespace tervalis {
namespace {

struct DateCase {
  int64_t seconds;
  const char* text;
};

// gtest finds this PrintTo by argument-dependent lookup and uses it to show a failing parameter as
// its seconds and expected text.
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.seconds << " -> " << c.text; }

class UnixToDateTest : public testing::TestWithParam<DateCase> {};

TEST_P(UnixToDateTest, Formats) {
  EXPECT_EQ(FormatIsoDateTime(UnixToDate(GetParam().seconds)), GetParam().text)
      << GetParam().seconds;
}

// Negative seconds need floor division: -1 must land at 23:59:59 of the day before, not at a
// negative time, and the last rows check five-digit and negative years.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnixToDateTest,
    testing::Values(
        DateCase{0, "1970-01-01 00:00:00"}, DateCase{-1, "1969-12-31 23:59:59"},
        DateCase{-86400, "1969-12-31 00:00:00"}, DateCase{-86401, "1969-12-30 23:59:59"},
        DateCase{-43200, "1969-12-31 12:00:00"}, DateCase{-129600, "1969-12-30 12:00:00"},
        DateCase{-2147483648LL, "1901-12-13 20:45:52"},
        DateCase{2147483647LL, "2038-01-19 03:14:07"}, DateCase{1507464000, "2017-10-08 12:00:00"},
        DateCase{951782400, "2000-02-29 00:00:00"}, DateCase{951868799, "2000-02-29 23:59:59"},
        DateCase{4107542400LL, "2100-03-01 00:00:00"}, DateCase{86399, "1970-01-01 23:59:59"},
        // Beyond the 32-bit range, as 8-byte capture timestamps reach.
        DateCase{253402300799LL, "9999-12-31 23:59:59"},
        DateCase{253402300800LL, "10000-01-01 00:00:00"},
        DateCase{-62135596800LL, "0001-01-01 00:00:00"},
        DateCase{-62167219200LL, "0000-01-01 00:00:00"},
        DateCase{-62167219201LL, "-001-12-31 23:59:59"}));

TEST(UnixToDate, Fields) {
  const CivilDateTime t = UnixToDate(-2147483648LL);
  EXPECT_EQ(t, (CivilDateTime{1901, 12, 13, 20, 45, 52}));
  EXPECT_EQ(UnixToDate(2147483647LL), (CivilDateTime{2038, 1, 19, 3, 14, 7}));
  // A default CivilDateTime equals the fields of second zero.
  EXPECT_EQ(UnixToDate(0), CivilDateTime{});
}

TEST(UnixToDate, EverySecondOfTheSigned32BitRangeStep) {
  // A walk across the range in steps that are not whole days: the time of day stays in range
  // and the moment round-trips through the fields.
  for (int64_t s = -2147483648LL; s <= 2147483647LL; s += 9999991) {
    const CivilDateTime t = UnixToDate(s);
    ASSERT_LT(t.hour, 24u);
    ASSERT_LT(t.minute, 60u);
    ASSERT_LT(t.second, 60u);
    ASSERT_GE(t.month, 1u);
    ASSERT_LE(t.month, 12u);
    // C++ % keeps the sign of s, so adding 86400 and taking % again gives the seconds of the day:
    // for s = -1, -1 + 86400 = 86399, which is 23:59:59.
    EXPECT_EQ(static_cast<int64_t>(t.hour) * 3600 + t.minute * 60 + t.second,
              ((s % 86400) + 86400) % 86400)
        << s;
  }
}

TEST(FormatTimeOfDay, EightCharacters) {
  // 3723 s is 1 h 2 min 3 s after a moment at 12:00:00.
  EXPECT_EQ(FormatTimeOfDay(UnixToDate(1507464000 + 3723)), "13:02:03");
  EXPECT_EQ(FormatTimeOfDay(UnixToDate(-1)), "23:59:59");
}

TEST(BigEndianTimeMs, TakesEightBytesFrom1970To9999) {
  struct Case {
    std::string bytes;
    std::optional<int64_t> ms;
  };
  // Only exactly eight bytes are read: a stamp one byte short or one byte long is refused, as is
  // any value with the top bit set or one millisecond above 253402300799999.
  const Case cases[] = {
      {test::BigEndian64(0), 0},
      {test::BigEndian64(1507464000123), 1507464000123},
      {test::BigEndian64(253402300799999), 253402300799999},  // 9999-12-31 23:59:59.999
      {test::BigEndian64(253402300800000), std::nullopt},     // 10000-01-01
      {test::BigEndian64(0x7FFFFFFFFFFFFFFF), std::nullopt},
      {test::BigEndian64(0x8000000000000000),
       std::nullopt},  // the top bit: before 1970 as a signed number
      {test::BigEndian64(0xFFFFFFFFFFFFFFFF), std::nullopt},
      {test::BigEndian64(1507464000123).substr(1), std::nullopt},
      {test::BigEndian64(1507464000123) + '\0', std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BigEndianTimeMs(c.bytes), c.ms) << testing::PrintToString(c.bytes);
}

TEST(ElapsedMs, HoldsAtTheLimitsInsteadOfOverflowing) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t earlier, later, elapsed;
  };
  // The result is later minus earlier, held at the int64 limits: -1 minus kMin is exactly kMax,
  // while kMax minus -1 would be kMax + 1 and is held at kMax.
  const Case cases[] = {
      {1000, 3500, 2500},
      {3500, 1000, -2500},
      {0, 253402300799999, 253402300799999},
      {-6729432755978879187, 2710112067284582144, kMax},
      {2710112067284582144, -6729432755978879187, kMin},
      {kMin, kMax, kMax},
      {kMax, kMin, kMin},
      {kMin, -1, kMax},
      {-1, kMax, kMax},
      {0, kMin, kMin},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ElapsedMs(c.earlier, c.later), c.elapsed) << c.earlier << " to " << c.later;
  }
}

TEST(ByteToHex2, TwoUpperCaseDigits) {
  EXPECT_EQ(ByteToHex2(0), "00");
  EXPECT_EQ(ByteToHex2(10), "0A");
  EXPECT_EQ(ByteToHex2(0x7F), "7F");
  EXPECT_EQ(ByteToHex2(0xC0), "C0");
  EXPECT_EQ(ByteToHex2(255), "FF");
  for (int b = 0; b < 256; ++b) {
    char expected[3];
    // Three chars hold the two digits and the terminating NUL that snprintf writes.
    std::snprintf(expected, sizeof expected, "%02X", b);
    EXPECT_EQ(ByteToHex2(static_cast<uint8_t>(b)), expected);
  }
}

}  // namespace
}  // namespace tervalis
