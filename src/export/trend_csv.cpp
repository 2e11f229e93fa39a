/*
 * Writes trend data as CSV text appended to a string the caller owns. ColumnName builds each
 * header name from a slot's catalogue caption and unit. Header writes obc_time_utc, one column per
 * slot, then received_utc and stations. Row writes one record in that same column order, so Header
 * goes first and each Row needs one value per header slot. Station names pass through VisibleText
 * and then AppendCsvCell before they reach the output.
 */
#include "export/trend_csv.h"

#include <charconv>
#include <cmath>

#include "export/csv_cell.h"
#include "model/channel_catalogue.h"
#include "model/time_helpers.h"
#include "model/win1252.h"

namespace tervalis {
namespace {

// Only ' ' counts as a blank. Empty or all-blank text gives an empty view; otherwise
// find_last_not_of cannot return npos.
std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Text from outside as UTF-8 (Windows-1252 where it is not UTF-8), with control characters as
// the symbols that show them: control pictures for C0 and DEL, the replacement character for C1.
std::string VisibleText(std::string_view bytes) {
  // Text that is not valid UTF-8 is converted as a whole from Windows-1252.
  const std::string utf8 = IsValidUtf8(bytes) ? std::string(bytes) : Win1252ToUtf8(bytes);
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x20) {
      // C0 controls map to the control pictures block: tab 0x09 becomes U+2409.
      AppendUtf8(out, 0x2400 + b);
    } else if (b == 0x7F) {
      AppendUtf8(out, 0x2421);
    } else if (b == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
      AppendUtf8(out, 0xFFFD);  // U+0080 to U+009F
      ++i;
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

}  // namespace

std::string TrendCsvWriter::ColumnName(int slot) {
  const ChannelEntry* e = CatalogueEntry(slot);
  const std::string_view caption = e != nullptr ? Trimmed(e->caption) : std::string_view();
  // A missing entry or blank caption gives "slot 7" for slot 7, and the unit is then never read,
  // so e is non-null past here.
  if (caption.empty()) return "slot " + std::to_string(slot);
  std::string name(caption);
  if (const std::string_view unit = Trimmed(e->unit); !unit.empty()) {
    name += " (";
    name += unit;
    name += ')';
  }
  return name;
}

void TrendCsvWriter::Header(const std::vector<int>& slots) {
  out_ += "obc_time_utc";
  for (int slot : slots) {
    out_ += ',';
    AppendCsvCell(out_, ColumnName(slot), false);
  }
  out_ += ",received_utc,stations\r\n";
}

void TrendCsvWriter::Row(int64_t obc_time, const double* values, size_t count,
                         std::optional<int64_t> received,
                         const std::vector<std::string_view>& stations) {
  out_ += FormatIsoUtc(obc_time);
  for (size_t c = 0; c < count; ++c) {
    out_ += ',';
    // NaN or infinity leaves the cell empty; the comma already written keeps the columns aligned.
    if (!std::isfinite(values[c])) continue;
    char text[32];
    // to_chars with no format gives the shortest text that reads back to the same double.
    const auto end = std::to_chars(text, text + sizeof text, values[c]).ptr;
    out_.append(text, end);
  }
  out_ += ',';
  if (received) out_ += FormatIsoUtc(*received);
  std::string joined;
  for (std::string_view s : stations) {
    if (!joined.empty()) joined += ';';
    joined += s;
  }
  out_ += ',';
  // All stations are joined first, so they form one cell.
  AppendCsvCell(out_, VisibleText(joined), true);
  out_ += "\r\n";
}

}  // namespace tervalis
