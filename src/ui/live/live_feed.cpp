#include "ui/live_feed.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

namespace tervalis {

namespace {
// The graph and the counter follow new records at most four times a second.
constexpr int kGraphRefreshMs = 250;
constexpr int kStatusRefreshMs = 1000;
// Qt delivers every queued frame of a burst in one pass of the loop: the frames only wait there,
// and are decoded in slices this long, so the window keeps answering during a burst.
constexpr int kDrainSliceMs = 8;

int64_t NowMs() { return QDateTime::currentMSecsSinceEpoch(); }
}  // namespace

class LiveWorker::Listener : public TncLinkListener {
 public:
  explicit Listener(LiveWorker& worker) : worker_(worker) {}
  void OnLinkEvent(const LinkEvent& e) override {
    Q_EMIT worker_.LinkChanged(static_cast<int>(e.state), QString::fromStdString(e.reason),
                               e.wait_seconds);
  }
  void OnNoKissFrames(const std::string& hint) override {
    Q_EMIT worker_.NoKissFrames(QString::fromStdString(hint));
  }
  void OnKissFrame(uint8_t command, std::string_view content) override {
    Q_EMIT worker_.FrameArrived(command,
                                QByteArray(content.data(), static_cast<qsizetype>(content.size())));
  }

 private:
  LiveWorker& worker_;
};

LiveWorker::LiveWorker(TncSource source, LinkTiming timing)
    : listener_(std::make_unique<Listener>(*this)),
      link_(std::make_unique<TncLink>(std::move(source), *listener_, timing)) {}

LiveWorker::~LiveWorker() { Stop(); }

void LiveWorker::Start() {
  if (thread_) return;
  thread_.reset(QThread::create([this] { link_->Run(); }));
  thread_->start();
}

void LiveWorker::Stop() {
  link_->Stop();
  if (thread_) thread_->wait();
}

LiveFeed::LiveFeed(TncSource source, RecordTarget record, std::chrono::milliseconds pass_gap,
                   KissReaderState& reader, TelemetryStores& stores, LiveView& view,
                   LinkTiming timing, std::unique_ptr<LiveArchiver> archiver)
    : source_(std::move(source)), view_(view), status_(source_.Label()) {
  if (archiver) {
    // Called on the archiving thread; the window hears of it on its own.
    archiver_ = std::make_unique<BackgroundArchiver>(std::move(archiver), [this] {
      QMetaObject::invokeMethod(
          this, [this] { view_.ArchiveGrew(); }, Qt::QueuedConnection);
    });
  }
  LiveSessionOptions options;
  options.record = std::move(record);
  options.pass_gap = pass_gap;
  session_ = std::make_unique<LiveSession>(options, reader, stores,
                                           static_cast<LiveSessionListener&>(*this),
                                           static_cast<CaptureListener*>(this));
  worker_ = std::make_unique<LiveWorker>(source_, timing);
  connect(worker_.get(), &LiveWorker::FrameArrived, this, &LiveFeed::OnFrameArrived,
          Qt::QueuedConnection);
  connect(worker_.get(), &LiveWorker::LinkChanged, this, &LiveFeed::OnLinkChanged,
          Qt::QueuedConnection);
  connect(
      worker_.get(), &LiveWorker::NoKissFrames, this,
      [this](const QString& hint) {
        status_.OnNoKissFrames(hint.toStdString());
        RefreshStatus();
      },
      Qt::QueuedConnection);
  drain_timer_.setSingleShot(true);
  drain_timer_.setInterval(0);
  connect(&drain_timer_, &QTimer::timeout, this, &LiveFeed::DrainWaiting);
  status_timer_.setInterval(kStatusRefreshMs);
  connect(&status_timer_, &QTimer::timeout, this, [this] {
    // A pass ends when the satellite has set, so its page comes then, not at the next pass.
    if (waiting_.empty()) session_->EndPassIfQuiet();
    FlushArchive();
    RefreshStatus();
  });
  status_timer_.start();
  graph_timer_.setInterval(kGraphRefreshMs);
  connect(&graph_timer_, &QTimer::timeout, this, [this] {
    if (!graph_pending_) return;
    graph_pending_ = false;
    view_.RedrawLiveGraph();
  });
  graph_timer_.start();
  // A folder that cannot be written is said at once, before any frame.
  session_->CheckRecording();
  RefreshStatus();
  worker_->Start();
}

LiveFeed::~LiveFeed() { Stop(); }

QString LiveFeed::Stop() {
  if (stopped_) return {};
  stopped_ = true;
  worker_->Stop();
  // Every frame the link has handed over is recorded before the pass ends.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  while (!waiting_.empty()) {
    const auto [command, content] = std::move(waiting_.front());
    waiting_.pop_front();
    Process(command, content);
  }
  session_->EndPass();
  if (!archiver_) return {};
  const int64_t before = archiver_->NewFrames();
  archiver_->Stop();
  // What the thread told of before it stopped may still be on its way: this is the last word.
  if (archiver_->NewFrames() != before) view_.ArchiveGrew();
  return QString::fromStdString(archiver_->ProblemText());
}

