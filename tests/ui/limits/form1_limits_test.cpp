// The window's limits: coloured value boxes, their tooltips, the graph's limit lines, the
// "Limits" menu and the list of violations.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>

#include "ui/chart_control.h"
#include "ui/form1.h"
#include "ui/limits_view.h"
#include "ui/qcustomplot_include.h"
#include "ui/record_scroll_bar.h"
#include "ui/tab_control.h"
#include "ui/violations_dialog.h"
#include "ui_test_support.h"

namespace tervalis {
namespace {

using test::Tlm1Record;
using test::Tlm2Record;
using test::Words;
using test::WriteFile;

// Default text colour of a value box whose value is inside its limits, whose slot has no limits,
// or whose limits are turned off.
const QColor kBlack(0, 0, 0);
// Base colour of the selected slot's box. The colour checks expect this base to stay under
// limit-coloured text.
const QColor kHighlight(255, 255, 192);

// Slot 30 (TLMI-1) and slot 100 (TLM2-1) have no calibration: their values are the raw words.
constexpr int kTlm1Slot = 30;
constexpr int kTlm2Slot = 100;
// Record k of the capture below has slot 30 = kTlm1Values[k - 1]: yellow low, green, exactly at
// the yellow high bound (still green), yellow high, exactly at the red high bound (still
// yellow), red high.
constexpr uint16_t kTlm1Values[] = {1001, 1002, 1003, 1004, 1006, 1007};
// The columns after the slot are red low, yellow low, yellow high and red high, as the tooltip and
// the RED_LOW parse message show, and a dash leaves that bound out. Slot 100 has only high bounds,
// so the single TLM2-1 value 2003 lies above 2002 and is red high.
constexpr const char* kLimits =
    "# test limits\n"
    "30   500 1001.5 1003 1006   # slot 30\n"
    "100  -   -      2001 2002\n";

// Each test gets its own temporary folder as the program folder. conf.ini and the limits file are
// written there before Build, because the window reads them while it is constructed.
class Form1LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  // An empty conf_ini writes no conf.ini at all. The US English locale fixes the number formats
  // compared below, such as "1,001 counts" and "7.50".
  void Build(const QString& limits_file, const std::string& conf_ini = "") {
    if (!conf_ini.empty()) WriteFile(dir_.filePath("conf.ini"), conf_ini);
    Form1Options options;
    options.program_dir = dir_.path();
    options.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    options.limits_file = limits_file;
    form_ = std::make_unique<Form1>(options);
  }
  // Writes the text as limits.txt in the test folder and returns its full path, which the tooltips
  // and summaries then name as the source.
  QString Limits(const std::string& text = kLimits) {
    return WriteFile(dir_.filePath("limits.txt"), text);
  }

