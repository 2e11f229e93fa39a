#include "sim/satellite_model.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "model/calibration.h"

namespace tervalis::sim {
namespace {

TEST(RawCountForTest, CountCalibratesBackToTheValue) {
  struct Case {
    int slot;
    double value;
    double tolerance;  // half a count's step, or more where the count is clamped
  };
  const Case cases[] = {
      {3, 8.0, 0.0036},    // linear
      {8, 1.15, 0.0013},   // linear
      {13, 600.0, 0.91},   // scaled by 1000
      {28, 300.0, 1.96},   // scaled by 1000, positive offset
      {38, 20.0, 0.03},    // thermistor
      {46, -25.0, 0.07},   // thermistor, cold
      {128, 55.0, 0.09},   // thermistor of the second frame
      {52, 30.0, 0.0},     // no conversion: the value is the count
      {15, -100.0, 73.1},  // below the count range: count 0
      {38, 200.0, 50.0},   // beyond the thermistor's range: count 0 (150 deg C)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << c.slot << " value " << c.value);
    const uint16_t raw = RawCountFor(c.slot, c.value);
    EXPECT_NEAR(Calibrate(c.slot, raw), c.value, c.tolerance);
  }
}

// Two whole orbits, sampled every 10 seconds as whole-orbit data would be.
TEST(SatelliteModelTest, OrbitCurvesArePlausible) {
  for (uint64_t seed : {1u, 17u, 12345u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    SatelliteModel model(seed, 1507464000);
    RawChannels raw{};
    double battery_min = 1e9, battery_max = -1e9;
    double sun_array_max = 0, eclipse_array_max = 0;
    int sunlit = 0, eclipse = 0;
    uint32_t last_obc = 0;
    for (int64_t t = 1507464000; t < 1507464000 + 2 * 5700; t += 10) {
      model.Sample(t, raw);
      const double battery = Calibrate(3, raw[3]);
      battery_min = std::min(battery_min, battery);
      battery_max = std::max(battery_max, battery);
      ASSERT_GE(battery, 6.5);
      ASSERT_LE(battery, 8.5);
      // Cell taps 1, 1-2, ... 1-5 rise towards the whole battery.
      const double taps[] = {Calibrate(8, raw[8]), Calibrate(7, raw[7]), Calibrate(6, raw[6]),
                             Calibrate(5, raw[5]), Calibrate(4, raw[4]), battery};
      ASSERT_TRUE(std::is_sorted(std::begin(taps), std::end(taps)));
      for (int slot : {38, 39, 42, 43, 44, 45, 46, 48, 49, 128}) {
        const double celsius = Calibrate(slot, raw[slot]);
        ASSERT_GE(celsius, -30.0) << "slot " << slot;
        ASSERT_LE(celsius, 60.0) << "slot " << slot;
      }
      const double array = Calibrate(13, raw[13]);
      if (model.Power(t).sunlit) {
        ++sunlit;
        sun_array_max = std::max(sun_array_max, array);
      } else {
        ++eclipse;
        eclipse_array_max = std::max(eclipse_array_max, array);
      }
      const uint32_t obc = model.ObcTime(t);
      ASSERT_GT(obc, last_obc);
      last_obc = obc;
    }
    EXPECT_GT(battery_max - battery_min, 0.5);  // charges and discharges
    EXPECT_GT(sunlit, eclipse);
    EXPECT_GT(eclipse, 0);
    EXPECT_GT(sun_array_max, 300.0);
    EXPECT_LT(eclipse_array_max, 20.0);
  }
}

}  // namespace
}  // namespace tervalis::sim
