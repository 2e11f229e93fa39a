#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

/// The earliest and latest moments, in ms since 1970 UTC, taken as times from outside the
/// program (a TNC's timestamp records): 1970-01-01 00:00:00.000 to 9999-12-31 23:59:59.999, the
/// years a "YYYY-MM-DD hh:mm:ss" timestamp record can hold. Any two such times differ by far
/// less than the range of int64_t.
inline constexpr int64_t kEarliestTimeMs = 0;
inline constexpr int64_t kLatestTimeMs = 253402300799999;

/// Whether ms lies from kEarliestTimeMs to kLatestTimeMs.
constexpr bool TimeMsInRange(int64_t ms) { return ms >= kEarliestTimeMs && ms <= kLatestTimeMs; }

/// Eight bytes of big-endian ms since 1970 as a time; none when there are not exactly eight
/// bytes or the moment lies outside the range above (the top bit set reads as before 1970).
std::optional<int64_t> BigEndianTimeMs(std::string_view bytes);

/// The whole second that ms since 1970 falls in, rounded down also before 1970.
constexpr int64_t FloorSeconds(int64_t ms) { return ms / 1000 - (ms % 1000 < 0 ? 1 : 0); }

/// later - earlier, held at the limits of int64_t where it would overflow.
int64_t ElapsedMs(int64_t earlier, int64_t later);

/// Two upper-case hexadecimal digits: 0 gives "00", 10 gives "0A", 255 gives "FF".
std::string ByteToHex2(uint8_t byte);

}  // namespace tervalis
