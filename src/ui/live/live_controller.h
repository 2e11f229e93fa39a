#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "config/conf_ini.h"
#include "live/tnc_source.h"
#include "model/telemetry_record.h"
#include "net/forwarder.h"
#include "ui/live_feed.h"
#include "ui/pass_page_launcher.h"
#include "ui/tnc_dialog.h"

class QWidget;

namespace tervalis {

class LimitsView;
class StatusLine;

/// What a live feed needs of the window: where its lines, records and state go. The window
/// implements it; the status line is reached through its owner instead.
class LiveSink {
 public:
  virtual ~LiveSink() = default;

  /// The window the TNC dialog opens over.
  virtual QWidget* DialogParent() = 0;
  /// A failure the user must see: the status line, and a warning box with the same text.
  virtual void ReportFailure(const QString& text) = 0;
  /// The archive a feed adds its frames to, when it wants them.
  virtual std::filesystem::path ArchivePath() const = 0;
  /// A feed added frames to the archive.
  virtual void ArchiveGrew() = 0;
  /// A feed started or ended.
  virtual void SetConnected(bool connected) = 0;
  /// A file went on screen during a feed (false), or the pass came back (true).
  virtual void SetLiveShown(bool shown) = 0;

  /// A line for a log box, shown at the box's next sync.
  virtual void AppendLogLine(LogBox box, std::string_view line) = 0;
  /// Shows the lines a log box was given since its last sync.
  virtual void SyncLogBox(LogBox box) = 0;

  /// The stores the window shows, which a live view fills.
  virtual TelemetryStores& ShownStores() = 0;
  /// A live pass took over the window; label names it.
  virtual void LiveViewStarted(const QString& label) = 0;
  /// Selects slot as the channel of the graph and the counter.
  virtual void SelectChannel(int slot) = 0;
  /// The record cursor runs over the telemetry records the window holds.
  virtual void SetTelemetryCursorRange() = 0;
  virtual int CursorValue() const = 0;
  virtual int CursorMax() const = 0;
  /// Moves the record cursor, which shows that record.
  virtual void MoveCursor(int record) = 0;
  /// Shows the cursor's record again, and the counter with the newest counts.
  virtual void ShowCursorRecord() = 0;
  /// Draws the selected channel's graph again.
  virtual void RedrawGraph() = 0;
  /// Fills the list of violations again when it is open.
  virtual void RefreshViolations() = 0;

  /// The limits, which tell the red values.
  virtual const LimitsView& Limits() const = 0;
  /// A value's text as its box shows it; empty when the box shows none.
  virtual std::optional<QString> ValueText(int slot, double value) const = 0;
};

/// The window's side of a live feed: the connect and disconnect commands, the TNC settings of
/// conf.ini, and a LiveView that shows a pass as a capture file that is being opened and keeps
/// growing. The window delegates to it in one-line calls.
class LiveController : public QObject, private LiveView {
  Q_OBJECT

 public:
  /// status is the owner of the status line; dialog nullptr uses the toolkit's own. Not owned.
  LiveController(LiveSink& sink, StatusLine& status, TncDialog* dialog);
  ~LiveController() override;

  /// Takes the TNC keys that settings sets; later calls win.
  void ApplySettings(const ConfIniSettings& settings);

  /// The program that makes the page of each recorded pass that ends (empty: this program), and
  /// the limits file named on the window's command line, which it is given too.
  void SetPassPageProgram(const QString& program, const QString& limits_file);
  /// The pages of ended passes, made while the window goes on.
  const PassPageLauncher& PassPages() const { return pages_; }

  /// Takes the station's keys as settings now has them, after the user edited them: a callsign
  /// no longer set is dropped, so later feeds archive under none, and the next feed forwards as
  /// they say.
  void ApplyStation(const ConfIniSettings& settings);
  /// Connects when TNC_AUTOCONNECT is set and TNC names a source; says when TNC is not one.
  void AutoConnect();
  /// Menu "Connect to TNC…": asks for a source, remembers it in the user's conf.ini and
  /// connects to it.
  void Connect_Click();
  /// Menu "Disconnect".
  void Disconnect_Click();
  /// Connects to source, ending any feed under way.
  void Connect(const TncSource& source);
  void Disconnect();

