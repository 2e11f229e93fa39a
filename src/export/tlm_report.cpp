/*
 * Lays out one telemetry record as a plain-text report with CRLF line ends: title, rule, on-board
 * time and a blank line, then the slots two to a line as caption, value and unit columns.
 * RecordReportTexts gathers one record's texts; TlmReportText only arranges them. Column widths
 * count UTF-8 characters, not bytes.
 */
#include "export/tlm_report.h"

#include <cstdio>

#include "model/channel_catalogue.h"
#include "model/time_helpers.h"

namespace tervalis {
namespace {

constexpr std::string_view kRule = "===================================================";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kPairSeparator = " |  ";
constexpr int16_t kCaptionWidth = 16;
constexpr int16_t kValueWidth = 8;
constexpr int16_t kUnitWidth = 8;

constexpr std::array<std::string_view, 12> kEnglishMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// Characters of UTF-8 text: every byte that does not continue a sequence starts one.
size_t Utf8Length(std::string_view text) {
  size_t count = 0;
  for (unsigned char byte : text) {
    // A byte of the form 10xxxxxx continues a sequence; "°C" is three bytes but two characters.
    if ((byte & 0xC0) != 0x80) ++count;
  }
  return count;
}

// A column followed by the next: padded to its width, and with at least one blank after a text
// that fills it, so a long value never runs into its unit ("65513.00 counts").
void AppendColumn(std::string& line, std::string_view text, int16_t width) {
  line += PadRight(text, width);
  // "65513.00" fills a width of 8 exactly, so no padding is added and this blank keeps it apart
  // from the unit.
  if (Utf8Length(text) >= static_cast<size_t>(width)) line += ' ';
}

void AppendSlot(std::string& line, const TlmReportTexts& texts, int slot) {
  AppendColumn(line, texts.captions[slot], kCaptionWidth);
  AppendColumn(line, texts.values[slot], kValueWidth);
  line += PadRight(texts.units[slot], kUnitWidth);
}

}  // namespace

std::string PadRight(std::string_view text, int16_t width) {
  std::string padded(text);
  const size_t length = Utf8Length(text);
  // A text as long as the width or longer comes back whole, never cut; a width of zero or less
  // adds nothing.
  if (width > 0 && length < static_cast<size_t>(width)) padded.append(width - length, ' ');
  return padded;
}

std::string TlmReportText(const TlmReportTexts& texts) {
  std::string out;
  for (std::string_view line :
       {kReportTitle, kRule, std::string_view(texts.obc_time_text), std::string_view()}) {
    out += line;
    out += kLineEnd;
  }
  // Slots a and a+1 share one line, on either side of the separator.
  for (int a = 0; a < kReportSlotCount; a += 2) {
    AppendSlot(out, texts, a);
    out += kPairSeparator;
    AppendSlot(out, texts, a + 1);
    out += kLineEnd;
  }
  return out;
}

std::string ObcTimeText(int64_t seconds) {
  const CivilDateTime t = UnixToDate(seconds);
  char text[96];
  // Months count from 1, hence the index month - 1.
  std::snprintf(text, sizeof text, "OBC Time: %04lld %s %02u, %02u:%02u:%02u",
                static_cast<long long>(t.year), kEnglishMonths[t.month - 1].data(), t.day, t.hour,
                t.minute, t.second);
  return text;
}

TlmReportTexts RecordReportTexts(const ChannelRowTexts& rows, const TelemetryStores& stores,
                                 int64_t r) {
  static const TelemetryRecord kNeverWritten;
  const TelemetryRecord* record = stores.Tlm1Store.At(r);
  // A row with no record reports a default-constructed record's values and time.
  if (record == nullptr) record = &kNeverWritten;
  TlmReportTexts texts;
  for (int slot = 0; slot < kReportSlotCount; ++slot) {
    texts.captions[slot] = rows.Caption(slot);
    texts.units[slot] = rows.Unit(slot);
    texts.values[slot] =
        FormatValue(record->Values[slot], FormatOfSlot(slot), '.').value_or(std::string());
  }
  texts.obc_time_text = ObcTimeText(record->ObcTime);
  return texts;
}

}  // namespace tervalis
