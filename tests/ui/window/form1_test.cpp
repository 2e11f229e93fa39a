/*
 * Exercises the main decoder window through a RecordingForm built on a temporary program folder, a
 * scripted file dialog and a chosen locale. Each test builds KISS captures or WOD files with the
 * shared helpers and writes them into that folder. It then drives the window through menu actions,
 * click slots, key presses and the record cursor, and checks panel boxes, counters, logs, colours
 * and the draw calls the form records as strings in `calls`. The fixture can rebuild the form with
 * another locale or yield interval, so files written before `Build` are read by the new form.
 */
#include "ui/form1.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <memory>
#include <thread>

#include "model/channel_catalogue.h"
#include "ui/form1_layout.h"
#include "ui/limits_view.h"
#include "ui/log_view.h"
#include "ui/record_scroll_bar.h"
#include "ui/snapshot_exporter.h"
#include "ui/tab_control.h"
#include "ui_test_support.h"

namespace tervalis {
namespace {

using test::BulletinRecord;
using test::RecordingForm;
using test::ScriptedDialog;
using test::TimestampRecord;
using test::Tlm1Record;
using test::Tlm2Record;
using test::Words;
using test::WriteFile;

// Base colour expected in the value box of the selected channel; every other box is expected to
// stay kWhite.
const QColor kHighlight(255, 255, 192);
const QColor kWhite(255, 255, 255);

// Slots without a calibration of their own show their raw words.
constexpr int kRawFixedSlot = 30;  // TLMI-1, "0.00"
// Shown without decimals, so raw word 777 reads "777" while the same word in kRawFixedSlot reads
// "777.00".
constexpr int kRawWholeSlot = 52;  // TLMI-1, whole number
// Lies in the TLM2-1 frame words, so only TLM2-1 records fill it.
constexpr int kRawTlm2Slot = 100;  // TLM2-1, whole number

// Owns the temporary program folder, the scripted dialog and the form, and offers helpers that
// write captures and read back panel boxes.
class Form1Test : public ::testing::Test {
 protected:
  // The folder must exist before Build, because both program_dir and every Path() point into it.
  // US English gives the "." separator and English month names that most expectations use.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    Build(QLocale(QLocale::English, QLocale::UnitedStates));
  }

  // Tests that need queued timers to run while a capture loads pass a yield interval of 0; the
  // others keep the 5 ms default.
  void Build(const QLocale& locale, long long yield_interval_ns = 5'000'000) {
    // The old form is destroyed before the new one is made, so at most one window exists and a
    // conf.ini written since the last build is read afresh.
    form_.reset();
    Form1Options options;
    options.program_dir = dir_.path();
    options.locale = locale;
    // The form asks this scripted dialog for paths, so tests set `answers` beforehand and read
    // `titles`, `filters` and `folders` afterwards.
    options.file_dialog = &dialog_;
    options.yield_interval_ns = yield_interval_ns;
    form_ = std::make_unique<RecordingForm>(options);
  }

  QString Path(const QString& name) const { return dir_.filePath(name); }

  // A capture of tlm1 TLMI-1 frames (record k has obc time base + k and raw word 1000 + k in
  // the raw slots) and tlm2 TLM2-1 frames.
  QString Capture(const QString& name, int tlm1, int tlm2, uint32_t base = 1'000'000'000) {
    std::string bytes = TimestampRecord("2024-03-05 12:34:56");
    for (int k = 1; k <= tlm1; ++k) {
      // For k = 1 the raw word is 1001, which is why one-record captures show "1001" and
      // "1001.00".
      const auto raw = static_cast<uint16_t>(1000 + k);
      // Both raw slots get the same word, so one record checks fixed and whole formatting of a
      // single value.
      bytes += Tlm1Record(base + k, Words(72, 0, {{kRawFixedSlot, raw}, {kRawWholeSlot, raw}}));
    }
    for (int k = 1; k <= tlm2; ++k) {
      // TLM2-1 times start at base + 101, after every TLMI-1 time, and their raw words run 2001,
      // 2002, and so on.
      bytes += Tlm2Record(base + 100 + k,
                          Words(63, 72, {{kRawTlm2Slot, static_cast<uint16_t>(2000 + k)}}));
    }
    // Returns the written file's path, ready to serve as a dialog answer or to be passed to
    // OpenCaptureFile.
    return WriteFile(Path(name), bytes);
  }

  QString Box(int slot) const { return form_->Text1(slot)->text(); }
  // Reads the Base palette colour, which is where the selection highlight is set.
  QColor BoxColour(int slot) const { return form_->Text1(slot)->palette().color(QPalette::Base); }
  RecordScrollBar* Cursor() const { return form_->HScroll1(); }

