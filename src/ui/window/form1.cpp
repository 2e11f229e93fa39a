/*
 * Main window of the decoder: it builds the menus and a tabbed client area whose controls are
 * placed in twips and converted to pixels, then wires them to the controllers it owns. Those
 * controllers are the live feed, the file loader, the value panel and the snapshot and report
 * exporters. Form1 itself serves as their sink, chart host and export status, so their calls come
 * back into the methods below. Control runs from a menu action through OpenFile to LoadKissFile or
 * LoadWodFile, then to the loader and the value panel, and ends with warnings on the status line.
 * Settings and limits are read once in Form_Load. Client-area resizes reach Form_Resize through
 * the event filter.
 */
#include "ui/form1.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "archive/archive.h"
#include "capture/capture_load.h"
#include "config/conf_ini.h"
#include "config/conf_ini_edit.h"
#include "config/settings.h"
#include "export/tlm_report.h"
#include "model/byte_source.h"
#include "model/channel_catalogue.h"
#include "ui/about_window.h"
#include "ui/channel_graph.h"
#include "ui/chart_control.h"
#include "ui/conf_ini_writer.h"
#include "ui/form1_layout.h"
#include "ui/fs_path.h"
#include "ui/limits_view.h"
#include "ui/live_controller.h"
#include "ui/log_view.h"
#include "ui/option_keys.h"
#include "ui/record_scroll_bar.h"
#include "ui/report_exporter.h"
#include "ui/snapshot_canvas.h"
#include "ui/snapshot_exporter.h"
#include "ui/status_line.h"
#include "ui/tab_control.h"
#include "ui/text_fit.h"
#include "ui/trend_window.h"
#include "ui/wod_charts.h"
#include "wod/wod_load.h"

namespace tervalis {
namespace {

// The window, button and field background; kWhite is the base of the log boxes, the WOD list and
// the value boxes.
const QColor kBackground(240, 240, 240);
const QColor kWhite(255, 255, 255);
const QColor kStatusGrey(128, 128, 128);

// The record cursor's bounds as the window is built; records count from 1, as MarkRecord's record
// - 1 chart row shows.
constexpr int kCursorMin = 1;
constexpr int kCursorStartMax = 32767;

// Captions in page order; kTlm1Tab, kTlm2Tab, kWodTab and kLogBoxTabs index into this order.
constexpr int kTabCount = 10;
constexpr const char* kTabCaptions[kTabCount] = {"TLMI-1", "TLM2-1", "LSTAT", "COMFS", "PCTRL",
                                                 "TMLS",   "BCR",    "TIME",  "WOD",   "Digi"};
// Log box names and the tab each one sits on, in LogBox order.
constexpr const char* kLogBoxNames[kLogBoxCount] = {"Text3", "Text6",  "Text7", "Text8",
                                                    "Text9", "Text10", "Text11"};
// Log box i goes on page kLogBoxTabs[i]: Text3 on page 2 (LSTAT), Text11 on page 9 (Digi).
constexpr int kLogBoxTabs[kLogBoxCount] = {2, 3, 4, 5, 6, 7, 9};
constexpr int kTlm1Tab = 0;
constexpr int kTlm2Tab = 1;
constexpr int kWodTab = 8;
constexpr const char* kWindowTitle = "Tervalis Telemetry Decoder";

// The records a tab shows; none for the bulletin tabs.
StoreKind StoreKindOfTab(int tab) {
  switch (tab) {
    case kTlm1Tab:
      return StoreKind::kTlm1;
    case kTlm2Tab:
      return StoreKind::kTlm2;
    case kWodTab:
      return StoreKind::kWod;
    default:
      return StoreKind::kNone;
  }
}

// Falls back to the whole path when QFileInfo finds no file name, as for a path ending in a
// separator, so messages never show an empty name.
QString FileNameOf(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  return name.isEmpty() ? path : name;
}

// The style hint lets Qt pick a font of the same kind when the named family is not installed.
QFont NamedFont(const char* family, double points, bool bold, QFont::StyleHint hint) {
  QFont font(QString::fromLatin1(family));
  font.setPointSizeF(points);
  font.setBold(bold);
  font.setStyleHint(hint);
  return font;
}

QFont SansFont(double points, bool bold = false) {
  return NamedFont("MS Sans Serif", points, bold, QFont::SansSerif);
}

// ("Option1", 12) gives "Option1_12": one object name per control and slot.
QString ElementName(const char* control, int slot) {
  return QStringLiteral("%1_%2").arg(QLatin1String(control)).arg(slot);
}

// Only the Base role changes, so the text and other colours stay those of the widget's palette.
void SetBase(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Base, color);
  widget->setPalette(palette);
}

// Gives a label the first of its font, a condensed cut of it, or a smaller size that shows the
// whole text, since the substitute for the design font is wider than the original.
void FitLabel(QLabel* label, const QString& text, const QFont& base) {
  // Measured against the label's current width, so a label must be placed before it is fitted.
  const QFont font = FontToFit(text, base, label->width());
  // Font and text are set only when they differ, which spares a relayout when SyncRowTexts runs
  // over unchanged rows.
  if (label->font() != font) label->setFont(font);
  if (label->text() != text) label->setText(text);
}

// A borderless field on the window's background, in the given text colour.
void SetFieldColors(QLineEdit* field, const QColor& text) {
  // Base takes the window background, so a frameless field reads as plain text on the form.
  QPalette p = field->palette();
  p.setColor(QPalette::Base, kBackground);
  p.setColor(QPalette::Text, text);
  field->setPalette(p);
}

}  // namespace

