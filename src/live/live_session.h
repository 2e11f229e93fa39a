#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/capture_load.h"
#include "live/pass_recorder.h"
#include "model/status.h"
#include "model/telemetry_record.h"

namespace tervalis {

/// What a data frame from a TNC became: the route a capture load gives it, telemetry first,
/// then bulletins, then digipeated traffic.
using LiveKind = FrameRoute;

/// The source name under which an archive keeps the frames of a live feed: the recording's file
/// name, so that importing that recording later finds the same receptions, or "TNC " and the
/// source's label when nothing is recorded.
std::string LiveSourceName(const std::filesystem::path& recording, std::string_view tnc_label);

/// One data frame as it arrived and as it was decoded.
struct LiveFrame {
  /// 1 for the first data frame of the session.
  uint64_t seq = 0;
  /// When it arrived (or the time the TNC sent with it), ms since 1970 UTC, from kEarliestTimeMs
  /// to kLatestTimeMs.
  int64_t received_ms = 0;
  /// The TNC port it came in on (the command byte's high nibble).
  uint8_t port = 0;
  /// The AX.25 frame, as the TNC delivered it.
  std::string content;
  /// Telemetry first, then bulletins, then digipeated traffic.
  LiveKind kind = LiveKind::kOther;
  /// For tlm1 and tlm2: the record number, on-board time field, capture time and values.
  int64_t record = 0;
  uint32_t obc_time = 0;
  std::string time_text;
  std::vector<double> values;
  int first_slot = 0;
  /// Lines the frame added to the boxes, in order (raw bytes, without CR LF).
  std::vector<std::pair<LogBox, std::string>> lines;
};

/// What a session reports.
class LiveSessionListener {
 public:
  virtual ~LiveSessionListener() = default;
  /// A data frame, after it has been recorded and decoded into the stores. This is also the
  /// place to pass frames on to an archive.
  virtual void OnFrame(const LiveFrame& /*frame*/) {}
  /// A new pass started; file is the recording's file (empty when nothing is recorded).
  virtual void OnPassStarted(const std::filesystem::path& /*file*/) {}
  /// A pass ended (a gap of pass_gap before a frame, or EndPass) and its recording is synced;
  /// file is the recording (empty when nothing is recorded).
  virtual void OnPassEnded(const std::filesystem::path& /*file*/) {}
  /// The recording failed or recovered; ok() once it writes again.
  virtual void OnRecordingStatus(const Status& /*status*/) {}
};

struct LiveSessionOptions {
  RecordTarget record;
  /// A gap this long without data frames ends a pass.
  std::chrono::milliseconds pass_gap = std::chrono::minutes(10);
  /// The clock, ms since 1970 UTC; the system clock unless a test sets it.
  std::function<int64_t()> now_ms;
};

/// Turns the KISS frames of a TNC into a recording and a growing capture load. Each data frame
/// is written as the records a capture file holds (a timestamp record when the second has
/// changed, then a data record with command byte 0), and exactly those bytes are read by a
/// capture load, so the live view and a later opening of the recording see the same records,
/// values and lines. A command 9 frame of 8 bytes (big-endian ms since 1970) dates the next data
/// frame when it lies from 1970 to 9999 and is ignored otherwise; other commands, and data frames
/// that hold no AX.25 frame (IsTncDataFrame), are ignored.
class LiveSession {
 public:
  /// reader and stores are the program's, as a capture load uses them; line_listener receives
  /// the load's lines and telemetry as a file load would report them.
  LiveSession(LiveSessionOptions options, KissReaderState& reader, TelemetryStores& stores,
              LiveSessionListener& listener, CaptureListener* load_listener = nullptr);
  ~LiveSession();
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;

  /// Checks the recording target; the status also goes to the listener.
  Status CheckRecording();

  /// A whole KISS frame from the link.
  void OnKissFrame(uint8_t command, std::string_view content);

  /// Ends the pass under way: its file is synced and closed.
  void EndPass();

  /// Ends the pass under way when no data frame has arrived for pass_gap by the clock, so that a
  /// pass that is over is closed (and its page made) when the satellite sets, not when the next
  /// pass begins. Call it now and then, from the thread that feeds frames. A clock that went back
  /// ends nothing.
  void EndPassIfQuiet();

  /// Something else (a file load) has used the reader and the stores: the next frame starts a
  /// new load of its own, with a timestamp record ahead of it. The recording goes on.
  void RestartLoad();

  uint64_t DataFrames() const { return seq_; }
  /// Frames of other commands, data frames without an AX.25 frame, and timestamps outside the
  /// range, that dated nothing.
  uint64_t IgnoredFrames() const { return ignored_; }
  const PassRecorder& Recorder() const { return recorder_; }

 private:
  class Collector;
  void StartPass(int64_t now);
  void SetRecordingStatus(Status status);

  LiveSessionOptions options_;
  KissReaderState& reader_;
  TelemetryStores& stores_;
  LiveSessionListener& listener_;
  PassRecorder recorder_;
  std::unique_ptr<Collector> collector_;
  std::unique_ptr<CaptureDecoder> feed_;
  std::optional<int64_t> pending_time_;
  std::optional<int64_t> last_frame_ms_;
  /// When the last data frame arrived by the clock, which a TNC's own time may differ from.
  int64_t last_arrival_ms_ = 0;
  std::optional<int64_t> last_second_;
  uint64_t seq_ = 0;
  uint64_t ignored_ = 0;
  bool recording_ok_ = true;
  std::string bytes_;
  LiveFrame frame_;
};

/// The 19-character timestamp text "YYYY-MM-DD hh:mm:ss" of ms since 1970, UTC.
std::string TimestampTextUtc(int64_t ms);

}  // namespace tervalis
