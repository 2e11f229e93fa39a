#include "ui/option_keys.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QKeyEvent>
#include <cstdlib>
#include <limits>

namespace tervalis {

OptionArrowKeys::OptionArrowKeys(QButtonGroup* group) : QObject(group), group_(group) {
  for (QAbstractButton* button : group->buttons()) button->installEventFilter(this);
}

QAbstractButton* OptionArrowKeys::Neighbour(const QButtonGroup& group, const QAbstractButton& from,
                                            int key) {
  const bool vertical = key == Qt::Key_Up || key == Qt::Key_Down;
  const int sign = key == Qt::Key_Down || key == Qt::Key_Right ? 1 : -1;
  const QPoint here = from.geometry().center();
  // A button counts as in the same column when its centre lies within half a button's width.
  const int column_slack = from.width() / 2;

  QAbstractButton* best = nullptr;
  long long best_score = std::numeric_limits<long long>::max();
  for (QAbstractButton* button : group.buttons()) {
    if (button == &from || button->parentWidget() != from.parentWidget() || button->isHidden() ||
        !button->isEnabled()) {
      continue;
    }
    const QPoint there = button->geometry().center();
    const int along = sign * (vertical ? there.y() - here.y() : there.x() - here.x());
    const int across = vertical ? there.x() - here.x() : there.y() - here.y();
    if (along <= 0) continue;
    if (vertical && std::abs(across) > column_slack) continue;
    if (!vertical && along <= column_slack) continue;
    // Nearest first along the key's direction, then nearest across it; a tie goes up or left.
    const long long score = (static_cast<long long>(along) << 32) +
                            (static_cast<long long>(std::abs(across)) << 1) + (across > 0 ? 1 : 0);
    if (score < best_score) {
      best = button;
      best_score = score;
    }
  }
  return best;
}

bool OptionArrowKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  const int key = static_cast<QKeyEvent*>(event)->key();
  if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Left && key != Qt::Key_Right) {
    return QObject::eventFilter(watched, event);
  }
  auto* from = qobject_cast<QAbstractButton*>(watched);
  if (from == nullptr) return QObject::eventFilter(watched, event);
  if (QAbstractButton* to = Neighbour(*group_, *from, key)) {
    to->setFocus(key == Qt::Key_Up || key == Qt::Key_Left ? Qt::BacktabFocusReason
                                                          : Qt::TabFocusReason);
    to->click();
  }
  // Handled here either way: the toolkit's own handling would look on the hidden tabs too.
  return true;
}

}  // namespace tervalis
