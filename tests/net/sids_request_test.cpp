/*
 * Checks the helpers that build a form-encoded frame report: UTC timestamps with milliseconds,
 * latitude and longitude as four-decimal magnitudes with hemisphere letters, the fields sent for
 * one frame, and percent-encoding of the form body. Each formatted value is also matched against a
 * regex of the shape the receiving server accepts.
 */
#include "net/sids_request.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "model/version.h"

namespace tervalis {
namespace {

// The checks a receiving server makes of each field.
const std::regex kTimestamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
// Longitude allows up to three integer digits and latitude up to two; both need exactly four
// decimals.
const std::regex kLongitude(R"(^[0-9]{1,3}\.[0-9]{4}[EW]$)");
const std::regex kLatitude(R"(^[0-9]{1,2}\.[0-9]{4}[NS]$)");
const std::regex kHex(R"(^([0-9A-F]{2})+$)");

TEST(SidsRequestTest, TimestampsAlwaysHaveMillisecondsInUtc) {
  const struct {
    int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1797128107250, "2026-12-13T02:15:07.250Z"},
      {1797128107001, "2026-12-13T02:15:07.001Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
  };
  // -1 ms gives the last millisecond before the epoch, so negative times round down. The last case
  // is the latest time a four-digit year can hold.
  for (const auto& c : cases) {
    const std::string text = SidsTimestamp(c.ms);
    EXPECT_EQ(text, c.text) << c.ms;
    EXPECT_TRUE(std::regex_match(text, kTimestamp)) << text;
  }
}

TEST(SidsRequestTest, PositionsHaveFourDecimalsAndAnUppercaseHemisphere) {
  const struct {
    double degrees;
    const char* longitude;
    const char* latitude;
  } cases[] = {
      {13.405, "13.4050E", "13.4050N"},
      {-13.405, "13.4050W", "13.4050S"},
      {0.0, "0.0000E", "0.0000N"},
      {-0.0, "0.0000W", "0.0000S"},
      {0.00004, "0.0000E", "0.0000N"},
      {-0.00004, "0.0000W", "0.0000S"},
      {0.00005, "0.0001E", "0.0001N"},
      {1e-9, "0.0000E", "0.0000N"},
      {-179.99999, "180.0000W", "180.0000S"},
      {89.99995, "90.0000E", "90.0000N"},
      {-33.8688, "33.8688W", "33.8688S"},
  };
  // The hemisphere follows the sign before rounding, so -0.0 and -0.00004 give W and S; 0.00005
  // rounds up to 0.0001.
  for (const auto& c : cases) {
    EXPECT_EQ(SidsLongitude(c.degrees), c.longitude) << c.degrees;
    EXPECT_EQ(SidsLatitude(c.degrees), c.latitude) << c.degrees;
    EXPECT_TRUE(std::regex_match(SidsLongitude(c.degrees), kLongitude)) << c.degrees;
    // Latitude is regex-checked only within ±90, because -179.99999 formats as 180.0000S, with
    // three integer digits.
    if (c.degrees >= -90 && c.degrees <= 90) {
      EXPECT_TRUE(std::regex_match(SidsLatitude(c.degrees), kLatitude)) << c.degrees;
    }
  }
}

TEST(SidsRequestTest, FieldsOfAFrameMeetTheServersChecks) {
  StationSettings station;
  station.callsign = "PA/DL1ABC-7";
  station.latitude = -33.8688;
  station.longitude = 151.2093;
  station.norad_id = 43803;
  const std::string frame("\xA8\x98\x9A\x00\x0f\xff", 6);
  std::map<std::string, std::string> fields;
  // Each field name must appear only once.
  for (const auto& [name, value] : SidsFields(station, frame, 1797128107250)) {
    EXPECT_TRUE(fields.emplace(name, value).second) << name;
  }
  EXPECT_EQ(fields.at("noradID"), "43803");
  EXPECT_EQ(fields.at("source"), "PA/DL1ABC-7");
  EXPECT_EQ(fields.at("timestamp"), "2026-12-13T02:15:07.250Z");
  // The frame's bytes are written as uppercase hex, two digits per byte.
  EXPECT_EQ(fields.at("frame"), "A8989A000FFF");
  EXPECT_TRUE(std::regex_match(fields.at("frame"), kHex));
  EXPECT_EQ(fields.at("locator"), "longLat");
  EXPECT_EQ(fields.at("longitude"), "151.2093E");
  EXPECT_EQ(fields.at("latitude"), "33.8688S");
  EXPECT_EQ(fields.at("version"), std::string(ProgramVersion()));
  // Exactly eight fields, no more.
  EXPECT_EQ(fields.size(), 8u);
}

TEST(SidsRequestTest, FormBodyEscapesEverythingButUnreservedCharacters) {
  // A space becomes %20 (not +) and a colon is escaped; only letters, digits and ~._- pass through
  // unchanged.
  EXPECT_EQ(FormEncode({{"a", "x y+z/&="}, {"t", "2026-12-13T02:15:07.250Z"}, {"k", "~._-"}}),
            "a=x%20y%2Bz%2F%26%3D&t=2026-12-13T02%3A15%3A07.250Z&k=~._-");
  // Bytes above 0x7F and control bytes are escaped one byte at a time, in uppercase hex.
  EXPECT_EQ(FormEncode({{"e", std::string("\xC3\xA9\x01", 3)}}), "e=%C3%A9%01");
}

}  // namespace
}  // namespace tervalis