// The order of construction matters: the widgets must exist before the status line and value panel
// that hold them, and Form_Load runs only once every controller is made.
Form1::Form1(Form1Options options, QWidget* parent)
    : QMainWindow(parent),
      state_(std::make_unique<ProgramState>()),
      locale_(options.locale),
      program_dir_(options.program_dir),
      file_dialog_(options.file_dialog),
      message_dialog_(options.message_dialog),
      station_dialog_(options.station_dialog),
      yield_interval_ns_(options.yield_interval_ns),
      limits_(std::make_unique<LimitsView>()),
      limits_file_option_(options.limits_file) {
  // Dialogs passed in options are used but not owned; when one is absent the window makes a
  // Qt-backed one it owns, so none of the three pointers is null after this.
  if (file_dialog_ == nullptr) {
    own_dialog_ = std::make_unique<QtFileDialog>();
    file_dialog_ = own_dialog_.get();
  }
  if (message_dialog_ == nullptr) {
    own_messages_ = std::make_unique<QtMessageDialog>();
    message_dialog_ = own_messages_.get();
  }
  if (station_dialog_ == nullptr) {
    own_station_dialog_ = std::make_unique<QtStationDialog>();
    station_dialog_ = own_station_dialog_.get();
  }
  setObjectName("Form1");
  setWindowTitle(kWindowTitle);
  setWindowIcon(ProgramIcon());
  BuildMenus();
  BuildWindow();
  // The status line writes into text4_, so it can be made only after BuildWindow has created that
  // field.
  status_line_ = std::make_unique<StatusLine>(*text4_);
  LiveSink& live_sink = *this;
  // The live controller reports back into this window through its LiveSink side.
  live_ = std::make_unique<LiveController>(live_sink, *status_line_, options.tnc_dialog);
  live_->SetPassPageProgram(options.pass_page_program, options.limits_file);
  // The value panel drives the row boxes, channel buttons, counter, OBC time field and record
  // cursor that BuildWindow made.
  ValuePanel::Controls controls;
  controls.boxes = text1_;
  std::copy(option1_.begin(), option1_.end(), controls.options.begin());
  controls.counter = text2_;
  controls.obc_time = text5_;
  controls.cursor = hscroll1_;
  controls.font = SansFont(8.25);
  PanelCharts& charts = *this;
  LoadSink& sink = *this;
  ExportStatus& status = *this;
  panel_ = std::make_unique<ValuePanel>(*state_, locale_, controls, charts);
  // Runs for each value the panel shows. With limits off it does nothing; otherwise it colours the
  // box, and for a numeric value it keeps the text on the same side of its bounds.
  panel_->SetValueShown([this](int slot, QLineEdit* box, std::optional<double> value) {
    if (!limits_->Enabled()) return;
    limits_->ColourBox(slot, box, value);
    if (value) KeepLimitStateInText(slot, box, *value);
  });
  // A tab change tells the panel which store is in front; the bulletin tabs give kNone.
  connect(sstab1_->Bar(), &QTabBar::currentChanged, this,
          [this](int tab) { panel_->SetFrontKind(StoreKindOfTab(tab)); });
  // The counter's width follows its text, so every text change refits it.
  connect(text2_, &QLineEdit::textChanged, this, [this] { FitCounter(); });
  // The loader works on the same stores and reader the panel reads, and yields at the given
  // interval in nanoseconds.
  load_ =
      std::make_unique<LoadController>(state_->Stores, state_->Reader, sink, yield_interval_ns_);
  snapshots_ = std::make_unique<SnapshotExporter>(*picture2_, *client_, status);
  reports_ = std::make_unique<ReportExporter>(status);
  // Form_Load passes the conf.ini keys to live_ through ApplyConfIni, so AutoConnect runs after it
  // and sees the configured station.
  Form_Load();
  live_->AutoConnect();
}

// The feed stops before the window's stores and boxes go.
Form1::~Form1() { live_.reset(); }

// Twips are 1/1440 inch. At 96 dpi, 1440 twips give 96 px and 120 twips give 8 px. When the
// logical DPI is not positive, 96 is used instead.
int Form1::Px(int twips) const {
  const double dpi = logicalDpiX() > 0 ? logicalDpiX() : 96.0;
  return qRound(twips * dpi / 1440.0);
}

void Form1::Place(QWidget* widget, const TwipsRect& r) const {
  Place(widget, r.left, r.top, r.width, r.height);
}

// All four values are converted separately, so rounding can differ by a pixel between an edge and
// the width.
void Form1::Place(QWidget* widget, int left, int top, int width, int height) const {
  widget->setGeometry(Px(left), Px(top), Px(width), Px(height));
}

// Each action is routed to its handler through a lambda. The actions kept in members are the ones
// whose enabled or visible state changes later.
void Form1::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("MenuBar");
  QMenu* file = bar->addMenu("&File");
  file->setObjectName("MnuFile");
  file->menuAction()->setObjectName("MnuFile");
  QAction* open = file->addAction("&Open KISS File…");
  open->setObjectName("MenuFileOpen");
  open->setShortcut(QKeySequence::Open);
  QAction* open_wod = file->addAction("Open &WOD File…");
  open_wod->setObjectName("MnuOpenWOD");
  file->addSeparator();
  QAction* connect_tnc = file->addAction("&Connect to TNC…");
  connect_tnc->setObjectName("MnuConnectTnc");
  QAction* disconnect_tnc = file->addAction("&Disconnect");
  disconnect_tnc->setObjectName("MnuDisconnectTnc");
  // Disconnect is offered only while a feed runs.
  disconnect_tnc->setEnabled(false);
  disconnect_action_ = disconnect_tnc;
  connect(connect_tnc, &QAction::triggered, this, [this] { MnuConnectTnc_Click(); });
  connect(disconnect_tnc, &QAction::triggered, this, [this] { MnuDisconnectTnc_Click(); });
  // Disabled until SetLiveShown(false) enables it while a file is shown during a live pass.
  show_live_action_ = file->addAction("Show &Live");
  show_live_action_->setObjectName("MnuShowLive");
  show_live_action_->setEnabled(false);
  connect(show_live_action_, &QAction::triggered, this, [this] { live_->ShowLive(); });
  QAction* station = file->addAction("Station &Settings…");
  station->setObjectName("MnuStationSettings");
  connect(station, &QAction::triggered, this, [this] { MnuStationSettings_Click(); });
  QAction* release_held = file->addAction("Release &Held Frames");
  release_held->setObjectName("MnuReleaseHeld");
  release_held->setToolTip("Forward the frames held while the system clock was not synchronised");
  connect(release_held, &QAction::triggered, this, [this] { live_->ReleaseHeld_Click(); });
  QAction* archive = file->addAction("&Archive…");
  archive->setObjectName("MenuFileArchive");
  connect(archive, &QAction::triggered, this, [this] { MenuFileArchive_Click(); });
  file->addSeparator();
  QAction* exit = file->addAction("E&xit");
  exit->setObjectName("MenuFileExit");
  exit->setShortcut(QKeySequence::Quit);
  // Where the platform's standard Quit key is empty, Ctrl+Q stands in.
  if (exit->shortcut().isEmpty()) exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(open, &QAction::triggered, this, [this] { MenuFileOpen_Click(); });
  connect(open_wod, &QAction::triggered, this, [this] { MnuOpenWOD_Click(); });
  connect(exit, &QAction::triggered, this, [this] { MenuFileExit_Click(); });

  // Built hidden; its one action is kept in write_tlm_file_.
  QMenu* settings = bar->addMenu("TLM File");
  settings->setObjectName("MnuSettings");
  settings->menuAction()->setObjectName("MnuSettings");
  settings->menuAction()->setVisible(false);
  write_tlm_file_ = settings->addAction("Write TLM File");
  write_tlm_file_->setObjectName("WriteTLMFile");
  connect(write_tlm_file_, &QAction::triggered, this, [this] { WriteTLMFile_Click(); });

  // Built hidden and kept in limits_menu_; the problems entry inside it is also hidden.
  QMenu* limits = bar->addMenu("&Limits");
  limits->setObjectName("MnuLimits");
  limits->menuAction()->setObjectName("MnuLimits");
  limits->menuAction()->setVisible(false);
  limits_menu_ = limits->menuAction();
  QAction* check_limits = limits->addAction("&Check Limits…");
  check_limits->setObjectName("MnuCheckLimits");
  connect(check_limits, &QAction::triggered, this, [this] { MnuCheckLimits_Click(); });
  limits_problems_ = limits->addAction("Limits File &Problems…");
  limits_problems_->setObjectName("MnuLimitsProblems");
  limits_problems_->setVisible(false);
  connect(limits_problems_, &QAction::triggered, this, [this] { ShowLimitsProblems(); });

  // Info is a bare action on the menu bar, not a menu.
  QAction* info = bar->addAction("&Info");
  info->setObjectName("MnuInfo");
  info->setShortcut(QKeySequence::HelpContents);
  info->setShortcutContext(Qt::ApplicationShortcut);
  connect(info, &QAction::triggered, this, [this] { MnuInfo_Click(); });
  // A menu bar action's shortcut only works while the action is in a widget that can take it.
  addAction(info);
}

