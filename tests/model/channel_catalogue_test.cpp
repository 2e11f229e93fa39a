/*
 * Checks the channel catalogue table and value formatting against hand-written expectations.
 * kChannelCatalogue must hold 137 entries indexed by slot, and CatalogueEntry must return a
 * pointer into it for slots 0 to 136 and null otherwise. FormatOfSlot must give each slot's
 * format, including slots 201 to 212, which have no catalogue entry. The transcribed arrays below
 * are compared field by field with the table, so a change on either side fails with the slot
 * named. FormatValue is covered by a parameterised suite that fixes its rounding, its 32-bit range
 * and its separator handling.
 */
#include "model/channel_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace tervalis {
namespace {

using V = ValueFormat;

// Holds the same fields the tests compare on a ChannelEntry, kept as C strings so the whole
// transcription can be a constexpr array.
struct TranscribedEntry {
  // The slot number, which is also the index that CatalogueEntry is expected to resolve into
  // kChannelCatalogue.
  int slot;
  const char* caption;
  const char* unit;
  const char* hint;
  // The expected format, checked twice: on the entry itself and through FormatOfSlot, which must
  // agree with it.
  V format;
};

// The TLMI-1 catalogue, transcribed by hand apart from the table in the code ("" where there is
// none): a typo in either shows up as a difference. Kept for that reason.
constexpr TranscribedEntry kTranscribedTlm1[] = {
    {0, "Spare", "", "CH1", V::kFixed2},
    {1, "Spare", "counts", "CH2", V::kFixed2},
    {2, "Spare", "counts", "CH3", V::kFixed2},
    {3, "Bat V", "Volts", "CH4 Battery Voltage of all Cells", V::kFixed2},
    {4, "Cell 5 V", "Volts", "CH5 Battery Voltage of Cell 1 2 3 4 and 5", V::kFixed2},
    {5, "Cell 4 V", "Volts", "CH6 Battery Voltage of Cell 1 2 3 and 4", V::kFixed2},
    {6, "Cell 3 V", "Volts", "Battery Voltage of Cell 1 2 and 3", V::kFixed2},
    {7, "Cell 2 V", "Volts", "Battery Voltage of Cell 1 and 2", V::kFixed2},
    {8, "Cell 1 V", "Volts", "Battery Voltage of Cell 1", V::kFixed2},
    {9, "4.6V Exp I", "mA", "Current on 4.6V Buss", V::kFixed2},
    {10, "4.6V Exp V", "Volts", "Voltage of 4.6V Buss", V::kFixed2},
    {11, "3.3V I", "mA", "Current on 3.3V Buss", V::kFixed2},
    {12, "3.3V V", "Volts", "Voltage of 3.3V Buss", V::kFixed2},
    {13, "Total Array I", "mA", "Solar Panel Total Current", V::kFixed2},
    {14, "Total Array V", "Volts", "Solar Panel Total Voltage", V::kFixed2},
    {15, " +X I", "mA", " +X Solar Panel Current", V::kFixed2},
    {16, " -X I", "mA", " -X Solar Panel Current", V::kFixed2},
    {17, " +Y I", "mA", " +Y Solar Panel Current", V::kFixed2},
    {18, " -Y I", "mA", " -Y Solar Panel Current", V::kFixed2},
    {19, "Spare", "counts", "", V::kFixed2},
    {20, "Spare", "counts", "", V::kFixed2},
    {21, " +X V", "Volts", " +X Solar Panel Voltage", V::kFixed2},
    {22, " -X V", "Volts", " -X Solar Panel Voltage", V::kFixed2},
    {23, " +Y V", "Volts", " +Y Solar Panel Voltage", V::kFixed2},
    {24, " -Y V", "Volts", " -Y Solar Panel Voltage", V::kFixed2},
    {25, "Cell 7 V", "Volts", "Cell 7 Voltage", V::kFixed2},
    {26, "Cell 6 V", "Volts", "Cell 6 Voltage", V::kFixed2},
    {27, "LVP I", "mA", "Low voltage current", V::kFixed2},
    {28, "Bat I", "mA", "Battery Output Current-Pos (Channel 30) current values", V::kFixed2},
    {29, "U TX I", "mA", "Current for UHF transmitter", V::kFixed2},
    {30, "Bat sign", "counts", "Battery Current Pos or Neg Indicator", V::kFixed2},
    {31, "PLANE DAC", "Volts", "PLANE DAC voltage monitor", V::kFixed2},
    {32, " +4V V", "Volts", "BCR 4 volt output voltage", V::kFixed2},
    {33, "Boom Bat V", "Volts", "Voltage of battery in tip mass", V::kFixed2},
    {34, "PDB Data", "counts", "Muxed PDB data", V::kFixed2},
    {35, "Spare", "counts", "", V::kFixed2},
    {36, "Spare", "counts", "", V::kFixed2},
    {37, "Spare", "counts", "", V::kFixed2},
    {38, "S TX Temp", "deg C", "S transmitter temperature", V::kFixed2},
    {39, "U TX Temp", "deg C", "UHF transmitter temperature", V::kFixed2},
    {40, "Spare", "counts", "", V::kFixed2},
    {41, "Spare", "counts", "", V::kFixed2},
    {42, " + Y Temp", "deg C", " +Y Solar Panel Temperature", V::kFixed2},
    {43, " - Y Temp", "deg C", " -Y Solar Panel Temperature", V::kFixed2},
    {44, " + X Temp", "deg C", " +X Solar Panel Temperature", V::kFixed2},
    {45, " - X Temp", "deg C", " -X Solar Panel Temperature", V::kFixed2},
    {46, "Bat Temp", "deg C", "Battery  temperature", V::kFixed2},
    {47, "Spare", "counts", "", V::kFixed2},
    {48, "Main Reg Temp", "deg C", "Main Voltage Regualtor in BCR Temperature", V::kFixed2},
    {49, "U TXVreg Temp", "deg C", "UHF transmitter temperature", V::kFixed2},
    {50, "NC", "counts", "", V::kFixed2},
    {51, "NC", "counts", "", V::kFixed2},
    {52, "PHT time", "Secs", "Data Broadcast Time", V::kWhole},
    {53, "Digipeat", "On/Off", "Digipeater; on = 1", V::kWhole},
    {54, "Txt bcd ratio", "Ratio", "How often text broadcast is sent", V::kWhole},
    {55, "Bat Mgmt", "State", "Battery management state", V::kWhole},
    {56, "WOD State", "State", "State of WOD function (0=off; 1=start; 2=running; 3=stop",
     V::kWhole},
    {57, "EDAC Errors", "counts", "Count of EDAC errors in main memory", V::kWhole},
    {58, "Boom Bat Chg I", "mA", "", V::kFixed2},
    {59, "PDB 9 V", "Volts", "", V::kFixed2},
    {60, "PDB Unused", "counts", "", V::kWhole},
    {61, "Boom Bat Chg V", "Volts", "", V::kFixed2},
    {62, "PDB 9V I", "mA", "", V::kFixed2},
    {63, "ARDB I", "mA", "", V::kFixed2},
    {64, "ARDB 28 V", "counts", "", V::kWhole},
    {65, "S TX I", "mA", "", V::kFixed2},
    {66, "PDB 5V I", "mA", "", V::kFixed2},
    {67, "PDB 3.3V", "Volts", "", V::kFixed2},
    {68, "PDB 3.3V I", "mA", "", V::kFixed2},
    {69, "PDB 5V V", "Volts", "", V::kFixed2},
    {70, "PDB Unused", "counts", "", V::kWhole},
    {71, "PDB Temp", "counts", "Rough PDB temp", V::kWhole},
};

// Captions of TLM2-1 slots 75 to 134.
constexpr std::pair<int, const char*> kTranscribedTlm2Captions[] = {
    {75, "Mag 2p5V Mon"},
    {76, "MPAC1 Trig Cap"},
    {77, "MPAC1 Main Cap"},
    {78, "MPAC2 Trig Cap"},
    {79, "MPAC2 Main Cap"},
    {80, "MPAC3 Trig Cap"},
    {81, "MPAC3 Main Cap"},
    {82, "MPAC4 Trig Cap"},
    {83, "MPAC4 Main Cap"},
    {84, "MPAC5 Main Cap"},
    {85, "Unused"},
    {86, "mX Torque I"},
    {87, "pX Torque I"},
    {88, "mY Torque I"},
    {89, "pY Torque I"},
    {90, "Unused"},
    {91, "Unused"},
    {92, "Unused"},
    {93, "RPAB Freq3"},
    {94, "RPAB Freq2"},
    {95, "RPAB Freq1"},
    {96, "RPAB Raw"},
    {97, "RPAA Freq5"},
    {98, "RPAA Freq4"},
    {99, "RPAA Freq3"},
    {100, "RPAA Freq2"},
    {101, "RPAA Freq1"},
    {102, "RPAA Raw"},
    {103, "RPAB Freq4"},
    {104, "RPAB Freq5"},
    {105, "RPAB Volt"},
    {106, "RPAB Volt Fdbk"},
    {107, "Suppress V Fdbk"},
    {108, "No Conn"},
    {109, "Plane T Sense A"},
    {110, "Extra TLM Sig"},
    {111, "mZ Torque I"},
    {112, "Unused"},
    {113, "pZ Torque I"},
    {114, "CG Boom Temp"},
    {115, "MPAC5 Thermistor1"},
    {116, "Unused"},
    {117, "MPAC4Temp3Mon"},
    {118, "MPAC4Temp2Mon"},
    {119, "MPAC4Temp1Mon"},
    {120, "MPAC3Temp3Mon"},
    {121, "MPAC3Temp2Mon"},
    {122, "MPAC3Temp1Mon"},
    {123, "MPAC2Temp3Mon"},
    {124, "MPAC2Temp2Mon"},
    {125, "MPAC2Temp1Mon"},
    {126, "MPAC1Temp3Mon"},
    {127, "MPAC1Temp2Mon"},
    {128, "MPAC1Temp1Mon"},
    {129, "EDAC adr 7..0"},
    {130, "EDAC adr 15..8"},
    {131, "EDAC adr 23..16"},
    {132, "EDAC bank 0"},
    {133, "EDAC bank 1"},
    {134, "EDAC bank 2"},
};

// Slot numbers must equal array positions, because CatalogueEntry is expected to return
// &kChannelCatalogue[slot] directly. The out-of-range probes are a negative slot, the first slot
// past the table (137), and 212, a slot that FormatOfSlot still knows but the catalogue does not.
TEST(ChannelCatalogueTable, Slots0To136InOrder) {
  // This is an ASSERT so that a table of the wrong size stops the test before the loop indexes the
  // array up to kCatalogueEntryCount.
  ASSERT_EQ(kChannelCatalogue.size(), 137u);
  for (int slot = 0; slot < kCatalogueEntryCount; ++slot) {
    EXPECT_EQ(kChannelCatalogue[slot].slot, slot);
    EXPECT_EQ(CatalogueEntry(slot), &kChannelCatalogue[slot]);
  }
  EXPECT_EQ(CatalogueEntry(-1), nullptr);
  EXPECT_EQ(CatalogueEntry(137), nullptr);
  EXPECT_EQ(CatalogueEntry(212), nullptr);
}

TEST(ChannelCatalogueTable, EveryUnitAndFormatKnown) {
  // A closed list of the only units allowed; a new spelling such as "volts" for "Volts" fails,
  // with the slot number streamed after it.
  const std::string units[] = {"",     "Volts",  "mA",    "deg C", "counts",
                               "Secs", "On/Off", "Ratio", "State"};
  for (const ChannelEntry& e : kChannelCatalogue) {
    EXPECT_NE(std::find(std::begin(units), std::end(units), e.unit), std::end(units)) << e.slot;
    // Every entry must use one of the three known formats, so a value outside them is caught here
    // before any display code sees it.
    EXPECT_TRUE(e.format == V::kNone || e.format == V::kFixed2 || e.format == V::kWhole);
  }
}

// Compares the 72 TLMI-1 slots 0 to 71 one by one. SCOPED_TRACE tags each failure with its slot,
// and FormatOfSlot must return the same format as the entry for every one of them.
TEST(ChannelCatalogue, Tlm1SlotsMatchTheTranscription) {
  // Guards the transcription itself, since a dropped row would leave its slot unchecked without
  // any failure.
  ASSERT_EQ(std::size(kTranscribedTlm1), 72u);
  for (const TranscribedEntry& s : kTranscribedTlm1) {
    SCOPED_TRACE(s.slot);
    const ChannelEntry* e = CatalogueEntry(s.slot);
    // This is an ASSERT so that the iteration stops before dereferencing a null entry.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->caption, s.caption);
    EXPECT_EQ(e->unit, s.unit);
    EXPECT_EQ(e->hint, s.hint);
    EXPECT_EQ(e->format, s.format);
    EXPECT_EQ(FormatOfSlot(s.slot), s.format);
  }
}

// Slots 72 to 74 fall between the TLMI-1 transcription and the TLM2-1 list, which starts at 75, so
// they get their own check here.
TEST(ChannelCatalogue, MagnetometerSlots) {
  const char* captions[] = {"Mag X Out", "Mag Y Out", "Mag Z Out"};
  const char* hints[] = {"Magnetometer X voltage", "Magentometer Y voltage",
                         "Magentometer Z voltage"};
  // i runs from 0 to 2, giving slots 72, 73 and 74 with the matching caption and hint at index i.
  for (int i = 0; i < 3; ++i) {
    const ChannelEntry* e = CatalogueEntry(72 + i);
    EXPECT_EQ(e->caption, captions[i]);
    EXPECT_EQ(e->unit, "Volts");
    EXPECT_EQ(e->hint, hints[i]);
    EXPECT_EQ(e->format, V::kFixed2);
  }
}

// The TLM2-1 slots share one pattern: unit "counts" and format kWhole, except slot 128, which has
// "deg C" and kFixed2. The hint is built from the slot number.
TEST(ChannelCatalogue, Tlm2Slots75To134) {
  ASSERT_EQ(std::size(kTranscribedTlm2Captions), 60u);
  for (const auto& [slot, caption] : kTranscribedTlm2Captions) {
    SCOPED_TRACE(slot);
    const ChannelEntry* e = CatalogueEntry(slot);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->caption, caption);
    EXPECT_EQ(e->unit, slot == 128 ? "deg C" : "counts");
    // The hint number is the slot less 72, so slot 75 gives "TLM2 CH3" and slot 134 gives "TLM2
    // CH62", as the two checks after the loop spell out.
    EXPECT_EQ(e->hint, "TLM2 CH" + std::to_string(slot - 72));
    EXPECT_EQ(e->format, slot == 128 ? V::kFixed2 : V::kWhole);
  }
  EXPECT_EQ(CatalogueEntry(75)->hint, "TLM2 CH3");
  EXPECT_EQ(CatalogueEntry(134)->hint, "TLM2 CH62");
}

