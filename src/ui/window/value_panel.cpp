/*
 * Writes one record number of the three telemetry stores into the window's value boxes, record
 * counter and OBC time line. It also carries out the selection of a channel slot: the highlight,
 * the option button's mark, the comparison chart and the graph. Data comes from ProgramState's
 * stores and selected channel, while the controls and charts are the window's own, reached through
 * Controls and PanelCharts. Each load ends with CaptureRefresh or WodRefresh, which set the
 * cursor's range, select slots and show the record under the cursor. Later cursor moves come
 * through CursorMoved.
 */
#include "ui/value_panel.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDateTime>
#include <QLineEdit>
#include <QPalette>
#include <algorithm>
#include <string>

#include "model/channel_catalogue.h"
#include "model/wod_comparison.h"
#include "ui/record_scroll_bar.h"
#include "ui/text_fit.h"

namespace tervalis {
namespace {

const QColor kWhite(255, 255, 255);
// This is the base colour of the selected slot's box; every other box goes back to white.
const QColor kHighlight(255, 255, 192);

// The slots each refresh selects: battery voltage after a capture, two WOD columns after a WOD
// file, the second one's graph and highlight staying.
constexpr int kCaptureRefreshSlot = 3;
constexpr int kWodRefreshSlots[] = {203, 207};

// An unchanged box is not rewritten.
void SetTextIfChanged(QLineEdit* box, const QString& text) {
  if (box->text() != text) box->setText(text);
}

// The count uses the locale's digit grouping; for example, 21006 becomes 21,006 in an English
// locale.
QString CountText(int64_t count, const QLocale& locale) {
  return locale.toString(static_cast<qlonglong>(count));
}

}  // namespace

// The checks run in order, so a count of 0 wins over any r, and an r outside 1..count wins over
// the capacity note. The word "record" takes no s only when count is 1.
QString RecordCounterText(StoreKind kind, int r, int64_t count, const QString& source,
                          const QLocale& locale) {
  const QString name = QString::fromLatin1(StoreKindName(kind));
  if (count <= 0) return QStringLiteral("%1: no records in this %2").arg(name, source);
  if (r < 1 || r > count) {
    return QStringLiteral("%1: %2 record%3; #%4 is not in this %5")
        .arg(name, CountText(count, locale), count == 1 ? QString() : QStringLiteral("s"))
        .arg(r)
        .arg(source);
  }
  if (count > TelemetryStore::kCapacity) {
    return QStringLiteral("#%1 of %2: the first %3 are shown")
        .arg(r)
        .arg(CountText(count, locale), CountText(TelemetryStore::kCapacity, locale));
  }
  // This plain form prints both numbers without the locale's grouping.
  return QStringLiteral("#%1 / %2").arg(r).arg(count);
}

ValuePanel::ValuePanel(ProgramState& state, const QLocale& locale, const Controls& controls,
                       PanelCharts& charts)
    : state_(state),
      locale_(locale),
      decimal_point_(locale.decimalPoint()),
      controls_(controls),
      charts_(charts) {}

void ValuePanel::UpdateCounter(StoreKind kind) {
  const int64_t count = state_.Stores.CountFor(kind);
  SetWholeText(controls_.counter,
               RecordCounterText(kind, controls_.cursor->Value(), count, source_, locale_),
               controls_.font);
  // A tooltip is set only when the load decoded more records than the store holds; otherwise it is
  // cleared.
  const QString tip = count > TelemetryStore::kCapacity
                          ? QStringLiteral(
                                "The window holds the first %1 records of each kind. "
                                "tervalis-cli capture lists every record of the file, and "
                                "tervalis-cli archive import keeps them all for the trend window.")
                                .arg(CountText(TelemetryStore::kCapacity, locale_))
                          : QString();
  if (controls_.counter->toolTip() != tip) controls_.counter->setToolTip(tip);
}

void ValuePanel::SetHighlight(int slot, bool on) {
  QLineEdit* box = controls_.boxes[slot];
  // highlighted_ caches each box's state, so a slot whose state is unchanged costs no palette
  // write. A slot without a box is skipped.
  if (box == nullptr || highlighted_[slot] == on) return;
  highlighted_[slot] = on;
  QPalette palette = box->palette();
  palette.setColor(QPalette::Base, on ? kHighlight : kWhite);
  box->setPalette(palette);
}

// The mark follows the graph: the selected slot's button carries it, and a slot without a
// button leaves no button marked.
void ValuePanel::MarkOption(int slot) {
  // A slot outside 0..kSlotCount - 1 is treated like a slot that has no button.
  QAbstractButton* target = slot >= 0 && slot < kSlotCount ? controls_.options[slot] : nullptr;
  if (target != nullptr) {
    if (!target->isChecked()) target->setChecked(true);
    return;
  }
  for (QAbstractButton* button : controls_.options) {
    if (button == nullptr || !button->isChecked()) continue;
    QButtonGroup* group = button->group();
    const bool exclusive = group != nullptr && group->exclusive();
    // An exclusive group will not uncheck its checked button. Exclusivity is turned off for the
    // uncheck and turned back on afterwards.
    if (exclusive) group->setExclusive(false);
    button->setChecked(false);
    if (exclusive) group->setExclusive(true);
  }
}

// A slot whose store is kNone leaves the counter as it was. A slot in no comparison chart draws no
// chart.
void ValuePanel::Select(int slot) {
  state_.SelectedChannel = slot;
  for (int s = 0; s < kSlotCount; ++s) {
    if (s != slot) SetHighlight(s, false);
  }
  const StoreKind kind = StoreOfSlot(slot);
  if (kind != StoreKind::kNone) UpdateCounter(kind);
  switch (WodChartOfSlot(slot)) {
    case WodChart::kQuad:
      charts_.PlotWodQuad();
      break;
    case WodChart::kTriple:
      charts_.PlotWodTriple();
      break;
    case WodChart::kNone:
      break;
  }
  // The range test keeps the slot inside the highlighted_ array.
  if (slot >= 0 && slot < kSlotCount) SetHighlight(slot, true);
  MarkOption(slot);
  charts_.PlotChannel(slot);
}

void ValuePanel::CursorMoved() {
  // The counter follows the store that CursorCounterStore gives for the selected channel. A cursor
  // at 0 or below updates the counter only.
  UpdateCounter(CursorCounterStore(state_.SelectedChannel));
  const int record = controls_.cursor->Value();
  if (record > 0) ShowRecord(record);
}

void ValuePanel::ShowRecord(int record) {
  // A record outside the store's range leaves every box and the time text as they were.
  if (!TelemetryStore::InRange(record)) return;
  const TelemetryStores& stores = state_.Stores;
  for (int s = 0; s < kSlotCount; ++s) {
    QLineEdit* box = controls_.boxes[s];
    const StoreKind kind = StoreOfSlot(s);
    if (kind == StoreKind::kNone || box == nullptr) continue;
    const TelemetryRecord* held = stores.HeldRecord(kind, record);
    if (held == nullptr) {
      SetTextIfChanged(box, QString());
      if (value_shown_) value_shown_(s, box, std::nullopt);
      continue;
    }
    const double value = held->Values[ValueIndexOfSlot(s)];
    const std::optional<QString> text = ValueText(s, value);
    if (!text) {
      // A value with no text of its own (a whole number past 32 bits) leaves the box empty.
      SetTextIfChanged(box, QString());
      if (value_shown_) value_shown_(s, box, std::nullopt);
      continue;
    }
    SetWholeText(box, *text, controls_.font);
    if (value_shown_) value_shown_(s, box, value);
  }
  // The OBC time follows the store of the front tab, not that of the selected slot.
  SetTextIfChanged(controls_.obc_time, HeldObcTimeText(front_kind_, record));
  charts_.MarkRecord(record);
}

QString ValuePanel::HeldObcTimeText(StoreKind kind, int r) const {
  const TelemetryRecord* held = state_.Stores.HeldRecord(kind, r);
  return held != nullptr ? ObcTimeText(UnixToDate(held->ObcTime)) : QString();
}

void ValuePanel::SetFrontKind(StoreKind kind) {
  // kNone, or the kind already in front, changes nothing. A cursor outside the store's range
  // changes the kind but leaves the text as it was.
  if (kind == StoreKind::kNone || kind == front_kind_) return;
  front_kind_ = kind;
  const int record = controls_.cursor->Value();
  if (TelemetryStore::InRange(record)) {
    SetTextIfChanged(controls_.obc_time, HeldObcTimeText(front_kind_, record));
  }
}

void ValuePanel::SetSource(const QString& source) { source_ = source; }

void ValuePanel::SetCursorRange(std::initializer_list<StoreKind> kinds) {
  int64_t held = 0;
  // The maximum is taken over the kinds given. For example, with 59 TLM1 and 1000 TLM2 records
  // held, the cursor runs up to 1000.
  for (StoreKind kind : kinds) held = std::max(held, state_.Stores.HeldCount(kind));
  controls_.cursor->SetMax(static_cast<int>(held));
}

void ValuePanel::CaptureRefresh() {
  SetCursorRange({StoreKind::kTlm1, StoreKind::kTlm2});
  Select(kCaptureRefreshSlot);
  // The record is shown after SetMax, so the boxes show the record the cursor holds after its
  // range was set.
  ShowRecord(controls_.cursor->Value());
}

void ValuePanel::WodRefresh() {
  SetCursorRange({StoreKind::kWod});
  for (int slot : kWodRefreshSlots) Select(slot);
  ShowRecord(controls_.cursor->Value());
}

std::optional<QString> ValuePanel::ValueText(int slot, double value) const {
  // The value is formatted with '.', and then each '.' is swapped for the locale's separator. For
  // example, 3.25 shows as 3,25 where the separator is a comma.
  const std::optional<std::string> text = FormatValue(value, FormatOfSlot(slot), '.');
  if (!text) return std::nullopt;
  QString out = QString::fromStdString(*text);
  if (decimal_point_ != QLatin1String(".")) out.replace(QChar('.'), decimal_point_);
  return out;
}

QString ValuePanel::ObcTimeText(const CivilDateTime& t) const {
  // The fields are taken as UTC, so the text shows the on-board time without any time-zone shift.
  const QDateTime moment(
      QDate(static_cast<int>(t.year), static_cast<int>(t.month), static_cast<int>(t.day)),
      QTime(static_cast<int>(t.hour), static_cast<int>(t.minute), static_cast<int>(t.second)),
      Qt::UTC);
  return QStringLiteral("OBC Time: ") + locale_.toString(moment, "yyyy MMMM dd, HH:mm:ss");
}

}  // namespace tervalis
