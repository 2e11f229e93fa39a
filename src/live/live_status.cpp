/*
 * Builds a live feed's status line. OnLinkEvent, OnFrame and OnNoKissFrames update the stored
 * state, reason, wait, hint and frame count, and Text(now) composes them into one line.
 */
#include "live/live_status.h"

#include <algorithm>

#include "model/time_helpers.h"

namespace tervalis {

std::string LinkStateText(LinkState state, std::string_view reason, int64_t wait_seconds) {
  switch (state) {
    case LinkState::kConnecting:
      return "connecting";
    case LinkState::kConnected:
      return "connected";
    case LinkState::kLost:
      return std::string(reason);
    case LinkState::kWaiting: {
      // With an empty reason only "retrying in 4 s" is left.
      std::string text = reason.empty() ? std::string() : std::string(reason) + ", ";
      return text + "retrying in " + std::to_string(wait_seconds) + " s";
    }
  }
  // Reached only for a value outside the four enumerators.
  return {};
}

void LiveStatus::OnLinkEvent(const LinkEvent& event) {
  // A loss is kept in view while the link waits: the wait continues its reason.
  if (event.state == LinkState::kWaiting) {
    wait_seconds_ = event.wait_seconds;
  } else {
    reason_ = event.reason;
  }
  if (event.state == LinkState::kConnected) hint_.clear();
  state_ = event.state;
}

void LiveStatus::OnFrame(int64_t now_ms) {
  hint_.clear();
  ++frames_;
  last_frame_ms_ = now_ms;
}

std::string LiveStatus::HintAfter() const { return hint_.empty() ? hint_ : "; " + hint_; }

std::string LiveStatus::Text(int64_t now_ms) const {
  // While connected, a hint replaces the whole line, label included.
  if (state_ == LinkState::kConnected && !hint_.empty()) return hint_;
  std::string text = "TNC " + label_ + ": " + LinkStateText(state_, reason_, wait_seconds_);
  if (state_ == LinkState::kConnected) {
    text += ", " + std::to_string(frames_) + (frames_ == 1 ? " frame" : " frames");
    if (last_frame_ms_) {
      // Rounds down to whole seconds (3999 ms shows "3 s"); a negative elapsed time shows as 0.
      const int64_t ago = std::max<int64_t>(0, ElapsedMs(*last_frame_ms_, now_ms) / 1000);
      text += ", last " + std::to_string(ago) + " s ago";
    }
  } else if (state_ == LinkState::kLost || state_ == LinkState::kWaiting) {
    text += HintAfter();
  }
  return text;
}

}  // namespace tervalis
