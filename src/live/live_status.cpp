#include "live/live_status.h"

#include <algorithm>

#include "model/time_helpers.h"

namespace tervalis {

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
  std::string text = "TNC " + label_ + ": ";
  switch (state_) {
    case LinkState::kConnecting:
      return text + "connecting";
    case LinkState::kConnected: {
      if (!hint_.empty()) return hint_;
      text += "connected, " + std::to_string(frames_) + (frames_ == 1 ? " frame" : " frames");
      if (last_frame_ms_) {
        const int64_t ago = std::max<int64_t>(0, ElapsedMs(*last_frame_ms_, now_ms) / 1000);
        text += ", last " + std::to_string(ago) + " s ago";
      }
      return text;
    }
    case LinkState::kLost:
      return text + reason_ + HintAfter();
    case LinkState::kWaiting:
      return text + reason_ + ", retrying in " + std::to_string(wait_seconds_) + " s" + HintAfter();
  }
  return text;
}

}  // namespace tervalis
