/*
 * Selecting a slot clears the other highlights, sets the counter from the slot's store, draws its
 * WOD comparison chart if it has one, then highlights and graphs it. Moving the cursor updates the
 * counter and shows the record under it. ShowRecord writes every slot that has both a box and a
 * store from one record number, plus the OBC time. The capture and WOD refreshes end a load by
 * selecting fixed slots and then showing the cursor's record.
 */
#include "ui/value_panel.h"

#include <QDateTime>
#include <QLineEdit>
#include <QPalette>
#include <string>

#include "model/channel_catalogue.h"
#include "model/wod_comparison.h"
#include "ui/record_scroll_bar.h"
#include "ui/text_fit.h"

namespace tervalis {
namespace {

const QColor kWhite(255, 255, 255);
const QColor kHighlight(255, 255, 192);

// The cursor holds a 16-bit record number; a larger count cannot become its maximum.
constexpr int64_t kCursorLimit = 32767;
// The slots each refresh selects: battery voltage after a capture, two WOD columns after a WOD
// file, the second one's graph and highlight staying.
constexpr int kCaptureRefreshSlot = 3;
constexpr int kWodRefreshSlots[] = {203, 207};

// The text is written only when it differs from what the box already holds.
void SetTextIfChanged(QLineEdit* box, const QString& text) {
  if (box->text() != text) box->setText(text);
}

}  // namespace

ValuePanel::ValuePanel(ProgramState& state, const QLocale& locale, const Controls& controls,
                       PanelCharts& charts)
    : state_(state),
      locale_(locale),
      decimal_point_(locale.decimalPoint()),
      controls_(controls),
      charts_(charts) {}

// For example, cursor 5 of 120 records reads "#5 / 120".
void ValuePanel::SetCounter(int64_t count) {
  SetWholeText(controls_.counter,
               QStringLiteral("#%1 / %2").arg(controls_.cursor->Value()).arg(count),
               controls_.font);
}

void ValuePanel::SetHighlight(int slot, bool on) {
  QLineEdit* box = controls_.boxes[slot];
  // highlighted_ remembers each box's state, so the palette is set only when the state changes;
  // slots without a box are skipped.
  if (box == nullptr || highlighted_[slot] == on) return;
  highlighted_[slot] = on;
  QPalette palette = box->palette();
  palette.setColor(QPalette::Base, on ? kHighlight : kWhite);
  box->setPalette(palette);
}

// Other highlights are cleared first. Only an in-range slot is highlighted, but PlotChannel is
// called for any slot.
void ValuePanel::Select(int slot) {
  state_.SelectedChannel = slot;
  for (int s = 0; s < kSlotCount; ++s) {
    if (s != slot) SetHighlight(s, false);
  }
  const StoreKind kind = StoreOfSlot(slot);
  if (kind != StoreKind::kNone) SetCounter(state_.Stores.CountFor(kind));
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
  if (slot >= 0 && slot < kSlotCount) SetHighlight(slot, true);
  charts_.PlotChannel(slot);
}

void ValuePanel::CursorMoved() {
  // The count comes from the store of the selected channel, not from the store of any given slot.
  SetCounter(state_.Stores.CountFor(CursorCounterStore(state_.SelectedChannel)));
  const int record = controls_.cursor->Value();
  // Record 0 is never shown.
  if (record > 0) ShowRecord(record);
}

void ValuePanel::ShowRecord(int record) {
  // An out-of-range record leaves every box and the time text as they were.
  if (!TelemetryStore::InRange(record)) return;
  const TelemetryStores& stores = state_.Stores;
  for (int s = 0; s < kSlotCount; ++s) {
    const TelemetryStore* store = stores.StoreFor(StoreOfSlot(s));
    if (store == nullptr || controls_.boxes[s] == nullptr) continue;
    const double value = store->At(record)->Values[ValueIndexOfSlot(s)];
    const std::optional<QString> text = ValueText(s, value);
    // Without a text, the box keeps its old text and the hook is not called.
    if (!text) continue;
    SetWholeText(controls_.boxes[s], *text, controls_.font);
    if (value_shown_) value_shown_(s, controls_.boxes[s], value);
  }
  SetTextIfChanged(controls_.obc_time, ObcTimeText(UnixToDate(ShownObcTime(stores, record))));
}

void ValuePanel::CaptureRefresh() {
  const int64_t count = state_.Stores.Tlm1Count;
  SetCounter(count);
  // A larger count leaves the cursor's previous maximum in place.
  if (count <= kCursorLimit) controls_.cursor->SetMax(static_cast<int>(count));
  Select(kCaptureRefreshSlot);
  ShowRecord(controls_.cursor->Value());
}

void ValuePanel::WodRefresh() {
  for (int slot : kWodRefreshSlots) Select(slot);
  ShowRecord(controls_.cursor->Value());
}

std::optional<QString> ValuePanel::ValueText(int slot, double value) const {
  const std::optional<std::string> text = FormatValue(value, FormatOfSlot(slot), '.');
  if (!text) return std::nullopt;
  QString out = QString::fromStdString(*text);
  // Formatting always uses '.', which is then swapped: "12.5" becomes "12,5" in a locale whose
  // decimal point is a comma.
  if (decimal_point_ != QLatin1String(".")) out.replace(QChar('.'), decimal_point_);
  return out;
}

QString ValuePanel::ObcTimeText(const CivilDateTime& t) const {
  const QDateTime moment(
      QDate(static_cast<int>(t.year), static_cast<int>(t.month), static_cast<int>(t.day)),
      QTime(static_cast<int>(t.hour), static_cast<int>(t.minute), static_cast<int>(t.second)),
      Qt::UTC);
  return QStringLiteral("OBC Time: ") + locale_.toString(moment, "yyyy MMMM dd, HH:mm:ss");
}

}  // namespace tervalis
