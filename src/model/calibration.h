#pragma once

#include <array>
#include <cstdint>

#include "model/frame_bytes.h"

namespace tervalis {

/// How a slot's raw count becomes an engineering value.
enum class CalibrationForm : uint8_t {
  kLinear,      ///< offset + factor * raw
  kScaled,      ///< 1000 * (offset + factor * raw)
  kThermistor,  ///< fifth-order polynomial in raw, degrees Celsius
};

struct CalibrationEntry {
  int slot;
  CalibrationForm form;
  double offset;
  double factor;
};

/// Every slot with a conversion of its own; any other slot passes its raw value through.
extern const std::array<CalibrationEntry, 53> kCalibrationTable;

/// The engineering value of raw for channel slot.
double Calibrate(int slot, double raw);

/// The thermistor polynomial, term by term from left to right.
double ThermistorCelsius(double raw);

/// Byte k + 1 plus 256 times byte k + 2 of a 1-based frame buffer (index 0 unused).
inline int ReadWord(const FrameBytes& frame_buffer, int k) {
  return frame_buffer[k + 1] + 256 * frame_buffer[k + 2];
}

}  // namespace tervalis
