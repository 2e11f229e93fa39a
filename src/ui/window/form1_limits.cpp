// The main window's limits: set-up, the tooltips of the value boxes, "Check Limits" and the
// choice of a violation.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabBar>
#include <cstdio>
#include <cstdlib>

#include "model/channel_catalogue.h"
#include "ui/form1.h"
#include "ui/fs_path.h"
#include "ui/limits_view.h"
#include "ui/record_scroll_bar.h"
#include "ui/tab_control.h"
#include "ui/violations_dialog.h"

namespace tervalis {
namespace {

// Tabs that hold the channel rows, by tab order.
constexpr int kTlm1Tab = 0;
constexpr int kTlm2Tab = 1;
// The WOD rows sit on the ninth tab. ShowViolation picks among these three tabs by the store that
// the chosen slot belongs to.
constexpr int kWodTab = 8;

// An unset variable gives empty text instead of a null pointer, so the limits search always
// receives a string.
std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

// The Limits menu and the limits object follow the setting. When limits are off, nothing is read
// and the tooltips are left as they are. Otherwise the command-line or configured path, the
// program folder and the two environment values go to ChooseLimitsFile. The file it picks is
// loaded, a failure or the bad lines are reported, and then every box's tooltip is refreshed.
void Form1::SetUpLimits() {
  limits_->SetEnabled(conf_limits_enabled_);
  limits_menu_->setVisible(conf_limits_enabled_);
  if (!conf_limits_enabled_) return;

  LimitsSearch search;
  if (!limits_file_option_.isEmpty()) {
    // A path on the command line is taken from the folder the program was started in.
    search.configured = FsPath(QDir::current().absoluteFilePath(limits_file_option_)).string();
  } else {
    // Without a command-line path, the configured file is passed as it stands.
    search.configured = conf_limits_file_;
  }
  search.program_dir = FsPath(program_dir_).string();
  search.xdg_config_home = EnvText("XDG_CONFIG_HOME");
  search.home = EnvText("HOME");
  limits_->SetLimits(LoadLimits(ChooseLimitsFile(search)));

  const LoadedLimits& loaded = limits_->Loaded();
  // A status that is not ok means the file as a whole was not read. Only the other branch, for a
  // file read with bad lines, shows the problems entry in the Limits menu.
  if (!loaded.status.ok()) {
    const QString text =
        QStringLiteral("limits not read: %1: %2")
            .arg(FromFsPath(loaded.source), QString::fromStdString(loaded.status.text));
    // ShowLasting keeps this text as the line's background after its problem time is up, so the
    // failure stays in view.
    status_line_->ShowLasting(text);
    std::fprintf(stderr, "tervalis: %s\n", text.toLocal8Bit().constData());
  } else if (!loaded.problems.empty()) {
    // Every bad line goes to stderr; the window names the first and keeps the list one click
    // away in the Limits menu.
    QStringList all;
    for (const std::string& problem : loaded.problems) {
      all << FromFsPath(problem);
      std::fprintf(stderr, "tervalis: %s\n", problem.c_str());
    }
    // problems is not empty here, so all.first() exists. With three bad lines, the status line
    // shows the first one followed by "(and 2 more: …)".
    QString text = all.first();
    if (all.size() > 1) {
      text += QStringLiteral(" (and %1 more: Limits → Limits File Problems…)").arg(all.size() - 1);
    }
    // The status line's tooltip lists every bad line, one per line.
    status_line_->ShowLasting(text, all.join('\n'));
    limits_problems_->setVisible(true);
  }
  // The range is inclusive, so every slot from 0 to kSlotCount - 1 gets its tooltip from the
  // limits just loaded.
  SetLimitToolTips(0, kSlotCount - 1);
}

// Nothing is shown when the loaded file had no bad lines.
void Form1::ShowLimitsProblems() {
  QStringList all;
  for (const std::string& problem : limits_->Loaded().problems) all << FromFsPath(problem);
  if (all.isEmpty()) return;
  message_dialog_->Show(this,
                        QStringLiteral("%1 bad lines in %2; the other lines apply:\n\n%3")
                            .arg(all.size())
                            .arg(FromFsPath(limits_->Loaded().source), all.join('\n')),
                        "Limits File Problems", QMessageBox::Warning);
}

// The range is inclusive at both ends. A slot without a box is skipped, and a slot without a
// caption label passes an empty caption. A tooltip is written only when it differs from the
// current one.
void Form1::SetLimitToolTips(int first, int last) {
  for (int s = first; s <= last; ++s) {
    QLineEdit* box = Text1(s);
    if (box == nullptr) continue;
    const QString caption = Label1(s) != nullptr ? Label1(s)->text() : QString();
    const QString tip = limits_->ToolTipOfBox(s, caption);
    if (box->toolTip() != tip) box->setToolTip(tip);
  }
}

// Nothing happens while limits are off. The dialog is built once, on first use, with the window as
// its parent, and reused after that. Each click refills it and brings it to the front.
void Form1::MnuCheckLimits_Click() {
  if (!limits_->Enabled()) return;
  if (violations_ == nullptr) {
    violations_ = new ViolationsDialog(this);
    connect(violations_, &ViolationsDialog::ViolationChosen, this,
            [this](int64_t record, int slot) { ShowViolation(record, slot); });
  }
  FillViolations();
  violations_->show();
  violations_->raise();
  violations_->activateWindow();
}

// Only an open dialog is refilled, so a hidden dialog, or one never built, costs nothing here.
void Form1::RefreshViolations() {
  if (violations_ != nullptr && violations_->isVisible()) FillViolations();
}

// With no file loaded, the check keeps its default, so the dialog gets no rows and the summary
// says "no file loaded". A WOD load is checked as WOD; any other load is checked as a capture.
void Form1::FillViolations() {
  const TelemetryStores& stores = state_->Stores;
  const bool wod = loaded_file_ == LoadedFile::kWod;
  StoredCheck check;
  if (loaded_file_ != LoadedFile::kNone) {
    check = CheckStoredRecords(limits_->Loaded().limits, stores,
                               wod ? CheckedFile::kWod : CheckedFile::kCapture, limits_->Wod());
  }

  std::vector<ViolationRow> rows;
  rows.reserve(check.violations.size());
  for (const StoredViolation& v : check.violations) {
    ViolationRow row;
    row.record = v.record;
    row.obc_time = QString::fromStdString(FormatIsoDateTime(UnixToDate(v.obc_time)));
    // WOD violations are placed by column, so column 3 lands on kWodSlotBase + 3. Capture
    // violations keep their own slot.
    row.box_slot = wod ? kWodSlotBase + v.column : v.violation.slot;
    // WOD slots above 212 have no row: their caption is that of the channel they sample.
    const bool has_row = Label1(row.box_slot) != nullptr;
    if (has_row) {
      row.caption = Label1(row.box_slot)->text();
      row.unit = Label2(row.box_slot) != nullptr ? Label2(row.box_slot)->text() : QString();
    } else if (const ChannelEntry* e = CatalogueEntry(v.violation.slot)) {
      row.caption = QString::fromUtf8(e->caption.data(), static_cast<qsizetype>(e->caption.size()));
      row.unit = QString::fromUtf8(e->unit.data(), static_cast<qsizetype>(e->unit.size()));
    }
    row.violation = v.violation;
    rows.push_back(std::move(row));
  }

  // The text is "no file loaded" when nothing is loaded, shown_source_ when it is set, and the
  // state's current file otherwise.
  const QString file = loaded_file_ == LoadedFile::kNone ? QStringLiteral("no file loaded")
                       : shown_source_.isEmpty()         ? state_->CurrentFile
                                                         : shown_source_;
  int64_t red = 0;
  for (const StoredViolation& v : check.violations) red += IsRed(v.violation.state) ? 1 : 0;
  const QString summary =
      QStringLiteral("%1: %2 values checked against %3; %4 outside their limits, %5 red")
          .arg(file)
          .arg(check.checked)
          .arg(FromFsPath(limits_->Loaded().source))
          .arg(check.violations.size())
          .arg(red);
  // For a WOD load this is the WOD count; for a capture it is the larger of the two TLM counts.
  // The note about held records is added only past the store's capacity.
  const int64_t largest = wod ? stores.WodCount : std::max(stores.Tlm1Count, stores.Tlm2Count);
  const QString held = largest > TelemetryStore::kCapacity
                           ? QStringLiteral(
                                 " (the window holds the first 1,000 records of each kind; "
                                 "tervalis-cli check-limits checks them all)")
                           : QString();

  violations_->SetRows(rows, summary + held, Locale());
}

// Min and Max are ordered first, so the range test works whichever end is larger. A record outside
// the range leaves the cursor where it is, but the tab still switches and the slot is still
// selected.
void Form1::ShowViolation(int64_t record, int box_slot) {
  RecordScrollBar* cursor = HScroll1();
  const int low = std::min(cursor->Min(), cursor->Max());
  const int high = std::max(cursor->Min(), cursor->Max());
  if (record < low || record > high) {
    // The cursor's range is the last capture's; a WOD record past it cannot be reached.
    status_line_->Show(QStringLiteral("record %1 lies outside the record cursor's range %2 to %3")
                           .arg(record)
                           .arg(low)
                           .arg(high),
                       StatusKind::kProblem);
  } else if (cursor->Value() != record) {
    // The cast to int holds, because record lies inside the cursor's int range here.
    cursor->SetValue(static_cast<int>(record));
  }
  const StoreKind kind = StoreOfSlot(box_slot);
  // Any slot whose store is neither TLM1 nor TLM2, kNone included, goes to the WOD tab.
  const int tab = kind == StoreKind::kTlm1   ? kTlm1Tab
                  : kind == StoreKind::kTlm2 ? kTlm2Tab
                                             : kWodTab;
  SSTab1()->Bar()->setCurrentIndex(tab);
  if (QRadioButton* option = Option1(box_slot)) option->setChecked(true);
  // setChecked does not emit the clicked signal, so the click handler is called directly. It also
  // runs for a slot that has no button.
  Option1_Click(box_slot);
}

}  // namespace tervalis
