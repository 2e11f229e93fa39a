#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "archive/background_archiver.h"
#include "archive/live_archiver.h"
#include "capture/capture_load.h"
#include "live/live_session.h"
#include "live/live_status.h"
#include "live/tnc_link.h"
#include "live/tnc_source.h"

namespace tervalis {

/// What a live feed shows in the window; the live controller implements it.
class LiveView {
 public:
  virtual ~LiveView() = default;
  /// A line for a log box, as a capture load appends it.
  virtual void AppendLiveLine(LogBox box, std::string_view line) = 0;
  /// Records were added to the stores since the last call: grow the counter and the cursor's
  /// range, and follow the newest record unless the user has moved the cursor away from it.
  /// Called once for each run of frames that arrive together.
  virtual void ShowNewRecords() = 0;
  /// Redraws the graph of the selected channel; called at most four times a second.
  virtual void RedrawLiveGraph() = 0;
  /// The status line's text.
  virtual void ShowLiveStatus(const QString& text) = 0;
  /// Frames the archive did not hold went into it.
  virtual void ArchiveGrew() {}
  /// A pass ended and its recording is synced; recording is empty when nothing was recorded.
  virtual void PassEnded(const QString& /*recording*/) {}
};

/// Runs a TNC link on a worker thread. Its events come to the GUI thread as queued signals.
class LiveWorker : public QObject {
  Q_OBJECT

 public:
  LiveWorker(TncSource source, LinkTiming timing);
  ~LiveWorker() override;

  /// Starts the link's thread.
  void Start();
  /// Stops the link and waits for its thread.
  void Stop();

 Q_SIGNALS:
  void FrameArrived(quint8 command, QByteArray content);
  void LinkChanged(int state, QString reason, qint64 wait_seconds);
  void NoKissFrames(QString hint);

 private:
  class Listener;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<TncLink> link_;
  std::unique_ptr<class QThread> thread_;
};

/// A live feed in the window: the link on its worker thread, and on the GUI thread the session
/// that records each frame and decodes it into the program's stores as a growing capture load.
/// A recording never stops for anything the window does: opening a file reads into the same
/// stores, and the feed starts a fresh load at its next frame.
class LiveFeed : public QObject, private LiveSessionListener, private CaptureListener {
  Q_OBJECT

 public:
  /// archiver, when given, receives every data frame. Its queue is stored every second and when
  /// the feed ends, on a thread of its own, so that the window never waits for the archive.
  LiveFeed(TncSource source, RecordTarget record, std::chrono::milliseconds pass_gap,
           KissReaderState& reader, TelemetryStores& stores, LiveView& view, LinkTiming timing = {},
           std::unique_ptr<LiveArchiver> archiver = nullptr);
  ~LiveFeed() override;

  const TncSource& Source() const { return source_; }
  /// The status line's text now.
  QString StatusText() const;
  /// Data frames so far.
  uint64_t Frames() const { return status_.Frames(); }
  /// A file load replaced what the stores hold: the next frame starts a new load.
  void RestartLoad();
  /// While held, arriving frames wait in order (a file load is using the stores); releasing
  /// records and decodes them.
  void SetHeld(bool held);
  /// The file being recorded; empty when none.
  QString RecordingFile() const;
  /// Stops the link, records and decodes every frame it handed over, ends the pass and stores
  /// the frames that wait for the archive. Returns why frames are not in the archive, if any
  /// are not. The destructor stops a feed that is still running.
  QString Stop();
  /// Asks for the frames waiting for the archive to be stored; the status line says when they
  /// cannot be.
  void FlushArchive();

 private:
  void OnFrameArrived(quint8 command, const QByteArray& content);
  /// Records and decodes waiting frames for a few milliseconds, then lets the loop turn.
  void DrainWaiting();
  void Process(quint8 command, const QByteArray& content);
  void OnLinkChanged(int state, const QString& reason, qint64 wait_seconds);
  void OnRecordingStatus(const Status& status) override;
  void OnFrame(const LiveFrame& frame) override;
  void OnPassEnded(const std::filesystem::path& file) override;
  void OnLine(LogBox box, std::string_view line) override { view_.AppendLiveLine(box, line); }
  void OnTelemetry(const DecodedTelemetry& frame) override;
  bool WantsValues() const override { return false; }
  void RefreshStatus();

  TncSource source_;
  LiveView& view_;
  LiveStatus status_;
  QString recording_problem_;
  std::unique_ptr<BackgroundArchiver> archiver_;
  std::unique_ptr<LiveSession> session_;
  std::unique_ptr<LiveWorker> worker_;
  QTimer status_timer_;
  QTimer graph_timer_;
  /// Frames that have arrived and wait for their turn, oldest first.
  std::deque<std::pair<quint8, QByteArray>> waiting_;
  QTimer drain_timer_;
  bool held_ = false;
  bool stopped_ = false;
  bool show_posted_ = false;
  bool graph_pending_ = false;
};

}  // namespace tervalis
