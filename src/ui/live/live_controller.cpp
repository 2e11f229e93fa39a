#include "ui/live_controller.h"

#include <QStringList>
#include <algorithm>

#include "config/conf_ini_edit.h"
#include "model/archive_location.h"
#include "model/channel_catalogue.h"
#include "model/limit_check.h"
#include "ui/conf_ini_writer.h"
#include "ui/limits_view.h"
#include "ui/status_line.h"

namespace tervalis {

namespace {
// The channel a capture load selects when it has finished.
constexpr int kFirstShownSlot = 3;
// How long a red value stays named in the status line when no newer red value replaces it.
constexpr int kRedAlertMs = 10'000;
}  // namespace

LiveController::LiveController(LiveSink& sink, StatusLine& status, TncDialog* dialog)
    : sink_(sink), status_(status), dialog_(dialog), pages_(status) {
  if (dialog_ == nullptr) {
    own_dialog_ = std::make_unique<QtTncDialog>();
    dialog_ = own_dialog_.get();
  }
  red_alert_timer_.setSingleShot(true);
  red_alert_timer_.setInterval(kRedAlertMs);
  connect(&red_alert_timer_, &QTimer::timeout, this, [this] {
    red_alert_.clear();
    ShowLiveStatus(live_status_);
  });
}

// The feed records its last frames through this view as it stops: it goes first.
LiveController::~LiveController() { feed_.reset(); }

void LiveController::ApplySettings(const ConfIniSettings& settings) {
  if (settings.tnc) {
    std::string problem;
    if (std::optional<TncSource> source = ParseTncSource(*settings.tnc, &problem)) {
      source_ = *source;
      tnc_problem_.clear();
    } else {
      // Said at start instead of retried for ever; the dialog starts from a sound source.
      tnc_problem_ = "conf.ini's TNC is not valid: " + QString::fromStdString(problem);
    }
  }
  if (settings.tnc_autoconnect) autoconnect_ = *settings.tnc_autoconnect;
  if (settings.pass_gap_minutes) pass_gap_ = std::chrono::minutes(*settings.pass_gap_minutes);
  if (settings.record_path) record_path_ = std::filesystem::path(*settings.record_path);
  if (settings.archive_live) archive_live_ = *settings.archive_live;
  if (settings.callsign && CallsignProblem(*settings.callsign).empty()) {
    callsign_ = *settings.callsign;
  }
  if (settings.pass_pages) pages_.SetFolder(QString::fromStdString(*settings.pass_pages));
  forwarding_ = LiveForwardingFromSettings(settings, true, {});
}

void LiveController::SetPassPageProgram(const QString& program, const QString& limits_file) {
  pages_.SetProgram(program);
  pages_.SetLimitsFile(limits_file);
}

void LiveController::ApplyStation(const ConfIniSettings& settings) {
  const bool valid = settings.callsign && CallsignProblem(*settings.callsign).empty();
  callsign_ = valid ? *settings.callsign : std::string();
  // The next pass forwards as the new settings say; one under way keeps its own.
  forwarding_ = LiveForwardingFromSettings(settings, true, {});
}

std::filesystem::path LiveController::RecordPath() const {
  return record_path_ ? *record_path_ : DefaultRecordPath();
}

void LiveController::AutoConnect() {
  if (!tnc_problem_.isEmpty()) status_.ShowLasting(tnc_problem_);
  if (autoconnect_ && source_) Connect(*source_);
}

void LiveController::Connect_Click() {
  const std::optional<TncSource> source = dialog_->Ask(
      sink_.DialogParent(), source_.value_or(TncSource{TncSource::Kind::kTcp, "127.0.0.1",
                                                       kDefaultKissPort, kDefaultSerialBaud}));
  if (!source) return;
  Connect(*source);
  RememberSource(*source);
}

void LiveController::Disconnect_Click() { Disconnect(); }

void LiveController::Connect(const TncSource& source) {
  Disconnect();
  source_ = source;
  const std::filesystem::path folder = RecordPath();
  RecordTarget target;
  if (!folder.empty()) target = {RecordTarget::Kind::kFolder, folder};
  followed_max_.reset();
  // A pass goes into the archive too, unless conf.ini says otherwise or there is no archive yet.
  // Forwarding archives every frame first, so it makes the archive when missing.
  std::unique_ptr<LiveArchiver> archiver;
  const std::filesystem::path archive = sink_.ArchivePath();
  const bool forward = forwarding_.Wanted() && !archive.empty();
  if (forward || ArchiveLiveWanted(archive_live_, archive)) {
    archiver = std::make_unique<LiveArchiver>(callsign_);
    if (forward) {
      archiver->ForwardTo(forwarding_.options.station.servers,
                          HoldWhileUnsynced(forwarding_.forward_unsynced, SystemClockSynchronised));
    }
    archiver->Open(archive.string());
  }
  if (forward) StartForwarding(archive);
  live_reader_ = KissReaderState{};
  *live_stores_ = TelemetryStores{};
  live_shown_ = true;
  copied_tlm1_ = copied_tlm2_ = 0;
  seen_tlm1_ = seen_tlm2_ = 0;
  feed_ =
      std::make_unique<LiveFeed>(source, std::move(target), pass_gap_, live_reader_, *live_stores_,
                                 static_cast<LiveView&>(*this), LinkTiming{}, std::move(archiver));
  sink_.SetConnected(true);
}

void LiveController::Disconnect() {
  if (!feed_) return;
  const QString label = QString::fromStdString(feed_->Source().Label());
  const QString archive_problem = feed_->Stop();
  feed_.reset();
  // A request under way is given up; its frame waits in the queue for the next pass.
  forwarder_.reset();
  sink_.SetConnected(false);
  // The pass is over: its red values no longer speak for the status line.
  red_alert_timer_.stop();
  red_alert_.clear();
  FlushLines();
  // Frames that did not reach the archive are said: they are only in the recording now.
  // The user ended the pass: what was said about it goes, and this stays until something new.
  status_.Restart("TNC " + label + ": disconnected" +
                  (archive_problem.isEmpty() ? QString() : "; " + archive_problem));
}

void LiveController::StartForwarding(const std::filesystem::path& archive) {
  if (!forwarding_.problem.empty()) {
    status_.Show("not forwarding: " + QString::fromStdString(forwarding_.problem),
                 StatusKind::kProblem);
    return;
  }
  forwarder_ = std::make_unique<Forwarder>(archive.string(), forwarding_.options);
  if (const Status s = forwarder_->Start(false); !s.ok()) {
    forwarder_.reset();
    status_.Show("not forwarding: " +
                     QString::fromStdString(ShownLocation(archive.string()) + ": " + s.text),
                 StatusKind::kProblem);
  }
}

void LiveController::ReleaseHeld_Click() {
  int64_t released = 0;
  Status s;
  if (forwarder_) {
    s = forwarder_->ReleaseHeld(released);
  } else {
    Forwarder idle(sink_.ArchivePath().string(), forwarding_.options);
    s = idle.ReleaseHeld(released);
  }
  if (!s.ok()) {
    status_.Show("held frames not released: " + QString::fromStdString(s.text),
                 StatusKind::kProblem);
    return;
  }
  status_.Show(released == 0 ? QStringLiteral("no frames are held")
                             : QStringLiteral("%1 held frames released").arg(released),
               StatusKind::kNote);
}

void LiveController::FileLoadStarting() {
  if (!feed_) return;
  live_shown_ = false;
  sink_.SetLiveShown(false);
}

void LiveController::ShowLive() {
  if (!feed_ || live_shown_) return;
  live_shown_ = true;
  copied_tlm1_ = copied_tlm2_ = 0;
  followed_max_.reset();
  sink_.SetLiveShown(true);
  ShowNewRecords();
  UpdateStatusLine(/*news=*/true);
}

void LiveController::CopyNewRecords() {
  TelemetryStores& shown = sink_.ShownStores();
  const TelemetryStores& live = *live_stores_;
  const auto copy = [](const TelemetryStore& from, TelemetryStore& to, int64_t count,
                       int64_t& copied) {
    // A new pass starts its counts again: copy it from its first record.
    if (count < copied) copied = 0;
    const int64_t last = std::min(count, TelemetryStore::kCapacity);
    for (int64_t r = copied + 1; r <= last; ++r) *to.At(r) = *from.At(r);
    copied = std::max(copied, last);
  };
  copy(live.Tlm1Store, shown.Tlm1Store, live.Tlm1Count, copied_tlm1_);
  copy(live.Tlm2Store, shown.Tlm2Store, live.Tlm2Count, copied_tlm2_);
  shown.Tlm1Count = live.Tlm1Count;
  shown.Tlm2Count = live.Tlm2Count;
}

QString LiveController::BackgroundStatus() const {
  const uint64_t frames = feed_ ? feed_->Frames() : 0;
  return QStringLiteral("live pass: %1 frame%2, %3")
      .arg(frames)
      .arg(frames == 1 ? QString() : QStringLiteral("s"))
      .arg(feed_ && !feed_->RecordingFile().isEmpty() ? QStringLiteral("recording")
                                                      : QStringLiteral("not recording"));
}

bool LiveController::RememberSource(const TncSource& source) {
  const QString problem = WriteConfIniKeys(UserConfIniPath(), {{"TNC", source.Uri()}});
  if (problem.isEmpty()) return true;
  sink_.ReportFailure(problem);
  return false;
}

void LiveController::AppendLiveLine(LogBox box, std::string_view line) {
  sink_.AppendLogLine(box, line);
  unsynced_[static_cast<int>(box)] = true;
  if (flush_posted_) return;
  // One redraw per box for the lines of the frames already queued behind this one.
  flush_posted_ = true;
  QMetaObject::invokeMethod(
      this, [this] { FlushLines(); }, Qt::QueuedConnection);
}

void LiveController::FlushLines() {
  flush_posted_ = false;
  for (int i = 0; i < kLogBoxCount; ++i) {
    if (!unsynced_[i]) continue;
    sink_.SyncLogBox(static_cast<LogBox>(i));
    unsynced_[i] = false;
  }
}

void LiveController::ShowNewRecords() {
  FlushLines();
  if (!live_shown_) {
    // A file is on screen: the pass only speaks through the status line.
    UpdateRedAlert();
    return;
  }
  CopyNewRecords();
  const TelemetryStores& stores = sink_.ShownStores();
  if (std::max(stores.Tlm1Count, stores.Tlm2Count) <= 0) return;
  // A fresh view takes over the window and selects its channel as a finished capture load does.
  if (!followed_max_) {
    sink_.LiveViewStarted(feed_ ? QStringLiteral("live pass from TNC ") +
                                      QString::fromStdString(feed_->Source().Label())
                                : QStringLiteral("live pass"));
    sink_.SelectChannel(kFirstShownSlot);
  }
  const bool follow = !followed_max_ || sink_.CursorValue() == *followed_max_;
  // The cursor runs over the records the window holds, the first 1000 of each kind.
  sink_.SetTelemetryCursorRange();
  followed_max_ = sink_.CursorMax();
  const int before = sink_.CursorValue();
  if (follow) sink_.MoveCursor(sink_.CursorMax());
  // A moved cursor has shown its record already; otherwise the counter still needs the new count.
  if (sink_.CursorValue() == before) sink_.ShowCursorRecord();
  UpdateRedAlert();
  sink_.RefreshViolations();
}

void LiveController::UpdateRedAlert() {
  const TelemetryStores& stores = *live_stores_;
  const LimitsView& limits = sink_.Limits();
  QStringList reds;
  const auto check = [&](int64_t count, int64_t& seen, const TelemetryStore& store, int first_slot,
                         int channels) {
    if (count == seen) return;
    seen = count;
    const TelemetryRecord* record = store.At(count);
    if (record == nullptr || !limits.Enabled()) return;
    for (int slot = first_slot; slot < first_slot + channels; ++slot) {
      const double value = record->Values[slot];
      if (!IsRed(limits.StateOfBox(slot, value))) continue;
      const ChannelEntry* entry = CatalogueEntry(slot);
      const std::optional<QString> text = sink_.ValueText(slot, value);
      if (entry == nullptr || !text) continue;
      reds << QString::fromUtf8(entry->caption.data(), static_cast<int>(entry->caption.size()))
                      .trimmed() +
                  " " + *text + " " +
                  QString::fromUtf8(entry->unit.data(), static_cast<int>(entry->unit.size()));
    }
  };
  check(stores.Tlm1Count, seen_tlm1_, stores.Tlm1Store, 0, kTlm1Channels);
  check(stores.Tlm2Count, seen_tlm2_, stores.Tlm2Store, kTlm1Channels, kTlm2Channels);
  // A red value stays named until a newer red value replaces it or its time is up, so a frame
  // that follows at once does not hide it.
  if (reds.isEmpty()) return;
  red_alert_ = "red: " + reds.join(", ");
  red_alert_timer_.start();
  // New red values are news: they take the status line at once, over any message.
  UpdateStatusLine(/*news=*/true);
}

void LiveController::ArchiveGrew() {
  sink_.ArchiveGrew();
  if (forwarder_) forwarder_->Wake();
}

void LiveController::PassEnded(const QString& recording) {
  // The station the user saves last names the pages of passes that end after it.
  pages_.SetStation(QString::fromStdString(callsign_));
  pages_.PassEnded(recording);
}

void LiveController::RedrawLiveGraph() {
  if (live_shown_) sink_.RedrawGraph();
}

void LiveController::ShowLiveStatus(const QString& text) {
  live_status_ = text;
  UpdateStatusLine(/*news=*/false);
}

void LiveController::UpdateStatusLine(bool news) {
  QString shown = live_shown_ ? live_status_ : BackgroundStatus();
  if (forwarder_) shown += "; " + QString::fromStdString(forwarder_->StatusText());
  const QString text = red_alert_.isEmpty() ? shown : shown + "; " + red_alert_;
  // The pass's summary is the status line's background: a refresh leaves a message standing.
  if (news) {
    status_.Restart(text);
  } else {
    status_.SetBackground(text);
  }
}

}  // namespace tervalis
