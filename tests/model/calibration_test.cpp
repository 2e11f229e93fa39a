/*
 * Checks the calibration table and the functions that apply it. Calibrate maps a slot's raw
 * reading by one of three forms: a linear form, a scaled form that is the linear result times
 * 1000, or a thermistor polynomial. A slot without an entry returns the raw value unchanged. A
 * hand transcription of the table plus a list of thermistor slots serve as the independent
 * expectation. CalibrateRun and ThermistorCelsiusCached must match Calibrate and ThermistorCelsius
 * exactly, and ReadWord reads a little-endian word from a frame buffer.
 */
#include "model/calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace tervalis {
namespace {

using F = CalibrationForm;

// One hand-copied row: the form, offset and factor expected for a slot.
struct TranscribedRow {
  int slot;
  F form;
  double offset;
  double factor;
};

// The calibration table transcribed by hand apart from the one in the code, one row per slot:
// a mistyped literal in either shows up as a difference. Kept for that reason.
constexpr TranscribedRow kTranscribedTable[] = {
    {3, F::kLinear, 0.37321091, 0.007016996},    {4, F::kLinear, 0.14166988, 0.005074014},
    {5, F::kLinear, 0.024210269, 0.004101643},   {6, F::kLinear, 0.10336365, 0.003011769},
    {7, F::kLinear, -0.10105465, 0.002537012},   {8, F::kLinear, -0.052227294, 0.002546525},
    {9, F::kScaled, -0.008960029, 0.000512578},  {10, F::kLinear, -0.025689632, 0.002447668},
    {11, F::kLinear, -0.014632698, 0.001007278}, {33, F::kLinear, -0.014632698, 0.001007278},
    {12, F::kLinear, -0.015230436, 0.002445796}, {13, F::kScaled, -0.006469561, 0.001801648},
    {14, F::kLinear, 0.081462282, 0.012466167},  {15, F::kScaled, -0.026971886, 0.000983831},
    {16, F::kScaled, -0.011933274, 0.000975418}, {17, F::kScaled, -0.01619759, 0.000994348},
    {18, F::kScaled, -0.014887783, 0.000987575}, {21, F::kLinear, -0.058593177, 0.012289524},
    {22, F::kLinear, -0.051479578, 0.012389848}, {23, F::kLinear, -0.006637181, 0.012273479},
    {24, F::kLinear, -0.016243397, 0.012259272}, {25, F::kLinear, 0.13499674, 0.00721135},
    {26, F::kLinear, -0.020986206, 0.006293038}, {27, F::kScaled, -0.018287979, 0.00198},
    {28, F::kScaled, 0.056172463, 0.003917173},  {29, F::kScaled, -0.057137831, 0.0039566},
    {31, F::kLinear, 0.000905321, 0.00243},      {32, F::kLinear, 0.000905321, 0.00243},
    {58, F::kLinear, -4.3478911, 0.318},         {59, F::kLinear, -1.4864625, 0.0198},
    {61, F::kLinear, 0.016167845, 0.0269},       {62, F::kLinear, -10.281863, 2.04},
    {63, F::kLinear, -7.5747754, 2.01},          {64, F::kLinear, 0, 0.038263795},
    {65, F::kLinear, -47.27026, 2.0716697},      {66, F::kLinear, -9.9751128, 1.43},
    {67, F::kLinear, 0.01110899, 0.00484},       {68, F::kLinear, -8.4927611, 4.69},
    {69, F::kLinear, 0.005539921, 0.0078},       {71, F::kLinear, 0, 0.032786885},
    {72, F::kLinear, 0.001908, 0.001011},        {73, F::kLinear, 0.001908, 0.001011},
    {74, F::kLinear, 0.002072, 0.001011},
};

// Slots expected to use the thermistor polynomial. They carry no offset or factor to compare.
constexpr int kThermistorSlots[] = {38, 39, 42, 43, 44, 45, 46, 48, 49, 128};

// The thermistor polynomial written out term by term from left to right, with pow.
double ThermistorTermByTerm(double r) {
  // Results are compared with EXPECT_EQ, so Calibrate must produce the same double as this
  // left-to-right evaluation.
  return 150.08461 - 0.38715711 * std::pow(r, 1) + 0.00063101 * std::pow(r, 2) -
         6.09e-7 * std::pow(r, 3) + 2.96e-10 * std::pow(r, 4) - 5.7e-14 * std::pow(r, 5);
}

const TranscribedRow* TranscribedRowFor(int slot) {
  for (const TranscribedRow& row : kTranscribedTable) {
    if (row.slot == slot) return &row;
  }
  return nullptr;
}

bool IsThermistorSlot(int slot) {
  for (int s : kThermistorSlots) {
    if (s == slot) return true;
  }
  return false;
}

// Raw values around the byte, 12-bit, signed and unsigned 16-bit limits, plus negatives, so every
// check covers the whole range.
constexpr double kRaws[] = {0, 1, 2, 255, 256, 1000, 4095, 32767, 32768, 65535, -1, -32768};

TEST(CalibrationTable, EverySlotOnceEveryFormKnown) {
  std::set<int> seen;
  for (const CalibrationEntry& e : kCalibrationTable) {
    EXPECT_TRUE(seen.insert(e.slot).second) << "slot " << e.slot << " twice";
    EXPECT_TRUE(e.form == F::kLinear || e.form == F::kScaled || e.form == F::kThermistor)
        << "slot " << e.slot;
    EXPECT_GE(e.slot, 0);
    EXPECT_LE(e.slot, 134);
  }
  // There are 43 transcribed rows and 10 thermistor slots. With no duplicates, and every entry
  // matched in the next test, the table holds exactly these 53 slots.
  EXPECT_EQ(seen.size(), std::size(kTranscribedTable) + std::size(kThermistorSlots));
}

TEST(CalibrationTable, MatchesTheTranscription) {
  for (const CalibrationEntry& e : kCalibrationTable) {
    SCOPED_TRACE(e.slot);
    if (IsThermistorSlot(e.slot)) {
      EXPECT_EQ(e.form, F::kThermistor);
      continue;
    }
    const TranscribedRow* row = TranscribedRowFor(e.slot);
    ASSERT_NE(row, nullptr) << "slot not in the transcribed table";
    EXPECT_EQ(e.form, row->form);
    // Exact equality means a rounded or mistyped literal fails.
    EXPECT_EQ(e.offset, row->offset);
    EXPECT_EQ(e.factor, row->factor);
  }
}

TEST(Calibrate, LinearAndScaledSlotsFollowTheTableExactly) {
  for (const TranscribedRow& row : kTranscribedTable) {
    for (double raw : kRaws) {
      SCOPED_TRACE(testing::Message() << "slot " << row.slot << " raw " << raw);
      const double linear = row.offset + row.factor * raw;
      // The expected value is offset + factor*raw, times 1000 for the scaled form. For example,
      // slot 64 with raw 1000 gives 0 + 0.038263795*1000, about 38.263795.
      EXPECT_EQ(Calibrate(row.slot, raw), row.form == F::kScaled ? 1000 * linear : linear);
    }
  }
}

TEST(Calibrate, ThermistorSlotsUseThePolynomial) {
  for (int slot : kThermistorSlots) {
    for (double raw : kRaws) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " raw " << raw);
      EXPECT_EQ(Calibrate(slot, raw), ThermistorTermByTerm(raw));
    }
  }
}

