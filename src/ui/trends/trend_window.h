#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_store.h"
#include "model/limits_file.h"

class QComboBox;
class QCustomPlot;
class QLabel;
class QLineEdit;
class QListWidget;
class QSocketNotifier;
class QMouseEvent;
class QPushButton;
class QSpinBox;
class QCPAxis;
class QCPItemText;

namespace tervalis {

class PgFrameListener;
class TrendPacker;

/// The archive's trends: channels chosen from a list, drawn over on-board time (UTC) with one
/// value axis per unit, or one channel against another, with the channels' limits as labelled
/// lines and the values outside them ringed. Telemetry frames and WOD samples of a channel are
/// series of their own. Channels that come in different frames (or from WOD files) are paired
/// by the time of reception, or the on-board time where there is none, within a span the user
/// chooses. Wheel zooms, dragging pans, a double click shows everything again; hovering near a
/// point shows its time, value and source. Frames that a live feed adds appear within seconds;
/// on a PostgreSQL archive so do frames that other stations commit.
class TrendWindow : public QWidget {
 public:
  /// location: an SQLite file's path or a PostgreSQL location (IsPostgresLocation).
  explicit TrendWindow(std::string location, QWidget* parent = nullptr);
  ~TrendWindow() override;

  /// Opens the archive; false (and the reason in the status line) when it cannot be read. On
  /// PostgreSQL it also starts listening for frames that other connections commit.
  bool OpenArchive();
  /// Opens the archive at location in place of the one open, as the archive box does, and
  /// draws the plotted channels from it; false (the reason in the status line, the open archive
  /// kept) when it cannot be read.
  bool OpenLocation(const std::string& location);
  /// Whether commits of other connections reach the window (a PostgreSQL archive, listening).
  bool LiveUpdates() const;
  /// Checks the channel slot in the list (or clears it) without drawing.
  void SetChannelChecked(int slot, bool checked);
  /// The slot against which the others are drawn, or -1 for on-board time.
  void SetXChannel(int slot);
  /// How far apart (in seconds) two values of different frames may be to make one point when
  /// one channel is drawn against another.
  void SetPairWithin(int seconds);
  static constexpr int kDefaultPairSeconds = 10;
  /// The limits drawn as lines and named in tooltips; nullptr for none. Not owned.
  void SetLimits(const LimitSet* limits) { limits_ = limits; }
  /// Queries the archive for the checked channels and draws them.
  void Plot();
  /// Draws rows already queried for query's channels over on-board time, as Plot draws what it
  /// queries; the archive is not read. For pages drawn without a window on screen.
  void ShowRows(TrendQuery query, TrendResult rows);
  /// The archive has new frames: what is plotted is drawn again within kRefreshMs.
  void ArchiveChanged();
  /// Queries the plotted channels again and draws them, keeping a view the user has zoomed or
  /// panned; a view that shows everything grows with the data.
  void Refresh();
  /// How long new frames wait before a redraw, so that a pass redraws every few seconds at most.
  static constexpr int kRefreshMs = 2000;
  /// The queried records as CSV, in the form `archive query --format csv` writes: on-board
  /// time, one column per channel, first reception, stations.
  std::string PlottedCsv() const;
  /// Writes PlottedCsv to path through the atomic writer; the status line says how it went.
  bool ExportCsv(const QString& path);
  /// The tooltip text for a point of the plot's widget, empty when no point is near.
  QString ToolTipAt(const QPoint& pixel) const;
  /// Shows every point again, as a double click does.
  void ResetView();

  QCustomPlot* plot() const { return plot_; }
  QString StatusText() const;
  /// The text the empty chart shows in its middle, or empty while it shows points.
  QString HintText() const;
  /// The graphs that hold points (the rings of values outside their limits come after them).
  int DataGraphCount() const { return static_cast<int>(graph_rows_.size()); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  /// Draws query_, from the archive or from given rows (taken); keep_view restores the axis
  /// ranges the user chose.
  void Draw(bool keep_view, TrendResult* given = nullptr);
  void DrawLimitLines();
  void RingOutsideValues();
  /// The points of channel c: against time, or paired with the x channel. Returns how many
  /// were paired across records, and sets unpaired to the x values left without a partner.
  void AddSeries(size_t c, QCPAxis* value_axis, size_t& paired, size_t& unpaired);
  void ShowHint(const QString& text);
  /// Puts the legend in its row under the plot, or takes it out of the layout.
  void ShowLegend(bool show);
  /// "TLMI-1 frame, received by DL1ABC, G4XYZ" or "WOD sample, imported by DL1ABC".
  QString SourceOf(size_t row, int slot) const;
  void ExportClicked();
  void ShowStatus(const QString& text);
  /// Opens location in place of the open archive, which stays open when location cannot be.
  bool OpenStore(const std::string& location);
  void BrowseClicked();
  void OpenClicked();
  /// Starts the listener for the open PostgreSQL archive; nothing for a file.
  void StartListening();
  void StopListening();
  /// Takes the listener's events, then waits on what it waits for next.
  void ListenerReady();
  void WatchListener();

  std::string location_;
  std::unique_ptr<ArchiveStore> archive_;
  std::unique_ptr<PgFrameListener> listener_;
  /// Packs a PostgreSQL archive's new frames for trends off the window's thread.
  std::unique_ptr<TrendPacker> packer_;
  std::unique_ptr<QSocketNotifier> listener_notifier_;
  QTimer listener_timer_;
  /// What the status line adds about live updates while they are lost or just back.
  QString live_note_;
  QString status_text_;
  QTimer live_note_timer_;
  QLineEdit* location_box_ = nullptr;
  QPushButton* browse_button_ = nullptr;
  QPushButton* open_button_ = nullptr;
  QListWidget* channels_ = nullptr;
  QComboBox* x_axis_ = nullptr;
  QSpinBox* pair_within_ = nullptr;
  QPushButton* plot_button_ = nullptr;
  QPushButton* export_button_ = nullptr;
  QCustomPlot* plot_ = nullptr;
  QLabel* status_ = nullptr;
  // What is drawn: the query and its rows, and for each graph the channel index it shows.
  TrendQuery query_;
  TrendResult result_;
  int x_slot_ = -1;
  /// The x channel of what is drawn (the combo box may have changed since).
  int plotted_x_slot_ = -1;
  int plotted_pair_seconds_ = kDefaultPairSeconds;
  std::vector<size_t> graph_channel_;
  // For each data graph, the row of each point's value and the row of its x value.
  std::vector<std::vector<size_t>> graph_rows_;
  std::vector<std::vector<size_t>> graph_x_rows_;
  QCPItemText* hint_ = nullptr;
  const LimitSet* limits_ = nullptr;
  QTimer refresh_timer_;
  /// Since the last draw from the archive: a change after a quiet spell redraws at once.
  QElapsedTimer since_draw_;
  /// The archive changed while the window was hidden.
  bool stale_ = false;
  /// The view shows everything (no zoom or pan since the last reset).
  bool whole_view_ = true;
};

}  // namespace tervalis
