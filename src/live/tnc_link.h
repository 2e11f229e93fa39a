#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "live/tnc_source.h"

namespace tervalis {

/// The states a link to a TNC goes through.
enum class LinkState : uint8_t {
  kConnecting,
  kConnected,
  /// The connection failed or dropped; the event's reason says why.
  kLost,
  /// Waiting before the next attempt; the event says how long.
  kWaiting,
};

struct LinkEvent {
  LinkState state = LinkState::kConnecting;
  /// Why a connection was lost, in words ("connection refused", "closed by the TNC").
  std::string reason;
  /// Whole seconds (rounded up) before the next attempt, for kWaiting.
  int64_t wait_seconds = 0;
  /// The same wait exactly.
  std::chrono::milliseconds wait{0};
};

/// What a link says when a connection brings bytes but no data frame: "no KISS frames from
/// 127.0.0.1:8000: is this the TNC's KISS port? (Dire Wolf: 8001)", or for a serial line
/// "no KISS frames from /dev/ttyUSB0: is the TNC in KISS mode at 9600 baud?".
std::string NoKissFramesHint(const TncSource& source);

/// What a link reports, on the thread that runs it.
class TncLinkListener {
 public:
  virtual ~TncLinkListener() = default;
  virtual void OnLinkEvent(const LinkEvent& /*event*/) {}
  /// A whole KISS frame: its command byte and its unescaped content.
  virtual void OnKissFrame(uint8_t command, std::string_view content) = 0;
  /// A frame grew past the size limit without a FEND and was dropped; total so far.
  virtual void OnOversizedFrame(uint64_t /*total*/) {}
  /// The connection brought kiss::kNoFrameHintBytes and not one data frame (IsTncDataFrame):
  /// hint is NoKissFramesHint. Once per connection.
  virtual void OnNoKissFrames(const std::string& /*hint*/) {}
};

/// Waits between attempts: the first, doubled after every failed attempt up to the longest.
struct LinkTiming {
  std::chrono::milliseconds first_wait{1000};
  std::chrono::milliseconds longest_wait{30000};
  /// An attempt to connect that takes longer than this fails.
  std::chrono::milliseconds connect_timeout{10000};
};

/// A connection to a TNC that keeps itself up: it connects, reads KISS frames, and after any
/// refusal, drop or error waits and connects again, forever, until stopped. A peer that sends
/// nothing costs no CPU (the link sleeps in the kernel); one that sends garbage costs bounded
/// memory (a frame without a FEND is dropped past its size limit).
class TncLink {
 public:
  TncLink(TncSource source, TncLinkListener& listener, LinkTiming timing = {});
  ~TncLink();
  TncLink(const TncLink&) = delete;
  TncLink& operator=(const TncLink&) = delete;

  /// Runs the link on the calling thread until Stop().
  void Run();
  /// Makes Run() return soon; safe from any thread, also before Run() has started.
  void Stop();

  const TncSource& Source() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tervalis