// Creates every control under the client widget, places it from the layout's twips and connects
// its signals; the channel rows come from BuildChannelRows.
void Form1::BuildWindow() {
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, kBackground);
  palette.setColor(QPalette::Button, kBackground);
  setPalette(palette);
  setFont(SansFont(8.25));

  // The client area fills the window and grows with it; on a screen too small for its least
  // size the scroll area shows it in parts.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("ClientScroll");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* client = new QWidget;
  client_ = client;
  client->setObjectName("ClientArea");
  client->setAutoFillBackground(true);
  // The client cannot shrink below the design width, nor below the design height less
  // kClientShrink; below that the scroll area scrolls.
  client->setMinimumSize(Px(layout::kClientWidth),
                         Px(layout::kClientHeight - layout::kClientShrink));
  scroll->setWidget(client);
  setCentralWidget(scroll);
  // The filter sends each client resize to Form_Resize.
  client->installEventFilter(this);

  sstab1_ = new TabControl(client);
  sstab1_->setObjectName("SSTab1");
  const TwipsRect& tab = layout::kSSTab1;
  Place(sstab1_, tab.left, tab.top, tab.width, tab.height);
  std::array<QWidget*, kTabCount> pages{};
  for (int i = 0; i < kTabCount; ++i) {
    // Pages are named SSTab1_Page0 to SSTab1_Page9.
    pages[i] = sstab1_->AddPage(kTabCaptions[i], QStringLiteral("SSTab1_Page%1").arg(i));
  }
  // Laid out once, after all pages exist.
  sstab1_->Relayout();

  const QFont log_font = NamedFont("Consolas", 9, false, QFont::Monospace);
  for (int i = 0; i < kLogBoxCount; ++i) {
    auto* box = new LogView(pages[kLogBoxTabs[i]]);
    box->setObjectName(kLogBoxNames[i]);
    box->setFont(log_font);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    SetBase(box, kWhite);
    const TwipsRect& r = layout::kLogBox;
    // Each log box takes the same rectangle, since each sits on its own page.
    Place(box, r.left, r.top, r.width, r.height);
    log_boxes_[i] = box;
  }

  QWidget* wod_page = pages[kWodTab];
  list1_ = new QListWidget(wod_page);
  list1_->setObjectName("List1");
  // The WOD list and chart sit on the WOD page; the list keeps its width on resize while the chart
  // widens.
  list1_->setFont(NamedFont("Consolas", 8.25, false, QFont::Monospace));
  SetBase(list1_, kWhite);
  Place(list1_, layout::kList1);
  mschart2_ = new ChartControl(wod_page);
  mschart2_->setObjectName("MSChart2");
  mschart2_->setToolTip("graphical value");
  Place(mschart2_, layout::kMSChart2);

  // The rows go on the TLM pages, the WOD page or the client itself, and they fill option1_,
  // text1_, label1_ and label2_ before the panel is made.
  BuildChannelRows(pages[kTlm1Tab], pages[kTlm2Tab], wod_page, client);

  text5_ = new QLineEdit(client);
  text5_->setObjectName("Text5");
  text5_->setFrame(false);
  text5_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  text5_->setFont(SansFont(8.25, true));
  text5_->setReadOnly(true);
  text5_->setFocusPolicy(Qt::ClickFocus);
  SetFieldColors(text5_, Qt::black);
  Place(text5_, layout::kText5);

  frame1_ = new QGroupBox(client);
  frame1_->setObjectName("Frame1");
  frame1_->setFont(SansFont(9.75, true));
  Place(frame1_, layout::kFrame1);
  mschart1_ = new ChartControl(frame1_);
  mschart1_->setObjectName("MSChart1");
  mschart1_->setToolTip("graphical value");
  mschart1_->setFont(SansFont(8.25));
  Place(mschart1_, layout::kMSChart1);
  check1_ = new QCheckBox("B", frame1_);
  check1_->setObjectName("Check1");
  check1_->setFont(SansFont(8.25));
  check1_->setChecked(true);
  Place(check1_, layout::kCheck1);
  // The substitute font and the style's indicator need more room than the design gives: grow
  // to the left, keeping the right edge, so the caption is never clipped.
  if (check1_->sizeHint().width() > check1_->width()) {
    const QRect r = check1_->geometry();
    check1_->setGeometry(r.right() + 1 - check1_->sizeHint().width(), r.top(),
                         check1_->sizeHint().width(), r.height());
  }
  check1_->raise();
  // The box stands over the graph's lower right corner: the graph keeps its axis and labels
  // clear of it.
  const QRect graph = mschart1_->geometry();
  const QRect box = check1_->geometry();
  // Both rectangles are in frame1_ coordinates, so the clear corner runs from the box's top-left
  // to the graph's bottom-right, inclusive.
  mschart1_->SetClearCorner(QSize(graph.right() - box.left() + 1, graph.bottom() - box.top() + 1));
  // The box's offset from the frame's lower-right corner, which Form_Resize uses to keep it there
  // as the frame grows.
  check1_from_corner_ = QPoint(frame1_->width() - box.left(), frame1_->height() - box.top());
  // Toggling "B" replots the selected channel with the new setting.
  connect(check1_, &QCheckBox::clicked, this, [this] { PlotChannel(state_->SelectedChannel); });

  command1_ = new QPushButton("S", client);
  command1_->setObjectName("Command1");
  Place(command1_, layout::kCommand1);
  connect(command1_, &QPushButton::clicked, this, [this] { Command1_Click(); });

  text4_ = new QLineEdit(client);
  text4_->setObjectName("Text4");
  text4_->setFrame(false);
  text4_->setReadOnly(true);
  text4_->setFocusPolicy(Qt::ClickFocus);
  SetFieldColors(text4_, kStatusGrey);
  Place(text4_, layout::kText4);

  text2_ = new QLineEdit(client);
  text2_->setObjectName("Text2");
  text2_->setFrame(false);
  text2_->setReadOnly(true);
  text2_->setFocusPolicy(Qt::ClickFocus);
  text2_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The counter's text colour is the WindowText of the palette Qt gives QMenu.
  SetFieldColors(text2_, QApplication::palette("QMenu").color(QPalette::WindowText));
  Place(text2_, layout::kText2);

  // Beside the status line while a file is on screen during a live pass.
  show_live_button_ = new QPushButton("Show Live", client);
  show_live_button_->setObjectName("ShowLiveButton");
  show_live_button_->setVisible(false);
  connect(show_live_button_, &QPushButton::clicked, this, [this] { live_->ShowLive(); });

  hscroll1_ = new RecordScrollBar(client);
  hscroll1_->setObjectName("HScroll1");
  hscroll1_->SetMax(kCursorStartMax);
  hscroll1_->SetMin(kCursorMin);
  hscroll1_->SetValue(kCursorMin);
  Place(hscroll1_, layout::kHScroll1);
  // Every cursor change goes to the value panel through HScroll1_Change.
  connect(hscroll1_, &RecordScrollBar::Change, this, [this] { HScroll1_Change(); });

  command2_ = new QPushButton("Command2", client);
  command2_->setObjectName("Command2");
  Place(command2_, layout::kCommand2);
  connect(command2_, &QPushButton::clicked, this, [this] { PlotWodTriple(); });
  command3_ = new QPushButton("Command3", client);
  command3_->setObjectName("Command3");
  Place(command3_, layout::kCommand3);
  // These buttons take no focus and join off_window_, which Form_Resize shifts sideways by each
  // change in width growth.
  for (QPushButton* hidden : {command2_, command3_}) {
    hidden->setFocusPolicy(Qt::NoFocus);
    off_window_.push_back(hidden);
  }
  connect(command3_, &QPushButton::clicked, this, [this] { PlotWodQuad(); });

  // Made last: Form_Resize returns early until picture2_ exists, so no resize lays out a
  // half-built window.
  picture2_ = new SnapshotCanvas(client);
}

