#include "model/time_helpers.h"

#include <cstdio>
#include <limits>

namespace tervalis {

CivilDateTime UnixToDate(int64_t seconds) {
  constexpr int64_t kSecondsPerDay = 86400;
  // Floor division keeps the time of day positive for moments before 1970.
  int64_t days = seconds / kSecondsPerDay;
  int64_t of_day = seconds % kSecondsPerDay;
  if (of_day < 0) {
    of_day += kSecondsPerDay;
    --days;
  }
  // Days to a proleptic Gregorian date in 64-bit arithmetic, so every input has a date (the
  // standard calendar types stop at year 32767). Eras of 400 years start on March 1st, which
  // puts the leap day at the end of a year of the era.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t day_of_era = z - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_from_march = (5 * day_of_year + 2) / 153;
  CivilDateTime t;
  t.day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  t.month =
      static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  t.year = year_of_era + era * 400 + (t.month <= 2 ? 1 : 0);
  t.hour = static_cast<unsigned>(of_day / 3600);
  t.minute = static_cast<unsigned>(of_day / 60 % 60);
  t.second = static_cast<unsigned>(of_day % 60);
  return t;
}

namespace {

// Writes value as width digits, with leading zeros.
char* PutDigits(char* at, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return at + width;
}

}  // namespace

std::string FormatIsoDateTime(const CivilDateTime& t) {
  // Four-digit years, the rule, are written digit by digit: a trend's CSV writes two times per
  // row, and formatting them with snprintf took a tenth of a million-row export.
  if (t.year >= 0 && t.year <= 9999 && t.month < 100 && t.day < 100 && t.hour < 100 &&
      t.minute < 100 && t.second < 100) {
    char text[19];
    char* at = PutDigits(text, static_cast<unsigned>(t.year), 4);
    *at++ = '-';
    at = PutDigits(at, t.month, 2);
    *at++ = '-';
    at = PutDigits(at, t.day, 2);
    *at++ = ' ';
    at = PutDigits(at, t.hour, 2);
    *at++ = ':';
    at = PutDigits(at, t.minute, 2);
    *at++ = ':';
    PutDigits(at, t.second, 2);
    return std::string(text, sizeof text);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u",
                static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

std::string FormatIsoUtc(int64_t seconds) {
  std::string text = FormatIsoDateTime(UnixToDate(seconds));
  text[10] = 'T';
  text += 'Z';
  return text;
}

std::string FormatTimeOfDay(const CivilDateTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", t.hour, t.minute, t.second);
  return text;
}

std::optional<int64_t> BigEndianTimeMs(std::string_view bytes) {
  if (bytes.size() != 8) return std::nullopt;
  uint64_t raw = 0;
  for (const char c : bytes) raw = raw << 8 | static_cast<unsigned char>(c);
  // Above kLatestTimeMs, including every value with the top bit set, is no time.
  if (raw > static_cast<uint64_t>(kLatestTimeMs)) return std::nullopt;
  return static_cast<int64_t>(raw);
}

int64_t ElapsedMs(int64_t earlier, int64_t later) {
  int64_t elapsed = 0;
  if (!__builtin_sub_overflow(later, earlier, &elapsed)) return elapsed;
  return later > earlier ? std::numeric_limits<int64_t>::max()
                         : std::numeric_limits<int64_t>::min();
}

std::string ByteToHex2(uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[byte >> 4], kDigits[byte & 0xF]};
}

}  // namespace tervalis