// Slots 135 and 136 have "Time" entries with an empty unit but format kNone. Slots 137 to 200 are
// also kNone, so FormatValue writes nothing for any of these slots.
TEST(ChannelCatalogue, TimeSlotsAndEmptySlots) {
  for (int slot : {135, 136}) {
    EXPECT_EQ(CatalogueEntry(slot)->caption, "Time");
    EXPECT_EQ(CatalogueEntry(slot)->hint, "Time");
    EXPECT_EQ(CatalogueEntry(slot)->unit, "");
    EXPECT_EQ(FormatOfSlot(slot), V::kNone);
  }
  for (int slot = 137; slot <= 200; ++slot) EXPECT_EQ(FormatOfSlot(slot), V::kNone) << slot;
}

// Slots 201 to 212 lie past the catalogue, yet FormatOfSlot still gives them formats: kFixed2 for
// 201 to 210 and kWhole for 211 and 212. Slot 213 and negative slots fall back to kNone.
TEST(ChannelCatalogue, WodSlotFormats) {
  for (int slot = 201; slot <= 210; ++slot) EXPECT_EQ(FormatOfSlot(slot), V::kFixed2) << slot;
  EXPECT_EQ(FormatOfSlot(211), V::kWhole);
  EXPECT_EQ(FormatOfSlot(212), V::kWhole);
  EXPECT_EQ(FormatOfSlot(213), V::kNone);
  EXPECT_EQ(FormatOfSlot(-1), V::kNone);
}