void Form1::BuildChannelRows(QWidget* tlm1_page, QWidget* tlm2_page, QWidget* wod_page,
                             QWidget* client) {
  channel_group_ = new QButtonGroup(this);
  channel_group_->setObjectName("Option1Group");
  off_window_group_ = new QButtonGroup(this);
  off_window_group_->setObjectName("Option1OffWindowGroup");
  const QFont row_font = SansFont(8.25);

  // Each RowPlace gives a slot, a host and a left and top; a row's four controls sit at fixed
  // offsets from row.left.
  for (const RowPlace& row : ChannelRowPlaces()) {
    QWidget* host = client;
    if (row.host == RowHost::kTlm1Page) host = tlm1_page;
    if (row.host == RowHost::kTlm2Page) host = tlm2_page;
    if (row.host == RowHost::kWodPage) host = wod_page;
    const int s = row.slot;

    auto* option = new QRadioButton(host);
    option->setObjectName(ElementName("Option1", s));
    option->setFont(row_font);
    Place(option, row.left + layout::kOption1.left, row.top, layout::kOption1.width,
          layout::kOption1.height);
    (row.host == RowHost::kOffWindow ? off_window_group_ : channel_group_)->addButton(option, s);
    connect(option, &QRadioButton::clicked, this, [this, s] { Option1_Click(s); });
    // option1_, label1_, text1_ and label2_ are indexed by slot, and slots without a row stay
    // null.
    option1_[s] = option;

    auto* caption = new QLabel(host);
    caption->setObjectName(ElementName("Label1", s));
    caption->setFont(row_font);
    Place(caption, row.left + layout::kLabel1.left, row.top, layout::kLabel1.width,
          layout::kLabel1.height);
    label1_[s] = caption;

    auto* box = new QLineEdit(host);
    box->setObjectName(ElementName("Text1", s));
    box->setFont(row_font);
    box->setReadOnly(true);
    // A click selects a value for copying; Tab passes the boxes by.
    box->setFocusPolicy(Qt::ClickFocus);
    // Zero text margins leave the box's whole width to the fitted value text.
    box->setTextMargins(0, 0, 0, 0);
    SetBase(box, kWhite);
    Place(box, row.left + layout::kText1.left, row.top, layout::kText1.width,
          layout::kText1.height);
    text1_[s] = box;

    auto* unit = new QLabel(host);
    unit->setObjectName(ElementName("Label2", s));
    unit->setFont(row_font);
    Place(unit, row.left + layout::kLabel2.left, row.top, layout::kLabel2.width,
          layout::kLabel2.height);
    label2_[s] = unit;
    if (row.host == RowHost::kOffWindow)
      off_window_.insert(off_window_.end(), {option, caption, box, unit});
  }

  // A unit label without a row, on the WOD tab.
  constexpr int kLoneUnitSlot = 138;
  auto* lone_unit = new QLabel(wod_page);
  lone_unit->setObjectName(ElementName("Label2", kLoneUnitSlot));
  lone_unit->setFont(row_font);
  const TwipsRect& r = layout::kLabel2Slot138;
  Place(lone_unit, r.left, r.top, r.width, r.height);
  // Stored with the other unit labels, so SyncRowTexts fits it too.
  label2_[kLoneUnitSlot] = lone_unit;

  // Tab reaches the channel buttons at the checked one; the arrow keys move among them.
  for (QAbstractButton* button : channel_group_->buttons()) button->setFocusPolicy(Qt::ClickFocus);
  for (QAbstractButton* button : off_window_group_->buttons()) button->setFocusPolicy(Qt::NoFocus);
  connect(channel_group_, &QButtonGroup::buttonToggled, this,
          [](QAbstractButton* button, bool checked) {
            button->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
          });
  // This comes after the toggle handler is connected, so slot 3 also gets StrongFocus.
  option1_[3]->setChecked(true);
  new OptionArrowKeys(channel_group_);
  new OptionArrowKeys(off_window_group_);
}

