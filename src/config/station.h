#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/conf_ini.h"

namespace tervalis {

/// What forwarding says about the station that received a frame, and where frames go.
struct StationSettings {
  std::string callsign;
  /// Decimal degrees: north and east positive.
  double latitude = 0;
  double longitude = 0;
  /// The satellite's catalogue number.
  int norad_id = 0;
  /// The servers' URLs, in the order given, each once.
  std::vector<std::string> servers;
};

/// The centre of a Maidenhead grid square of 4, 6 or 8 characters ("JO62", "JO62qm",
/// "JO62QM55"), letter case free; nullopt when text is not one.
struct LatLon {
  double latitude = 0;
  double longitude = 0;
};
std::optional<LatLon> LocatorCentre(std::string_view text);

/// A decimal number of degrees within limit either way ("52.52", "-0.1276"); nullopt otherwise.
std::optional<double> ParseDegrees(std::string_view text, double limit);

/// A satellite catalogue number: 1 to 9 decimal digits, not zero ("43803"); nullopt otherwise.
std::optional<int> ParseNoradId(std::string_view text);

/// Why a server URL cannot be forwarded to (not http:// or https://, no host, spaces), or
/// empty when it can.
std::string ServerUrlProblem(std::string_view url);

/// The servers of a FORWARD value: URLs separated by spaces.
std::vector<std::string> SplitServers(std::string_view text);

/// The station of conf.ini's keys, with extra servers after FORWARD's. problem names, in one
/// line, the first key that is missing or malformed ("NORAD_ID is missing", "LATITUDE: 95 is
/// not a latitude"); the station is usable only when it is empty. A LOCATOR gives the position
/// when LATITUDE and LONGITUDE are not both set.
StationSettings StationFromSettings(const ConfIniSettings& values,
                                    const std::vector<std::string>& extra_servers,
                                    std::string& problem);

}  // namespace tervalis
