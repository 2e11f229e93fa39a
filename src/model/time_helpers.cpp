#include "model/time_helpers.h"

#include <chrono>
#include <cstdio>

namespace tervalis {

CivilDateTime UnixToDate(int64_t seconds) {
  using namespace std::chrono;
  // Floor division keeps the time of day positive for moments before 1970.
  const sys_seconds moment{std::chrono::seconds{seconds}};
  const sys_days day = floor<days>(moment);
  const year_month_day ymd{day};
  const hh_mm_ss<std::chrono::seconds> tod{moment - day};
  CivilDateTime t;
  t.year = static_cast<int>(ymd.year());
  t.month = static_cast<unsigned>(ymd.month());
  t.day = static_cast<unsigned>(ymd.day());
  t.hour = static_cast<unsigned>(tod.hours().count());
  t.minute = static_cast<unsigned>(tod.minutes().count());
  t.second = static_cast<unsigned>(tod.seconds().count());
  return t;
}

std::string FormatIsoDateTime(const CivilDateTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u",
                static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

std::string FormatTimeOfDay(const CivilDateTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", t.hour, t.minute, t.second);
  return text;
}

std::string ByteToHex2(uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[byte >> 4], kDigits[byte & 0xF]};
}

}  // namespace tervalis