  // Declaration order matters: form_ is destroyed first, so the dialog pointer it holds and the
  // folder it reads stay valid for its whole life.
  QTemporaryDir dir_;
  ScriptedDialog dialog_;
  std::unique_ptr<RecordingForm> form_;
};

// --- The window as it starts ------------------------------------------------------------------

TEST_F(Form1Test, WindowOpensAtTheDesignSizeAndGivesRoomToTheGraphs) {
  // Design units go through Px before being compared with widget sizes, so the checks hold at any
  // screen scale.
  EXPECT_EQ(form_->windowTitle(), "Tervalis Telemetry Decoder");
  form_->show();
  QWidget* client = form_->ClientArea();
  EXPECT_EQ(client->size(),
            QSize(form_->Px(layout::kClientWidth), form_->Px(layout::kClientHeight)));
  EXPECT_EQ(client->palette().color(QPalette::Window), QColor(240, 240, 240));
  // Different minimum and maximum sizes mean the window can be resized.
  EXPECT_NE(form_->minimumSize(), form_->maximumSize());
  const QSize graph = form_->MSChart1()->size();
  const QSize wod_chart = form_->MSChart2()->size();
  const QRect value_box = form_->Text1(3)->geometry();
  // Measured from the client's bottom-right corner, so the check after resizing shows the cursor
  // stays anchored to that corner.
  const QPoint cursor_from_corner =
      QPoint(client->width(), client->height()) - form_->HScroll1()->geometry().topLeft();

  // Growing by 300 x 200 gives all the extra width to both charts and extra height to the graph
  // and logs, while panel boxes keep their geometry.
  form_->resize(form_->size() + QSize(300, 200));
  QApplication::processEvents();
  EXPECT_EQ(form_->MSChart1()->width(), graph.width() + 300);
  EXPECT_GT(form_->MSChart1()->height(), graph.height());
  EXPECT_EQ(form_->MSChart2()->width(), wod_chart.width() + 300);
  EXPECT_GT(form_->LogBoxAt(0)->height(), form_->Px(layout::kLogBox.height));
  EXPECT_EQ(form_->Text1(3)->geometry(), value_box);  // the panel keeps its places
  EXPECT_EQ(QPoint(client->width(), client->height()) - form_->HScroll1()->geometry().topLeft(),
            cursor_from_corner);
  // Rows kept off the window stay off it.
  EXPECT_GE(form_->Option1(0)->x(), client->width());

  // Smaller than the design: the graph gives up height, then the window scrolls.
  form_->resize(form_->width(), form_->height() - 500);
  QApplication::processEvents();
  // Shrinking stops the client at the design height less kClientShrink; the rest of the window
  // scrolls.
  EXPECT_EQ(client->height(), form_->Px(layout::kClientHeight - layout::kClientShrink));
  EXPECT_LT(form_->MSChart1()->height(), graph.height());
  form_->hide();
}

TEST_F(Form1Test, TabReachesTheRecordCursorFromAChannelButtonInThreeSteps) {
  form_->show();
  form_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  form_->Option1(3)->setFocus();
  int presses = 0;
  // Capped at 10 presses so the loop ends even if focus never reaches the cursor.
  while (QApplication::focusWidget() != form_->HScroll1() && presses < 10) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ++presses;
  }
  EXPECT_LE(presses, 3);
  // No value box is on the way.
  form_->Text1(4)->setFocus();
  // Value boxes take focus only on a click, which keeps them off the Tab path.
  EXPECT_EQ(form_->Text1(4)->focusPolicy(), Qt::ClickFocus);
  form_->hide();
}

TEST_F(Form1Test, TabsInOrderWithTheFirstInFront) {
  const QStringList expected = {"TLMI-1", "TLM2-1", "LSTAT", "COMFS", "PCTRL",
                                "TMLS",   "BCR",    "TIME",  "WOD",   "Digi"};
  // Index 0, TLMI-1, is expected to be the current tab when the window opens.
  QTabBar* bar = form_->SSTab1()->Bar();
  ASSERT_EQ(bar->count(), expected.size());
  for (int i = 0; i < bar->count(); ++i) EXPECT_EQ(bar->tabText(i), expected[i]);
  EXPECT_EQ(bar->currentIndex(), 0);
}

TEST_F(Form1Test, EveryChannelRowSitsAtItsPlace) {
  const QStringList pages = {"SSTab1_Page0", "SSTab1_Page1", "SSTab1_Page8", "ClientArea"};
  int rows = 0;
  // Every control's name carries the row's slot. Offsets from the row's left edge are fixed in
  // design units: caption +240, box +1800 (735 by 285), unit +2640.
  for (const RowPlace& row : ChannelRowPlaces()) {
    SCOPED_TRACE(row.slot);
    ++rows;
    auto* option = form_->findChild<QRadioButton*>(QStringLiteral("Option1_%1").arg(row.slot));
    auto* caption = form_->findChild<QLabel*>(QStringLiteral("Label1_%1").arg(row.slot));
    auto* box = form_->findChild<QLineEdit*>(QStringLiteral("Text1_%1").arg(row.slot));
    auto* unit = form_->findChild<QLabel*>(QStringLiteral("Label2_%1").arg(row.slot));
    ASSERT_TRUE(option && caption && box && unit);
    // `pages` is indexed by the RowHost value, so its order must follow that enum's order.
    EXPECT_EQ(option->parentWidget()->objectName(), pages[static_cast<int>(row.host)]);
    EXPECT_EQ(option->pos(), QPoint(form_->Px(row.left), form_->Px(row.top)));
    EXPECT_EQ(caption->x(), form_->Px(row.left + 240));
    EXPECT_EQ(box->geometry(), QRect(form_->Px(row.left + 1800), form_->Px(row.top), form_->Px(735),
                                     form_->Px(285)));
    EXPECT_EQ(unit->x(), form_->Px(row.left + 2640));
    EXPECT_TRUE(box->isReadOnly());
    // Off-window rows must lie at or beyond the client's right edge; the others must fit inside
    // the tab control.
    if (row.host == RowHost::kOffWindow) {
      EXPECT_GE(option->x(), form_->ClientArea()->width());
    } else {
      EXPECT_LE(unit->geometry().right(), form_->SSTab1()->width());
    }
  }
  // Row count summed per host: 59, 57, 12 and 31 rows.
  EXPECT_EQ(rows, 59 + 57 + 12 + 31);
  // The lone unit label of slot 138 and no other control of that slot.
  auto* lone = form_->findChild<QLabel*>("Label2_138");
  ASSERT_NE(lone, nullptr);
  EXPECT_EQ(lone->pos(), QPoint(form_->Px(2760), form_->Px(1200)));
  EXPECT_EQ(form_->findChild<QLineEdit*>("Text1_138"), nullptr);
  EXPECT_EQ(form_->findChild<QLineEdit*>("Text1_137"), nullptr);
  EXPECT_EQ(form_->findChild<QLineEdit*>("Text1_171"), nullptr);
}

