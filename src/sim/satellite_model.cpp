#include "sim/satellite_model.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "model/calibration.h"

namespace tervalis::sim {
namespace {

constexpr int64_t kOrbitSeconds = 5700;
constexpr int64_t kSunlitSeconds = 3600;
constexpr int64_t kEclipseSeconds = kOrbitSeconds - kSunlitSeconds;
// Entering and leaving the Earth's shadow takes this long.
constexpr int64_t kTwilightSeconds = 40;
constexpr int64_t kSpinSeconds = 420;
// The on-board clock gains one second in this many.
constexpr int64_t kClockDriftSeconds = 43200;
// One memory error is corrected in about this many seconds.
constexpr int64_t kEdacErrorSeconds = 1800;

constexpr double kBatteryLow = 7.50;
constexpr double kBatteryHigh = 8.15;
constexpr double kPanelColdest = -18.0;
constexpr double kPanelWarmest = 42.0;
constexpr double kPanelPeakMilliamps = 430.0;

constexpr int kThermistorSlot = 38;
// The thermistor conversion falls steadily over these counts (about +150 to -60 deg C).
constexpr int kThermistorCounts = 2000;

// A sine of one turn per unit of u made of two parabolas: only exact arithmetic, so the
// waveforms are the same on every platform.
double Wave(double u) {
  u -= std::floor(u);
  if (u < 0.5) return 16.0 * u * (0.5 - u);
  return -16.0 * (u - 0.5) * (1.0 - u);
}

// Rises quickly from 0 and levels off at 1 for x from 0 to 1.
double Saturate(double x) { return 1.0 - (1.0 - x) * (1.0 - x); }

int64_t PositiveMod(int64_t a, int64_t m) { return ((a % m) + m) % m; }

// The thermistor values of counts 0 .. kThermistorCounts - 1, falling.
const std::vector<double>& ThermistorTable() {
  static const std::vector<double> table = [] {
    std::vector<double> t(kThermistorCounts);
    for (int r = 0; r < kThermistorCounts; ++r) t[r] = Calibrate(kThermistorSlot, r);
    return t;
  }();
  return table;
}

uint16_t ThermistorCount(double celsius) {
  const std::vector<double>& t = ThermistorTable();
  // First count whose value is at or below celsius; then the nearer of it and the one before.
  const auto it = std::lower_bound(t.begin(), t.end(), celsius, std::greater<double>());
  if (it == t.begin()) return 0;
  if (it == t.end()) return kThermistorCounts - 1;
  const auto r = static_cast<uint16_t>(it - t.begin());
  return (*(it - 1) - celsius) < (celsius - *it) ? r - 1 : r;
}

const CalibrationEntry* EntryFor(int slot) {
  for (const CalibrationEntry& e : kCalibrationTable) {
    if (e.slot == slot) return &e;
  }
  return nullptr;
}

uint16_t ClampCount(double count) {
  if (!(count > 0)) return 0;
  if (count >= 65535) return 65535;
  return static_cast<uint16_t>(std::lround(count));
}

uint16_t AddNoise(uint16_t count, int64_t noise) {
  return static_cast<uint16_t>(std::clamp<int64_t>(count + noise, 0, 65535));
}

}  // namespace

uint16_t RawCountFor(int slot, double value) {
  const CalibrationEntry* e = EntryFor(slot);
  if (e == nullptr) return ClampCount(value);
  switch (e->form) {
    case CalibrationForm::kLinear:
      return ClampCount((value - e->offset) / e->factor);
    case CalibrationForm::kScaled:
      return ClampCount((value / 1000.0 - e->offset) / e->factor);
    case CalibrationForm::kThermistor:
      return ThermistorCount(value);
  }
  return ClampCount(value);
}

SatelliteModel::SatelliteModel(uint64_t seed, int64_t epoch) : rng_(seed), epoch_(epoch) {
  orbit_offset_ = static_cast<int64_t>(rng_.Below(kOrbitSeconds));
  spin_offset_ = static_cast<int64_t>(rng_.Below(kSpinSeconds));
  clock_offset_ = rng_.Jitter(5);
  edac_base_ = rng_.Between(20, 400);
  for (int& c : cell_imbalance_) c = static_cast<int>(rng_.Jitter(5));
  NewPass();
}

void SatelliteModel::NewPass() {
  for (uint8_t& b : edac_address_) b = static_cast<uint8_t>(rng_.Below(256));
}

double SatelliteModel::OrbitPhase(int64_t t) const {
  return static_cast<double>(PositiveMod(t - epoch_ + orbit_offset_, kOrbitSeconds));
}

double SatelliteModel::SpinPhase(int64_t t) const {
  return static_cast<double>(PositiveMod(t - epoch_ + spin_offset_, kSpinSeconds)) / kSpinSeconds;
}

uint32_t SatelliteModel::ObcTime(int64_t t) const {
  return static_cast<uint32_t>(t + clock_offset_ + (t - epoch_) / kClockDriftSeconds);
}

int64_t SatelliteModel::EdacErrors(int64_t t) const {
  return edac_base_ + std::max<int64_t>(0, t - epoch_) / kEdacErrorSeconds;
}

PowerState SatelliteModel::Power(int64_t t) const {
  const double phase = OrbitPhase(t);
  PowerState p;
  p.sunlit = phase < kSunlitSeconds;
  if (p.sunlit) {
    p.illumination =
        std::min({1.0, phase / kTwilightSeconds, (kSunlitSeconds - phase) / kTwilightSeconds});
    const double x = phase / kSunlitSeconds;
    p.battery_volts = kBatteryLow + (kBatteryHigh - kBatteryLow) * Saturate(x);
    // Bulk charge after the eclipse, tapering to a trickle as the battery fills.
    p.battery_milliamps = 60.0 + 320.0 * (1.0 - x) * (1.0 - x);
  } else {
    const double y = (phase - kSunlitSeconds) / kEclipseSeconds;
    p.battery_volts = kBatteryHigh - (kBatteryHigh - kBatteryLow) * Saturate(y);
    p.battery_milliamps = -(255.0 + 20.0 * Wave(y));
  }
  const double spin = SpinPhase(t);
  const double facing = std::abs(Wave(spin)) + std::abs(Wave(spin + 0.25));
  p.array_milliamps = 4.0 + p.illumination * kPanelPeakMilliamps * facing;
  p.array_volts = 0.35 + p.illumination * 16.1;
  p.battery_celsius = 14.0 + 3.0 * Wave(phase / kOrbitSeconds - 0.15);
  return p;
}

void SatelliteModel::Sample(int64_t t, RawChannels& raw) {
  const PowerState p = Power(t);
  const double phase = OrbitPhase(t);
  const double orbit_wave = Wave(phase / kOrbitSeconds - 0.15);
  const double spin = SpinPhase(t);
  const double light = p.illumination;

  // An analog channel: the count of value, plus a little noise.
  auto analog = [&](int slot, double value, int64_t noise = 2) {
    raw[slot] = AddNoise(RawCountFor(slot, value), rng_.Jitter(noise));
  };
  auto counts = [&](int slot, int64_t base, int64_t noise) {
    raw[slot] =
        AddNoise(static_cast<uint16_t>(std::clamp<int64_t>(base, 0, 65535)), rng_.Jitter(noise));
  };

  for (int slot : {0, 1, 2, 19, 20, 35, 36, 37, 40, 41, 47, 50, 51, 60, 70}) {
    raw[slot] = static_cast<uint16_t>(rng_.Below(4));
  }

  // Battery: all cells, then the cumulative taps of cells 1 to k.
  analog(3, p.battery_volts);
  constexpr int kCellSlots[7] = {8, 7, 6, 5, 4, 26, 25};
  for (int k = 0; k < 7; ++k) {
    const double tap = p.battery_volts * (k + 1) / 7.0 * (1.0 + cell_imbalance_[k] / 1000.0);
    analog(kCellSlots[k], tap);
  }
  analog(28, std::abs(p.battery_milliamps));
  // The sign line reads high while the battery charges.
  counts(30, p.battery_milliamps > 0 ? 2900 : 15, 3);

  // Buses.
  analog(9, 38.0 + 3.0 * orbit_wave);
  analog(10, 4.60);
  analog(11, 2.10);
  analog(12, 3.30);
  analog(27, 82.0);
  analog(29, 340.0, 3);
  analog(31, 2.50);
  analog(32, 4.02);
  analog(33, 3.62 + 0.03 * orbit_wave);

  // Solar array: the four side panels light up in turn as the satellite tumbles.
  analog(13, p.array_milliamps);
  analog(14, p.array_volts);
  const double share[4] = {std::max(0.0, Wave(spin + 0.25)), std::max(0.0, -Wave(spin + 0.25)),
                           std::max(0.0, Wave(spin)), std::max(0.0, -Wave(spin))};
  constexpr int kPanelCurrentSlots[4] = {15, 16, 17, 18};
  constexpr int kPanelVoltageSlots[4] = {21, 22, 23, 24};
  constexpr int kPanelTemperatureSlots[4] = {44, 45, 42, 43};
  const double x = phase / kSunlitSeconds;
  const double y = (phase - kSunlitSeconds) / kEclipseSeconds;
  const double panel_base = p.sunlit
                                ? kPanelColdest + (kPanelWarmest - kPanelColdest) * Saturate(x)
                                : kPanelWarmest - (kPanelWarmest - kPanelColdest) * Saturate(y);
  for (int k = 0; k < 4; ++k) {
    analog(kPanelCurrentSlots[k], 2.0 + light * kPanelPeakMilliamps * share[k]);
    analog(kPanelVoltageSlots[k], 0.3 + light * (share[k] > 0 ? 14.0 + 2.6 * share[k] : 4.0));
    analog(kPanelTemperatureSlots[k], panel_base + 4.0 * light * share[k], 1);
  }

  // Temperatures inside the body follow the orbit slowly.
  analog(38, 24.0 + 3.0 * orbit_wave, 1);
  analog(39, 31.0 + 4.0 * orbit_wave, 1);
  analog(46, p.battery_celsius, 1);
  analog(48, 29.0 + 3.0 * orbit_wave, 1);
  analog(49, 33.0 + 3.0 * orbit_wave, 1);

  // Muxed power distribution data: any word at all.
  raw[34] = static_cast<uint16_t>(rng_.Below(65536));

  // Settings and states.
  raw[52] = 30;
  raw[53] = 1;
  raw[54] = 4;
  raw[55] = p.battery_milliamps < 0 ? 3 : (p.battery_volts > 8.05 ? 2 : 1);
  raw[56] = 2;
  const int64_t edac = EdacErrors(t);
  raw[57] = static_cast<uint16_t>(edac);

  // Power distribution board, on an 8-bit converter.
  analog(58, p.sunlit ? 14.0 : 0.0, 1);
  analog(59, 9.02, 1);
  analog(61, 4.12, 1);
  analog(62, 58.0, 1);
  analog(63, 41.0, 1);
  analog(64, 28.1, 1);
  analog(65, 6.0, 1);
  analog(66, 118.0, 1);
  analog(67, 3.31, 1);
  analog(68, 152.0, 1);
  analog(69, 5.01, 1);
  analog(71, 23.0 + 2.0 * orbit_wave, 1);

  // Magnetometer: the field turns with the satellite.
  for (int k = 0; k < 3; ++k) analog(72 + k, 1.65 + 0.55 * Wave(spin + k / 3.0), 3);
  counts(75, 2480, 3);
  for (int slot : {76, 78, 80, 82}) counts(slot, 3105, 6);
  for (int slot : {77, 79, 81, 83, 84}) counts(slot, 2890, 6);
  for (int slot : {85, 90, 91, 92, 108, 112, 116}) counts(slot, 1, 1);
  for (int slot : {86, 87, 88, 89, 111, 113}) counts(slot, 6, 3);
  // Retarding potential analyser frequencies, each near a level of its own.
  for (int slot : {93, 94, 95, 97, 98, 99, 100, 101, 103, 104}) {
    counts(slot, 1400 + (slot * 97) % 900 + static_cast<int64_t>(40.0 * orbit_wave), 8);
  }
  raw[96] = static_cast<uint16_t>(rng_.Below(65536));
  raw[102] = static_cast<uint16_t>(rng_.Below(65536));
  counts(105, 2012, 4);
  counts(106, 1994, 4);
  counts(107, 1510, 4);
  counts(109, 1810 + static_cast<int64_t>(60.0 * orbit_wave), 3);
  counts(110, 512, 2);
  counts(114, 1900 + static_cast<int64_t>(90.0 * orbit_wave), 3);
  for (int slot = 115; slot <= 127; ++slot) {
    if (slot == 116) continue;
    counts(slot, 2000 + 15 * (slot - 115) + static_cast<int64_t>(70.0 * orbit_wave), 4);
  }
  analog(128, 12.0 + 6.0 * orbit_wave, 1);
  for (int k = 0; k < 3; ++k) raw[129 + k] = edac_address_[k];
  raw[132] = static_cast<uint16_t>(edac / 2);
  raw[133] = static_cast<uint16_t>(edac / 3);
  raw[134] = static_cast<uint16_t>(edac - edac / 2 - edac / 3);
}

}  // namespace tervalis::sim
