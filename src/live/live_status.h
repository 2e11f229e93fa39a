#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "live/tnc_link.h"

namespace tervalis {

/// The words for a link's state, the one wording of the window's status line and the
/// command-line tool's stderr: "connecting", "connected", a loss by its reason ("connection
/// refused") and the wait after it ("connection refused, retrying in 4 s"; "retrying in 4 s"
/// when the reason is unknown).
std::string LinkStateText(LinkState state, std::string_view reason, int64_t wait_seconds);

/// What the status line says about a live feed, kept up to date from the link's events and
/// the frames that arrive.
class LiveStatus {
 public:
  explicit LiveStatus(std::string label) : label_(std::move(label)) {}

  void OnLinkEvent(const LinkEvent& event);
  void OnFrame(int64_t now_ms);
  /// The link's hint that the port may not speak KISS (NoKissFramesHint). It stands in for the
  /// frame count until a frame arrives or the next connection, and stays beside a loss.
  void OnNoKissFrames(std::string hint) { hint_ = std::move(hint); }

  /// "TNC 127.0.0.1:8001: connected, 57 frames, last 3 s ago",
  /// "TNC 127.0.0.1:8001: connection refused, retrying in 4 s", "TNC /dev/ttyUSB0: connecting",
  /// "no KISS frames from 127.0.0.1:8000: is this the TNC's KISS port? (Dire Wolf: 8001)".
  std::string Text(int64_t now_ms) const;

  uint64_t Frames() const { return frames_; }

 private:
  std::string HintAfter() const;

  std::string label_;
  LinkState state_ = LinkState::kConnecting;
  std::string reason_;
  std::string hint_;
  int64_t wait_seconds_ = 0;
  uint64_t frames_ = 0;
  std::optional<int64_t> last_frame_ms_;
};

}  // namespace tervalis