TEST_F(Form1Test, StartStateOfTheControls) {
  EXPECT_TRUE(form_->Option1(3)->isChecked());
  // The selected channel starts at 0 even though button 3 is checked; loading a file selects slot
  // 3.
  EXPECT_EQ(form_->State().SelectedChannel, 0);
  EXPECT_TRUE(form_->Text2()->text().isEmpty());
  EXPECT_TRUE(form_->Text4()->text().isEmpty());
  EXPECT_TRUE(form_->Text5()->text().isEmpty());
  EXPECT_TRUE(form_->Frame1()->title().isEmpty());
  EXPECT_TRUE(form_->Check1()->isChecked());
  EXPECT_EQ(form_->Check1()->text(), "B");
  EXPECT_FALSE(form_->Command1()->isHidden());
  EXPECT_EQ(Cursor()->Min(), 1);
  // Before any file the cursor spans 1 to 32767; loading a file narrows the maximum.
  EXPECT_EQ(Cursor()->Max(), 32767);
  EXPECT_EQ(Cursor()->Value(), 1);
  EXPECT_TRUE(form_->State().CurrentFile.isEmpty());
  EXPECT_EQ(form_->State().ImagePath, DefaultSnapshotFolder());
  EXPECT_EQ(form_->Label1(3)->text().toStdString(), CatalogueEntry(3)->caption);
  // The tooltip names the slot that files and commands use, beside the caption's own number.
  EXPECT_EQ(form_->Label1(3)->toolTip().toStdString(),
            std::string(CatalogueEntry(3)->hint) + " — slot 3 in limits files and tervalis-cli");
  EXPECT_TRUE(form_->Label1(201)->text().isEmpty());
  for (const char* name : {"MSChart1", "MSChart2"}) {
    auto* chart = form_->findChild<QWidget*>(name);
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->toolTip(), "graphical value");
  }
  // Seven log boxes, all empty, read-only and with the horizontal bar always on, so long bulletin
  // lines scroll instead of wrapping.
  for (int i = 0; i < 7; ++i) {
    EXPECT_TRUE(form_->LogBoxAt(i)->toPlainText().isEmpty());
    EXPECT_TRUE(form_->LogBoxAt(i)->isReadOnly());
    EXPECT_EQ(form_->LogBoxAt(i)->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  }
}

TEST_F(Form1Test, SubstitutedFontsShowWholeTexts) {
  // Monospace by the glyphs themselves: fontconfig does not mark every monospace font (Noto Sans
  // Mono) as fixed pitch, so QFontInfo::fixedPitch() cannot be trusted.
  for (QWidget* box :
       {static_cast<QWidget*>(form_->LogBoxAt(0)), static_cast<QWidget*>(form_->List1())}) {
    const QFontMetrics metrics(box->font());
    EXPECT_EQ(metrics.horizontalAdvance('i'), metrics.horizontalAdvance('W'))
        << box->objectName().toStdString() << " " << QFontInfo(box->font()).family().toStdString();
  }
  EXPECT_TRUE(QFontInfo(form_->Text5()->font()).bold());
  // Label1 and Label2 return null for slots with no such label, so those are skipped; every other
  // caption and unit must fit its text.
  for (int s = 0; s < kSlotCount; ++s) {
    for (QLabel* label : {form_->Label1(s), form_->Label2(s)}) {
      if (label == nullptr) continue;
      EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width())
          << label->objectName().toStdString() << " " << label->text().toStdString();
    }
  }
}