TEST(Calibrate, ThermistorKnownValues) {
  EXPECT_EQ(ThermistorCelsius(0), 150.08461);
  // r = 1000: 150.08461 - 387.15711 + 631.01 - 609 + 296 - 57 = 23.93750
  EXPECT_NEAR(ThermistorCelsius(1000), 23.9375, 1e-9);
  // r = 100: 150.08461 - 38.715711 + 6.3101 - 0.609 + 0.0296 - 0.00057
  EXPECT_NEAR(ThermistorCelsius(100), 117.099029, 1e-9);
}

TEST(Calibrate, EveryOtherSlotPassesTheRawValueThrough) {
  // Covers negative slots and slots up to 300. Any slot with neither a row nor a thermistor entry
  // must return raw unchanged.
  for (int slot = -5; slot <= 300; ++slot) {
    if (TranscribedRowFor(slot) != nullptr || IsThermistorSlot(slot)) continue;
    for (double raw : kRaws) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " raw " << raw);
      EXPECT_EQ(Calibrate(slot, raw), raw);
    }
  }
}

TEST(Calibrate, SlotsWithoutEntryReturnRawExactlyIncludingNegative) {
  for (int slot : {0, 30, 57, 100, 150, 205}) {
    EXPECT_EQ(Calibrate(slot, 1234.5), 1234.5) << slot;
    EXPECT_EQ(Calibrate(slot, -7.25), -7.25) << slot;
    EXPECT_EQ(Calibrate(slot, -32768), -32768) << slot;
  }
}