// The order matters. The catalogue fills the row texts, and the default snapshot folder is set
// before conf.ini so a configured image path replaces it. Limits come after the settings they
// read, and the layout comes last.
void Form1::Form_Load() {
  InitChannelCatalogue(state_->Rows);
  SyncRowTexts();
  state_->ImagePath = DefaultSnapshotFolder();
  ReadConfIni();
  SetUpLimits();
  // The canvas is never shown; it keeps its image and works in pixels by nature. It is fitted
  // here too, so a snapshot before the first resize still has the client area's size.
  picture2_->setVisible(false);
  Form_Resize();
}

// The conf.ini beside the program, then the user's: its keys win. The command-line tool reads
// them through the same loader, so both resolve the same paths.
void Form1::ReadConfIni() {
  // Both conf.ini files are merged by LoadSettings; the result is kept so the station dialog and
  // SaveStation can start from it.
  settings_ = std::make_unique<Settings>(
      LoadSettings(SettingsPlaces::FromEnvironment(FsPath(program_dir_))));
  ApplyConfIni(*settings_);
}

const Settings& Form1::LoadedSettings() const { return *settings_; }

// Only keys present in the files change anything; absent ones leave the current values.
void Form1::ApplyConfIni(const Settings& loaded) {
  const ConfIniSettings& settings = loaded.values;
  if (settings.image_path) state_->ImagePath = QString::fromStdString(*settings.image_path);
  if (settings.screenshot_shown) command1_->setVisible(*settings.screenshot_shown);
  if (settings.png_builtin) state_->PngBuiltin = *settings.png_builtin;
  if (settings.limits_file) conf_limits_file_ = settings.limits_file;
  if (settings.limits_enabled) conf_limits_enabled_ = *settings.limits_enabled;
  live_->ApplySettings(settings);
  archive_path_ = FromFsPath(loaded.archive);
}

std::filesystem::path Form1::ArchivePath() const { return FsPath(archive_path_); }

// Does nothing until the archive window has been opened once.
void Form1::ArchiveGrew() {
  if (trend_window_ != nullptr) trend_window_->ArchiveChanged();
}

// The trend window is made once. With WA_DeleteOnClose off, closing only hides it, so
// trend_window_ stays valid and later clicks show the same window again.
void Form1::MenuFileArchive_Click() {
  if (trend_window_ == nullptr) {
    trend_window_ = new TrendWindow(ArchivePath().string(), this);
    trend_window_->setAttribute(Qt::WA_DeleteOnClose, false);
    // Limits are handed over only if they are enabled when the window is first made.
    if (limits_->Enabled()) trend_window_->SetLimits(&limits_->Loaded().limits);
    trend_window_->OpenArchive();
  }
  trend_window_->show();
  trend_window_->raise();
  trend_window_->activateWindow();
}

// A value is never rounded across one of its bounds: 7.49546 below a yellow bound of 7.5 shows
// as 7.495, not as 7.50, which would read as inside it. Up to six decimals; past that the text
// gets a "≈" in front.
void Form1::KeepLimitStateInText(int slot, QLineEdit* box, double value) {
  // The state the box is coloured for, which its text must match.
  const LimitState state = limits_->ShownState(slot);
  // Most boxes have no limits: nothing to keep.
  if (state == LimitState::kNoLimits) return;
  const QString point = locale_.decimalPoint();
  // Parses a text with the locale's decimal point swapped for '.'; text that does not parse counts
  // as matching, so it is left alone.
  const auto state_of_text = [&](QString text) {
    bool ok = false;
    const double shown = text.replace(point, QStringLiteral(".")).toDouble(&ok);
    return ok ? limits_->StateOfBox(slot, shown) : state;
  };
  // When the current text already reads in the right state, it stays as the panel formatted it.
  if (state_of_text(box->text()) == state) return;
  constexpr int kMostDecimals = 6;
  QString text;
  // Tries 1 to 6 decimals and keeps the first text that reads in the same state; without a match,
  // text holds the six-decimal form.
  for (int decimals = 1; decimals <= kMostDecimals; ++decimals) {
    text = QString::number(value, 'f', decimals).replace(QStringLiteral("."), point);
    if (state_of_text(text) == state) break;
  }
  if (state_of_text(text) != state) text.prepend(QStringLiteral("≈"));
  // The text may be longer than the panel's, so SetWholeText shrinks the font instead of cutting
  // it.
  SetWholeText(box, text, SansFont(8.25));
}

void Form1::SyncRowTexts() {
  const ChannelRowTexts& rows = state_->Rows;
  // The revision changes when the row texts do, so repeat calls after a load with no new captions
  // cost nothing.
  if (rows.Revision() == shown_rows_revision_) return;
  shown_rows_revision_ = rows.Revision();
  const QFont row_font = SansFont(8.25);
  for (int s = 0; s < kSlotCount; ++s) {
    if (label1_[s] != nullptr) {
      FitLabel(label1_[s], QString::fromStdString(rows.Caption(s)), row_font);
      // The slot is the number limits files and tervalis-cli use for the channel.
      QString hint = QString::fromStdString(rows.Hint(s));
      // Only TLM slots get the slot number in their tooltip.
      if (StoreOfSlot(s) == StoreKind::kTlm1 || StoreOfSlot(s) == StoreKind::kTlm2) {
        hint += (hint.isEmpty() ? QString() : QStringLiteral(" — ")) +
                QStringLiteral("slot %1 in limits files and tervalis-cli").arg(s);
      }
      if (label1_[s]->toolTip() != hint) label1_[s]->setToolTip(hint);
    }
    if (label2_[s] != nullptr) FitLabel(label2_[s], QString::fromStdString(rows.Unit(s)), row_font);
  }
}

// Fits the window only on the first show; later shows keep the size and place the user left.
void Form1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_once_) return;
  shown_once_ = true;
  FitToScreen(true);
  // On X11 the window manager adds its title bar and borders only after the first show: once
  // they are known, a window whose frame then reaches past the screen is fitted again.
  QTimer::singleShot(kFrameKnownMs, this, [this] { FitToScreen(false); });
}