  /// Menu "Release Held Frames": sends the frames held while the clock was not synchronised.
  void ReleaseHeld_Click();
  /// The forwarding of the feed under way, if any.
  const Forwarder* Forwarding() const { return forwarder_.get(); }

  /// A file is about to be shown: the pass goes on recording, archiving and decoding into the
  /// feed's own stores, and the window keeps the file until Show Live.
  void FileLoadStarting();
  /// Menu and status line "Show Live": the window shows the pass again, from its first record.
  void ShowLive();
  /// True while the window shows the pass rather than a file.
  bool LiveShown() const { return feed_ != nullptr && live_shown_; }

  bool Connected() const { return feed_ != nullptr; }
  LiveFeed* Feed() const { return feed_.get(); }
  /// The source that the dialog starts from (the last one used, or conf.ini's TNC).
  const std::optional<TncSource>& LastSource() const { return source_; }
  std::filesystem::path RecordPath() const;

 private:
  void AppendLiveLine(LogBox box, std::string_view line) override;
  void ShowNewRecords() override;
  void RedrawLiveGraph() override;
  void ShowLiveStatus(const QString& text) override;
  /// Sets the pass's summary (the link's status, or the pass's while a file is on screen, and any
  /// red values) as the status line's background; news also ends any message standing over it.
  void UpdateStatusLine(bool news);
  void ArchiveGrew() override;
  /// conf.ini's PASS_PAGES: the page of the pass that ended is made in that folder.
  void PassEnded(const QString& recording) override;
  void FlushLines();
  /// Names the red values of the telemetry frames that arrived since the last call; they show
  /// in the status line until newer red values replace them, or for ten seconds.
  void UpdateRedAlert();
  /// Writes TNC=uri into the user's conf.ini; false (and the status line says why) on failure.
  bool RememberSource(const TncSource& source);

  LiveSink& sink_;
  StatusLine& status_;
  std::unique_ptr<TncDialog> own_dialog_;
  TncDialog* dialog_;
  std::optional<TncSource> source_;
  /// Why conf.ini's TNC was not taken; the status line says it at start.
  QString tnc_problem_;
  bool autoconnect_ = false;
  std::chrono::minutes pass_gap_{10};
  std::optional<std::filesystem::path> record_path_;
  std::optional<bool> archive_live_;
  /// conf.ini's CALLSIGN when it is one: the station live frames are archived under.
  std::string callsign_;
  /// Makes the pages of ended passes; it outlives the feed, whose end is a pass's end too.
  PassPageLauncher pages_;
  /// Where a pass's frames are forwarded, as conf.ini says, and the threads that send them.
  LiveForwarding forwarding_;
  std::unique_ptr<Forwarder> forwarder_;
  /// Starts forwarding the frames archived to archive; the status line names a problem.
  void StartForwarding(const std::filesystem::path& archive);
  std::unique_ptr<LiveFeed> feed_;
  std::array<bool, kLogBoxCount> unsynced_{};
  bool flush_posted_ = false;
  /// The cursor's maximum as the live view last set it: a cursor standing there follows.
  std::optional<int> followed_max_;
  /// The link's own status text, and the red values the status line shows after it.
  QString live_status_;
  QString red_alert_;
  QTimer red_alert_timer_;
  /// Copies the records the pass has added since the last call into the window's stores.
  void CopyNewRecords();
  /// The status line's text while a file is on screen: "live pass: 57 frames, recording".
  QString BackgroundStatus() const;

  /// The pass decodes into stores of its own, so a file can be on screen meanwhile.
  KissReaderState live_reader_;
  std::unique_ptr<TelemetryStores> live_stores_ = std::make_unique<TelemetryStores>();
  bool live_shown_ = true;
  /// The records of each kind copied into the window's stores.
  int64_t copied_tlm1_ = 0;
  int64_t copied_tlm2_ = 0;
  /// The record counts the red check has seen.
  int64_t seen_tlm1_ = 0;
  int64_t seen_tlm2_ = 0;
};

}  // namespace tervalis
