#pragma once

#include <QScrollBar>
#include <QWidget>

namespace tervalis {

/// A horizontal scroll bar with our own minimum, maximum and value, in steps of 1. Setting the
/// maximum below the value moves the value down to it; a maximum below the minimum is accepted,
/// and the bar then runs from the minimum down to the maximum. QScrollBar itself would clamp the
/// range, so it only shows the position within the span. With the focus, the arrow keys move one
/// step, Page Up and Page Down one page (also one step), Home and End to the minimum and maximum.
class RecordScrollBar : public QWidget {
  Q_OBJECT

 public:
  explicit RecordScrollBar(QWidget* parent = nullptr);

  int Min() const { return min_; }
  int Max() const { return max_; }
  int Value() const { return value_; }
  void SetMin(int min);
  void SetMax(int max);
  /// Values outside the range between the minimum and the maximum are clamped into it.
  void SetValue(int value);

  /// The Qt bar inside, for tests and key handling.
  QScrollBar* Bar() const { return bar_; }

 Q_SIGNALS:
  /// The value changed, whether by the user or by code.
  void Change();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int Low() const { return min_ < max_ ? min_ : max_; }
  int High() const { return min_ < max_ ? max_ : min_; }
  int Direction() const { return max_ >= min_ ? 1 : -1; }
  void SetValueInternal(int value);
  void SyncBar();

  QScrollBar* bar_;
  int min_ = 0;
  int max_ = 32767;
  int value_ = 0;
  bool syncing_ = false;
};

}  // namespace tervalis