// On the first call it sizes the window to the design, bounded by the screen, and centres it.
// Later calls act only when the frame reaches past the available area; they then shrink and clamp
// the window.
void Form1::FitToScreen(bool first) {
  QScreen* s = screen();
  if (s == nullptr) return;
  // The design's size where the screen has room for it, less where it has not.
  const QRect area = s->availableGeometry();
  QSize frame_extra = frameGeometry().size() - size();
  if (!first && area.contains(frameGeometry())) return;
  // Before the window manager has framed the window its frame is unknown: room is left for a
  // title bar, so that it is not pushed off the top of a small screen.
  if (first && frame_extra.isEmpty()) frame_extra = QSize(0, Px(kTitleBarAllowance));
  // kClientHeight covers the client only, so the menu bar's height is added.
  const QSize wanted(Px(layout::kClientWidth), Px(layout::kClientHeight) + menuBar()->height());
  resize(first ? wanted.boundedTo(area.size() - frame_extra)
               : size().boundedTo(area.size() - frame_extra));
  const QSize framed = size() + frame_extra;
  QPoint at = first ? area.center() - QPoint(framed.width() / 2, framed.height() / 2)
                    : frameGeometry().topLeft();
  at.setX(
      std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - framed.width())));
  at.setY(
      std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - framed.height())));
  move(at);
}

// The design client size plus the menu bar, in pixels.
QSize Form1::sizeHint() const {
  return QSize(Px(layout::kClientWidth),
               Px(layout::kClientHeight) + menuBar()->sizeHint().height());
}

// The event is always passed on, never consumed.
bool Form1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == client_ && event->type() == QEvent::Resize) Form_Resize();
  return QMainWindow::eventFilter(watched, event);
}

// The offsets are in pixels and are added after the twips are converted.
QRect Form1::Moved(const TwipsRect& r, int dx, int dy, int dw, int dh) const {
  return QRect(Px(r.left) + dx, Px(r.top) + dy, Px(r.width) + dw, Px(r.height) + dh);
}

// dw is clamped to 0, so a narrow client never narrows a control. dh can be negative down to the
// client's least height, moving the lower controls up. Growth in height is split: tab_dh takes
// kTabShareOfGrowth percent of it and the graph the rest. With dh 200 and a share of 40, the tabs
// get 80 and the graph 120. A shrink goes wholly to the graph.
void Form1::Form_Resize() {
  if (picture2_ == nullptr || client_ == nullptr) return;
  const int dw = std::max(0, client_->width() - Px(layout::kClientWidth));
  const int dh = client_->height() - Px(layout::kClientHeight);
  const int tab_dh = dh > 0 ? dh * layout::kTabShareOfGrowth / 100 : 0;
  const int graph_dh = dh - tab_dh;
  // Off-window controls are moved by the change since the last resize, not placed from the design.
  const int moved_dw = dw - grown_width_;
  grown_width_ = dw;
  grown_height_ = dh;

  sstab1_->setGeometry(Moved(layout::kSSTab1, 0, 0, dw, tab_dh));
  for (LogView* box : log_boxes_) box->setGeometry(Moved(layout::kLogBox, 0, 0, dw, tab_dh));
  mschart2_->setGeometry(Moved(layout::kMSChart2, 0, 0, dw, tab_dh));
  // The WOD list grows in height only.
  list1_->setGeometry(Moved(layout::kList1, 0, 0, 0, tab_dh));
  text5_->setGeometry(Moved(layout::kText5, dw, tab_dh));
  frame1_->setGeometry(Moved(layout::kFrame1, 0, tab_dh, dw, graph_dh));
  mschart1_->setGeometry(Moved(layout::kMSChart1, 0, 0, dw, graph_dh));
  // The "B" box keeps its place in the graph's lower right corner.
  check1_->move(frame1_->width() - check1_from_corner_.x(),
                frame1_->height() - check1_from_corner_.y());
  command1_->setGeometry(Moved(layout::kCommand1, 0, dh));
  text4_->setGeometry(Moved(layout::kText4, 0, dh, dw));
  hscroll1_->setGeometry(Moved(layout::kHScroll1, dw, dh));
  // The counter's width follows its text; FitCounter keeps it against the cursor.
  text2_->move(text2_->x(), Px(layout::kText2.top) + dh);
  FitCounter(/*force=*/true);
  if (moved_dw != 0) {
    for (QWidget* w : off_window_) w->move(w->x() + moved_dw, w->y());
  }
  // The hidden canvas always spans the whole client, so a snapshot has the client's size.
  picture2_->setGeometry(QRect(QPoint(0, 0), client_->size()));
}

// --- Commands --------------------------------------------------------------------------------

bool Form1::RefuseWhileLoading() {
  if (!load_->Running()) return false;
  status_line_->Show(QString::fromLatin1(kLoadRunningMessage.data(),
                                         static_cast<qsizetype>(kLoadRunningMessage.size())),
                     StatusKind::kProblem);
  return true;
}

void Form1::MenuFileOpen_Click() {
  if (RefuseWhileLoading()) return;
  OpenCaptureFile(file_dialog_->GetOpenFileName(this, QStringLiteral("Open KISS File"),
                                                ToQtFilter(kCaptureFilter), last_folder_));
}

void Form1::MnuOpenWOD_Click() {
  if (RefuseWhileLoading()) return;
  OpenWodFile(file_dialog_->GetOpenFileName(this, QStringLiteral("Open WOD File"),
                                            ToQtFilter(kWodFilter), last_folder_));
}

// On a problem, the status line shows the file name with the full path as its second text, and the
// same line goes to stderr.
bool Form1::CheckInputPath(const QString& path) {
  const std::optional<std::string> problem = InputPathProblem(FsPath(path));
  if (!problem) return true;
  const QString text = FileNameOf(path) + ": " + QString::fromStdString(*problem);
  // The window keeps the file it shows: the refusal stands over its name for a while.
  status_line_->Show(text, StatusKind::kProblem, path + ": " + QString::fromStdString(*problem));
  std::fprintf(stderr, "tervalis: %s\n",
               (path + ": " + QString::fromStdString(*problem)).toLocal8Bit().constData());
  return false;
}

// An empty source leaves the bare title.
void Form1::SetShownSource(const QString& source) {
  shown_source_ = source;
  setWindowTitle(source.isEmpty() ? QString::fromLatin1(kWindowTitle)
                                  : source + QStringLiteral(" — ") + kWindowTitle);
}