QString LiveFeed::StatusText() const {
  QString text = QString::fromStdString(status_.Text(NowMs()));
  if (!recording_problem_.isEmpty()) text += "; " + recording_problem_;
  if (archiver_) {
    const std::string problem = archiver_->ProblemText();
    if (!problem.empty()) text += "; " + QString::fromStdString(problem);
  }
  return text;
}

void LiveFeed::RestartLoad() { session_->RestartLoad(); }

QString LiveFeed::RecordingFile() const {
  return QString::fromStdString(session_->Recorder().CurrentFile().string());
}

void LiveFeed::SetHeld(bool held) {
  held_ = held;
  if (!held_ && !waiting_.empty()) drain_timer_.start();
}

void LiveFeed::OnFrameArrived(quint8 command, const QByteArray& content) {
  waiting_.emplace_back(command, content);
  if (!held_ && !drain_timer_.isActive()) drain_timer_.start();
}

void LiveFeed::DrainWaiting() {
  QElapsedTimer slice;
  slice.start();
  while (!waiting_.empty() && !held_) {
    const auto [command, content] = std::move(waiting_.front());
    waiting_.pop_front();
    Process(command, content);
    if (slice.elapsed() >= kDrainSliceMs) break;
  }
  if (!waiting_.empty() && !held_) drain_timer_.start();
}

void LiveFeed::Process(quint8 command, const QByteArray& content) {
  const uint64_t before = session_->DataFrames();
  session_->OnKissFrame(command, std::string_view(content.constData(), content.size()));
  if (session_->DataFrames() != before) status_.OnFrame(NowMs());
}

void LiveFeed::OnTelemetry(const DecodedTelemetry& /*frame*/) {
  graph_pending_ = true;
  if (show_posted_) return;
  // One update for the frames already queued behind this one: it runs after them.
  show_posted_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        show_posted_ = false;
        view_.ShowNewRecords();
      },
      Qt::QueuedConnection);
}

void LiveFeed::OnFrame(const LiveFrame& frame) {
  if (!archiver_) return;
  archiver_->Add(frame.content, frame.kind, frame.received_ms,
                 LiveSourceName(session_->Recorder().CurrentFile(), source_.Label()));
}

void LiveFeed::OnPassEnded(const std::filesystem::path& file) {
  view_.PassEnded(QString::fromStdString(file.string()));
}

void LiveFeed::FlushArchive() {
  if (archiver_) archiver_->Flush();
}

void LiveFeed::OnLinkChanged(int state, const QString& reason, qint64 wait_seconds) {
  status_.OnLinkEvent({static_cast<LinkState>(state), reason.toStdString(), wait_seconds, {}});
  RefreshStatus();
}

void LiveFeed::OnRecordingStatus(const Status& status) {
  recording_problem_ =
      status.ok() ? QString()
                  : "not recording: " +
                        QString::fromStdString(session_->Recorder().Target().path.string()) + ": " +
                        QString::fromStdString(status.text);
  RefreshStatus();
}

void LiveFeed::RefreshStatus() { view_.ShowLiveStatus(StatusText()); }

}  // namespace tervalis