TEST_F(Form1Test, MenusWithAccessKeysShortcutsAndTheHiddenOneUnreachable) {
  QStringList shown;
  for (QAction* action : form_->menuBar()->actions()) {
    if (action->isVisible()) shown << action->text();
  }
  // "Limits" shows unless conf.ini says LIMITS=NO (see the limits tests).
  EXPECT_EQ(shown, QStringList({"&File", "&Limits", "&Info"}));
  auto* file = form_->findChild<QMenu*>("MnuFile");
  ASSERT_NE(file, nullptr);
  QStringList items;
  for (QAction* action : file->actions()) {
    if (!action->isSeparator()) items << action->text();
  }
  EXPECT_EQ(items, QStringList({"&Open KISS File…", "Open &WOD File…", "&Connect to TNC…",
                                "&Disconnect", "Show &Live", "Station &Settings…",
                                "Release &Held Frames", "&Archive…", "E&xit"}));
  // Show Live starts disabled.
  EXPECT_FALSE(form_->findChild<QAction*>("MnuShowLive")->isEnabled());
  EXPECT_EQ(form_->findChild<QAction*>("MenuFileOpen")->shortcut(), QKeySequence::Open);
  EXPECT_EQ(form_->findChild<QAction*>("MenuFileExit")->shortcut(),
            QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_EQ(form_->findChild<QAction*>("MnuInfo")->shortcut(), QKeySequence(Qt::Key_F1));
  // Disconnect is offered only while a feed runs.
  EXPECT_FALSE(form_->findChild<QAction*>("MnuDisconnectTnc")->isEnabled());
  auto* settings = form_->findChild<QMenu*>("MnuSettings");
  ASSERT_NE(settings, nullptr);
  // The settings menu is hidden, yet its actions still exist as children and are found by name.
  EXPECT_FALSE(settings->menuAction()->isVisible());
  EXPECT_NE(form_->findChild<QAction*>("WriteTLMFile"), nullptr);
  EXPECT_NE(form_->findChild<QAction*>("MnuCheckLimits"), nullptr);
}

// --- Selection ---------------------------------------------------------------------------------

TEST_F(Form1Test, OptionButtonsFormOneGroupAcrossTabsAndOffWindowRowsAnother) {
  // Clicking 201 unchecks rows on other tabs (3, 72, 134), so every on-window row is one group.
  // Slot 0 is an off-window row, so clicking it leaves 100 checked; clicking 1 then unchecks 0.
  form_->Option1(201)->click();
  EXPECT_TRUE(form_->Option1(201)->isChecked());
  for (int s : {3, 72, 134}) EXPECT_FALSE(form_->Option1(s)->isChecked()) << s;
  EXPECT_EQ(form_->State().SelectedChannel, 201);
  form_->Option1(100)->click();
  EXPECT_FALSE(form_->Option1(201)->isChecked());
  form_->Option1(0)->click();
  EXPECT_TRUE(form_->Option1(0)->isChecked());
  EXPECT_TRUE(form_->Option1(100)->isChecked());
  form_->Option1(1)->click();
  EXPECT_FALSE(form_->Option1(0)->isChecked());
  EXPECT_EQ(form_->State().SelectedChannel, 1);
}

TEST_F(Form1Test, ArrowKeysMoveTheSelectionWithinTheTabOnScreen) {
  form_->show();
  form_->activateWindow();
  // Key presses need an active window, so the test waits for it before sending keys.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  struct Case {
    int from;
    Qt::Key key;
    int to;
  };
  const Case cases[] = {
      {23, Qt::Key_Down, 24},  // "+Y V" to "-Y V", not to a row of a hidden tab
      {24, Qt::Key_Down, 24},  // the foot of a column
      {3, Qt::Key_Up, 3},      // the head of a column
      {3, Qt::Key_Right, 25},  // the next column, same line
      {25, Qt::Key_Left, 3},    {53, Qt::Key_Right, 53},  // nothing right of the last column
      {109, Qt::Key_Down, 115},                           // over an empty cell of TLM2-1
      {89, Qt::Key_Left, 88},    // beside an empty cell: the upper of two rows as near
      {211, Qt::Key_Down, 212},  // the WOD column
      {201, Qt::Key_Up, 201},   {201, Qt::Key_Right, 201},
  };
  for (const Case& c : cases) {
    form_->Option1(c.from)->click();
    form_->Option1(c.from)->setFocus();
    // Cleared after the click on the start button, so only the draw caused by the key press is
    // counted.
    form_->calls.clear();
    QTest::keyClick(form_->Option1(c.from), c.key);
    const std::string name =
        std::to_string(c.from) + " " + QKeySequence(c.key).toString().toStdString();
    EXPECT_EQ(form_->State().SelectedChannel, c.to) << name;
    EXPECT_TRUE(form_->Option1(c.to)->isChecked()) << name;
    EXPECT_EQ(QApplication::focusWidget(), form_->Option1(c.to)) << name;
    // Reaching a button is a click on it: the whole selection runs.
    if (c.to != c.from) {
      ASSERT_EQ(form_->calls.size(), 1u) << name;
      EXPECT_TRUE(form_->calls[0].starts_with("PlotChannel " + std::to_string(c.to) + " "))
          << name << ": " << form_->calls[0];
    }
  }
  // The tab on screen stays where it was.
  EXPECT_EQ(form_->SSTab1()->Bar()->currentIndex(), 0);
}