  // Six TLMI-1 records with consecutive OBC times, whose slot 30 takes kTlm1Values in order, then
  // one TLM2-1 record that holds 2003 in slot 100.
  void OpenCapture() {
    std::string bytes;
    uint32_t obc = 1'500'000'000;
    for (uint16_t v : kTlm1Values) bytes += Tlm1Record(++obc, Words(72, 0, {{kTlm1Slot, v}}));
    bytes += Tlm2Record(1'500'000'100, Words(63, 72, {{kTlm2Slot, 2003}}));  // red high
    form_->OpenCaptureFile(WriteFile(dir_.filePath("pass.kss"), bytes));
  }
  void OpenWod() {
    // Column 1 samples slot 30, column 2 slot 0 (no limits); record 2 is red in column 1.
    form_->OpenWodFile(
        WriteFile(dir_.filePath("we171008"),
                  test::WodFile(1507464000, 0, 10, {30, 0}, {{1002, 9999}, {2000, 0}, {1002, 0}})));
  }

  QColor TextColour(int slot) const { return form_->Text1(slot)->palette().color(QPalette::Text); }
  // Moving the scroll bar is what shows a record, and record numbers start at 1.
  void MoveCursor(int record) { form_->HScroll1()->SetValue(record); }
  // Triggers the menu action as a user would, then returns the dialog the window keeps. Later
  // steps rely on that same dialog staying open and following newly opened files.
  ViolationsDialog* CheckLimits() {
    form_->findChild<QAction*>("MnuCheckLimits")->trigger();
    return form_->Violations();
  }

  QTemporaryDir dir_;
  std::unique_ptr<Form1> form_;
};

TEST_F(Form1LimitsTest, BoxesColourByStateAsTheCursorMoves) {
  Build(Limits());
  OpenCapture();
  const QColor expected[] = {LimitAmberColor(), kBlack,         kBlack, LimitAmberColor(),
                             LimitAmberColor(), LimitRedColor()};
  for (int r = 1; r <= 6; ++r) {
    SCOPED_TRACE(r);
    MoveCursor(r);
    // Uncalibrated raw words are shown with two decimals and no group separator, so 1001 reads
    // "1001.00".
    EXPECT_EQ(form_->Text1(kTlm1Slot)->text(), QString::number(kTlm1Values[r - 1]) + ".00");
    EXPECT_EQ(TextColour(kTlm1Slot), expected[r - 1]);
    EXPECT_EQ(TextColour(kTlm2Slot), r == 1 ? LimitRedColor() : kBlack);  // one TLM2-1 record
    EXPECT_EQ(TextColour(3), kBlack);                                     // no limits in this file
  }
  // The selected slot keeps its highlight behind a coloured text.
  form_->Option1_Click(kTlm1Slot);
  // Selecting the box changes only its Base colour. The Text colour still comes from the limit
  // state, and the cursor is still on record 6, whose 1007 is red.
  EXPECT_EQ(form_->Text1(kTlm1Slot)->palette().color(QPalette::Base), kHighlight);
  EXPECT_EQ(TextColour(kTlm1Slot), LimitRedColor());
  // The tooltip names the label and the limits file, then the red bounds and then the yellow
  // bounds. A slot without limits gets an empty tooltip.
  EXPECT_EQ(form_->Text1(kTlm1Slot)->toolTip(),
            "Limits of Bat sign (" + dir_.filePath("limits.txt") +
                ")\nred below 500 or above 1006\nyellow below 1001.5 or above 1003");
  EXPECT_EQ(form_->Text1(3)->toolTip(), "");
}

TEST_F(Form1LimitsTest, WodBoxesColourByTheChannelTheySample) {
  Build(Limits());
  OpenWod();
  MoveCursor(1);
  // Box 201 shows column 1, which samples slot 30. Record 1 holds 1002 there, which is inside the
  // green band.
  EXPECT_EQ(TextColour(201), kBlack);
  MoveCursor(2);
  // Record 2's column 1 holds 2000, above the red high bound of 1006. Column 2 samples slot 0,
  // which the file does not name, so box 202 stays black and has no tooltip.
  EXPECT_EQ(TextColour(201), LimitRedColor());
  EXPECT_EQ(TextColour(202), kBlack);
  EXPECT_TRUE(form_->Text1(201)->toolTip().contains("red below 500 or above 1006"));
  EXPECT_EQ(form_->Text1(202)->toolTip(), "");
}

TEST_F(Form1LimitsTest, GraphDrawsTheLimitsAndRingsValuesOutside) {
  Build(Limits());
  OpenCapture();
  form_->Option1_Click(kTlm1Slot);
  const auto* chart = form_->MSChart1();
  // Each of slot 30's four bounds becomes a line. Index 0 is the red low bound at 500 and index 3
  // the yellow high bound at 1003.
  ASSERT_EQ(chart->Levels().size(), 4u);
  EXPECT_EQ(chart->Levels()[0].value, 500);
  EXPECT_EQ(chart->Levels()[0].color, LimitRedColor());
  EXPECT_EQ(chart->Levels()[3].value, 1003);
  EXPECT_EQ(chart->Levels()[3].color, LimitAmberColor());
  std::vector<int> rows;
  for (const ChartMark& m : chart->Marks()) rows.push_back(m.row);
  // Rows are zero-based records: rows 0, 3, 4 and 5 are records 1, 4, 5 and 6, the four values
  // outside the green band. The last of them, 1007, is red.
  EXPECT_EQ(rows, (std::vector<int>{0, 3, 4, 5}));
  EXPECT_EQ(chart->Marks()[3].color, LimitRedColor());
  // The marks and lines are drawn: the plot holds the four lines and the current record's line.
  EXPECT_EQ(chart->Plot()->itemCount(), 5);
  // The chart's row is zero-based while the scroll bar counts from 1.
  EXPECT_EQ(chart->CurrentRow(), std::optional<int>(form_->HScroll1()->Value() - 1));
  form_->Option1_Click(3);  // no limits: no lines, no marks
  EXPECT_TRUE(chart->Levels().empty());
  EXPECT_TRUE(chart->Marks().empty());
}

TEST_F(Form1LimitsTest, CheckLimitsListsEveryViolationAndSorts) {
  Build(Limits());
  OpenCapture();
  ViolationsDialog* dialog = CheckLimits();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  QTableWidget* table = dialog->Table();
  // Records 1, 4, 5 and 6 of slot 30 plus the single TLM2-1 value make five rows. Slots without
  // limits give no rows.
  ASSERT_EQ(table->rowCount(), 5);
  const auto cell = [&](int row, int column) { return table->item(row, column)->text(); };
  // Record order first: record 1's TLM2-1 value comes after its TLMI-1 value.
  EXPECT_EQ(cell(0, ViolationsDialog::kRecord), "1");
  EXPECT_EQ(cell(0, ViolationsDialog::kChannel), "Bat sign");
  // Values are formatted in the window's locale with a thousands separator and a unit, and the
  // bound column repeats the bound that was crossed.
  EXPECT_EQ(cell(0, ViolationsDialog::kValue), "1,001 counts");
  EXPECT_EQ(cell(0, ViolationsDialog::kState), "Yellow low");
  EXPECT_EQ(cell(0, ViolationsDialog::kBound), "below 1,001.5 counts");
  EXPECT_EQ(cell(1, ViolationsDialog::kChannel), "RPAA Freq2");
  EXPECT_EQ(cell(1, ViolationsDialog::kObcTime), "2017-07-14 02:41:40");
  EXPECT_EQ(cell(1, ViolationsDialog::kState), "Red high");
  EXPECT_EQ(cell(4, ViolationsDialog::kRecord), "6");
  // Sorting by value puts the largest value last, however the texts would sort.
  table->sortByColumn(ViolationsDialog::kValue, Qt::AscendingOrder);
  EXPECT_EQ(cell(0, ViolationsDialog::kValue), "1,001 counts");
  EXPECT_EQ(cell(4, ViolationsDialog::kValue), "2,003 counts");
  // The seven values checked are the six TLMI-1 values of slot 30 plus one TLM2-1 value. The two
  // red ones are 1007 and 2003.
  EXPECT_TRUE(dialog->findChild<QLabel*>("ViolationsSummary")
                  ->text()
                  .endsWith("7 values checked against " + dir_.filePath("limits.txt") +
                            "; 5 outside their limits, 2 red"));
}

TEST_F(Form1LimitsTest, ChoosingARowMovesTheCursorSwitchesTheTabAndSelects) {
  Build(Limits());
  OpenCapture();
  QTableWidget* table = CheckLimits()->Table();
  table->sortByColumn(ViolationsDialog::kRecord, Qt::DescendingOrder);  // record 6 first
  table->scrollToTop();
  // scrollToTop keeps row 0 on screen, so its visual rectangle is a real place to click.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                    table->visualRect(table->model()->index(0, 0)).center());
  EXPECT_EQ(form_->HScroll1()->Value(), 6);
  // The TLMI-1 tab is index 0 and the TLM2-1 tab is index 1, as the second half shows.
  EXPECT_EQ(form_->SSTab1()->Bar()->currentIndex(), 0);
  EXPECT_EQ(form_->State().SelectedChannel, kTlm1Slot);
  EXPECT_TRUE(form_->Option1(kTlm1Slot)->isChecked());
  EXPECT_EQ(TextColour(kTlm1Slot), LimitRedColor());

  // The TLM2-1 violation brings the TLM2-1 tab to the front.
  table->sortByColumn(ViolationsDialog::kChannel, Qt::AscendingOrder);
  int tlm2_row = -1;
  for (int r = 0; r < table->rowCount(); ++r) {
    if (table->item(r, ViolationsDialog::kChannel)->text() == "RPAA Freq2") tlm2_row = r;
  }
  ASSERT_GE(tlm2_row, 0);
  // Enter on the current row chooses it, just as a click does.
  table->setCurrentCell(tlm2_row, 0);
  QTest::keyClick(table, Qt::Key_Return);
  EXPECT_EQ(form_->HScroll1()->Value(), 1);
  EXPECT_EQ(form_->SSTab1()->Bar()->currentIndex(), 1);
  EXPECT_EQ(form_->State().SelectedChannel, kTlm2Slot);
}

TEST_F(Form1LimitsTest, WodViolationsSelectTheWodSlot) {
  Build(Limits());
  OpenCapture();
  QTableWidget* table = CheckLimits()->Table();
  ASSERT_EQ(table->rowCount(), 5);
  OpenWod();  // the open list follows the new file
  ASSERT_EQ(table->rowCount(), 1);
  // Of the WOD file's three records, only record 2 is outside its limits, with 2000 in column 1.
  EXPECT_EQ(table->item(0, ViolationsDialog::kRecord)->text(), "2");
  EXPECT_EQ(table->item(0, ViolationsDialog::kObcTime)->text(), "2017-10-08 12:00:10");
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                    table->visualRect(table->model()->index(0, 0)).center());
  EXPECT_EQ(form_->HScroll1()->Value(), 2);
  // WOD boxes sit on tab 8, and the chosen box is 201, the box of column 1.
  EXPECT_EQ(form_->SSTab1()->Bar()->currentIndex(), 8);
  EXPECT_EQ(form_->State().SelectedChannel, 201);
}

TEST_F(Form1LimitsTest, LimitsNoHidesTheMenuAndTurnsTheColoursOff) {
  Build(Limits(), "LIMITS=NO\r\n");
  auto* menu = form_->findChild<QMenu*>("MnuLimits");
  ASSERT_NE(menu, nullptr);
  // LIMITS=NO hides the whole Limits menu as soon as the window is built. The rest shows that
  // limits are not applied: record 6's red value stays black with no tooltip, and the graph gets
  // no lines or marks.
  EXPECT_FALSE(menu->menuAction()->isVisible());
  OpenCapture();
  MoveCursor(6);
  EXPECT_EQ(TextColour(kTlm1Slot), kBlack);
  EXPECT_EQ(form_->Text1(kTlm1Slot)->toolTip(), "");
  form_->Option1_Click(kTlm1Slot);
  EXPECT_TRUE(form_->MSChart1()->Levels().empty());
  EXPECT_TRUE(form_->MSChart1()->Marks().empty());
}

TEST_F(Form1LimitsTest, ConfIniNamesTheFileAndBadLinesShowInTheStatusLine) {
  // Of the file's three lines, the first is good, the second has a non-number as its first bound,
  // and the third names a slot that does not exist.
  WriteFile(dir_.filePath("mine.txt"), "30 1 2 3 4\n31 x 2 3 4\n999 1 2 3 4\n");
  // An empty limits path leaves the choice to conf.ini, whose relative name is resolved in the
  // program folder.
  Build(QString(), "LIMITS_FILE=mine.txt\r\n");  // relative: beside the program
  // The status line shows the first problem and counts the others. The tooltip lists all of them,
  // and the Limits File Problems item becomes visible.
  EXPECT_EQ(form_->Text4()->text(), dir_.filePath("mine.txt") +
                                        ":2: RED_LOW is not a number: \"x\" (use a decimal point, "
                                        "or - for no bound) (and 1 more: Limits → Limits File "
                                        "Problems…)");
  EXPECT_TRUE(form_->Text4()->toolTip().contains(":3: unknown slot \"999\""));
  auto* problems = form_->findChild<QAction*>("MnuLimitsProblems");
  ASSERT_NE(problems, nullptr);
  EXPECT_TRUE(problems->isVisible());
  EXPECT_NE(form_->Limits().Loaded().limits.For(30), nullptr);  // the good line applies
}

TEST_F(Form1LimitsTest, AnUnreadableFileIsReportedAndNothingIsColoured) {
  // For a file that does not exist, the status gives the system's error text. The limits stay
  // empty, so no box is coloured.
  Build(dir_.filePath("missing.txt"));
  EXPECT_EQ(form_->Text4()->text(),
            "limits not read: " + dir_.filePath("missing.txt") + ": No such file or directory");
  EXPECT_TRUE(form_->Limits().Loaded().limits.Empty());
}

// A value shown in a limit colour is never rounded across its bound.
TEST_F(Form1LimitsTest, AColouredValueIsNeverRoundedAcrossItsBound) {
  // The only bound is a yellow low bound of 7.5 on slot 30. The values below are written straight
  // into record 1's store rather than coming from raw words.
  Build(Limits("30 - 7.5 - -\n"));
  OpenCapture();
  // Traced: 7.49546 at two decimals would read 7.50, which looks inside the bound, so it shows
  // three decimals as 7.495. 7.5025 is green, and 7.50 does not cross. 7.4 keeps two decimals.
  // 7.4999999 still reads 7.500000 at six decimals, so the text is marked with ≈.
  struct Case {
    double value;
    const char* text;
    QColor colour;
  } const cases[] = {
      {7.49546, "7.495", LimitAmberColor()},
      {7.5025, "7.50", kBlack},
      {7.4, "7.40", LimitAmberColor()},
      {7.4999999, "≈7.500000", LimitAmberColor()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    form_->State().Stores.Tlm1Store.At(1)->Values[kTlm1Slot] = c.value;
    // Going to record 2 and back to 1 shows record 1 again from the edited store.
    form_->ShowRecord(2);
    form_->ShowRecord(1);
    EXPECT_EQ(form_->Text1(kTlm1Slot)->text(), QString::fromUtf8(c.text));
    EXPECT_EQ(TextColour(kTlm1Slot), c.colour);
  }
}

// WCAG contrast: small text needs 4.5:1 on the white box and on the selected box's yellow.
TEST_F(Form1LimitsTest, LimitColoursAreReadableOnTheirBoxes) {
  // WCAG relative luminance: each sRGB channel is linearised, then weighted 0.2126, 0.7152 and
  // 0.0722.
  const auto luminance = [](const QColor& c) {
    const auto channel = [](int v) {
      const double s = v / 255.0;
      return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
  };
  for (const QColor& text : {LimitAmberColor(), LimitRedColor()}) {
    for (const QColor& box : {QColor(255, 255, 255), QColor(255, 255, 192)}) {
      // The box is the lighter colour, so it is the numerator. White has luminance 1, so text may
      // reach at most 1.05 / 4.5 − 0.05 ≈ 0.183. The yellow box's blue of 192 linearises to about
      // 0.527, which gives the box about 0.966 and the text a stricter limit of about 0.176.
      const double contrast = (luminance(box) + 0.05) / (luminance(text) + 0.05);
      EXPECT_GE(contrast, 4.5) << text.name().toStdString() << " on " << box.name().toStdString();
    }
  }
}

}  // namespace
}  // namespace tervalis
