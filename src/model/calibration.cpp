#include "model/calibration.h"

#include <cmath>

namespace tervalis {
namespace {

constexpr CalibrationEntry Lin(int slot, double offset, double factor) {
  return {slot, CalibrationForm::kLinear, offset, factor};
}
constexpr CalibrationEntry Scaled(int slot, double offset, double factor) {
  return {slot, CalibrationForm::kScaled, offset, factor};
}
constexpr CalibrationEntry Therm(int slot) { return {slot, CalibrationForm::kThermistor, 0, 0}; }

// Slot lookup for every slot a WOD slot list can name (0 to 255).
struct SlotIndex {
  std::array<const CalibrationEntry*, 256> by_slot{};
  SlotIndex() {
    for (const CalibrationEntry& e : kCalibrationTable) by_slot[e.slot] = &e;
  }
};

const SlotIndex& Index() {
  static const SlotIndex index;
  return index;
}

}  // namespace

const std::array<CalibrationEntry, 53> kCalibrationTable = {{
    Lin(3, 0.37321091, 0.007016996),
    Lin(4, 0.14166988, 0.005074014),
    Lin(5, 0.024210269, 0.004101643),
    Lin(6, 0.10336365, 0.003011769),
    Lin(7, -0.10105465, 0.002537012),
    Lin(8, -0.052227294, 0.002546525),
    Scaled(9, -0.008960029, 0.000512578),
    Lin(10, -0.025689632, 0.002447668),
    Lin(11, -0.014632698, 0.001007278),
    Lin(12, -0.015230436, 0.002445796),
    Scaled(13, -0.006469561, 0.001801648),
    Lin(14, 0.081462282, 0.012466167),
    Scaled(15, -0.026971886, 0.000983831),
    Scaled(16, -0.011933274, 0.000975418),
    Scaled(17, -0.01619759, 0.000994348),
    Scaled(18, -0.014887783, 0.000987575),
    Lin(21, -0.058593177, 0.012289524),
    Lin(22, -0.051479578, 0.012389848),
    Lin(23, -0.006637181, 0.012273479),
    Lin(24, -0.016243397, 0.012259272),
    Lin(25, 0.13499674, 0.00721135),
    Lin(26, -0.020986206, 0.006293038),
    Scaled(27, -0.018287979, 0.00198),
    Scaled(28, 0.056172463, 0.003917173),
    Scaled(29, -0.057137831, 0.0039566),
    Lin(31, 0.000905321, 0.00243),
    Lin(32, 0.000905321, 0.00243),
    Lin(33, -0.014632698, 0.001007278),
    Therm(38),
    Therm(39),
    Therm(42),
    Therm(43),
    Therm(44),
    Therm(45),
    Therm(46),
    Therm(48),
    Therm(49),
    Lin(58, -4.3478911, 0.318),
    Lin(59, -1.4864625, 0.0198),
    Lin(61, 0.016167845, 0.0269),
    Lin(62, -10.281863, 2.04),
    Lin(63, -7.5747754, 2.01),
    Lin(64, 0, 0.038263795),
    Lin(65, -47.27026, 2.0716697),
    Lin(66, -9.9751128, 1.43),
    Lin(67, 0.01110899, 0.00484),
    Lin(68, -8.4927611, 4.69),
    Lin(69, 0.005539921, 0.0078),
    Lin(71, 0, 0.032786885),
    Lin(72, 0.001908, 0.001011),
    Lin(73, 0.001908, 0.001011),
    Lin(74, 0.002072, 0.001011),
    Therm(128),
}};

double ThermistorCelsius(double r) {
  return 150.08461 - 0.38715711 * r + 0.00063101 * std::pow(r, 2.0) - 6.09e-7 * std::pow(r, 3.0) +
         2.96e-10 * std::pow(r, 4.0) - 5.7e-14 * std::pow(r, 5.0);
}

double Calibrate(int slot, double raw) {
  if (slot < 0 || slot > 255) return raw;
  const CalibrationEntry* e = Index().by_slot[slot];
  if (e == nullptr) return raw;
  switch (e->form) {
    case CalibrationForm::kLinear:
      return e->offset + e->factor * raw;
    case CalibrationForm::kScaled:
      return 1000 * (e->offset + e->factor * raw);
    case CalibrationForm::kThermistor:
      return ThermistorCelsius(raw);
  }
  return raw;
}

}  // namespace tervalis
