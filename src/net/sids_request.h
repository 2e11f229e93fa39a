#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/station.h"

namespace tervalis {

/// A reception time as forwarded: UTC with milliseconds, "2026-12-13T02:15:07.250Z".
std::string SidsTimestamp(int64_t ms_since_1970);

/// A position as forwarded: the absolute value with four decimals and an uppercase hemisphere
/// letter, "13.4050E" or "52.5200N"; -0.00004 rounds to "0.0000" with the letter of its sign.
std::string SidsLongitude(double degrees);
std::string SidsLatitude(double degrees);

/// Bytes as uppercase hex without spaces.
std::string UpperHex(std::string_view bytes);

/// The fields of one frame's request, in the order they are sent.
std::vector<std::pair<std::string, std::string>> SidsFields(const StationSettings& station,
                                                            std::string_view frame,
                                                            int64_t received_ms);

/// Fields as an application/x-www-form-urlencoded body.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace tervalis
