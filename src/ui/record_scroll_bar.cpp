#include "ui/record_scroll_bar.h"

#include <algorithm>
#include <cstdlib>

namespace tervalis {

RecordScrollBar::RecordScrollBar(QWidget* parent)
    : QWidget(parent), bar_(new QScrollBar(Qt::Horizontal, this)) {
  bar_->setSingleStep(1);
  bar_->setPageStep(1);
  SyncBar();
  connect(bar_, &QScrollBar::valueChanged, this, [this](int position) {
    if (syncing_) return;
    SetValueInternal(min_ + Direction() * position);
  });
}

void RecordScrollBar::SetMin(int min) {
  min_ = min;
  SetValueInternal(std::clamp(value_, Low(), High()));
  SyncBar();
}

void RecordScrollBar::SetMax(int max) {
  max_ = max;
  SetValueInternal(std::clamp(value_, Low(), High()));
  SyncBar();
}

void RecordScrollBar::SetValue(int value) { SetValueInternal(std::clamp(value, Low(), High())); }

void RecordScrollBar::SetValueInternal(int value) {
  if (value == value_) return;
  value_ = value;
  SyncBar();
  Q_EMIT Change();
}

void RecordScrollBar::SyncBar() {
  syncing_ = true;
  bar_->setRange(0, std::abs(max_ - min_));
  bar_->setValue(std::abs(value_ - min_));
  syncing_ = false;
}

void RecordScrollBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  bar_->setGeometry(rect());
}

}  // namespace tervalis
