#pragma once

#include <QElapsedTimer>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "capture/capture_load.h"
#include "capture/kiss_reader.h"
#include "model/channel_rows.h"
#include "model/status.h"
#include "model/telemetry_record.h"
#include "wod/wod_load.h"

namespace tervalis {

/// Shows the busy pointer for as long as it lives, and restores the pointer however the scope
/// is left.
class ScopedBusyCursor {
 public:
  ScopedBusyCursor();
  ~ScopedBusyCursor();
  ScopedBusyCursor(const ScopedBusyCursor&) = delete;
  ScopedBusyCursor& operator=(const ScopedBusyCursor&) = delete;
};

/// Where a capture load's lines go and how its progress shows; the window implements it.
class LoadSink {
 public:
  virtual ~LoadSink() = default;
  /// A line for a log box: raw bytes, without the line end.
  virtual void AppendLine(LogBox box, std::string_view line) = 0;
  /// Shows what has come since the last call.
  virtual void ShowProgress() = 0;
};

/// Owns a capture load: starts it, shows its progress and lets the window's events through
/// between records, stops it when cancelled, and finishes it. A file is read by the controller
/// itself; a stream that arrives in pieces (a live feed) goes through Begin, Feed and Finish,
/// which decode exactly as a file of the same bytes. One load runs at a time.
class LoadController : private CaptureListener {
 public:
  /// turn_interval_ns: a file load lets window events through once this much time has passed
  /// since the last turn; 0 lets them through after every record.
  LoadController(TelemetryStores& stores, KissReaderState& reader, LoadSink& sink,
                 long long turn_interval_ns);
  ~LoadController() override;

  /// True from the start of a load to its end.
  bool Running() const { return running_; }

  /// Loads a capture file with the busy pointer showing. kOk; kCannotRead for a file that cannot
  /// be opened or read, which loads as empty or as far as it was read; kAbandoned when the load
  /// was cancelled.
  /// stats, when given, receives what the load read.
  LoadOutcome LoadCaptureFile(const std::filesystem::path& path, CaptureLoadStats* stats = nullptr);

  /// Starts a load of a stream that arrives in pieces: both counts restart.
  void Begin();
  /// Decodes a piece; the window's own event loop runs between pieces. False once cancelled.
  bool Feed(std::span<const uint8_t> bytes);
  /// Ends the stream with the end-of-file rule: kOk, or kAbandoned when cancelled.
  LoadOutcome Finish();

  /// Asks the running load to stop at its next turn; its outcome is then kAbandoned.
  void Cancel() { cancelled_ = true; }

  /// Loads a WOD file in one go; WOD loads do not let window events through.
  WodLoadResult LoadWodFile(const std::filesystem::path& path, ChannelRowTexts& rows,
                            const DateTimeFormatter& format_date_time);

 private:
  void OnLine(LogBox box, std::string_view line) override { sink_.AppendLine(box, line); }
  // The window reads the stores, which keep their own values.
  bool WantsValues() const override { return false; }
  YieldAction Yield() override;
  void Start(bool turns_events);
  void End();

  TelemetryStores& stores_;
  KissReaderState& reader_;
  LoadSink& sink_;
  const long long turn_interval_ns_;
  std::unique_ptr<CaptureDecoder> decoder_;
  QElapsedTimer since_turn_;
  bool running_ = false;
  bool cancelled_ = false;
  bool turns_events_ = false;
};

}  // namespace tervalis
