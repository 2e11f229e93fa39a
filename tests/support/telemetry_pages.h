#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

/// Pages of frames as a telemetry server lists them, for the tests of pulling them back.
namespace tervalis::test {

/// bytes in upper-case hexadecimal.
inline std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<uint8_t>(c) >> 4];
    out += kDigits[static_cast<uint8_t>(c) & 15];
  }
  return out;
}

/// One result: the frame in hexadecimal, its time, the station that received it, the satellite.
inline nlohmann::json TelemetryResult(std::string_view frame, std::string_view timestamp,
                                      std::string_view observer, int64_t norad = 43017) {
  return {{"frame", Hex(frame)},
          {"timestamp", timestamp},
          {"observer", observer},
          {"norad_cat_id", norad},
          {"app_source", "network"}};
}

/// A page of results with a link to the next page, or none (null) when next is empty.
inline std::string TelemetryPage(const std::vector<nlohmann::json>& results,
                                 std::string_view next = {}) {
  nlohmann::json page = {{"results", nlohmann::json(results)}, {"previous", nullptr}};
  page["next"] = next.empty() ? nlohmann::json(nullptr) : nlohmann::json(next);
  return page.dump();
}

}  // namespace tervalis::test
