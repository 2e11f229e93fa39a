#pragma once

#include <cstdint>
#include <string>

namespace tervalis {

/// A calendar date and time with no time zone, daylight saving or leap seconds.
struct CivilDateTime {
  int64_t year = 1970;
  unsigned month = 1;  ///< 1..12
  unsigned day = 1;    ///< 1..31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;

  friend bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
};

/// The moment that lies seconds after 1970-01-01 00:00:00, every day 86400 seconds long.
/// Negative seconds give moments before 1970; every 64-bit input has a date.
CivilDateTime UnixToDate(int64_t seconds);

/// "YYYY-MM-DD hh:mm:ss".
std::string FormatIsoDateTime(const CivilDateTime& t);

/// "hh:mm:ss".
std::string FormatTimeOfDay(const CivilDateTime& t);

/// "2017-10-08T12:00:00Z" for seconds since 1970.
std::string FormatIsoUtc(int64_t seconds);

/// Two upper-case hexadecimal digits: 0 gives "00", 10 gives "0A", 255 gives "FF".
std::string ByteToHex2(uint8_t byte);

}  // namespace tervalis
