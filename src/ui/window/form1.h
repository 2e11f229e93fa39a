#pragma once

#include <QLocale>
#include <QMainWindow>
#include <QPoint>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/kiss_reader.h"
#include "export/tlm_report.h"
#include "model/channel_rows.h"
#include "model/channel_slot.h"
#include "model/telemetry_record.h"
#include "model/time_helpers.h"
#include "ui/export_status.h"
#include "ui/file_dialog.h"
#include "ui/live_controller.h"
#include "ui/load_controller.h"
#include "ui/message_dialog.h"
#include "ui/program_state.h"
#include "ui/station_dialog.h"
#include "ui/status_line.h"
#include "ui/tnc_dialog.h"
#include "ui/value_panel.h"

class QAction;
namespace tervalis {
class TrendWindow;
}
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QImage;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;

namespace tervalis {

struct Settings;
struct TwipsRect;

class ChartControl;
class LimitsView;
class LogView;
class RecordScrollBar;
class ReportExporter;
class SnapshotExporter;
class SnapshotCanvas;
class TabControl;
class ViolationsDialog;

/// Filter lists of the two open commands, in the file dialog's "|" form.
inline constexpr std::string_view kCaptureFilter = "KISS captures (*.kss)|*.kss|All files (*)|*";
/// WOD names often have no extension ("we171009"), so the pattern takes any name beginning we.
inline constexpr std::string_view kWodFilter = "WOD files (we*)|we*|All files (*)|*";

/// What the status line says when an open command comes while a capture load runs.
inline constexpr std::string_view kLoadRunningMessage =
    "A capture load is still running; wait until it has finished";

/// How the main window is set up.
struct Form1Options {
  /// The program's folder: conf.ini is read from it and the default ImagePath is built on it.
  QString program_dir;
  /// The user's locale for dates and numbers.
  QLocale locale;
  /// The Open dialog; nullptr uses the toolkit's own. Not owned.
  FileDialog* file_dialog = nullptr;
  /// The message boxes; nullptr uses the toolkit's own. Not owned.
  MessageDialog* message_dialog = nullptr;
  /// The "Connect to TNC" dialog; nullptr uses the toolkit's own. Not owned.
  TncDialog* tnc_dialog = nullptr;
  /// The "Station Settings" dialog; nullptr uses the toolkit's own. Not owned.
  StationDialog* station_dialog = nullptr;
  /// A capture load lets window events through when this much time has passed since the last
  /// turn (nanoseconds); 0 lets them through after every record.
  long long yield_interval_ns = 5'000'000;
  /// A limits file named on the command line; it takes the place of conf.ini's LIMITS_FILE.
  QString limits_file;
  /// The program that makes the web page of a recorded pass (tervalis --pass-page); empty is
  /// the running program.
  QString pass_page_program;
};

/// The main window: builds the tabs of channel rows and logs, the value panel's controls, the
/// record cursor and the menus, and hands each command to the part that does it: loads to the
/// load controller, the values to the value panel, the exports to their exporters.
class Form1 : public QMainWindow,
              private PanelCharts,
              private LoadSink,
              private LiveSink,
              private ExportStatus {
  Q_OBJECT

 public:
  explicit Form1(Form1Options options, QWidget* parent = nullptr);
  ~Form1() override;

  ProgramState& State() { return *state_; }
  const ProgramState& State() const { return *state_; }
  const QLocale& Locale() const { return locale_; }
  /// True while a capture load is reading its file.
  bool CaptureLoadRunning() const { return load_->Running(); }

  /// Menu "Open KISS FIle": asks for a file and loads it as a capture.
  void MenuFileOpen_Click();
  /// Menu "Open WOD File": asks for a file and loads it as a WOD file.
  void MnuOpenWOD_Click();
  /// Menu "Connect to TNC…" and "Disconnect": the live feed.
  void MnuConnectTnc_Click();
  void MnuDisconnectTnc_Click();
  LiveController& Live() const { return *live_; }
  /// Menu "Station Settings…": asks for the callsign, position, NORAD id and servers, and writes
  /// them into the user's conf.ini.
  void MnuStationSettings_Click();
  /// Writes keys into the user's conf.ini in one atomic write and, once it is on the disk, reads
  /// the settings again so the next feed uses them; a failed write is reported and changes
  /// nothing. True when written.
  bool SaveStation(const StationKeys& keys);
  /// The settings read from the conf.ini files, at start and after each change the window wrote.
  const Settings& LoadedSettings() const;
  /// Menu "Exit": closes every window and ends the program, also in the middle of a load.
  void MenuFileExit_Click();
  /// Menu "Archive…": opens the trend window on the archive (ARCHIVE in conf.ini, a file or a
  /// PostgreSQL URI, else the user's data folder); the window's archive box opens another.
  void MenuFileArchive_Click();
  /// The trend window, once opened.
  TrendWindow* Trends() const { return trend_window_; }
  /// The archive: ARCHIVE in conf.ini (a relative path from that conf.ini's folder), else the
  /// user's data folder.
  std::filesystem::path ArchivePath() const override;
  /// A live feed added frames to the archive: an open trend window shows them.
  void ArchiveGrew() override;

  /// The open commands from the chosen path on, as if the dialog had returned path. An empty
  /// path (a cancelled dialog) changes nothing; a path that cannot be read is named in the
  /// status line and the window keeps the file it shows.
  void OpenCaptureFile(const QString& path);
  void OpenWodFile(const QString& path);

  /// A live pass took over the stores: Check Limits and the counter speak of it, and the title
  /// names it.
  void LiveViewStarted(const QString& label) override;
  /// A feed started or ended: Disconnect is offered only while one runs.
  void SetConnected(bool connected) override;
  /// A file went on screen during a feed (false), or the pass came back (true): "Show Live" is
  /// offered in the menu and beside the status line while a file is shown.
  void SetLiveShown(bool shown) override;
  QPushButton* ShowLiveButton() const { return show_live_button_; }
  /// The cursor runs over the telemetry records the window holds.
  void SetTelemetryCursorRange() override;
  /// The file (or pass) whose records the window shows, as the title names it.
  const QString& ShownSource() const { return shown_source_; }

  /// Selects slot: highlight, record counter, comparison chart and graph.
  void Option1_Click(int slot);
  /// The record cursor moved.
  void HScroll1_Change();
  /// Writes record r of the three stores into the value panel.
  void ShowRecord(int record);

  /// Menu "Check Limits": lists every violation in the file last loaded.
  void MnuCheckLimits_Click();
  /// A row of that list was chosen: the cursor moves to record, the tab of box_slot comes to the
  /// front and the slot is selected.
  void ShowViolation(int64_t record, int box_slot);
  /// The limits, their colours and where they came from.
  const LimitsView& Limits() const override { return *limits_; }
  /// The list of violations, once "Check Limits" has opened it.
  ViolationsDialog* Violations() const { return violations_; }

  /// Controls of a channel row; nullptr for a slot without that control.
  QRadioButton* Option1(int slot) const { return InSlots(slot) ? option1_[slot] : nullptr; }
  QLabel* Label1(int slot) const { return InSlots(slot) ? label1_[slot] : nullptr; }
  QLineEdit* Text1(int slot) const { return InSlots(slot) ? text1_[slot] : nullptr; }
  QLabel* Label2(int slot) const { return InSlots(slot) ? label2_[slot] : nullptr; }
  RecordScrollBar* HScroll1() const { return hscroll1_; }
  QLineEdit* Text2() const { return text2_; }
  /// The status line, to read; its text comes only from Status().
  QLineEdit* Text4() const { return text4_; }
  /// The owner of the status line: every message of the window goes through it.
  StatusLine& Status() { return *status_line_; }
  QLineEdit* Text5() const { return text5_; }
  QCheckBox* Check1() const { return check1_; }
  QPushButton* Command1() const { return command1_; }
  SnapshotCanvas* Picture2() const { return picture2_; }
  QListWidget* List1() const { return list1_; }
  QGroupBox* Frame1() const { return frame1_; }
  ChartControl* MSChart1() const { return mschart1_; }
  ChartControl* MSChart2() const { return mschart2_; }
  TabControl* SSTab1() const { return sstab1_; }
  /// The seven log boxes in tab order (LSTAT ... Digi).
  LogView* LogBoxAt(int index) const { return log_boxes_[index]; }

  /// The client area below the menu bar, inside the scroll area that shows it whole on a small
  /// screen. Snapshots picture it.
  QWidget* ClientArea() const { return client_; }

  /// Twips to pixels at the screen's logical dpi.
  int Px(int twips) const;

  /// The OBC time text of a moment: "OBC Time: " and "yyyy MMMM dd, HH:mm:ss" in the locale.
  QString ObcTimeText(const CivilDateTime& t) const;
  /// The date-and-time text of the WOD information lines: locale short date, time with seconds.
  std::string WodDateTimeText(const CivilDateTime& t) const;
  /// A value box text in the locale's decimal separator; empty optional when nothing is written.
  std::optional<QString> ValueText(int slot, double value) const override;

 protected:
  /// Draws the graph of slot in MSChart1.
  void PlotChannel(int slot) override;
  /// Draws the four-series WOD chart in MSChart2.
  void PlotWodQuad() override;
  /// Draws the three-series WOD chart in MSChart2.
  void PlotWodTriple() override;
  /// Marks record on the channel graph when the drawn channel's store holds it.
  void MarkRecord(int record) override;
  /// Menu "Info": shows the About window.
  virtual void MnuInfo_Click();
  /// Button "S": saves a snapshot of the window.
  virtual void Command1_Click();
  /// Hidden menu "Write TLM File": writes the text report.
  virtual void WriteTLMFile_Click();

  void showEvent(QShowEvent* event) override;
  /// Sizes and places the window so that it and its frame lie on the screen's free area: at the
  /// first show at the design's size where there is room; later only when the frame reaches
  /// past the area.
  void FitToScreen(bool first);
  /// How long after the first show the window manager's frame is taken as known.
  static constexpr int kFrameKnownMs = 300;
  /// Room left for a title bar before the frame is known, in design pixels.
  static constexpr int kTitleBarAllowance = 30;
  bool eventFilter(QObject* watched, QEvent* event) override;
  QSize sizeHint() const override;

 private:
  static bool InSlots(int slot) { return slot >= 0 && slot < kSlotCount; }

  void BuildWindow();
  void BuildMenus();
  void BuildChannelRows(QWidget* tlm1_page, QWidget* tlm2_page, QWidget* wod_page, QWidget* client);
  void Place(QWidget* widget, int left, int top, int width, int height) const;
  void Place(QWidget* widget, const TwipsRect& r) const;
  void Form_Load();
  void ReadConfIni();
  /// Reads the limits file (command line, conf.ini, the user's or the program's limits.txt, or
  /// the built-in set), shows the "Limits" menu unless LIMITS=NO, and reports bad lines.
  void SetUpLimits();
  /// The bounds in the tooltips of the value boxes of slots first to last.
  void SetLimitToolTips(int first, int last);
  /// Fills the list of violations from the file last loaded.
  void FillViolations();
  /// Fills it again after a load, or as a live pass grows, when it is open.
  void RefreshViolations() override;
  /// Lists the limits file's bad lines in a message box.
  void ShowLimitsProblems();
  void ApplyConfIni(const Settings& loaded);
  /// Shows the row texts on the labels where they differ from what the labels show.
  void SyncRowTexts();
  /// Gives a coloured value as many decimals as it takes for its text to read in the same
  /// limit state as the value itself.
  void KeepLimitStateInText(int slot, QLineEdit* box, double value);
  /// Refuses an open command while a capture load runs; false when the command may go on.
  bool RefuseWhileLoading();
  /// Both open commands from the chosen path on; load reads the file into the stores.
  void OpenFile(const QString& path, void (Form1::*load)());
  /// False, with the reason in the status line, when path cannot be opened as an input.
  bool CheckInputPath(const QString& path);
  /// The window's title names source, the file or pass whose records it shows.
  void SetShownSource(const QString& source);
  /// Shows warnings about the file just loaded: the first in the status line, all of them in
  /// its tooltip and on stderr.
  void ShowLoadWarnings(const QStringList& warnings);
  /// Keeps the record counter wide enough for its text, taking the room from the status line;
  /// force lays it out again after the window's size changed.
  void FitCounter(bool force = false);
  void LoadKissFile();
  void LoadWodFile();
  /// Lays the client area out for its size: the value panel keeps the design's places, the
  /// graph, the WOD chart and the bulletin boxes take the room gained (or the graph gives up
  /// some), and the snapshot canvas covers it all.
  void Form_Resize();
  /// A rectangle of the design in twips as pixels, moved and grown by pixels.
  QRect Moved(const TwipsRect& r, int dx, int dy, int dw = 0, int dh = 0) const;
  /// The report's texts as the window shows them, off-window rows included.
  TlmReportTexts ShownReportTexts() const;

  // LoadSink: a capture load's lines go to the log boxes and show at every turn.
  void AppendLine(LogBox box, std::string_view line) override;
  void ShowProgress() override;
  // LiveSink: a live feed's lines, records and state.
  QWidget* DialogParent() override { return this; }
  void ReportFailure(const QString& text) override { ShowFailure(text); }
  void AppendLogLine(LogBox box, std::string_view line) override { AppendLine(box, line); }
  void SyncLogBox(LogBox box) override;
  TelemetryStores& ShownStores() override { return state_->Stores; }
  void SelectChannel(int slot) override { Option1_Click(slot); }
  int CursorValue() const override;
  int CursorMax() const override;
  void MoveCursor(int record) override;
  void ShowCursorRecord() override { HScroll1_Change(); }
  void RedrawGraph() override { PlotChannel(state_->SelectedChannel); }
  // ExportStatus: the status line and the message boxes.
  void ShowStatus(const QString& text, StatusKind kind) override;
  void ShowMessage(const QString& text, const QString& title, QMessageBox::Icon icon) override;

  /// The kind of file last opened, whose stores "Check Limits" reads.
  enum class LoadedFile { kNone, kCapture, kWod };

  std::unique_ptr<ProgramState> state_;
  QLocale locale_;
  QString program_dir_;
  /// The archive the settings name (ARCHIVE or the default); empty when there is no home.
  QString archive_path_;
  TrendWindow* trend_window_ = nullptr;
  std::unique_ptr<FileDialog> own_dialog_;
  FileDialog* file_dialog_;
  std::unique_ptr<MessageDialog> own_messages_;
  MessageDialog* message_dialog_;
  std::unique_ptr<StationDialog> own_station_dialog_;
  StationDialog* station_dialog_;
  std::unique_ptr<Settings> settings_;
  long long yield_interval_ns_;
  bool shown_once_ = false;
  std::unique_ptr<LimitsView> limits_;
  QString limits_file_option_;
  std::optional<std::string> conf_limits_file_;
  bool conf_limits_enabled_ = true;
  LoadedFile loaded_file_ = LoadedFile::kNone;
  QAction* limits_menu_ = nullptr;
  QAction* limits_problems_ = nullptr;
  QAction* disconnect_action_ = nullptr;
  QAction* show_live_action_ = nullptr;
  QPushButton* show_live_button_ = nullptr;
  QString shown_source_;
  /// The folder of the last file opened, where the Open dialog starts.
  QString last_folder_;
  ViolationsDialog* violations_ = nullptr;
  unsigned long long shown_rows_revision_ = ~0ULL;

  QWidget* client_ = nullptr;
  /// Widgets kept off the window to the right of the client area: they move with its edge.
  std::vector<QWidget*> off_window_;
  /// How far the right edge and the bottom row stand from the design's, in pixels.
  int grown_width_ = 0;
  int grown_height_ = 0;
  /// Where the "B" box stands from the graph frame's lower right corner.
  QPoint check1_from_corner_;
  std::array<QRadioButton*, kSlotCount> option1_{};
  std::array<QLabel*, kSlotCount> label1_{};
  std::array<QLineEdit*, kSlotCount> text1_{};
  std::array<QLabel*, kSlotCount> label2_{};
  std::array<LogView*, 7> log_boxes_{};
  QButtonGroup* channel_group_ = nullptr;
  QButtonGroup* off_window_group_ = nullptr;
  TabControl* sstab1_ = nullptr;
  QListWidget* list1_ = nullptr;
  ChartControl* mschart1_ = nullptr;
  ChartControl* mschart2_ = nullptr;
  QLineEdit* text5_ = nullptr;
  QGroupBox* frame1_ = nullptr;
  QCheckBox* check1_ = nullptr;
  QPushButton* command1_ = nullptr;
  QPushButton* command2_ = nullptr;
  QPushButton* command3_ = nullptr;
  QLineEdit* text4_ = nullptr;
  QLineEdit* text2_ = nullptr;
  RecordScrollBar* hscroll1_ = nullptr;
  QAction* write_tlm_file_ = nullptr;
  SnapshotCanvas* picture2_ = nullptr;
  std::unique_ptr<StatusLine> status_line_;
  std::unique_ptr<ValuePanel> panel_;
  std::unique_ptr<LoadController> load_;
  std::unique_ptr<SnapshotExporter> snapshots_;
  std::unique_ptr<ReportExporter> reports_;
  std::unique_ptr<LiveController> live_;
};

}  // namespace tervalis
