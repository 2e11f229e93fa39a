/*
 * Tests the fixed-layout TLM text report. PadRight pads a text by characters, and TlmReportText
 * lays out 24 lines, each ended by CR LF, from a caption, a value and a unit per slot. ObcTimeText
 * writes the time line, and RecordReportTexts fills all those texts from the channel catalogue and
 * one TLMI-1 record. CatalogueTexts builds a full set of texts for the layout tests, and SplitCrLf
 * splits output into lines while checking that nothing follows the last CR LF.
 */
#include "export/tlm_report.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "model/channel_rows.h"

namespace tervalis {
namespace {

// A width of zero or less returns the text as it is, and a text longer than the width is never
// cut.
TEST(PadRight, FillsToWidthAndNeverCuts) {
  struct Case {
    std::string_view text;
    int16_t width;
    std::string_view padded;
  } const cases[] = {
      {"deg C", 8, "deg C   "},
      {"", 8, "        "},
      {"12345678", 8, "12345678"},
      {"-12345.00", 8, "-12345.00"},
      {" +X I", 16, " +X I           "},
      {"abc", 0, "abc"},
      {"abc", -5, "abc"},
      {"", std::numeric_limits<int16_t>::min(), ""},
      // Width counts characters: "ä" is one character of two bytes.
      {"M\xC3\xA4rz", 6, "M\xC3\xA4rz  "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PadRight(c.text, c.width), c.padded) << c.text << " / " << c.width;
  }
  // The largest int16_t width gives 32767 characters, with no overflow on the way.
  EXPECT_EQ(PadRight("x", std::numeric_limits<int16_t>::max()).size(), 32767u);
}

// Catalogue captions and units with every value shown as "0.00".
TlmReportTexts CatalogueTexts() {
  ChannelRowTexts rows;
  InitChannelCatalogue(rows);
  TlmReportTexts texts;
  for (int slot = 0; slot < kReportSlotCount; ++slot) {
    texts.captions[slot] = rows.Caption(slot);
    texts.units[slot] = rows.Unit(slot);
    texts.values[slot] = "0.00";
  }
  texts.obc_time_text = "OBC Time: 2017 October 08, 12:00:00";
  return texts;
}

std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Only text ended by CR LF becomes a line, so anything after the last pair would be lost; the
  // check below catches it.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "text after the last CR LF";
  return lines;
}

TEST(TlmReportText, Has24LinesEachEndedByCrLf) {
  TlmReportTexts texts = CatalogueTexts();
  texts.values[38] = "7.50";
  texts.values[39] = "6.25";
  const std::string text = TlmReportText(texts);
  const std::vector<std::string> lines = SplitCrLf(text);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kReportLineCount));
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }
  EXPECT_EQ(lines[0], "Tervalis Telemetry Decoder");
  EXPECT_EQ(lines[1], std::string(51, '='));
  EXPECT_EQ(lines[2], "OBC Time: 2017 October 08, 12:00:00");
  EXPECT_EQ(lines[3], "");
  // Trace of the 68: each column is a caption of 16, a value of 8 and a unit of 8, which makes 32;
  // with " |  " in between that gives 36, plus 32 more for the second column.
  for (int i = 4; i < kReportLineCount; ++i) EXPECT_EQ(lines[i].size(), 68u) << i + 1;

  // Slot 0 has no unit: its eight columns are blanks.
  EXPECT_EQ(lines[4].substr(0, 16), "Spare           ");
  EXPECT_EQ(lines[4].substr(24, 8), std::string(8, ' '));
  EXPECT_EQ(lines[4].substr(32, 4), " |  ");
  EXPECT_EQ(lines[23], "S TX Temp       7.50    deg C    |  U TX Temp       6.25    deg C   ");
  // Captions that begin with a blank keep it: slots 16 and 17 share line 13.
  EXPECT_EQ(lines[12], " -X I           0.00    mA       |   +Y I           0.00    mA      ");
}

