/*
 * Checks the station keys of conf.ini and turns them into a StationSettings for forwarding.
 * StationFromSettings checks the callsign with CallsignProblem and takes the position from
 * LATITUDE and LONGITUDE through ParseDegrees, or from LOCATOR through LocatorCentre. It reads
 * NORAD_ID through ParseNoradId and gathers server URLs from SplitServers plus the extra ones,
 * checking each with ServerUrlProblem. Every check runs even after a failure, but only the first
 * failure's message is kept.
 */
#include "config/station.h"

#include <charconv>
#include <cmath>
#include <string>

namespace tervalis {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The value of a key for messages: its text, or "" when empty.
std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

// Example: for "JO62", the longitude is -180 + 9*20 + 6*2 = 12 and the latitude is -90 + 14*10 +
// 2*1 = 52. Adding half the last step (2 by 1) gives the centre 52.5 N, 13 E.
std::optional<LatLon> LocatorCentre(std::string_view text) {
  const size_t n = text.size();
  if (n != 4 && n != 6 && n != 8) return std::nullopt;
  // Each pair halves into longitude and latitude steps: fields of 20 by 10 degrees (A to R),
  // squares of 2 by 1 (0 to 9), subsquares of 1/12 by 1/24 (A to X), and 1/120 by 1/240 (0 to 9).
  struct Pair {
    char first, last;
    double lon_step, lat_step;
  };
  static constexpr Pair kPairs[] = {{'A', 'R', 20, 10},
                                    {'0', '9', 2, 1},
                                    {'A', 'X', 2.0 / 24, 1.0 / 24},
                                    {'0', '9', 2.0 / 240, 1.0 / 240}};
  double lon = -180, lat = -90;
  const Pair* last = nullptr;
  // The length is checked to be 4, 6 or 8, so text[i + 1] always exists and last is set before the
  // return.
  for (size_t i = 0; i < n; i += 2) {
    const Pair& p = kPairs[i / 2];
    const char a = Upper(text[i]), b = Upper(text[i + 1]);
    if (a < p.first || a > p.last || b < p.first || b > p.last) return std::nullopt;
    lon += (a - p.first) * p.lon_step;
    lat += (b - p.first) * p.lat_step;
    last = &p;
  }
  return LatLon{lat + last->lat_step / 2, lon + last->lon_step / 2};
}

std::optional<double> ParseDegrees(std::string_view text, double limit) {
  // Plain decimal notation only: no exponent, no hemisphere letter, no "nan" or "inf".
  if (text.empty() || text.size() > 32) return std::nullopt;
  // One leading sign is allowed. A lone "-" or "." has no digits and is rejected, and a second
  // point stops the scan.
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  bool digits = false, point = false;
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] >= '0' && text[k] <= '9') {
      digits = true;
    } else if (text[k] == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  // from_chars, unlike strtod, does not follow the locale's decimal separator.
  if (text[0] == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The limit is inclusive: 90 is a latitude, 90.5 is not.
  if (!std::isfinite(value) || std::fabs(value) > limit) return std::nullopt;
  return value;
}

// At most 9 digits keeps id * 10 within int range (999999999 fits). An all-zero value such as
// "000" gives 0 and is rejected.
std::optional<int> ParseNoradId(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int id = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + (c - '0');
  }
  if (id <= 0) return std::nullopt;
  return id;
}

std::string ServerUrlProblem(std::string_view url) {
  std::string_view rest;
  if (url.substr(0, 7) == "http://") {
    rest = url.substr(7);
  } else if (url.substr(0, 8) == "https://") {
    rest = url.substr(8);
  } else {
    return Quoted(url) + " is not an http:// or https:// URL";
  }
  const size_t host_end = rest.find_first_of("/?#");
  if (rest.substr(0, host_end).empty()) return Quoted(url) + " names no host";
  for (const char c : url) {
    // The cast to unsigned lets bytes above 0x7f, such as UTF-8 text, pass.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
      return Quoted(url) + " has spaces or control characters";
    }
  }
  return {};
}

// Runs of blanks and tabs separate URLs; commas do not. Empty text gives no servers.
std::vector<std::string> SplitServers(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    if (end > i) out.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

StationSettings StationFromSettings(const ConfIniSettings& values,
                                    const std::vector<std::string>& extra_servers,
                                    std::string& problem) {
  StationSettings station;
  problem.clear();
  // Only the first failure is kept, so the checks below can run without stopping.
  auto fail = [&problem](std::string text) {
    if (problem.empty()) problem = std::move(text);
  };

  station.callsign = values.callsign.value_or("");
  if (station.callsign.empty()) {
    fail("CALLSIGN is missing: forwarding names the receiving station");
  } else if (std::string why = CallsignProblem(station.callsign); !why.empty()) {
    fail("CALLSIGN: " + why);
  }

  const bool has_lat = values.latitude && !values.latitude->empty();
  const bool has_lon = values.longitude && !values.longitude->empty();
  // When either coordinate is set, LOCATOR is ignored. A coordinate that is missing or fails to
  // parse still leaves 0 in the station.
  if (has_lat || has_lon) {
    const auto lat = has_lat ? ParseDegrees(*values.latitude, 90) : std::nullopt;
    const auto lon = has_lon ? ParseDegrees(*values.longitude, 180) : std::nullopt;
    if (!has_lat) fail("LATITUDE is missing (LONGITUDE is set)");
    if (!has_lon) fail("LONGITUDE is missing (LATITUDE is set)");
    if (has_lat && !lat) {
      fail("LATITUDE: " + Quoted(*values.latitude) + " is not a latitude in decimal degrees");
    }
    if (has_lon && !lon) {
      fail("LONGITUDE: " + Quoted(*values.longitude) + " is not a longitude in decimal degrees");
    }
    station.latitude = lat.value_or(0);
    station.longitude = lon.value_or(0);
  } else if (values.locator && !values.locator->empty()) {
    if (const auto centre = LocatorCentre(*values.locator)) {
      station.latitude = centre->latitude;
      station.longitude = centre->longitude;
    } else {
      fail("LOCATOR: " + Quoted(*values.locator) +
           " is not a grid square of 4, 6 or 8 characters (as JO62qm)");
    }
  } else {
    fail("the station's position is missing: set LATITUDE and LONGITUDE, or LOCATOR");
  }

  // When NORAD_ID is set but invalid, norad_id stays 0 and problem is set.
  const std::string norad = values.norad_id.value_or("");
  if (norad.empty()) {
    fail("NORAD_ID is missing: the satellite's catalogue number");
  } else {
    const std::optional<int> id = ParseNoradId(norad);
    if (!id) fail("NORAD_ID: " + Quoted(norad) + " is not a catalogue number");
    station.norad_id = id.value_or(0);
  }

  std::vector<std::string> servers = SplitServers(values.forward.value_or(""));
  servers.insert(servers.end(), extra_servers.begin(), extra_servers.end());
  // URLs that fail the check are skipped. Duplicates are compared exactly, and only the first
  // occurrence is kept, in the order FORWARD then extra_servers.
  for (std::string& url : servers) {
    if (std::string why = ServerUrlProblem(url); !why.empty()) {
      fail("FORWARD: " + why);
      continue;
    }
    bool seen = false;
    for (const std::string& s : station.servers) seen = seen || s == url;
    if (!seen) station.servers.push_back(std::move(url));
  }
  return station;
}

}  // namespace tervalis