// Edge cases of the catalogue.
TEST(ChannelCatalogue, CaptionsKeepTheirLeadingBlank) {
  // Thirteen captions start with a blank. This test holds that nothing trims them, because "+X I"
  // would no longer match " +X I".
  for (int slot : {15, 16, 17, 18, 21, 22, 23, 24, 32, 42, 43, 44, 45}) {
    const std::string_view caption = CatalogueEntry(slot)->caption;
    // Checked before front(), which must not be called on an empty view.
    ASSERT_FALSE(caption.empty());
    EXPECT_EQ(caption.front(), ' ') << slot;
  }
  EXPECT_EQ(CatalogueEntry(15)->caption, " +X I");
  EXPECT_EQ(CatalogueEntry(42)->caption, " + Y Temp");
}

// Among the Spare rows, only slot 0 has an empty unit. The listed slots and the run from 58 to 70
// must keep an empty hint rather than receive a made-up one.
TEST(ChannelCatalogue, MissingUnitsAndHints) {
  EXPECT_EQ(CatalogueEntry(0)->caption, "Spare");
  EXPECT_EQ(CatalogueEntry(0)->hint, "CH1");
  EXPECT_EQ(CatalogueEntry(0)->unit, "");
  for (int slot : {19, 20, 35, 36, 37, 40, 41, 47, 50, 51}) {
    EXPECT_EQ(CatalogueEntry(slot)->hint, "") << slot;
  }
  for (int slot = 58; slot <= 70; ++slot) EXPECT_EQ(CatalogueEntry(slot)->hint, "") << slot;
}

