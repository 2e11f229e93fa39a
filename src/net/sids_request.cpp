/*
 * Builds the form body of a request that forwards one received frame. SidsFields gathers named
 * fields from the station settings, the frame bytes and the reception time, using the formatting
 * helpers for the timestamp, the hemisphere-lettered coordinates and uppercase hex. FormEncode
 * then percent-encodes those fields, in the order given, into one body.
 */
#include "net/sids_request.h"

#include <cmath>
#include <cstdio>

#include "model/time_helpers.h"
#include "model/version.h"

namespace tervalis {
namespace {

std::string Coordinate(double degrees, char positive, char negative) {
  // Rounded to four decimals first, so that the letter follows the sign of what is shown and a
  // value that rounds to zero keeps the letter of its side.
  const double magnitude = std::round(std::fabs(degrees) * 10000.0) / 10000.0;
  char text[32];
  // With -13.40504 degrees the magnitude becomes 13.4050, and the sign bit picks the negative
  // letter, giving "13.4050W". A -0.0 input also takes the negative letter, because signbit sees
  // the sign of zero.
  std::snprintf(text, sizeof text, "%.4f%c", magnitude,
                std::signbit(degrees) ? negative : positive);
  return text;
}

}  // namespace

std::string SidsTimestamp(int64_t ms_since_1970) {
  // Floor division, so that the millisecond part is never negative. For -1 ms, seconds is
  // (-1000)/1000 = -1 and ms is 999, giving 1969-12-31T23:59:59.999Z.
  const int64_t seconds = ms_since_1970 >= 0 ? ms_since_1970 / 1000 : (ms_since_1970 - 999) / 1000;
  const int ms = static_cast<int>(ms_since_1970 - seconds * 1000);
  const CivilDateTime t = UnixToDate(seconds);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u.%03dZ",
                static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second, ms);
  return text;
}

std::string SidsLongitude(double degrees) { return Coordinate(degrees, 'E', 'W'); }
std::string SidsLatitude(double degrees) { return Coordinate(degrees, 'N', 'S'); }

std::string UpperHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // High nibble first, so the byte 0x0A becomes "0A" and every byte yields exactly two
    // characters.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> SidsFields(const StationSettings& station,
                                                            std::string_view frame,
                                                            int64_t received_ms) {
  // The locator field is always the fixed text "longLat". The coordinates follow it in longitude,
  // latitude order.
  return {{"noradID", std::to_string(station.norad_id)},
          {"source", station.callsign},
          {"timestamp", SidsTimestamp(received_ms)},
          {"frame", UpperHex(frame)},
          {"locator", "longLat"},
          {"longitude", SidsLongitude(station.longitude)},
          {"latitude", SidsLatitude(station.latitude)},
          {"version", std::string(ProgramVersion())}};
}

std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  // Letters, digits and "-._~" stay; every other byte is %XX, so '+' in a field is never read
  // back as a space.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  auto append = [](std::string& out, std::string_view text) {
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
          b == '.' || b == '_' || b == '~') {
        out.push_back(c);
      } else {
        out.push_back('%');
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : fields) {
    // The '&' goes only between pairs, so an empty field list yields an empty body. Names and
    // values are encoded alike; "a b" becomes "a%20b".
    if (!out.empty()) out.push_back('&');
    append(out, name);
    out.push_back('=');
    append(out, value);
  }
  return out;
}

}  // namespace tervalis