// Three warnings show as "first (and 2 more)"; the full list, one per line, goes with it and to
// stderr.
void Form1::ShowLoadWarnings(const QStringList& warnings) {
  if (warnings.isEmpty()) return;
  QString text = warnings.first();
  if (warnings.size() > 1) text += QStringLiteral(" (and %1 more)").arg(warnings.size() - 1);
  status_line_->ShowLasting(text, warnings.join('\n'));
  for (const QString& warning : warnings) {
    std::fprintf(stderr, "tervalis: %s\n", warning.toLocal8Bit().constData());
  }
}

void Form1::OpenCaptureFile(const QString& path) { OpenFile(path, &Form1::LoadKissFile); }
void Form1::OpenWodFile(const QString& path) { OpenFile(path, &Form1::LoadWodFile); }

// An empty path, or one CheckInputPath refuses, changes nothing. Otherwise the catalogue and row
// texts are reset and the live controller is told before the chosen loader runs through the member
// pointer.
void Form1::OpenFile(const QString& path, void (Form1::*load)()) {
  if (RefuseWhileLoading()) return;
  if (path.isEmpty() || !CheckInputPath(path)) return;
  last_folder_ = QFileInfo(path).absolutePath();
  state_->CurrentFile = path;
  InitChannelCatalogue(state_->Rows);
  SyncRowTexts();
  status_line_->Restart(state_->CurrentFile);
  live_->FileLoadStarting();
  (this->*load)();
}

// A live pass counts as a capture, so the WOD count is cleared as for a KISS file.
void Form1::LiveViewStarted(const QString& label) {
  state_->Stores.WodCount = 0;
  loaded_file_ = LoadedFile::kCapture;
  panel_->SetSource(QStringLiteral("pass"));
  SetShownSource(label);
}

// Disconnect is enabled only while connected; when the feed drops, the live view counts as shown,
// which hides "Show Live".
void Form1::SetConnected(bool connected) {
  disconnect_action_->setEnabled(connected);
  if (!connected) SetLiveShown(true);
}

// The button's visibility changes the room for the status line, so the counter is refitted.
void Form1::SetLiveShown(bool shown) {
  show_live_action_->setEnabled(!shown);
  show_live_button_->setVisible(!shown);
  FitCounter(/*force=*/true);
}

void Form1::SetTelemetryCursorRange() {
  panel_->SetCursorRange({StoreKind::kTlm1, StoreKind::kTlm2});
}

// Suppose the design width is 100 px and the text wants 140 px. The counter becomes 140 px wide
// with its right edge fixed, and the status line loses 40 px, but never narrower than Px(1000).
void Form1::FitCounter(bool force) {
  // The counter keeps its right edge and grows to the left over the status line.
  const QRect design = Moved(layout::kText2, grown_width_, grown_height_);
  // Measured in the row font: the box may hold a smaller cut chosen for its old width.
  const QFont font = SansFont(8.25);
  const int wanted = QFontMetrics(font).horizontalAdvance(text2_->text()) + Px(120);
  const int width = std::max(design.width(), wanted);
  const int left = design.right() + 1 - width;
  // Unforced calls return when the left edge is unchanged, so text changes that keep the width do
  // no relayout.
  if (!force && text2_->geometry().left() == left) return;
  text2_->setGeometry(left, design.top(), width, design.height());
  // The font is chosen after the geometry is set, so LineEditTextRoom measures the new width.
  text2_->setFont(FontToFit(text2_->text(), font, LineEditTextRoom(*text2_)));
  const QRect status = text4_->geometry();
  int status_width =
      std::max(Px(layout::kText4.width) + grown_width_ - (width - design.width()), Px(1000));
  // "Show Live" stands just left of the counter, on the status line's row, and the status line
  // ends before it while it shows: neither is drawn over the other.
  if (show_live_button_ != nullptr) {
    const int button_width = show_live_button_->sizeHint().width();
    const int button_left = left - button_width - Px(60);
    show_live_button_->setGeometry(button_left, status.top() - Px(30), button_width,
                                   Px(layout::kCommand1.height));
    if (!show_live_button_->isHidden()) {
      // The status line ends Px(60) left of the button only while the button shows.
      status_width = std::min(status_width, button_left - Px(60) - status.left());
    }
  }
  text4_->setGeometry(status.left(), status.top(), status_width, status.height());
}

void Form1::MnuConnectTnc_Click() { live_->Connect_Click(); }
void Form1::MnuDisconnectTnc_Click() { live_->Disconnect_Click(); }

void Form1::MnuStationSettings_Click() {
  const std::optional<StationKeys> keys =
      station_dialog_->Ask(this, StationKeys::FromSettings(settings_->values));
  if (keys) SaveStation(*keys);
}

// Keys go to the user's conf.ini. On a write failure the problem is shown and the loaded settings
// stay as they were.
bool Form1::SaveStation(const StationKeys& keys) {
  const std::filesystem::path path = settings_->user_conf_ini;
  const QString problem = WriteConfIniKeys(path, keys.ConfIniLines());
  if (!problem.isEmpty()) {
    ShowFailure(problem);
    return false;
  }
  // Read back as a restart would read it, so the window holds what the files now say.
  *settings_ = LoadSettings(SettingsPlaces::FromEnvironment(FsPath(program_dir_)));
  live_->ApplyStation(settings_->values);
  status_line_->Show("Station settings saved in " + FromFsPath(path), StatusKind::kNote);
  return true;
}

void Form1::MenuFileExit_Click() {
  // The running load is cancelled before the windows close and the event loop exits with code 0.
  load_->Cancel();
  QApplication::closeAllWindows();
  QCoreApplication::exit(0);
}

void Form1::LoadKissFile() {
  // The window shows one file: the WOD records of an earlier file are no longer counted.
  state_->Stores.WodCount = 0;
  // A KISS file has no WOD records, so the view leaves the WOD tab.
  if (sstab1_->Bar()->currentIndex() == kWodTab) sstab1_->Bar()->setCurrentIndex(kTlm1Tab);
  CaptureLoadStats stats;
  const LoadOutcome outcome = load_->LoadCaptureFile(FsPath(state_->CurrentFile), &stats);
  loaded_file_ = LoadedFile::kCapture;
  panel_->SetSource(QStringLiteral("file"));
  SetShownSource(FileNameOf(state_->CurrentFile));
  // An abandoned load leaves the panel as it was; any other outcome refreshes it, a partial read
  // included.
  if (outcome.code != StatusCode::kAbandoned) panel_->CaptureRefresh();
  QStringList warnings;
  if (outcome.code == StatusCode::kCannotRead) {
    warnings << FileNameOf(state_->CurrentFile) +
                    ": read only in part: " + QString::fromStdString(outcome.text);
  }
  // An empty string means the capture held telemetry and needs no warning.
  const std::string none = NoCaptureWarning(FileNameOf(state_->CurrentFile).toStdString(), stats);
  if (!none.empty()) warnings << QString::fromStdString(none);
  ShowLoadWarnings(warnings);
  RefreshViolations();
}

