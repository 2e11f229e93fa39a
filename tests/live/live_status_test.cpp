/*
 * Checks how the live status line is worded. LinkStateText turns a link state, a reason and a wait
 * into a phrase. LiveStatus keeps the last link event, the frame count, the time of the last frame
 * and any no-KISS hint, and Text(now in ms) builds one line from them. The tests feed events in
 * the order a link reports them and read Text after each step.
 */
#include "live/live_status.h"

#include <gtest/gtest.h>

namespace tervalis {
namespace {

// A lost link shows only its reason. A waiting link puts the reason, if there is one, before the
// retry delay in whole seconds.
TEST(LinkStateTextTest, WordsEachState) {
  const struct {
    LinkState state;
    const char* reason;
    int64_t wait_seconds;
    const char* text;
  } cases[] = {
      {LinkState::kConnecting, "", 0, "connecting"},
      {LinkState::kConnected, "", 0, "connected"},
      {LinkState::kLost, "closed by the TNC", 0, "closed by the TNC"},
      {LinkState::kWaiting, "connection refused", 4, "connection refused, retrying in 4 s"},
      {LinkState::kWaiting, "", 30, "retrying in 30 s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LinkStateText(c.state, c.reason, c.wait_seconds), c.text);
  }
}

TEST(LiveStatusTest, SaysWhatTheLinkDoesAndHowFramesCome) {
  LiveStatus status("127.0.0.1:8001");
  EXPECT_EQ(status.Text(0), "TNC 127.0.0.1:8001: connecting");
  status.OnLinkEvent({LinkState::kLost, "connection refused", 0, {}});
  EXPECT_EQ(status.Text(0), "TNC 127.0.0.1:8001: connection refused");
  // This waiting event carries no reason, so the text keeps the reason from the loss just before
  // it.
  status.OnLinkEvent({LinkState::kWaiting, {}, 4, std::chrono::milliseconds(4000)});
  EXPECT_EQ(status.Text(0), "TNC 127.0.0.1:8001: connection refused, retrying in 4 s");
  status.OnLinkEvent({LinkState::kConnecting, {}, 0, {}});
  status.OnLinkEvent({LinkState::kConnected, {}, 0, {}});
  EXPECT_EQ(status.Text(0), "TNC 127.0.0.1:8001: connected, 0 frames");
  status.OnFrame(10'000);
  // The age is floored: 10500 - 10000 = 500 ms reads as 0 s.
  EXPECT_EQ(status.Text(10'500), "TNC 127.0.0.1:8001: connected, 1 frame, last 0 s ago");
  for (int i = 0; i < 56; ++i) status.OnFrame(20'000);
  // There are 57 frames in all (1 + 56). The age is 23999 - 20000 = 3999 ms, read as 3 s, so the
  // kept time is that of the latest frame.
  EXPECT_EQ(status.Text(23'999), "TNC 127.0.0.1:8001: connected, 57 frames, last 3 s ago");
}

TEST(LiveStatusTest, TheNoKissHintStandsUntilAFrameOrTheNextConnection) {
  const std::string hint =
      "no KISS frames from 127.0.0.1:8000: is this the TNC's KISS port? (Dire Wolf: 8001)";
  LiveStatus status("127.0.0.1:8000");
  status.OnLinkEvent({LinkState::kConnected, {}, 0, {}});
  status.OnNoKissFrames(hint);
  // While connected, the hint replaces the whole status line.
  EXPECT_EQ(status.Text(0), hint);
  status.OnLinkEvent({LinkState::kLost, "closed by the TNC", 0, {}});
  status.OnLinkEvent({LinkState::kWaiting, {}, 1, std::chrono::milliseconds(1000)});
  // Away from connected, the hint is appended after "; ", so it outlives the loss.
  EXPECT_EQ(status.Text(0), "TNC 127.0.0.1:8000: closed by the TNC, retrying in 1 s; " + hint);
  status.OnLinkEvent({LinkState::kConnecting, {}, 0, {}});
  status.OnLinkEvent({LinkState::kConnected, {}, 0, {}});
  // A new connection clears the hint.
  EXPECT_EQ(status.Text(0), "TNC 127.0.0.1:8000: connected, 0 frames");
  status.OnNoKissFrames(hint);
  // A frame clears a hint as well.
  status.OnFrame(0);
  EXPECT_EQ(status.Text(0), "TNC 127.0.0.1:8000: connected, 1 frame, last 0 s ago");
}

}  // namespace
}  // namespace tervalis
