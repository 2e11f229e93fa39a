/*
 * Holds the fixed caption, unit, hint and display format of slots 0 to 136, and turns a channel
 * value into the text of its value box. CatalogueEntry looks up a row by slot. FormatOfSlot asks
 * CatalogueEntry first and, for slots with no row, falls back to fixed ranges for the WOD slots
 * 201 to 212. FormatValue then renders a value in the chosen format: two-decimal values use the
 * caller's decimal separator, and nullopt means no text should be written.
 */
#include "model/channel_catalogue.h"

#include <cmath>
#include <cstdio>

#include "model/channel_slot.h"

namespace tervalis {

// Slots 0 to 136 in slot order; 137 to 212 have no entry of their own.
const std::array<ChannelEntry, kCatalogueEntryCount> kChannelCatalogue = {{
    {0, "Spare", "", "CH1", ValueFormat::kFixed2},
    {1, "Spare", "counts", "CH2", ValueFormat::kFixed2},
    {2, "Spare", "counts", "CH3", ValueFormat::kFixed2},
    {3, "Bat V", "Volts", "CH4 Battery Voltage of all Cells", ValueFormat::kFixed2},
    {4, "Cell 5 V", "Volts", "CH5 Battery Voltage of Cell 1 2 3 4 and 5", ValueFormat::kFixed2},
    {5, "Cell 4 V", "Volts", "CH6 Battery Voltage of Cell 1 2 3 and 4", ValueFormat::kFixed2},
    {6, "Cell 3 V", "Volts", "Battery Voltage of Cell 1 2 and 3", ValueFormat::kFixed2},
    {7, "Cell 2 V", "Volts", "Battery Voltage of Cell 1 and 2", ValueFormat::kFixed2},
    {8, "Cell 1 V", "Volts", "Battery Voltage of Cell 1", ValueFormat::kFixed2},
    {9, "4.6V Exp I", "mA", "Current on 4.6V Buss", ValueFormat::kFixed2},
    {10, "4.6V Exp V", "Volts", "Voltage of 4.6V Buss", ValueFormat::kFixed2},
    {11, "3.3V I", "mA", "Current on 3.3V Buss", ValueFormat::kFixed2},
    {12, "3.3V V", "Volts", "Voltage of 3.3V Buss", ValueFormat::kFixed2},
    {13, "Total Array I", "mA", "Solar Panel Total Current", ValueFormat::kFixed2},
    {14, "Total Array V", "Volts", "Solar Panel Total Voltage", ValueFormat::kFixed2},
    {15, " +X I", "mA", " +X Solar Panel Current", ValueFormat::kFixed2},
    {16, " -X I", "mA", " -X Solar Panel Current", ValueFormat::kFixed2},
    {17, " +Y I", "mA", " +Y Solar Panel Current", ValueFormat::kFixed2},
    {18, " -Y I", "mA", " -Y Solar Panel Current", ValueFormat::kFixed2},
    {19, "Spare", "counts", "", ValueFormat::kFixed2},
    {20, "Spare", "counts", "", ValueFormat::kFixed2},
    {21, " +X V", "Volts", " +X Solar Panel Voltage", ValueFormat::kFixed2},
    {22, " -X V", "Volts", " -X Solar Panel Voltage", ValueFormat::kFixed2},
    {23, " +Y V", "Volts", " +Y Solar Panel Voltage", ValueFormat::kFixed2},
    {24, " -Y V", "Volts", " -Y Solar Panel Voltage", ValueFormat::kFixed2},
    {25, "Cell 7 V", "Volts", "Cell 7 Voltage", ValueFormat::kFixed2},
    {26, "Cell 6 V", "Volts", "Cell 6 Voltage", ValueFormat::kFixed2},
    {27, "LVP I", "mA", "Low voltage current", ValueFormat::kFixed2},
    {28, "Bat I", "mA", "Battery Output Current-Pos (Channel 30) current values",
     ValueFormat::kFixed2},
    {29, "U TX I", "mA", "Current for UHF transmitter", ValueFormat::kFixed2},
    {30, "Bat sign", "counts", "Battery Current Pos or Neg Indicator", ValueFormat::kFixed2},
    {31, "PLANE DAC", "Volts", "PLANE DAC voltage monitor", ValueFormat::kFixed2},
    {32, " +4V V", "Volts", "BCR 4 volt output voltage", ValueFormat::kFixed2},
    {33, "Boom Bat V", "Volts", "Voltage of battery in tip mass", ValueFormat::kFixed2},
    {34, "PDB Data", "counts", "Muxed PDB data", ValueFormat::kFixed2},
    {35, "Spare", "counts", "", ValueFormat::kFixed2},
    {36, "Spare", "counts", "", ValueFormat::kFixed2},
    {37, "Spare", "counts", "", ValueFormat::kFixed2},
    {38, "S TX Temp", "deg C", "S transmitter temperature", ValueFormat::kFixed2},
    {39, "U TX Temp", "deg C", "UHF transmitter temperature", ValueFormat::kFixed2},
    {40, "Spare", "counts", "", ValueFormat::kFixed2},
    {41, "Spare", "counts", "", ValueFormat::kFixed2},
    {42, " + Y Temp", "deg C", " +Y Solar Panel Temperature", ValueFormat::kFixed2},
    {43, " - Y Temp", "deg C", " -Y Solar Panel Temperature", ValueFormat::kFixed2},
    {44, " + X Temp", "deg C", " +X Solar Panel Temperature", ValueFormat::kFixed2},
    {45, " - X Temp", "deg C", " -X Solar Panel Temperature", ValueFormat::kFixed2},
    {46, "Bat Temp", "deg C", "Battery  temperature", ValueFormat::kFixed2},
    {47, "Spare", "counts", "", ValueFormat::kFixed2},
    {48, "Main Reg Temp", "deg C", "Main Voltage Regualtor in BCR Temperature",
     ValueFormat::kFixed2},
    {49, "U TXVreg Temp", "deg C", "UHF transmitter temperature", ValueFormat::kFixed2},
    {50, "NC", "counts", "", ValueFormat::kFixed2},
    {51, "NC", "counts", "", ValueFormat::kFixed2},
    {52, "PHT time", "Secs", "Data Broadcast Time", ValueFormat::kWhole},
    {53, "Digipeat", "On/Off", "Digipeater; on = 1", ValueFormat::kWhole},
    {54, "Txt bcd ratio", "Ratio", "How often text broadcast is sent", ValueFormat::kWhole},
    {55, "Bat Mgmt", "State", "Battery management state", ValueFormat::kWhole},
    {56, "WOD State", "State", "State of WOD function (0=off; 1=start; 2=running; 3=stop",
     ValueFormat::kWhole},
    {57, "EDAC Errors", "counts", "Count of EDAC errors in main memory", ValueFormat::kWhole},
    {58, "Boom Bat Chg I", "mA", "", ValueFormat::kFixed2},
    {59, "PDB 9 V", "Volts", "", ValueFormat::kFixed2},
    {60, "PDB Unused", "counts", "", ValueFormat::kWhole},
    {61, "Boom Bat Chg V", "Volts", "", ValueFormat::kFixed2},
    {62, "PDB 9V I", "mA", "", ValueFormat::kFixed2},
    {63, "ARDB I", "mA", "", ValueFormat::kFixed2},
    {64, "ARDB 28 V", "counts", "", ValueFormat::kWhole},
    {65, "S TX I", "mA", "", ValueFormat::kFixed2},
    {66, "PDB 5V I", "mA", "", ValueFormat::kFixed2},
    {67, "PDB 3.3V", "Volts", "", ValueFormat::kFixed2},
    {68, "PDB 3.3V I", "mA", "", ValueFormat::kFixed2},
    {69, "PDB 5V V", "Volts", "", ValueFormat::kFixed2},
    {70, "PDB Unused", "counts", "", ValueFormat::kWhole},
    {71, "PDB Temp", "counts", "Rough PDB temp", ValueFormat::kWhole},
    {72, "Mag X Out", "Volts", "Magnetometer X voltage", ValueFormat::kFixed2},
    {73, "Mag Y Out", "Volts", "Magentometer Y voltage", ValueFormat::kFixed2},
    {74, "Mag Z Out", "Volts", "Magentometer Z voltage", ValueFormat::kFixed2},
    {75, "Mag 2p5V Mon", "counts", "TLM2 CH3", ValueFormat::kWhole},
    {76, "MPAC1 Trig Cap", "counts", "TLM2 CH4", ValueFormat::kWhole},
    {77, "MPAC1 Main Cap", "counts", "TLM2 CH5", ValueFormat::kWhole},
    {78, "MPAC2 Trig Cap", "counts", "TLM2 CH6", ValueFormat::kWhole},
    {79, "MPAC2 Main Cap", "counts", "TLM2 CH7", ValueFormat::kWhole},
    {80, "MPAC3 Trig Cap", "counts", "TLM2 CH8", ValueFormat::kWhole},
    {81, "MPAC3 Main Cap", "counts", "TLM2 CH9", ValueFormat::kWhole},
    {82, "MPAC4 Trig Cap", "counts", "TLM2 CH10", ValueFormat::kWhole},
    {83, "MPAC4 Main Cap", "counts", "TLM2 CH11", ValueFormat::kWhole},
    {84, "MPAC5 Main Cap", "counts", "TLM2 CH12", ValueFormat::kWhole},
    {85, "Unused", "counts", "TLM2 CH13", ValueFormat::kWhole},
    {86, "mX Torque I", "counts", "TLM2 CH14", ValueFormat::kWhole},
    {87, "pX Torque I", "counts", "TLM2 CH15", ValueFormat::kWhole},
    {88, "mY Torque I", "counts", "TLM2 CH16", ValueFormat::kWhole},
    {89, "pY Torque I", "counts", "TLM2 CH17", ValueFormat::kWhole},
    {90, "Unused", "counts", "TLM2 CH18", ValueFormat::kWhole},
    {91, "Unused", "counts", "TLM2 CH19", ValueFormat::kWhole},
    {92, "Unused", "counts", "TLM2 CH20", ValueFormat::kWhole},
    {93, "RPAB Freq3", "counts", "TLM2 CH21", ValueFormat::kWhole},
    {94, "RPAB Freq2", "counts", "TLM2 CH22", ValueFormat::kWhole},
    {95, "RPAB Freq1", "counts", "TLM2 CH23", ValueFormat::kWhole},
    {96, "RPAB Raw", "counts", "TLM2 CH24", ValueFormat::kWhole},
    {97, "RPAA Freq5", "counts", "TLM2 CH25", ValueFormat::kWhole},
    {98, "RPAA Freq4", "counts", "TLM2 CH26", ValueFormat::kWhole},
    {99, "RPAA Freq3", "counts", "TLM2 CH27", ValueFormat::kWhole},
    {100, "RPAA Freq2", "counts", "TLM2 CH28", ValueFormat::kWhole},
    {101, "RPAA Freq1", "counts", "TLM2 CH29", ValueFormat::kWhole},
    {102, "RPAA Raw", "counts", "TLM2 CH30", ValueFormat::kWhole},
    {103, "RPAB Freq4", "counts", "TLM2 CH31", ValueFormat::kWhole},
    {104, "RPAB Freq5", "counts", "TLM2 CH32", ValueFormat::kWhole},
    {105, "RPAB Volt", "counts", "TLM2 CH33", ValueFormat::kWhole},
    {106, "RPAB Volt Fdbk", "counts", "TLM2 CH34", ValueFormat::kWhole},
    {107, "Suppress V Fdbk", "counts", "TLM2 CH35", ValueFormat::kWhole},
    {108, "No Conn", "counts", "TLM2 CH36", ValueFormat::kWhole},
    {109, "Plane T Sense A", "counts", "TLM2 CH37", ValueFormat::kWhole},
    {110, "Extra TLM Sig", "counts", "TLM2 CH38", ValueFormat::kWhole},
    {111, "mZ Torque I", "counts", "TLM2 CH39", ValueFormat::kWhole},
    {112, "Unused", "counts", "TLM2 CH40", ValueFormat::kWhole},
    {113, "pZ Torque I", "counts", "TLM2 CH41", ValueFormat::kWhole},
    {114, "CG Boom Temp", "counts", "TLM2 CH42", ValueFormat::kWhole},
    {115, "MPAC5 Thermistor1", "counts", "TLM2 CH43", ValueFormat::kWhole},
    {116, "Unused", "counts", "TLM2 CH44", ValueFormat::kWhole},
    {117, "MPAC4Temp3Mon", "counts", "TLM2 CH45", ValueFormat::kWhole},
    {118, "MPAC4Temp2Mon", "counts", "TLM2 CH46", ValueFormat::kWhole},
    {119, "MPAC4Temp1Mon", "counts", "TLM2 CH47", ValueFormat::kWhole},
    {120, "MPAC3Temp3Mon", "counts", "TLM2 CH48", ValueFormat::kWhole},
    {121, "MPAC3Temp2Mon", "counts", "TLM2 CH49", ValueFormat::kWhole},
    {122, "MPAC3Temp1Mon", "counts", "TLM2 CH50", ValueFormat::kWhole},
    {123, "MPAC2Temp3Mon", "counts", "TLM2 CH51", ValueFormat::kWhole},
    {124, "MPAC2Temp2Mon", "counts", "TLM2 CH52", ValueFormat::kWhole},
    {125, "MPAC2Temp1Mon", "counts", "TLM2 CH53", ValueFormat::kWhole},
    {126, "MPAC1Temp3Mon", "counts", "TLM2 CH54", ValueFormat::kWhole},
    {127, "MPAC1Temp2Mon", "counts", "TLM2 CH55", ValueFormat::kWhole},
    {128, "MPAC1Temp1Mon", "deg C", "TLM2 CH56", ValueFormat::kFixed2},
    {129, "EDAC adr 7..0", "counts", "TLM2 CH57", ValueFormat::kWhole},
    {130, "EDAC adr 15..8", "counts", "TLM2 CH58", ValueFormat::kWhole},
    {131, "EDAC adr 23..16", "counts", "TLM2 CH59", ValueFormat::kWhole},
    {132, "EDAC bank 0", "counts", "TLM2 CH60", ValueFormat::kWhole},
    {133, "EDAC bank 1", "counts", "TLM2 CH61", ValueFormat::kWhole},
    {134, "EDAC bank 2", "counts", "TLM2 CH62", ValueFormat::kWhole},
    {135, "Time", "", "Time", ValueFormat::kNone},
    {136, "Time", "", "Time", ValueFormat::kNone},
}};

// Indexes the array directly by slot and never reads the row's slot field, so this only works
// because row i is written with slot i. A row inserted or dropped out of order would shift the
// caption and format of every later slot. The array size is fixed at 137, so an extra row fails to
// compile, while a missing trailing row would be value-initialized as slot 0 with empty texts and
// format kNone.
const ChannelEntry* CatalogueEntry(int slot) {
  // Negative slots and slots 137 and up give nullptr, which is the signal FormatOfSlot uses to
  // fall back to its WOD ranges.
  if (slot < 0 || slot >= kCatalogueEntryCount) return nullptr;
  return &kChannelCatalogue[slot];
}

// Decides in two steps, catalogue first and slot ranges second, so a catalogue row always wins for
// slots 0 to 136. For example, slot 52 gets kWhole from its row, slot 3 gets kFixed2, and slots
// 135 and 136 get kNone.
ValueFormat FormatOfSlot(int slot) {
  // Slot 205 has no row, since it is above 136, so it reaches the range tests below and comes out
  // as kFixed2.
  if (const ChannelEntry* e = CatalogueEntry(slot)) return e->format;
  // The last two WOD columns are whole counts, the others two-decimal values.
  if (slot >= kFirstWodSlot && slot <= kLastWodSlot - 2) return ValueFormat::kFixed2;
  // With kLastWodSlot at 212, the test above covers 201 to 210 and this one covers 211 and 212, so
  // each WOD slot matches exactly one test.
  if (slot == kLastWodSlot - 1 || slot == kLastWodSlot) return ValueFormat::kWhole;
  // Slots 137 to 200 end up here, slot 200 included even though it is the WOD base, and so do
  // slots outside 0..212. kNone tells FormatValue to write nothing for them.
  return ValueFormat::kNone;
}

// Formats into a local buffer and copies the result into a string the caller owns. Any path that
// cannot produce a complete text returns nullopt rather than a partial or placeholder string.
std::optional<std::string> FormatValue(double value, ValueFormat format, char decimal_separator) {
  // 64 bytes hold every whole number the kWhole branch accepts; a two-decimal text wider than this
  // is rejected below rather than cut short.
  char text[64];
  switch (format) {
    case ValueFormat::kNone:
      return std::nullopt;
    case ValueFormat::kFixed2: {
      // NaN and the infinities would otherwise print as words such as nan or inf, so they give no
      // text instead.
      if (!std::isfinite(value)) return std::nullopt;
      int n = std::snprintf(text, sizeof text, "%.2f", value);
      // snprintf returns the length it wanted to write, so n of 64 or more means the text was
      // truncated. For example, 1e100 needs 101 digits plus ".00" and is dropped. A non-positive n
      // signals an encoding error.
      if (n <= 0 || n >= static_cast<int>(sizeof text)) return std::nullopt;
      // Copies exactly the n characters written. For example, -0.004 prints as "-0.00", which the
      // next step turns into "0.00".
      std::string s(text, n);
      // A value that rounds to zero shows without a sign, as the whole-number form does.
      if (s == "-0.00") s = "0.00";
      // Replaces only the first point, and %.2f writes at most one. With ',' as the separator,
      // 3.14159 becomes "3,14" and -1.236 becomes "-1,24".
      if (auto dot = s.find('.'); dot != std::string::npos) s[dot] = decimal_separator;
      return s;
    }
    case ValueFormat::kWhole: {
      // Round half to even (the default rounding mode); outside 32 bits the box is left alone.
      double rounded = std::nearbyint(value);
      // Written as the negation of an in-range test, so it also rejects NaN, for which both
      // comparisons are false. The test runs after rounding: 2147483647.4 becomes 2147483647 and
      // is written, while 2147483647.5 becomes 2147483648 and gives no text.
      if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return std::nullopt;
      // The range test keeps the rounded value within long, which is at least 32 bits, so the
      // conversion is exact and matches %ld. Halves go to the even neighbour, so 2.5 prints "2"
      // and 3.5 prints "4". -0.4 rounds to -0.0 and prints "0" with no sign.
      std::snprintf(text, sizeof text, "%ld", static_cast<long>(rounded));
      return std::string(text);
    }
  }
  // Reached only when format holds a value other than the three enumerators listed in the switch.
  return std::nullopt;
}

}  // namespace tervalis
