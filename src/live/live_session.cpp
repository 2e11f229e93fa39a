#include "live/live_session.h"

#include <algorithm>

#include "capture/kiss_writer.h"
#include "live/kiss_deframer.h"
#include "model/time_helpers.h"

namespace tervalis {

std::string LiveSourceName(const std::filesystem::path& recording, std::string_view tnc_label) {
  if (!recording.empty()) return recording.filename().string();
  return "TNC " + std::string(tnc_label);
}

std::string TimestampTextUtc(int64_t ms) { return FormatIsoDateTime(UnixToDate(FloorSeconds(ms))); }

// Keeps what the load reports for one frame, and passes it on.
class LiveSession::Collector : public CaptureListener {
 public:
  Collector(LiveFrame& frame, CaptureListener* next) : frame_(frame), next_(next) {}

  void OnLine(LogBox box, std::string_view line) override {
    if (collecting_) frame_.lines.emplace_back(box, std::string(line));
    if (next_ != nullptr) next_->OnLine(box, line);
  }
  void OnTelemetry(const DecodedTelemetry& t) override {
    if (collecting_) {
      frame_.record = t.number;
      frame_.obc_time = t.obc_time;
      frame_.time_text.assign(t.time_text);
      frame_.values.assign(t.values, t.values + t.value_count);
      frame_.first_slot = t.first_slot;
    }
    if (next_ != nullptr) next_->OnTelemetry(t);
  }
  void OnFrame(const RawFrame& f) override {
    if (collecting_) frame_.kind = f.route;
  }
  bool WantsValues() const override { return true; }

  bool collecting_ = false;

 private:
  LiveFrame& frame_;
  CaptureListener* next_;
};

LiveSession::LiveSession(LiveSessionOptions options, KissReaderState& reader,
                         TelemetryStores& stores, LiveSessionListener& listener,
                         CaptureListener* load_listener)
    : options_(std::move(options)),
      reader_(reader),
      stores_(stores),
      listener_(listener),
      recorder_(options_.record),
      collector_(std::make_unique<Collector>(frame_, load_listener)) {
  if (!options_.now_ms) {
    options_.now_ms = [] {
      using namespace std::chrono;
      return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    };
  }
}

// The listener may be going too: the destructor tells it nothing.
LiveSession::~LiveSession() { recorder_.EndPass(); }

Status LiveSession::CheckRecording() {
  Status s = recorder_.Check();
  SetRecordingStatus(s);
  return s;
}

void LiveSession::SetRecordingStatus(Status status) {
  // Reported when it changes: a failure at once, and the recovery after it.
  if (status.ok() == recording_ok_ && status.ok()) return;
  recording_ok_ = status.ok();
  listener_.OnRecordingStatus(status);
}

void LiveSession::EndPass() {
  const bool under_way = last_frame_ms_.has_value();
  const std::filesystem::path file = recorder_.CurrentFile();
  recorder_.EndPass();
  last_frame_ms_.reset();
  if (under_way) listener_.OnPassEnded(file);
}

void LiveSession::EndPassIfQuiet() {
  if (!last_frame_ms_) return;
  const int64_t now = std::clamp(options_.now_ms(), kEarliestTimeMs, kLatestTimeMs);
  if (now >= last_arrival_ms_ && ElapsedMs(last_arrival_ms_, now) >= options_.pass_gap.count()) {
    EndPass();
  }
}

void LiveSession::RestartLoad() {
  feed_.reset();
  last_second_.reset();
}

void LiveSession::StartPass(int64_t now) {
  EndPass();
  SetRecordingStatus(recorder_.StartPass(now));
  last_second_.reset();
  // One file is one load: a new pass file restarts the load as opening it would; appending to
  // one file keeps the load going.
  if (feed_ == nullptr || options_.record.kind != RecordTarget::Kind::kFile) {
    feed_.reset();
    feed_ = std::make_unique<CaptureDecoder>(reader_, stores_, *collector_);
  }
  listener_.OnPassStarted(recorder_.CurrentFile());
}

void LiveSession::OnKissFrame(uint8_t command, std::string_view content) {
  const uint8_t low = command & 0x0F;
  if (low == kiss::kTimestampCommand && content.size() == kiss::kTncTimestampLength) {
    // A TNC clock outside 1970..9999 gives no time: the next frame is dated by its arrival.
    pending_time_ = BigEndianTimeMs(content);
    if (!pending_time_) ++ignored_;
    return;
  }
  // Other commands, and noise that a stray FEND made into a frame, are no reception.
  if (!IsTncDataFrame(command, content)) {
    ++ignored_;
    return;
  }
  // Every time the session keeps lies in the checked range, so differences of two cannot
  // overflow, and the recording's timestamp records and file names stay four-digit years.
  last_arrival_ms_ = std::clamp(options_.now_ms(), kEarliestTimeMs, kLatestTimeMs);
  const int64_t now = pending_time_.value_or(last_arrival_ms_);
  pending_time_.reset();
  const int64_t gap = options_.pass_gap.count();
  // A gap forward, or a clock that went back by more, ends the pass.
  if (!last_frame_ms_ || ElapsedMs(*last_frame_ms_, now) >= gap ||
      ElapsedMs(now, *last_frame_ms_) > gap) {
    StartPass(now);
  } else if (feed_ == nullptr) {
    feed_ = std::make_unique<CaptureDecoder>(reader_, stores_, *collector_);
  }
  last_frame_ms_ = now;

  frame_ = LiveFrame{};
  frame_.seq = ++seq_;
  frame_.received_ms = now;
  frame_.port = command >> 4;
  frame_.content.assign(content);

  // The bytes a capture file holds for this frame, written and then read exactly as a file load
  // reads them.
  bytes_.clear();
  const int64_t second = FloorSeconds(now);
  if (second != last_second_) {
    bytes_ = EncodeTimestampRecord(TimestampTextUtc(now));
    last_second_ = second;
  }
  const size_t timestamp_size = bytes_.size();
  bytes_ += EncodeKissRecord(0, content);
  if (options_.record.kind != RecordTarget::Kind::kNone) {
    SetRecordingStatus(recorder_.Append(bytes_));
  }
  if (timestamp_size > 0) feed_->Feed(std::string_view(bytes_).substr(0, timestamp_size));
  collector_->collecting_ = true;
  feed_->Feed(std::string_view(bytes_).substr(timestamp_size));
  collector_->collecting_ = false;

  listener_.OnFrame(frame_);
}

}  // namespace tervalis
