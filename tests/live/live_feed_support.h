#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_load.h"

/// What the live tests compare: a pass as tervalis-cli live printed it, and the same pass as a
/// file load decodes it, both without the capture times that differ between the two.
namespace tervalis::test {

struct DecodedPass {
  /// "tlm1 3 1507464045 [values]" per telemetry frame, in order.
  std::vector<std::string> telemetry;
  /// Lines per box, each without its leading capture time.
  std::array<std::vector<std::string>, kLogBoxCount> lines;
  bool operator==(const DecodedPass&) const = default;
};

/// Expects the two passes to be the same, naming the first difference.
void ExpectSamePass(const DecodedPass& actual, const DecodedPass& expected);

/// The pass as a file load of capture decodes it (lines as UTF-8, like the NDJSON).
DecodedPass FileLoadOf(std::string_view capture);
/// The pass from tervalis-cli live's NDJSON lines.
DecodedPass NdjsonOf(const std::vector<nlohmann::json>& frames);

/// A short pass of every kind of frame: telemetry (with FEND and FESC bytes in its binary
/// fields), every bulletin box, digipeated traffic, and frames routed nowhere.
std::string ShortPassCapture(int sim_frames = 24);

/// Reads the file whole.
std::string ReadWhole(const std::string& path);

}  // namespace tervalis::test
