#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tervalis {

/// Longest frame a line may carry: what the capture reader's buffer holds of a frame.
inline constexpr size_t kMaxNetworkFrameBytes = 510;

/// One line of a network frame export: "YYYY-MM-DD HH:MM:SS|HEXFRAME", the time in UTC, the
/// frame an AX.25 frame without its check sequence.
struct NetworkFrameLine {
  /// Seconds since 1970, UTC.
  int64_t received = 0;
  /// The time as written, 19 characters.
  std::string time_text;
  std::string frame;
};

/// Whether a line of an export carries no frame: blank (spaces, tabs, a CR) or a comment, whose
/// first character other than a blank is "#". Such lines are skipped.
bool IsNetworkNonFrameLine(std::string_view line);

/// Parses one line, without its line end (a trailing CR and blanks are allowed). On failure
/// returns nullopt and says why in reason; too_long, when given, says whether the line is well
/// formed up to a frame longer than kMaxNetworkFrameBytes, one this satellite never sends.
std::optional<NetworkFrameLine> ParseNetworkFrameLine(std::string_view line, std::string& reason,
                                                      bool* too_long = nullptr);

/// Seconds since 1970 of a UTC time written "YYYY-MM-DD", "YYYY-MM-DD hh:mm:ss" or
/// "YYYY-MM-DDThh:mm:ss", with or without a trailing "Z"; nullopt for anything else, including
/// dates that do not exist.
std::optional<int64_t> ParseUtcTime(std::string_view text);

}  // namespace tervalis
