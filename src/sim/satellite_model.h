#pragma once

#include <array>
#include <cstdint>

#include "sim/sim_random.h"

namespace tervalis::sim {

/// Slots 0 to 134: the channels of the two telemetry frames.
inline constexpr int kModelChannels = 135;

/// Raw counts of slots 0 to 134 at one moment.
using RawChannels = std::array<uint16_t, kModelChannels>;

/// The noiseless state of the power system at one moment, for the bulletin texts.
struct PowerState {
  bool sunlit = false;
  /// 0 in the shadow, 1 in full sunlight, in between while entering or leaving the shadow.
  double illumination = 0;
  double battery_volts = 0;
  /// Positive while charging, negative while discharging.
  double battery_milliamps = 0;
  double array_volts = 0;
  double array_milliamps = 0;
  double battery_celsius = 0;
};

/// The raw count whose calibrated value for slot lies nearest to value, kept within 0..65535.
/// Slots without a conversion take the value itself as the count.
uint16_t RawCountFor(int slot, double value);

/// A small satellite on a 95-minute orbit, about 37% of it in eclipse, tumbling slowly: the
/// battery charges in sunlight and discharges in eclipse, the solar panels light up in turn,
/// temperatures swing with the orbit and the on-board clock runs a few seconds off.
class SatelliteModel {
 public:
  /// epoch is the moment the simulation starts; the seed places the orbit and spin phases.
  SatelliteModel(uint64_t seed, int64_t epoch);

  /// Raw counts of all 135 channels at moment t, with a little measurement noise.
  void Sample(int64_t t, RawChannels& raw);

  /// The on-board clock at moment t.
  uint32_t ObcTime(int64_t t) const;

  /// The power state at moment t, without noise.
  PowerState Power(int64_t t) const;

  /// Memory errors counted since launch, growing slowly.
  int64_t EdacErrors(int64_t t) const;

  /// Starts a new ground pass: a new last-error address, picked at random.
  void NewPass();

 private:
  double OrbitPhase(int64_t t) const;
  double SpinPhase(int64_t t) const;

  SimRandom rng_;
  int64_t epoch_;
  int64_t orbit_offset_;
  int64_t spin_offset_;
  int64_t clock_offset_;
  int64_t edac_base_;
  std::array<uint8_t, 3> edac_address_{};
  /// Per-cell deviation of the cumulative cell voltages, in parts per thousand.
  std::array<int, 7> cell_imbalance_{};
};

}  // namespace tervalis::sim
