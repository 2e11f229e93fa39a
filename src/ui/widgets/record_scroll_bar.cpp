#include "ui/record_scroll_bar.h"

#include <QKeyEvent>
#include <algorithm>
#include <cstdlib>

namespace tervalis {

RecordScrollBar::RecordScrollBar(QWidget* parent)
    : QWidget(parent), bar_(new QScrollBar(Qt::Horizontal, this)) {
  bar_->setSingleStep(1);
  bar_->setPageStep(1);
  // Like the window's other controls the bar takes the focus, by Tab or by a click on the Qt bar
  // inside, and then moves with the keys (keyPressEvent).
  setFocusPolicy(Qt::StrongFocus);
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

void RecordScrollBar::keyPressEvent(QKeyEvent* event) {
  // Left and Up go towards the minimum, Right and Down towards the maximum, whichever way the
  // range runs: the Qt bar counts its positions from the minimum.
  QAbstractSlider::SliderAction action = QAbstractSlider::SliderNoAction;
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
      action = QAbstractSlider::SliderSingleStepSub;
      break;
    case Qt::Key_Right:
    case Qt::Key_Down:
      action = QAbstractSlider::SliderSingleStepAdd;
      break;
    case Qt::Key_PageUp:
      action = QAbstractSlider::SliderPageStepSub;
      break;
    case Qt::Key_PageDown:
      action = QAbstractSlider::SliderPageStepAdd;
      break;
    case Qt::Key_Home:
      action = QAbstractSlider::SliderToMinimum;
      break;
    case Qt::Key_End:
      action = QAbstractSlider::SliderToMaximum;
      break;
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  bar_->triggerAction(action);
  event->accept();
}

void RecordScrollBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  bar_->setGeometry(rect());
}

}  // namespace tervalis