// The capture load calibrates a frame's slots in one pass; it must agree with Calibrate bit for
// bit on every whole count a capture word or a WOD word can hold.
TEST(CalibrateRun, AgreesWithCalibrateBitForBit) {
  struct Run {
    int first_slot;
    int count;
  };
  // Three runs cover slots 0 to 255: 72 + 63 + 121 = 256 slots.
  for (const Run run : {Run{0, 72}, Run{72, 63}, Run{135, 121}}) {
    std::vector<double> raw(run.count);
    std::vector<double> out(run.count);
    // The base steps by 97 across the signed and unsigned 16-bit range. Each slot adds 13*i,
    // clamped at 65535, so neighbouring slots get different values.
    for (int base = -32768; base <= 65535; base += 97) {
      for (int i = 0; i < run.count; ++i) raw[i] = std::min(base + 13 * i, 65535);
      CalibrateRun(run.first_slot, raw.data(), out.data(), run.count);
      for (int i = 0; i < run.count; ++i) {
        const double expected = Calibrate(run.first_slot + i, raw[i]);
        // memcmp is used instead of ==, so that even -0.0 against 0.0 counts as a difference.
        ASSERT_EQ(std::memcmp(&out[i], &expected, sizeof(double)), 0)
            << "slot " << run.first_slot + i << " raw " << raw[i];
      }
    }
  }
}

TEST(ThermistorCelsiusCached, RemembersTheSameValues) {
  // Each value is asked twice, so both a fresh and a remembered result are checked. The values
  // 0.5, 65536 and -40000 are not whole 16-bit counts.
  for (double raw : {-32768.0, -1.0, 0.0, 1.0, 2048.0, 65535.0, 65536.0, 0.5, -40000.0}) {
    EXPECT_EQ(ThermistorCelsiusCached(raw), ThermistorCelsius(raw)) << raw;
    EXPECT_EQ(ThermistorCelsiusCached(raw), ThermistorCelsius(raw)) << raw;
  }
}

TEST(ReadWord, LittleEndianWordAfterPositionK) {
  FrameBytes buf{};
  buf[23] = 0x01;
  buf[24] = 0x02;
  // With k = 22 the word is byte 23 (low) and byte 24 (high): 0x0201 = 513.
  EXPECT_EQ(ReadWord(buf, 22), 513);
  buf[23] = 0xFF;
  buf[24] = 0xFF;
  EXPECT_EQ(ReadWord(buf, 22), 65535);
  buf[511] = 0x34;
  buf[512] = 0x12;
  // With k = 510 the word is bytes 511 and 512, so FrameBytes holds at least 513 bytes.
  EXPECT_EQ(ReadWord(buf, 510), 0x1234);
}

}  // namespace
}  // namespace tervalis
