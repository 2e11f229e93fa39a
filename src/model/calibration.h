#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "model/frame_bytes.h"

namespace tervalis {

/// How a slot's raw count becomes an engineering value.
/// The factor of the scaled form: those slots give thousandths.
inline constexpr double kScaledFormFactor = 1000;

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

namespace detail {
constexpr CalibrationEntry Lin(int slot, double offset, double factor) {
  return {slot, CalibrationForm::kLinear, offset, factor};
}
constexpr CalibrationEntry Scaled(int slot, double offset, double factor) {
  return {slot, CalibrationForm::kScaled, offset, factor};
}
constexpr CalibrationEntry Therm(int slot) { return {slot, CalibrationForm::kThermistor, 0, 0}; }
}  // namespace detail

/// Every slot with a conversion of its own; any other slot passes its raw value through.
inline constexpr std::array<CalibrationEntry, 53> kCalibrationTable = {{
    detail::Lin(3, 0.37321091, 0.007016996),
    detail::Lin(4, 0.14166988, 0.005074014),
    detail::Lin(5, 0.024210269, 0.004101643),
    detail::Lin(6, 0.10336365, 0.003011769),
    detail::Lin(7, -0.10105465, 0.002537012),
    detail::Lin(8, -0.052227294, 0.002546525),
    detail::Scaled(9, -0.008960029, 0.000512578),
    detail::Lin(10, -0.025689632, 0.002447668),
    detail::Lin(11, -0.014632698, 0.001007278),
    detail::Lin(12, -0.015230436, 0.002445796),
    detail::Scaled(13, -0.006469561, 0.001801648),
    detail::Lin(14, 0.081462282, 0.012466167),
    detail::Scaled(15, -0.026971886, 0.000983831),
    detail::Scaled(16, -0.011933274, 0.000975418),
    detail::Scaled(17, -0.01619759, 0.000994348),
    detail::Scaled(18, -0.014887783, 0.000987575),
    detail::Lin(21, -0.058593177, 0.012289524),
    detail::Lin(22, -0.051479578, 0.012389848),
    detail::Lin(23, -0.006637181, 0.012273479),
    detail::Lin(24, -0.016243397, 0.012259272),
    detail::Lin(25, 0.13499674, 0.00721135),
    detail::Lin(26, -0.020986206, 0.006293038),
    detail::Scaled(27, -0.018287979, 0.00198),
    detail::Scaled(28, 0.056172463, 0.003917173),
    detail::Scaled(29, -0.057137831, 0.0039566),
    detail::Lin(31, 0.000905321, 0.00243),
    detail::Lin(32, 0.000905321, 0.00243),
    detail::Lin(33, -0.014632698, 0.001007278),
    detail::Therm(38),
    detail::Therm(39),
    detail::Therm(42),
    detail::Therm(43),
    detail::Therm(44),
    detail::Therm(45),
    detail::Therm(46),
    detail::Therm(48),
    detail::Therm(49),
    detail::Lin(58, -4.3478911, 0.318),
    detail::Lin(59, -1.4864625, 0.0198),
    detail::Lin(61, 0.016167845, 0.0269),
    detail::Lin(62, -10.281863, 2.04),
    detail::Lin(63, -7.5747754, 2.01),
    detail::Lin(64, 0, 0.038263795),
    detail::Lin(65, -47.27026, 2.0716697),
    detail::Lin(66, -9.9751128, 1.43),
    detail::Lin(67, 0.01110899, 0.00484),
    detail::Lin(68, -8.4927611, 4.69),
    detail::Lin(69, 0.005539921, 0.0078),
    detail::Lin(71, 0, 0.032786885),
    detail::Lin(72, 0.001908, 0.001011),
    detail::Lin(73, 0.001908, 0.001011),
    detail::Lin(74, 0.002072, 0.001011),
    detail::Therm(128),
}};

namespace detail {
// Row of kCalibrationTable for every slot a WOD slot list can name (0 to 255), or -1.
inline constexpr std::array<int8_t, 256> kCalibrationRow = [] {
  std::array<int8_t, 256> rows{};
  rows.fill(-1);
  for (std::size_t i = 0; i < kCalibrationTable.size(); ++i) {
    rows[kCalibrationTable[i].slot] = static_cast<int8_t>(i);
  }
  return rows;
}();
}  // namespace detail

/// The thermistor polynomial, term by term from left to right, each power by pow.
double ThermistorCelsius(double raw);

/// The same value for a raw count, remembered per count: the polynomial's powers cost more than
/// the rest of a frame's decoding.
double ThermistorCelsiusCached(double raw);

/// The engineering value of raw for channel slot.
inline double Calibrate(int slot, double raw) {
  if (slot < 0 || slot > 255) return raw;
  const int row = detail::kCalibrationRow[slot];
  if (row < 0) return raw;
  const CalibrationEntry& e = kCalibrationTable[row];
  switch (e.form) {
    case CalibrationForm::kLinear:
      return e.offset + e.factor * raw;
    case CalibrationForm::kScaled:
      return kScaledFormFactor * (e.offset + e.factor * raw);
    case CalibrationForm::kThermistor:
      return ThermistorCelsiusCached(raw);
  }
  return raw;
}

namespace detail {
// Every non-thermistor slot as scale * (offset + factor * raw): scale 1 for linear slots and
// 1000 for scaled ones, offset 0 and factor 1 for slots without a conversion. Multiplying by 1
// and adding 0 to a whole count are exact, so this gives Calibrate's values bit for bit.
struct UniformForm {
  std::array<double, 256> scale{};
  std::array<double, 256> offset{};
  std::array<double, 256> factor{};
};
inline constexpr UniformForm kUniformForm = [] {
  UniformForm f;
  for (int s = 0; s < 256; ++s) {
    f.scale[s] = 1;
    f.factor[s] = 1;
    const int row = kCalibrationRow[s];
    if (row < 0) continue;
    const CalibrationEntry& e = kCalibrationTable[row];
    if (e.form == CalibrationForm::kThermistor) continue;
    f.scale[s] = e.form == CalibrationForm::kScaled ? kScaledFormFactor : 1;
    f.offset[s] = e.offset;
    f.factor[s] = e.factor;
  }
  return f;
}();
}  // namespace detail

/// Calibrate for the consecutive slots first_slot .. first_slot + count - 1 (within 0..255), of
/// whole raw counts from -32768 to 65535: the same values as Calibrate, computed in one pass.
inline void CalibrateRun(int first_slot, const double* raw, double* out, int count) {
  const detail::UniformForm& f = detail::kUniformForm;
  for (int i = 0; i < count; ++i) {
    const int s = first_slot + i;
    out[i] = f.scale[s] * (f.offset[s] + f.factor[s] * raw[i]);
  }
  for (int i = 0; i < count; ++i) {
    const int row = detail::kCalibrationRow[first_slot + i];
    if (row >= 0 && kCalibrationTable[row].form == CalibrationForm::kThermistor) {
      out[i] = ThermistorCelsiusCached(raw[i]);
    }
  }
}

/// Byte k + 1 plus 256 times byte k + 2 of a 1-based frame buffer (index 0 unused).
inline int ReadWord(const FrameBytes& frame_buffer, int k) {
  return frame_buffer[k + 1] + 256 * frame_buffer[k + 2];
}

}  // namespace tervalis
