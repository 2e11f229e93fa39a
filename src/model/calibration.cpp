#include "model/calibration.h"

#include <cmath>
#include <limits>

namespace tervalis {

double ThermistorCelsius(double r) {
  return 150.08461 - 0.38715711 * r + 0.00063101 * std::pow(r, 2.0) - 6.09e-7 * std::pow(r, 3.0) +
         2.96e-10 * std::pow(r, 4.0) - 5.7e-14 * std::pow(r, 5.0);
}

double ThermistorCelsiusCached(double raw) {
  // Raw counts are whole numbers from -32768 (signed WOD words) to 65535 (capture words). Each
  // is computed once, by the same polynomial, on first use; the program has one thread.
  constexpr int kLowest = -32768;
  constexpr int kHighest = 65535;
  static double cache[kHighest - kLowest + 1];
  static bool filled = [] {
    for (double& v : cache) v = std::numeric_limits<double>::quiet_NaN();
    return true;
  }();
  (void)filled;
  if (!(raw >= kLowest && raw <= kHighest) || raw != std::floor(raw)) return ThermistorCelsius(raw);
  double& v = cache[static_cast<int>(raw) - kLowest];
  if (std::isnan(v)) v = ThermistorCelsius(raw);
  return v;
}

}  // namespace tervalis
