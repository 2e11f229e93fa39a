/*
 * Drives the window's capture loads. A file load runs in one call with the busy pointer showing. A
 * stream that arrives in pieces runs through Begin, Feed and Finish over a CaptureDecoder, which
 * reports back to this controller as its listener. Start and End bracket each load: they set the
 * running and cancel flags, and End flushes progress to the sink. During a file load, Yield lets
 * window events through on a timer, so a Cancel made mid-load is seen at the next turn.
 */
#include "ui/load_controller.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>

namespace tervalis {

ScopedBusyCursor::ScopedBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
ScopedBusyCursor::~ScopedBusyCursor() { QApplication::restoreOverrideCursor(); }

LoadController::LoadController(TelemetryStores& stores, KissReaderState& reader, LoadSink& sink,
                               long long turn_interval_ns)
    : stores_(stores), reader_(reader), sink_(sink), turn_interval_ns_(turn_interval_ns) {}

LoadController::~LoadController() = default;

// cancelled_ is reset so that a Cancel left over from an earlier load does not abandon this one.
// The timer starts the first turn interval.
void LoadController::Start(bool turns_events) {
  running_ = true;
  cancelled_ = false;
  turns_events_ = turns_events;
  since_turn_.start();
}

void LoadController::End() {
  sink_.ShowProgress();
  running_ = false;
}

LoadOutcome LoadController::LoadCaptureFile(const std::filesystem::path& path,
                                            CaptureLoadStats* stats) {
  const ScopedBusyCursor busy;
  Start(/*turns_events=*/true);
  // The controller passes itself as the listener, so lines, event turns and cancellation come back
  // through OnLine and Yield.
  const LoadOutcome outcome = tervalis::LoadKissFile(path, reader_, stores_, *this, stats);
  End();
  return outcome;
}

void LoadController::Begin() {
  Start(/*turns_events=*/false);
  CaptureListener& listener = *this;
  decoder_ = std::make_unique<CaptureDecoder>(reader_, stores_, listener);
}

bool LoadController::Feed(std::span<const uint8_t> bytes) {
  // A Feed before Begin, or after Finish, decodes nothing and returns false.
  if (decoder_ == nullptr) return false;
  const bool going = decoder_->Feed(bytes);
  sink_.ShowProgress();
  return going;
}

LoadOutcome LoadController::Finish() {
  // A Finish with no stream under way reports ok and leaves the sink and the running flag
  // untouched.
  if (decoder_ == nullptr) return Status::Ok();
  const bool finished = decoder_->Finish();
  // The decoder is dropped before End, so any later Feed returns false until the next Begin.
  decoder_.reset();
  End();
  return finished ? Status::Ok() : Status::Error(StatusCode::kAbandoned, "abandoned");
}

YieldAction LoadController::Yield() {
  // Stream loads never turn events here, because Begin clears turns_events_. With an interval of
  // 0, every call of a file load makes a turn.
  if (turns_events_ && since_turn_.nsecsElapsed() >= turn_interval_ns_) {
    sink_.ShowProgress();
    QCoreApplication::processEvents();
    since_turn_.restart();
  }
  return cancelled_ ? YieldAction::kAbandon : YieldAction::kContinue;
}

WodLoadResult LoadController::LoadWodFile(const std::filesystem::path& path, ChannelRowTexts& rows,
                                          const DateTimeFormatter& format_date_time) {
  // Start and End are not called, so Running() stays false during a WOD load.
  return tervalis::LoadWodFile(path, stores_, rows, format_date_time);
}

}  // namespace tervalis