TEST_F(Form1Test, SelectionCountsTheRightStoreAndDrawsInOrder) {
  TelemetryStores& stores = form_->State().Stores;
  // Store counts are set directly, so the bracketed counter shows which store each slot reads: 71
  // TLMI-1 (11), 72 TLM2-1 (22), the 2xx slots WOD (33).
  stores.Tlm1Count = 11;
  stores.Tlm2Count = 22;
  stores.WodCount = 33;
  Cursor()->SetValue(4);
  struct Case {
    int slot;
    std::vector<std::string> calls;
  };
  // Slots 204 and 209 draw a WOD chart before their own channel, and in that draw no box is
  // highlighted.
  const Case cases[] = {
      {71, {"PlotChannel 71 [#4 / 11] hl 71"}},
      {72, {"PlotChannel 72 [#4 / 22] hl 72"}},
      {212, {"PlotChannel 212 [#4 / 33] hl 212"}},
      {204, {"PlotWodQuad [#4 / 33] hl none", "PlotChannel 204 [#4 / 33] hl 204"}},
      {209, {"PlotWodTriple [#4 / 33] hl none", "PlotChannel 209 [#4 / 33] hl 209"}},
      {201, {"PlotChannel 201 [#4 / 33] hl 201"}},
      // No store: the counter keeps its text and no box gets the highlight.
      {150, {"PlotChannel 150 [#4 / 33] hl none"}},
      {135, {"PlotChannel 135 [#4 / 33] hl 135"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    form_->calls.clear();
    form_->Option1_Click(c.slot);
    EXPECT_EQ(form_->calls, c.calls);
    EXPECT_EQ(form_->State().SelectedChannel, c.slot);
  }
  // Check1 redraws the selected slot.
  form_->calls.clear();
  // Unchecking Check1 redraws slot 135, the last selected, with its highlight.
  form_->Check1()->click();
  EXPECT_FALSE(form_->Check1()->isChecked());
  EXPECT_EQ(form_->calls, std::vector<std::string>{"PlotChannel 135 [#4 / 33] hl 135"});
}

TEST_F(Form1Test, OffWindowButtonsDrawTheWodCharts) {
  form_->findChild<QPushButton*>("Command2")->click();
  form_->findChild<QPushButton*>("Command3")->click();
  ASSERT_EQ(form_->calls.size(), 2u);
  // rfind from position 0 checks only that each call starts with the chart name.
  EXPECT_EQ(form_->calls[0].rfind("PlotWodTriple", 0), 0u);
  EXPECT_EQ(form_->calls[1].rfind("PlotWodQuad", 0), 0u);
}

// --- Open commands and the capture refresh ----------------------------------------------------

TEST_F(Form1Test, CaptureLoadFillsPanelLogsAndCursor) {
  std::string bytes = TimestampRecord("2024-03-05 12:34:56");
  bytes += BulletinRecord("LSTAT", "Battery ok");
  // An OBC time of 86400 * 31 seconds is 31 days after the epoch, shown below as February 01.
  bytes += Tlm1Record(86400 * 31, Words(72, 0, {{kRawFixedSlot, 1234}, {kRawWholeSlot, 777}}));
  bytes += Tlm1Record(2, Words(72, 0, {{kRawFixedSlot, 5}}));
  bytes += Tlm2Record(3, Words(63, 72, {{kRawTlm2Slot, 4321}}));
  // The length of 20 keeps the embedded NUL and the trailing "!". The log shows the CRLF as one
  // line break and the NUL as U+2400.
  bytes += BulletinRecord("LSTAT", std::string("line one\r\nline two\0!", 20));
  // A BCR bulletin goes to log box 4, not to the LSTAT box.
  bytes += BulletinRecord("BCR-1", "charge");
  dialog_.answers = {WriteFile(Path("pass.kss"), bytes)};

  // Triggering the menu action runs the same path as the menu, dialog included.
  form_->findChild<QAction*>("MenuFileOpen")->trigger();

  EXPECT_EQ(dialog_.filters, QStringList({"KISS captures (*.kss);;All files (*)"}));
  EXPECT_EQ(dialog_.titles, QStringList({"Open KISS File"}));
  EXPECT_EQ(form_->State().CurrentFile, Path("pass.kss"));
  EXPECT_EQ(form_->Text4()->text(), Path("pass.kss"));
  EXPECT_EQ(form_->State().Stores.Tlm1Count, 2);
  EXPECT_EQ(Cursor()->Max(), 2);
  EXPECT_EQ(Cursor()->Value(), 1);
  EXPECT_EQ(form_->Text2()->text(), "#1 / 2");
  // A load selects slot 3 and highlights its box whatever was selected before.
  EXPECT_EQ(form_->State().SelectedChannel, 3);
  EXPECT_EQ(BoxColour(3), kHighlight);
  EXPECT_EQ(BoxColour(4), kWhite);
  // Raw word 1234 in the fixed slot reads "1234.00".
  EXPECT_EQ(Box(kRawFixedSlot), "1234.00");
  EXPECT_EQ(Box(kRawWholeSlot), "777");
  EXPECT_EQ(Box(kRawTlm2Slot), "4321");
  EXPECT_EQ(Box(0), "0.00");        // off-window rows get their values too
  EXPECT_TRUE(Box(201).isEmpty());  // no WOD record in this file
  EXPECT_TRUE(Box(135).isEmpty());
  EXPECT_TRUE(Box(200).isEmpty());
  EXPECT_EQ(form_->windowTitle(), "pass.kss — Tervalis Telemetry Decoder");
  // The time of the TLMI-1 record on screen, not that of the TLM2-1 record of the same number.
  EXPECT_EQ(form_->Text5()->text(), "OBC Time: 1970 February 01, 00:00:00");
  form_->SSTab1()->Bar()->setCurrentIndex(1);
  EXPECT_EQ(form_->Text5()->text(), "OBC Time: 1970 January 01, 00:00:03");
  form_->SSTab1()->Bar()->setCurrentIndex(2);  // a bulletin tab keeps the time last shown
  EXPECT_EQ(form_->Text5()->text(), "OBC Time: 1970 January 01, 00:00:03");
  form_->SSTab1()->Bar()->setCurrentIndex(0);
  // Each bulletin line is prefixed with the capture's timestamp record.
  EXPECT_EQ(form_->LogBoxAt(0)->toPlainText().toStdString(),
            (QString("2024-03-05 12:34:56: Battery ok\n2024-03-05 12:34:56: line one\nline two") +
             QChar(0x2400) + "!\n")
                .toStdString());
  EXPECT_EQ(form_->LogBoxAt(4)->toPlainText().toStdString(), "2024-03-05 12:34:56: charge\n");
  EXPECT_EQ(form_->calls.back(), "PlotChannel 3 [#1 / 2] hl 3");
  // The wait cursor set during the load has been removed.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // The cursor shows the next record; the time of the TLMI-1 record when no other is positive.
  Cursor()->SetValue(2);
  EXPECT_EQ(Box(kRawFixedSlot), "5.00");
  EXPECT_EQ(form_->Text2()->text(), "#2 / 2");
  EXPECT_EQ(form_->Text5()->text(), "OBC Time: 1970 January 01, 00:00:02");
}

TEST_F(Form1Test, OpenDialogStartsInTheFolderOfTheLastFileOpened) {
  ASSERT_TRUE(QDir(dir_.path()).mkdir("passes"));
  // One file is opened, then two dialogs are cancelled; the folder must still be the one of the
  // last file opened, for the WOD dialog too.
  dialog_.answers = {Capture("passes/one.kss", 1, 0), QString(), QString()};
  form_->MenuFileOpen_Click();
  form_->MenuFileOpen_Click();
  form_->MnuOpenWOD_Click();
  EXPECT_EQ(dialog_.folders, QStringList({QString(), Path("passes"), Path("passes")}));
  EXPECT_EQ(dialog_.filters.back(), "WOD files (we*);;All files (*)");
}

TEST_F(Form1Test, CaptureWithOnlyTlm2FramesLetsTheCursorRunOverThem) {
  // With no TLMI-1 record the cursor maximum follows the two TLM2-1 records, while the selected
  // slot 3 reports an empty store.
  form_->OpenCaptureFile(Capture("tlm2only.kss", 0, 2));
  EXPECT_EQ(Cursor()->Max(), 2);
  EXPECT_EQ(form_->Text2()->text(), "TLMI-1: no records in this file");
  EXPECT_TRUE(Box(kRawWholeSlot).isEmpty());
  EXPECT_EQ(Box(kRawTlm2Slot), "2001");
  form_->Option1(kRawTlm2Slot)->click();
  Cursor()->SetValue(2);
  EXPECT_EQ(form_->Text2()->text(), "#2 / 2");
  EXPECT_EQ(Box(kRawTlm2Slot), "2002");
}

// A smaller second file: every box shows the second file's record or nothing, never a record
// the first file left in the stores.
TEST_F(Form1Test, SecondSmallerCaptureShowsOnlyItsOwnRecords) {
  // Cursor at 5 and a TLM2-1 slot selected, so the second load must clamp the cursor and move the
  // selection.
  form_->OpenCaptureFile(Capture("five.kss", 5, 5));
  Cursor()->SetValue(5);
  form_->Option1(kRawTlm2Slot)->click();
  // Three TLMI-1 records only, with times from 2,000,000,000, so no record of the first file can
  // match these values.
  form_->OpenCaptureFile(Capture("three.kss", 3, 0, 2'000'000'000));
  EXPECT_EQ(Cursor()->Max(), 3);
  EXPECT_EQ(Cursor()->Value(), 3);
  EXPECT_EQ(form_->Text2()->text(), "#3 / 3");
  // The clamped record 3 holds raw 1000 + 3.
  EXPECT_EQ(Box(kRawWholeSlot), "1003");
  EXPECT_EQ(form_->windowTitle(), "three.kss — Tervalis Telemetry Decoder");
  // The mark follows the graph to slot 3.
  EXPECT_TRUE(form_->Option1(3)->isChecked());
  EXPECT_FALSE(form_->Option1(kRawTlm2Slot)->isChecked());
  EXPECT_EQ(BoxColour(3), kHighlight);
  EXPECT_EQ(BoxColour(kRawTlm2Slot), kWhite);
  // TLM2-1 record 3 of the first file is not shown under the second file's name.
  EXPECT_TRUE(Box(kRawTlm2Slot).isEmpty());
  // Record 3's time is base + 3, so the OBC time is that of the second file.
  EXPECT_EQ(form_->Text5()->text(), form_->ObcTimeText(UnixToDate(2'000'000'000 + 3)));
  form_->Option1(kRawTlm2Slot)->click();
  EXPECT_EQ(form_->Text2()->text(), "TLM2-1: no records in this file");
  form_->SSTab1()->Bar()->setCurrentIndex(1);
  EXPECT_TRUE(form_->Text5()->text().isEmpty());
}

TEST_F(Form1Test, CursorCoversTheThousandRecordsTheWindowHolds) {
  // 1005 records, but the cursor stops at 1000; record 1000 holds raw 2000.
  form_->OpenCaptureFile(Capture("long.kss", 1005, 0));
  EXPECT_EQ(Cursor()->Max(), 1000);
  Cursor()->SetValue(1000);
  EXPECT_EQ(form_->Text2()->text(), "#1000 of 1,005: the first 1,000 are shown");
  EXPECT_FALSE(form_->Text2()->toolTip().isEmpty());
  EXPECT_EQ(Box(kRawWholeSlot), QString::number(1000 + 1000));
}

TEST_F(Form1Test, CounterSaysWhichRecordsTheStoreHolds) {
  const QLocale en(QLocale::English, QLocale::UnitedStates);
  struct Case {
    StoreKind kind;
    int r;
    int64_t count;
    const char* source;
    const char* text;
  } const cases[] = {
      {StoreKind::kTlm1, 7, 59, "file", "#7 / 59"},
      {StoreKind::kTlm2, 60, 59, "file", "TLM2-1: 59 records; #60 is not in this file"},
      {StoreKind::kTlm2, 39, 29, "pass", "TLM2-1: 29 records; #39 is not in this pass"},
      {StoreKind::kWod, 2, 1, "file", "WOD: 1 record; #2 is not in this file"},
      {StoreKind::kTlm1, 1, 0, "file", "TLMI-1: no records in this file"},
      {StoreKind::kTlm1, 1000, 21006, "file", "#1000 of 21,006: the first 1,000 are shown"},
      {StoreKind::kTlm1, 0, 5, "file", "TLMI-1: 5 records; #0 is not in this file"},
  };
  for (const Case& c : cases) {
    // The source word picks the counter's ending, "in this file" or "in this pass"; thousands take
    // the locale's group separator.
    EXPECT_EQ(RecordCounterText(c.kind, c.r, c.count, c.source, en), c.text) << c.text;
  }
}

TEST_F(Form1Test, RecordsOutsideTheStoresChangeNothing) {
  form_->OpenCaptureFile(Capture("one.kss", 1, 0));
  const QString time = form_->Text5()->text();
  // The stored value is changed to 9, so any redraw would show "9"; seeing "1001" proves
  // out-of-range records redraw nothing.
  form_->State().Stores.Tlm1Store.At(1)->Values[kRawWholeSlot] = 9;
  for (int r : {0, -1, 1001, 32767}) {
    form_->ShowRecord(r);
    EXPECT_EQ(Box(kRawWholeSlot), "1001") << r;
    EXPECT_EQ(form_->Text5()->text(), time);
  }
  // A whole number beyond 32 bits has no text: the box is left empty, never holding the value
  // of another record.
  form_->State().Stores.Tlm1Store.At(1)->Values[kRawWholeSlot] = 1e12;
  form_->ShowRecord(1);
  EXPECT_TRUE(Box(kRawWholeSlot).isEmpty());
}

TEST_F(Form1Test, NothingLoadedShowsEmptyBoxes) {
  form_->ShowRecord(1);
  EXPECT_TRUE(form_->Text5()->text().isEmpty());
  EXPECT_TRUE(Box(3).isEmpty());
  EXPECT_TRUE(Box(201).isEmpty());
}

// A cancelled dialog, a missing path, a folder or an empty file keep the file on screen.
TEST_F(Form1Test, FailedOpenKeepsTheLastGoodView) {
  // A good file is loaded first; every failing open below must leave this file's view.
  form_->OpenCaptureFile(Capture("pass.kss", 2, 0));
  ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.kss"));
  WriteFile(Path("empty.kss"), "");
  struct Case {
    QString path;
    bool wod;
    QString status;
  } const cases[] = {
      {QString(), false, Path("pass.kss")},
      {Path("missing.kss"), false, "missing.kss: no such file"},
      {Path("folder.kss"), false, "folder.kss: is a folder, not a file"},
      {Path("empty.kss"), false, "empty.kss: is empty"},
      {Path("wemissing"), true, "wemissing: no such file"},
      {Path("pass.kss/we1"), true, "we1: no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    dialog_.answers = {c.path};
    form_->findChild<QAction*>(c.wod ? "MnuOpenWOD" : "MenuFileOpen")->trigger();
    EXPECT_EQ(form_->Text4()->text(), c.status);
    EXPECT_EQ(form_->State().CurrentFile, Path("pass.kss"));
    EXPECT_EQ(form_->windowTitle(), "pass.kss — Tervalis Telemetry Decoder");
    EXPECT_EQ(form_->State().Stores.Tlm1Count, 2);
    EXPECT_EQ(Box(kRawWholeSlot), "1001");
    EXPECT_EQ(form_->Text2()->text(), "#1 / 2");
  }
  // No failing WOD open puts anything in the WOD header list.
  EXPECT_EQ(form_->List1()->count(), 0);
}

// A file that holds no KISS record is named as such, and shows nothing.
TEST_F(Form1Test, TextFileOpenedAsCaptureIsNamed) {
  form_->OpenCaptureFile(Capture("pass.kss", 2, 0));
  // 9,101 bytes are reported as 9.1 KB.
  const QString text = WriteFile(Path("README.kss"), std::string(9100, 'x') + "\n");
  form_->OpenCaptureFile(text);
  EXPECT_EQ(form_->Text4()->text(), "README.kss: 0 KISS records in 9.1 KB, is this a capture?");
  EXPECT_TRUE(Box(3).isEmpty());
  EXPECT_EQ(form_->Text2()->text(), "TLMI-1: no records in this file");
  // After the failed open the limits view shows no limits for slot 3.
  EXPECT_EQ(form_->Limits().ShownState(3), LimitState::kNoLimits);
}

TEST_F(Form1Test, RadioButtonFollowsTheGraphedChannel) {
  form_->Option1(100)->click();
  form_->OpenCaptureFile(Capture("pass.kss", 2, 2));
  EXPECT_TRUE(form_->Option1(3)->isChecked());
  form_->Option1_Click(72);
  EXPECT_TRUE(form_->Option1(72)->isChecked());
  // A slot without a button leaves none marked.
  form_->Option1_Click(150);
  for (int s : {3, 72, 100}) EXPECT_FALSE(form_->Option1(s)->isChecked()) << s;
}

TEST_F(Form1Test, OpenDuringCaptureLoadIsRefusedAndTheLoadGoesOn) {
  // A yield interval of 0 lets the zero-delay timer fire while the load is still running.
  Build(QLocale(QLocale::English, QLocale::UnitedStates), /*yield_interval_ns=*/0);
  dialog_.answers = {Capture("other.kss", 1, 0)};
  bool checked = false;
  QTimer::singleShot(0, form_.get(), [&] {
    checked = true;
    EXPECT_TRUE(form_->CaptureLoadRunning());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Both open commands are refused while a load runs: the dialog is never asked, the status
    // names the running load and the current file stays.
    form_->MenuFileOpen_Click();
    form_->MnuOpenWOD_Click();
    EXPECT_EQ(form_->Text4()->text().toStdString(), kLoadRunningMessage);
    EXPECT_EQ(form_->State().CurrentFile, Path("big.kss"));
  });
  form_->OpenCaptureFile(Capture("big.kss", 50, 0));
  EXPECT_TRUE(checked);
  EXPECT_FALSE(form_->CaptureLoadRunning());
  EXPECT_EQ(dialog_.filters.size(), 0);
  // The prepared answer is left unused, since no dialog was shown.
  EXPECT_EQ(dialog_.answers.size(), 1u);
  EXPECT_EQ(form_->State().Stores.Tlm1Count, 50);
  EXPECT_EQ(Cursor()->Max(), 50);
  EXPECT_EQ(form_->State().CurrentFile, Path("big.kss"));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(Form1Test, LinesShowWhileTheLoadRuns) {
  Build(QLocale(QLocale::English, QLocale::UnitedStates), /*yield_interval_ns=*/0);
  std::string bytes = BulletinRecord("LSTAT", "first");
  for (int i = 0; i < 5; ++i) bytes += BulletinRecord("TIME-1", "tick");
  QString seen_mid_load;
  int turns = 0;
  QTimer timer;
  // The zero-interval timer fires on every event loop turn; on the second turn the first bulletin
  // line must already be in the log.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (++turns == 2) seen_mid_load = form_->LogBoxAt(0)->toPlainText();
  });
  timer.start(0);
  form_->OpenCaptureFile(WriteFile(Path("logs.kss"), bytes));
  // No timestamp record is in this file, so the line prefix before ": " is empty.
  EXPECT_EQ(seen_mid_load, ": first\n");
  // TIME-1 bulletins go to log box 5.
  EXPECT_EQ(form_->LogBoxAt(5)->toPlainText().count("tick"), 5);
}

TEST_F(Form1Test, LocaleDecidesDecimalSeparatorAndMonthName) {
  Build(QLocale(QLocale::German, QLocale::Germany));
  // Base 86400 * 40 - 1 plus record 1 gives 86400 * 40 seconds, 40 days after the epoch, shown as
  // Februar 10.
  form_->OpenCaptureFile(Capture("pass.kss", 1, 0, 86400 * 40 - 1));
  EXPECT_EQ(Box(kRawFixedSlot), "1001,00");
  EXPECT_EQ(Box(kRawWholeSlot), "1001");
  EXPECT_EQ(form_->Text5()->text(), "OBC Time: 1970 Februar 10, 00:00:00");
  // ValueText yields no text for slot 150, which has no formatting.
  EXPECT_EQ(form_->ValueText(3, -2.5).value_or(""), "-2,50");
  EXPECT_FALSE(form_->ValueText(150, 1.0).has_value());
}

TEST_F(Form1Test, ConfIniBesideTheProgramIsRead) {
  // Mixed-case keys, spaces around "=" and CRLF line ends must all be read; the file is written
  // before Build so the new form finds it.
  WriteFile(Path("conf.ini"), "image_path = /srv/Shots/\r\nScreenshot=no\r\nPNG_CONVERTER=builtin");
  Build(QLocale::c());
  EXPECT_EQ(form_->State().ImagePath, "/srv/Shots/");
  EXPECT_TRUE(form_->Command1()->isHidden());
  EXPECT_TRUE(form_->State().PngBuiltin);
}

// --- WOD files ---------------------------------------------------------------------------------

TEST_F(Form1Test, WodLoadFillsListCaptionsAndRefreshes) {
  std::vector<std::vector<int16_t>> records;
  for (int k = 1; k <= 12; ++k) {
    // Each record has seven columns; column 3 holds -k and column 7 holds 70 + k.
    records.push_back({1, 2, static_cast<int16_t>(-k), 4, 5, 6, static_cast<int16_t>(70 + k)});
  }
  // Columns 3 and 7 name uncalibrated slots, so their values are the raw words.
  const std::vector<uint8_t> slots = {3, 4, kRawFixedSlot, 5, 6, 7, kRawWholeSlot};
  // The expected times start on January 02, day 86400, and put record 12 at 00:01:50, so the
  // records are 10 seconds apart.
  dialog_.answers = {WriteFile(Path("we0001.bin"), test::WodFile(86400, 0, 10, slots, records))};
  form_->MnuOpenWOD_Click();

  ASSERT_EQ(form_->List1()->count(), 7);
  EXPECT_EQ(form_->List1()->item(5)->text(), "channels: 7");
  EXPECT_EQ(form_->List1()->item(6)->text(), "records: 12");
  // WOD rows 201 to 207 take caption and unit from the slot that their file column names: row 203
  // shows kRawFixedSlot's caption, row 201 slot 3's unit.
  EXPECT_EQ(form_->Label1(203)->text().toStdString(), CatalogueEntry(kRawFixedSlot)->caption);
  EXPECT_EQ(form_->Label2(201)->text().toStdString(), CatalogueEntry(3)->unit);
  EXPECT_EQ(form_->State().Stores.WodCount, 12);
  std::vector<std::string> expected = {"PlotWodQuad [#1 / 12] hl none",
                                       "PlotChannel 203 [#1 / 12] hl 203",
                                       "PlotChannel 207 [#1 / 12] hl 207"};
  // After a WOD load the quad chart is drawn, then rows 203 and 207, and 207 stays selected.
  EXPECT_EQ(form_->calls, expected);
  // The cursor runs over the file's records, and the WOD tab that shows them comes to the front.
  EXPECT_EQ(Cursor()->Max(), 12);
  EXPECT_EQ(form_->SSTab1()->Bar()->currentIndex(), 8);
  EXPECT_EQ(Box(203), "-1.00");
  EXPECT_EQ(form_->Text5()->text(), "OBC Time: 1970 January 02, 00:00:00");
  EXPECT_TRUE(form_->Option1(207)->isChecked());

  Cursor()->SetValue(12);
  EXPECT_EQ(form_->Text2()->text(), "#12 / 12");
  EXPECT_EQ(Box(203), "-12.00");
  EXPECT_EQ(form_->Text5()->text(), "OBC Time: 1970 January 02, 00:01:50");
  // A value past the WOD count is clamped to the last record.
  Cursor()->SetValue(1500);
  EXPECT_EQ(Cursor()->Value(), 12);
}

TEST_F(Form1Test, WodFileReadFromAFifoLoadsWhole) {
  std::vector<std::vector<int16_t>> records;
  for (int k = 1; k <= 500; ++k) records.push_back({static_cast<int16_t>(k), 2});
  const std::string bytes = test::WodFile(86400, 0, 10, {kRawFixedSlot, 4}, records);
  const QString fifo = Path("we0002.wod");
  // A FIFO has no size, so reading it tests that the whole stream is loaded, not a length taken
  // from the file.
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // The writer blocks until the window opens the FIFO, and ends when it has written it all.
  std::thread writer([&] {
    std::ofstream out(fifo.toStdString(), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  });
  // Opening the FIFO releases the writer, and the read ends when the writer closes its end.
  form_->OpenWodFile(fifo);
  writer.join();
  EXPECT_EQ(form_->State().Stores.WodCount, 500);
  ASSERT_EQ(form_->List1()->count(), 7);
  EXPECT_EQ(form_->List1()->item(6)->text(), "records: 500");
  Cursor()->SetValue(500);
  // The first column holds k, so record 500 reads "500.00".
  EXPECT_EQ(Box(201), "500.00");
}

TEST_F(Form1Test, WodDateTimeUsesShortDateAndSeconds) {
  const CivilDateTime t{2024, 3, 5, 7, 8, 9};
  // The US short date has a two-digit year, and seconds are added to the short time.
  EXPECT_EQ(form_->WodDateTimeText(t), "3/5/24 7:08:09 AM");
  Build(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(form_->WodDateTimeText(t), "05.03.24 07:08:09");
}

}  // namespace
}  // namespace tervalis