void Form1::LoadWodFile() {
  // The window shows one file: the telemetry records of an earlier capture are no longer
  // counted.
  state_->Stores.Tlm1Count = 0;
  state_->Stores.Tlm2Count = 0;
  const WodLoadResult result =
      load_->LoadWodFile(FsPath(state_->CurrentFile), state_->Rows,
                         [this](const CivilDateTime& t) { return WodDateTimeText(t); });
  // Info lines are appended to the WOD list.
  for (const std::string& line : result.info) list1_->addItem(QString::fromStdString(line));
  SyncRowTexts();
  loaded_file_ = LoadedFile::kWod;
  panel_->SetSource(QStringLiteral("file"));
  SetShownSource(FileNameOf(state_->CurrentFile));
  // The limits view learns the WOD columns before the tooltips for the WOD slots are set.
  limits_->SetWodColumns({result.slots, result.count, result.last_record_columns});
  SetLimitToolTips(kFirstWodSlot, kLastWodSlot);
  // The WOD tab is the one that shows this file.
  sstab1_->Bar()->setCurrentIndex(kWodTab);
  panel_->WodRefresh();
  QStringList warnings;
  const QString name = FileNameOf(state_->CurrentFile);
  if (!result.status.ok()) {
    warnings << name + ": read only in part: " + QString::fromStdString(result.status.text);
  }
  for (const std::string& warning : result.warnings) {
    warnings << name + ": " + QString::fromStdString(warning);
  }
  ShowLoadWarnings(warnings);
  RefreshViolations();
}

// The LogBox value indexes log_boxes_, built in the same order as kLogBoxNames.
void Form1::AppendLine(LogBox box, std::string_view line) {
  log_boxes_[static_cast<int>(box)]->AppendLine(line);
}

// Syncs every log box.
void Form1::ShowProgress() {
  for (LogView* box : log_boxes_) box->Sync();
}

void Form1::SyncLogBox(LogBox box) { log_boxes_[static_cast<int>(box)]->Sync(); }

int Form1::CursorValue() const { return hscroll1_->Value(); }
int Form1::CursorMax() const { return hscroll1_->Max(); }
void Form1::MoveCursor(int record) { hscroll1_->SetValue(record); }

// Limit lines are drawn before the channel's series, and the current record is marked last.
void Form1::PlotChannel(int slot) {
  limits_->DrawOnGraph(slot, state_->Stores, *mschart1_);
  tervalis::PlotChannel(slot, check1_->isChecked(), state_->Stores, state_->Rows, *mschart1_,
                        frame1_);
  MarkRecord(hscroll1_->Value());
}
// Records count from 1 and chart rows from 0, so record 5 marks row 4; a record the store does not
// hold clears the mark.
void Form1::MarkRecord(int record) {
  const StoreKind kind = StoreOfSlot(state_->SelectedChannel);
  mschart1_->SetCurrentRow(state_->Stores.HeldRecord(kind, record) != nullptr
                               ? std::optional<int>(record - 1)
                               : std::nullopt);
}

void Form1::PlotWodQuad() { tervalis::PlotWodQuad(state_->Stores, state_->Rows, *mschart2_); }
void Form1::PlotWodTriple() { tervalis::PlotWodTriple(state_->Stores, state_->Rows, *mschart2_); }
void Form1::MnuInfo_Click() { ShowInfoWindow(); }

// --- Exports ---------------------------------------------------------------------------------

void Form1::ShowStatus(const QString& text, StatusKind kind) { status_line_->Show(text, kind); }

void Form1::ShowMessage(const QString& text, const QString& title, QMessageBox::Icon icon) {
  message_dialog_->Show(this, text, title, icon);
}

// The snapshot is taken from picture2_ and the client area given to the exporter.
void Form1::Command1_Click() { snapshots_->Save(*state_); }

void Form1::WriteTLMFile_Click() { reports_->Write(*state_, ShownReportTexts()); }

// The report takes the texts as shown, fitted or "≈"-marked values included, for each slot below
// kReportSlotCount that has a control.
TlmReportTexts Form1::ShownReportTexts() const {
  TlmReportTexts texts;
  for (int slot = 0; slot < kReportSlotCount; ++slot) {
    if (label1_[slot] != nullptr) texts.captions[slot] = label1_[slot]->text().toStdString();
    if (text1_[slot] != nullptr) texts.values[slot] = text1_[slot]->text().toStdString();
    if (label2_[slot] != nullptr) texts.units[slot] = label2_[slot]->text().toStdString();
  }
  // The time line belongs to the TLMI-1 record whose values the report lists.
  texts.obc_time_text = panel_->HeldObcTimeText(StoreKind::kTlm1, hscroll1_->Value()).toStdString();
  return texts;
}

// --- Value panel -----------------------------------------------------------------------------

void Form1::Option1_Click(int slot) { panel_->Select(slot); }
// The panel reads the cursor itself.
void Form1::HScroll1_Change() { panel_->CursorMoved(); }
void Form1::ShowRecord(int record) { panel_->ShowRecord(record); }

std::optional<QString> Form1::ValueText(int slot, double value) const {
  return panel_->ValueText(slot, value);
}

QString Form1::ObcTimeText(const CivilDateTime& t) const { return panel_->ObcTimeText(t); }

// Seconds are added to a short time format without them: "HH:mm" becomes "HH:mm:ss", and "h:mm AP"
// becomes "h:mm:ss AP". Formats that already contain an 's' are kept as they are.
std::string Form1::WodDateTimeText(const CivilDateTime& t) const {
  const QDate date(static_cast<int>(t.year), static_cast<int>(t.month), static_cast<int>(t.day));
  const QTime time(static_cast<int>(t.hour), static_cast<int>(t.minute),
                   static_cast<int>(t.second));
  QString time_format = locale_.timeFormat(QLocale::ShortFormat);
  if (!time_format.contains('s')) time_format.replace("mm", "mm:ss");
  return (locale_.toString(date, QLocale::ShortFormat) + ' ' + locale_.toString(time, time_format))
      .toStdString();
}

}  // namespace tervalis
