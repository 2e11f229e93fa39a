#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

namespace tervalis {

/// 2017-10-08 12:00:00, where simulations start unless told otherwise.
inline constexpr int64_t kDefaultSimStart = 1507464000;

/// What a simulated capture holds.
struct CaptureSimOptions {
  /// Ground passes, about one orbit apart.
  int passes = 1;
  /// Data records in all, shared out evenly among the passes.
  int64_t frames = 300;
  uint64_t seed = 1;
  /// Seconds since 1970-01-01 00:00:00 of the first timestamp, roughly.
  int64_t start_time = kDefaultSimStart;
};

/// The satellite bulletins of a capture, one entry per log they are routed to.
enum class BulletinLog : uint8_t { kLstat, kComfs, kPctrl, kTlms, kBcr, kTime };
inline constexpr int kBulletinLogCount = 6;

/// What a simulated capture turned out to hold.
struct CaptureSimSummary {
  int64_t timestamp_records = 0;
  int64_t tlm1_frames = 0;
  int64_t tlm2_frames = 0;
  /// Bulletins by BulletinLog.
  std::array<int64_t, kBulletinLogCount> bulletins{};
  /// Traffic of other stations that came through digipeaters.
  int64_t digipeated_frames = 0;
  int64_t bytes = 0;
};

/// Writes a capture of one or more ground passes: timestamp records of the capture tool, then
/// the satellite's telemetry frames of both kinds, its bulletins and the traffic it relayed for
/// other stations. The same options always give the same bytes. Throws std::invalid_argument
/// for options out of range.
CaptureSimSummary SimulateCapture(std::ostream& out, const CaptureSimOptions& options);

/// The columns of a simulated WOD file unless told otherwise: battery and cells, the array,
/// two temperatures, the broadcast time and the memory error count.
inline constexpr std::array<uint8_t, 12> kDefaultWodColumns = {3,  4,  5,  6,  7,  8,
                                                               13, 14, 38, 46, 52, 57};

/// What a simulated WOD file holds.
struct WodSimOptions {
  std::vector<uint8_t> columns{kDefaultWodColumns.begin(), kDefaultWodColumns.end()};
  int64_t records = 500;
  /// Seconds since 1970-01-01 00:00:00 of the first record.
  int64_t start_time = kDefaultSimStart;
  uint64_t seed = 1;
};

/// Writes a WOD file of records 10 seconds apart, sampled from the same simulated satellite as
/// the captures. Throws std::invalid_argument for options out of range (no columns, more than
/// 255, or record times past 2038-01-19 03:14:07).
void SimulateWod(std::ostream& out, const WodSimOptions& options);

/// Seconds since 1970-01-01 00:00:00 of a UTC time written "YYYY-MM-DDThh:mm:ss" (a trailing
/// "Z" is accepted); nullopt when the text is not such a time or lies outside 1970-01-01 to
/// 2038-01-19 03:14:07.
std::optional<int64_t> ParseIsoDateTime(std::string_view text);

}  // namespace tervalis
