#pragma once

#include <QDialog>
#include <QLocale>
#include <QString>
#include <vector>

#include "model/limit_check.h"

class QLabel;
class QTableWidget;

namespace tervalis {

/// One row of the list: a violation as the window names it.
struct ViolationRow {
  int64_t record = 0;
  /// "yyyy-MM-dd hh:mm:ss" of the record's on-board time.
  QString obc_time;
  /// The slot to select for it: the channel's own, or WOD slot 200 + j.
  int box_slot = 0;
  QString caption;
  QString unit;
  LimitViolation violation;
};

/// The list of every violation in the loaded file: record, OBC time, channel, value with its
/// unit, state and the bound crossed. Every column sorts; choosing a row (a click, a double
/// click or Enter) reports the record and the slot.
class ViolationsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ViolationsDialog(QWidget* parent = nullptr);

  /// Fills the list. summary says what was checked, for the line above the list.
  void SetRows(const std::vector<ViolationRow>& rows, const QString& summary,
               const QLocale& locale);
  QTableWidget* Table() const { return table_; }

  /// Columns of the list.
  enum Column { kRecord, kObcTime, kChannel, kValue, kState, kBound, kColumnCount };

 Q_SIGNALS:
  /// A row was chosen: move the cursor to record and select box_slot.
  void ViolationChosen(int64_t record, int box_slot);

 private:
  void Choose(int row);

  QLabel* summary_ = nullptr;
  QTableWidget* table_ = nullptr;
};

/// "Red low", "Yellow high", ...
QString LimitStateText(LimitState state);

}  // namespace tervalis
