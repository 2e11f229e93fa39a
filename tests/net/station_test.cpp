/*
 * Checks how station settings are read: a Maidenhead grid locator is turned into the centre of its
 * square, degrees are parsed as plain decimals within a bound, and raw configuration strings
 * become StationSettings. In that last step, the first missing or malformed key is reported as a
 * problem text.
 */
#include "config/station.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tervalis {
namespace {

TEST(StationTest, LocatorGivesTheCentreOfItsSquare) {
  const struct {
    const char* locator;
    double latitude;
    double longitude;
  } cases[] = {
      {"JO62", 52.5, 13.0},           {"jo62qm", 52.5208, 13.375},
      {"JO62QM55", 52.5229, 13.3792}, {"AA00", -89.5, -179.0},
      {"RR99xx", 89.9792, 179.9583},  {"FF44", -35.5, -71.0},  // south and west
      {"JJ00aa", 0.0208, 0.0417},
  };
  // Each extra pair narrows the square. For JO62, J gives longitude -180+9*20 = 0, and 6 adds 12;
  // O gives latitude -90+14*10 = 50, and 2 adds 2. The centre of the 2°×1° square then adds 1 and
  // 0.5, giving 13.0 and 52.5.
  for (const auto& c : cases) {
    const auto centre = LocatorCentre(c.locator);
    ASSERT_TRUE(centre) << c.locator;
    EXPECT_NEAR(centre->latitude, c.latitude, 0.0001) << c.locator;
    EXPECT_NEAR(centre->longitude, c.longitude, 0.0001) << c.locator;
  }
  for (const char* bad :
       {"", "J", "JO6", "JO62q", "SS00", "JOA2", "JO62ZZ", "JO62qmAA", "JO62qm555"}) {
    EXPECT_FALSE(LocatorCentre(bad)) << bad;
  }
}

TEST(StationTest, DegreesArePlainDecimalsWithinRange) {
  // The second argument is the bound, and it is inclusive: 90 passes, 90.0001 fails.
  EXPECT_EQ(ParseDegrees("52.52", 90), 52.52);
  EXPECT_EQ(ParseDegrees("-0.1276", 180), -0.1276);
  EXPECT_EQ(ParseDegrees("+13", 180), 13.0);
  EXPECT_EQ(ParseDegrees("90", 90), 90.0);
  // Exponents, commas, suffixes, nan, inf and leading spaces are refused, as are a lone sign and a
  // lone dot.
  for (const char* bad : {"", "-", ".", "90.0001", "1e1", "52,52", "52.5N", "nan", "inf", " 52"}) {
    EXPECT_FALSE(ParseDegrees(bad, 90)) << bad;
  }
}

TEST(StationTest, ForwardingNamesTheFirstMissingOrMalformedKey) {
  ConfIniSettings good;
  good.callsign = "DL1ABC";
  good.latitude = "52.52";
  good.longitude = "13.405";
  good.norad_id = "43803";
  // FORWARD holds several URLs separated by whitespace, and they are kept in order.
  good.forward = "https://db.example.org/api/telemetry/  http://127.0.0.1:8080/t";
  std::string problem;
  StationSettings s = StationFromSettings(good, {"http://127.0.0.1:8080/t"}, problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(s.norad_id, 43803);
  EXPECT_EQ(s.servers, (std::vector<std::string>{"https://db.example.org/api/telemetry/",
                                                 "http://127.0.0.1:8080/t"}));

  const struct {
    void (*change)(ConfIniSettings&);
    // Each case breaks one key of the good settings; the reported problem must begin with this
    // text.
    const char* problem;
  } cases[] = {
      {[](ConfIniSettings& v) { v.callsign.reset(); }, "CALLSIGN is missing"},
      {[](ConfIniSettings& v) { v.callsign = "DL 1ABC"; }, "CALLSIGN: "},
      {[](ConfIniSettings& v) { v.latitude.reset(); }, "LATITUDE is missing"},
      {[](ConfIniSettings& v) { v.latitude = "95"; }, "LATITUDE: \"95\" is not a latitude"},
      {[](ConfIniSettings& v) { v.longitude = "13.4E"; }, "LONGITUDE: \"13.4E\" is not"},
      {[](ConfIniSettings& v) { v.latitude.reset(), v.longitude.reset(); },
       "the station's position is missing"},
      {[](ConfIniSettings& v) { v.latitude.reset(), v.longitude.reset(), v.locator = "JO6"; },
       "LOCATOR: \"JO6\" is not a grid square"},
      {[](ConfIniSettings& v) { v.norad_id.reset(); }, "NORAD_ID is missing"},
      {[](ConfIniSettings& v) { v.norad_id = "0"; }, "NORAD_ID: \"0\" is not"},
      {[](ConfIniSettings& v) { v.norad_id = "4380x"; }, "NORAD_ID: \"4380x\" is not"},
      {[](ConfIniSettings& v) { v.forward = "ftp://127.0.0.1/"; }, "FORWARD: \"ftp://"},
      {[](ConfIniSettings& v) { v.forward = "http:///path"; },
       "FORWARD: \"http:///path\" names no host"},
  };
  for (const auto& c : cases) {
    ConfIniSettings v = good;
    c.change(v);
    StationFromSettings(v, {}, problem);
    // rfind with position 0 returns 0 only when problem starts with the expected text.
    EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem << " / " << c.problem;
  }

  // A locator gives the position when no latitude and longitude are set.
  ConfIniSettings by_locator = good;
  by_locator.latitude.reset();
  by_locator.longitude.reset();
  by_locator.locator = "JO62qm";
  s = StationFromSettings(by_locator, {}, problem);
  EXPECT_EQ(problem, "");
  // This matches the centre found for jo62qm in the locator test.
  EXPECT_NEAR(s.latitude, 52.5208, 0.0001);
}

}  // namespace
}  // namespace tervalis