// A value of 8 characters or more is followed by one blank, pushing the unit and the rest of the
// line right. Trace: "-12345.00" has 9 characters, plus a blank makes 10, so everything after it
// moves 2 to the right. "1234567" still fits its 8 columns.
TEST(TlmReportText, ALongTextShiftsTheRestOfItsLineAndKeepsABlankBeforeItsUnit) {
  struct Case {
    int slot;
    std::string value;
    std::string_view line;
  } const cases[] = {
      {38, "-12345.00", "S TX Temp       -12345.00 deg C    |  U TX Temp       0.00    deg C   "},
      {38, "12345678", "S TX Temp       12345678 deg C    |  U TX Temp       0.00    deg C   "},
      {38, "1234567", "S TX Temp       1234567 deg C    |  U TX Temp       0.00    deg C   "},
      {39, "-99999.99", "S TX Temp       0.00    deg C    |  U TX Temp       -99999.99 deg C   "},
      {39, "65513.00", "S TX Temp       0.00    deg C    |  U TX Temp       65513.00 deg C   "},
  };
  for (const Case& c : cases) {
    TlmReportTexts texts = CatalogueTexts();
    texts.values[c.slot] = c.value;
    const std::vector<std::string> lines = SplitCrLf(TlmReportText(texts));
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[23], c.line) << c.value;
  }
  // A caption that fills its column keeps a blank before the value too.
  TlmReportTexts texts = CatalogueTexts();
  // 17 characters overfill the 16-character caption column, so one blank follows and the line
  // shifts by 2.
  texts.captions[38] = "MPAC5 Thermistor1";
  EXPECT_EQ(SplitCrLf(TlmReportText(texts))[23],
            "MPAC5 Thermistor1 0.00    deg C    |  U TX Temp       0.00    deg C   ");
}

// Covers zero, a leap day, both ends of the 32-bit signed range, and negative seconds, which fall
// before the zero point.
TEST(ObcTimeText, WritesEnglishMonthsAndA24HourClock) {
  struct Case {
    int64_t seconds;
    std::string_view text;
  } const cases[] = {
      {0, "OBC Time: 1970 January 01, 00:00:00"},
      {1507464000, "OBC Time: 2017 October 08, 12:00:00"},
      {1507503599, "OBC Time: 2017 October 08, 22:59:59"},
      {951782400, "OBC Time: 2000 February 29, 00:00:00"},
      {2147483647, "OBC Time: 2038 January 19, 03:14:07"},
      {-2147483648LL, "OBC Time: 1901 December 13, 20:45:52"},
      {-1, "OBC Time: 1969 December 31, 23:59:59"},
  };
  for (const Case& c : cases) EXPECT_EQ(ObcTimeText(c.seconds), c.text) << c.seconds;
}

class RecordReportTextsTest : public ::testing::Test {
 protected:
  void SetUp() override { InitChannelCatalogue(rows_); }
  // At(r) is dereferenced directly, so each number used here must have a record in the store.
  TelemetryRecord& Record(TelemetryStore& store, int64_t r) { return *store.At(r); }

  ChannelRowTexts rows_;
  std::unique_ptr<TelemetryStores> stores_ = std::make_unique<TelemetryStores>();
};

// Values are rounded to two decimals: 8.126 gives "8.13" and -0.001 gives "0.00" without a sign.
// Slot 40 lies outside the report, record 1 is not the one asked for, and slot 0 was never set.
TEST_F(RecordReportTextsTest, ShowsTheTlm1RecordInTwoDecimals) {
  TelemetryRecord& r2 = Record(stores_->Tlm1Store, 2);
  r2.Values[3] = 8.126;
  r2.Values[38] = 7.5;
  r2.Values[39] = -0.001;
  r2.Values[40] = 99;  // beyond the report's slots
  Record(stores_->Tlm1Store, 1).Values[3] = 1;

  const TlmReportTexts texts = RecordReportTexts(rows_, *stores_, 2);
  EXPECT_EQ(texts.values[3], "8.13");
  EXPECT_EQ(texts.values[38], "7.50");
  EXPECT_EQ(texts.values[39], "0.00");
  EXPECT_EQ(texts.values[0], "0.00");
  EXPECT_EQ(texts.captions[3], "Bat V");
  EXPECT_EQ(texts.units[3], "Volts");
  EXPECT_EQ(texts.captions[15], " +X I");
  EXPECT_EQ(texts.units[0], "");
}

// The time line belongs to the TLMI-1 record whose values the report lists, whatever the other
// stores hold at that number.
TEST_F(RecordReportTextsTest, TakesTheObcTimeOfTheTlm1RecordItLists) {
  // The WOD and TLMI-2 records hold other times, and the TLMI-1 times include a negative one and
  // zero, so only a time taken from the TLMI-1 record matches every case.
  struct Case {
    int32_t wod, tlm2, tlm1;
  } const cases[] = {
      {0, 0, 1507464000},
      {1507464120, 1507464060, 1507464000},
      {0, 0, -86400},
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    Record(stores_->WodStore, 5).ObcTime = c.wod;
    Record(stores_->Tlm2Store, 5).ObcTime = c.tlm2;
    Record(stores_->Tlm1Store, 5).ObcTime = c.tlm1;
    EXPECT_EQ(RecordReportTexts(rows_, *stores_, 5).obc_time_text, ObcTimeText(c.tlm1));
  }
}

}  // namespace
}  // namespace tervalis