// Pins these four hints character for character, including the doubled space in slot 46, so any
// change to their spelling or spacing fails here.
TEST(ChannelCatalogue, HintsAsWritten) {
  EXPECT_EQ(CatalogueEntry(46)->hint, "Battery  temperature");
  EXPECT_EQ(CatalogueEntry(48)->hint, "Main Voltage Regualtor in BCR Temperature");
  EXPECT_EQ(CatalogueEntry(73)->hint, "Magentometer Y voltage");
  EXPECT_EQ(CatalogueEntry(56)->hint, "State of WOD function (0=off; 1=start; 2=running; 3=stop");
}

// One FormatValue case. The expected text is nullopt wherever the call is expected to produce no
// text at all.
struct FormatCase {
  double value;
  V format;
  char separator;
  std::optional<std::string> text;
};

// gtest uses this to name a failing parameter in its output. The format is printed as its integer
// value.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.value << " format " << static_cast<int>(c.format) << " sep '" << c.separator << "'";
}

class FormatValueTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatValueTest, Writes) {
  const FormatCase& c = GetParam();
  // The optionals are compared directly, so an unexpected empty result and a wrong string both
  // fail.
  EXPECT_EQ(FormatValue(c.value, c.format, c.separator), c.text) << c.value;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatValueTest,
    testing::Values(
        // Whole numbers: half to even, minus sign when negative, no decimals.
        FormatCase{2.5, V::kWhole, '.', "2"}, FormatCase{3.5, V::kWhole, '.', "4"},
        FormatCase{-0.4, V::kWhole, '.', "0"}, FormatCase{-0.5, V::kWhole, '.', "0"},
        FormatCase{-1.5, V::kWhole, '.', "-2"}, FormatCase{-2.5, V::kWhole, '.', "-2"},
        FormatCase{0.5, V::kWhole, '.', "0"}, FormatCase{1.5, V::kWhole, '.', "2"},
        FormatCase{2.4999, V::kWhole, '.', "2"}, FormatCase{-3.6, V::kWhole, '.', "-4"},
        FormatCase{65535, V::kWhole, ',', "65535"}, FormatCase{7, V::kWhole, ',', "7"},
        FormatCase{2147483647, V::kWhole, '.', "2147483647"},
        FormatCase{2147483647.4, V::kWhole, '.', "2147483647"},
        FormatCase{-2147483648.0, V::kWhole, '.', "-2147483648"},
        FormatCase{-2147483648.5, V::kWhole, '.', "-2147483648"},
        // Out of 32 bits: the box is left alone.
        FormatCase{2147483647.5, V::kWhole, '.', std::nullopt},
        FormatCase{2147483648.0, V::kWhole, '.', std::nullopt},
        FormatCase{-2147483649.0, V::kWhole, '.', std::nullopt},
        FormatCase{1e20, V::kWhole, '.', std::nullopt},
        // Two decimals with the caller's separator.
        FormatCase{3, V::kFixed2, '.', "3.00"}, FormatCase{3, V::kFixed2, ',', "3,00"},
        FormatCase{150.08461, V::kFixed2, '.', "150.08"},
        FormatCase{-0.10105465, V::kFixed2, ',', "-0,10"},
        FormatCase{1234.567, V::kFixed2, '.', "1234.57"}, FormatCase{0, V::kFixed2, '.', "0.00"},
        // Format none: nothing is written.
        FormatCase{3, V::kNone, '.', std::nullopt}));

}  // namespace
}  // namespace tervalis
