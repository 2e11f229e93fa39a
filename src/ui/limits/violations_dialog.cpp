/*
 * Fills and drives the Check Limits dialog: a summary line over a sortable table with one row per
 * limit violation. SetRows rebuilds the table whole, storing each row's record number and box slot
 * on its Record item so they follow the row through any sort. Numeric columns sort by value
 * through SortedItem. Choosing a row emits ViolationChosen with the stored values.
 */
#include "ui/violations_dialog.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/limits_view.h"

namespace tervalis {
namespace {

// Items that sort by a key of their own, so that numbers sort as numbers and values with units
// by value.
class SortedItem : public QTableWidgetItem {
 public:
  SortedItem(const QString& text, double key) : QTableWidgetItem(text), key_(key) {}
  bool operator<(const QTableWidgetItem& other) const override {
    // Keys compare only between two SortedItems, so "9.5 V" sorts before "10 V", where text order
    // would put it after; against a plain item the usual text comparison holds.
    if (const auto* sorted = dynamic_cast<const SortedItem*>(&other)) return key_ < sorted->key_;
    return QTableWidgetItem::operator<(other);
  }

 private:
  double key_;
};

// Where a row's record and slot live: on its first item, which travels with the row when sorted.
constexpr int kRecordRole = Qt::UserRole;
constexpr int kSlotRole = Qt::UserRole + 1;

// "7.2" with unit "V" gives "7.2 V"; with an empty unit it stays "7.2".
QString WithUnit(const QString& number, const QString& unit) {
  return unit.isEmpty() ? number : number + ' ' + unit;
}

}  // namespace

// kNoLimits and any value outside the listed states give an empty string.
QString LimitStateText(LimitState state) {
  switch (state) {
    case LimitState::kRedLow:
      return QStringLiteral("Red low");
    case LimitState::kRedHigh:
      return QStringLiteral("Red high");
    case LimitState::kYellowLow:
      return QStringLiteral("Yellow low");
    case LimitState::kYellowHigh:
      return QStringLiteral("Yellow high");
    case LimitState::kBlue:
      return QStringLiteral("Blue");
    case LimitState::kGreen:
      return QStringLiteral("Green");
    case LimitState::kNoLimits:
      break;
  }
  return {};
}

ViolationsDialog::ViolationsDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("ViolationsDialog");
  setWindowTitle("Check Limits");
  auto* layout = new QVBoxLayout(this);
  summary_ = new QLabel(this);
  summary_->setObjectName("ViolationsSummary");
  summary_->setWordWrap(true);
  layout->addWidget(summary_);
  table_ = new QTableWidget(0, kColumnCount, this);
  table_->setObjectName("ViolationsTable");
  table_->setHorizontalHeaderLabels(
      {"Record", "OBC time", "Channel", "Value", "State", "Bound crossed"});
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->verticalHeader()->setVisible(false);
  table_->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(table_);
  resize(720, 420);

  connect(table_, &QTableWidget::cellClicked, this, [this](int row, int) { Choose(row); });
  connect(table_, &QTableWidget::cellActivated, this, [this](int row, int) { Choose(row); });
}

void ViolationsDialog::SetRows(const std::vector<ViolationRow>& rows, const QString& summary,
                               const QLocale& locale) {
  summary_->setText(summary);
  // Sorting stays off while rows are filled: with it on, each setItem could re-sort a half-built
  // row and later items would land in the wrong row.
  table_->setSortingEnabled(false);
  table_->clearContents();
  table_->setRowCount(static_cast<int>(rows.size()));
  // Six significant digits in the caller's locale, so a German locale shows 7,2 rather than 7.2.
  const auto number = [&](double v) { return locale.toString(v, 'g', 6); };
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const ViolationRow& row = rows[static_cast<size_t>(r)];
    const LimitViolation& v = row.violation;
    auto* record = new SortedItem(QString::number(row.record), static_cast<double>(row.record));
    record->setData(kRecordRole, static_cast<qlonglong>(row.record));
    record->setData(kSlotRole, row.box_slot);
    record->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    table_->setItem(r, kRecord, record);
    table_->setItem(r, kObcTime, new QTableWidgetItem(row.obc_time));
    table_->setItem(r, kChannel, new QTableWidgetItem(row.caption.trimmed()));
    auto* value = new SortedItem(WithUnit(number(v.value), row.unit), v.value);
    value->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    table_->setItem(r, kValue, value);
    // The state sorts by its enum value; non-red states, here the yellow ones, get amber.
    auto* state = new SortedItem(LimitStateText(v.state), static_cast<double>(v.state));
    state->setForeground(IsRed(v.state) ? LimitRedColor() : LimitAmberColor());
    table_->setItem(r, kState, state);
    // Only the two low states read "below"; every other state is written as "above" its bound.
    const bool low = v.state == LimitState::kRedLow || v.state == LimitState::kYellowLow;
    table_->setItem(r, kBound,
                    new SortedItem((low ? QStringLiteral("below ") : QStringLiteral("above ")) +
                                       WithUnit(number(v.bound), row.unit),
                                   v.bound));
  }
  table_->setSortingEnabled(true);
  table_->sortByColumn(kRecord, Qt::AscendingOrder);
  table_->resizeColumnsToContents();
}

void ViolationsDialog::Choose(int row) {
  // row is the table's current, possibly sorted, row; its Record item carries record and slot, and
  // a row without one emits nothing.
  const QTableWidgetItem* first = table_->item(row, kRecord);
  if (first == nullptr) return;
  Q_EMIT ViolationChosen(first->data(kRecordRole).toLongLong(), first->data(kSlotRole).toInt());
}

}  // namespace tervalis
