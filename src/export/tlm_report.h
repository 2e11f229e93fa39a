#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/channel_rows.h"
#include "model/telemetry_record.h"

namespace tervalis {

/// The report lists slots 0 to 39, two to a line.
inline constexpr int kReportSlotCount = 40;
/// Lines in a report: title, rule, OBC time, an empty line and 20 pair lines.
inline constexpr int kReportLineCount = 24;
inline constexpr std::string_view kReportTitle = "Tervalis Telemetry Decoder";

/// The texts a report is made of, as the window shows them.
struct TlmReportTexts {
  std::array<std::string, kReportSlotCount> captions;
  std::array<std::string, kReportSlotCount> values;
  std::array<std::string, kReportSlotCount> units;
  /// The OBC time line exactly as shown, "OBC Time: ..." included.
  std::string obc_time_text;
};

/// `PadRight`: text followed by blanks up to width characters (UTF-8 characters, not bytes).
/// A text of width characters or more, and any text for a negative width, comes back unchanged.
std::string PadRight(std::string_view text, int16_t width);

/// The whole report file: 24 lines, each ended by CR LF, in UTF-8. Pair lines hold caption,
/// value and unit of an even slot in widths 16, 8 and 8, " |  ", then the same for the odd slot;
/// a longer text is written whole and shifts the rest of its line.
std::string TlmReportText(const TlmReportTexts& texts);

/// "OBC Time: " and the moment seconds after 1970 as "yyyy MMMM dd, hh:mm:ss" with English
/// month names and a 24-hour clock: "OBC Time: 2017 October 08, 12:00:00".
std::string ObcTimeText(int64_t seconds);

/// The report texts of TLMI-1 record r as a window would show them with rows' captions and
/// units: values in their slot's format with "." as decimal separator, English month names.
/// A record outside 1..1000 shows as one never written.
TlmReportTexts RecordReportTexts(const ChannelRowTexts& rows, const TelemetryStores& stores,
                                 int64_t r);

}  // namespace tervalis
