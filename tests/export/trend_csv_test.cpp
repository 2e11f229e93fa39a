/*
 * Checks the text TrendCsvWriter appends to a caller's string. It expects a header naming each
 * slot, then CRLF-ended rows of ISO UTC time, values, an optional received time and the station
 * list. Station names from outside must each become a single inert UTF-8 cell.
 */
#include "export/trend_csv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tervalis {
namespace {

TEST(TrendCsvTest, WritesHeaderAndRowsInOneForm) {
  std::string out;
  TrendCsvWriter csv(out);
  csv.Header({3, 75, 210});
  const double values[] = {7.123456789012345, std::nan(""), 0.1};
  // NaN gives an empty cell, and 0.1 and the long value print as written.
  csv.Row(1507464000, values, 3, 1507464004, {"DL1ABC", "G4XYZ"});
  csv.Row(1507464010, values, 1, std::nullopt, {});
  EXPECT_EQ(out,
            "obc_time_utc,Bat V (Volts),Mag 2p5V Mon (counts),slot 210,received_utc,stations\r\n"
            "2017-10-08T12:00:00Z,7.123456789012345,,0.1,2017-10-08T12:00:04Z,DL1ABC;G4XYZ\r\n"
            "2017-10-08T12:00:10Z,7.123456789012345,,\r\n");
}

TEST(TrendCsvTest, StationNamesFromOutsideCannotBreakTheFileOrRunAsFormulas) {
  struct Case {
    std::string_view station;
    std::string_view cell;
  };
  const Case cases[] = {
      {"=HYPERLINK(1)", "'=HYPERLINK(1)"},
      {"a,b", "\"a,b\""},
      {"line\nbreak",
       "line\xE2\x90\x8A"
       "break"},                         // U+240A, the picture of a line feed
      {"\x1B[2J", "\xE2\x90\x9B[2J"},    // no escape reaches a terminal
      {"M\xF6nchen", "M\xC3\xB6nchen"},  // Windows-1252 becomes UTF-8
  };
  for (const Case& c : cases) {
    std::string out;
    TrendCsvWriter csv(out);
    // With no values and no received time, the row holds only the time and two empty cells before
    // the station cell.
    csv.Row(0, nullptr, 0, std::nullopt, {c.station});
    EXPECT_EQ(out, "1970-01-01T00:00:00Z,," + std::string(c.cell) + "\r\n") << c.station;
  }
}

}  // namespace
}  // namespace tervalis
