/*
 * Parses lines of a frame export of the form "time|hex": the time is checked and turned into
 * seconds since 1970 UTC, and the hex is decoded into the frame's bytes. ParseUtcTime checks the
 * fixed character positions with Digits, checks the calendar with DaysInMonth and converts with
 * DaysFromCivil. ParseNetworkFrameLine rejects a bad line with a readable reason, plus a separate
 * flag for a frame that is too long.
 */
#include "archive/satnogs_csv.h"

namespace tervalis {
namespace {

// Reads exactly count decimal digits starting at at; text that is too short or holds a non-digit
// gives false, and the size check keeps indexing in range.
bool Digits(std::string_view text, size_t at, size_t count, int& value) {
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Days from 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so the leap day falls last. Trace for the first day of 1970:
  // y=1969, era 4, yoe 369, doy 306, doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // kDays[m - 1] needs m in 1..12; ParseUtcTime checks the month before calling this.
  return m == 2 && leap ? 29 : kDays[m - 1];
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<int64_t> ParseUtcTime(std::string_view text) {
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  // After an optional trailing Z only a bare date (10 characters) or a date and time (19
  // characters) can match, which also keeps the fixed indexes below in range.
  if (text.size() != 10 && text.size() != 19) return std::nullopt;
  int y, mo, d, h = 0, mi = 0, s = 0;
  if (!Digits(text, 0, 4, y) || text[4] != '-' || !Digits(text, 5, 2, mo) || text[7] != '-' ||
      !Digits(text, 8, 2, d)) {
    return std::nullopt;
  }
  if (text.size() == 19 &&
      ((text[10] != ' ' && text[10] != 'T') || !Digits(text, 11, 2, h) || text[13] != ':' ||
       !Digits(text, 14, 2, mi) || text[16] != ':' || !Digits(text, 17, 2, s))) {
    return std::nullopt;
  }
  // Digits never yields negatives, so only upper bounds are checked; a leap second of 60 is
  // rejected.
  if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 59) {
    return std::nullopt;
  }
  return DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
         mi * 60 + s;
}

bool IsNetworkNonFrameLine(std::string_view line) {
  // Only leading blanks are skipped; an empty or all-blank line gives npos and counts as carrying
  // no frame.
  const size_t first = line.find_first_not_of(" \t\r");
  return first == std::string_view::npos || line[first] == '#';
}

std::optional<NetworkFrameLine> ParseNetworkFrameLine(std::string_view line, std::string& reason,
                                                      bool* too_long) {
  if (too_long != nullptr) *too_long = false;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  const size_t bar = line.find('|');
  if (bar == std::string_view::npos) {
    reason = "no '|' between time and frame";
    return std::nullopt;
  }
  NetworkFrameLine out;
  const std::string_view time = line.substr(0, bar);
  // Demanding exactly 19 characters excludes a bare date and a trailing Z here, while a T
  // separator still passes.
  const std::optional<int64_t> received = time.size() == 19 ? ParseUtcTime(time) : std::nullopt;
  if (!received) {
    reason = "the time is not YYYY-MM-DD HH:MM:SS";
    return std::nullopt;
  }
  out.received = *received;
  out.time_text.assign(time);
  const std::string_view hex = line.substr(bar + 1);
  if (hex.empty()) {
    reason = "no frame after '|'";
    return std::nullopt;
  }
  if (hex.size() % 2 != 0) {
    reason = "odd number of hexadecimal digits";
    return std::nullopt;
  }
  // 510 bytes is 1020 hex digits; the length is checked before the buffer is sized.
  if (hex.size() / 2 > kMaxNetworkFrameBytes) {
    reason = "frame longer than any this satellite sends (" +
             std::to_string(kMaxNetworkFrameBytes) + " bytes)";
    if (too_long != nullptr) *too_long = true;
    return std::nullopt;
  }
  out.frame.resize(hex.size() / 2);
  for (size_t i = 0; i < out.frame.size(); ++i) {
    const int hi = HexValue(hex[2 * i]);
    const int lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      // Columns are counted from 1: bar + 2 is the first hex digit, plus 1 when the high digit was
      // valid. For "…|0G" with bar at 19 this gives column 22, pointing at G.
      reason = "not a hexadecimal digit at column " + std::to_string(bar + 2 + 2 * i + (hi >= 0));
      return std::nullopt;
    }
    out.frame[i] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace tervalis
