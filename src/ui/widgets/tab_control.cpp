/*
 * Builds a tab control from three children: a tab strip, a framed pane and a stack of pages, with
 * the strip's current tab choosing the shown page. Relayout places the pages over the whole
 * control and then raises the strip above them, so page controls use the control's own
 * coordinates.
 */
#include "ui/tab_control.h"

#include <QFrame>

namespace tervalis {

TabControl::TabControl(QWidget* parent)
    : QWidget(parent),
      pane_(new QFrame(this)),
      pages_(new QStackedWidget(this)),
      bar_(new QTabBar(this)) {
  pane_->setFrameShape(QFrame::StyledPanel);
  bar_->setExpanding(true);
  bar_->setUsesScrollButtons(false);
  bar_->setDrawBase(false);
  bar_->setFocusPolicy(Qt::TabFocus);
  connect(bar_, &QTabBar::currentChanged, pages_, &QStackedWidget::setCurrentIndex);
}

QWidget* TabControl::AddPage(const QString& caption, const QString& page_name) {
  auto* page = new QWidget;
  page->setObjectName(page_name);
  pages_->addWidget(page);
  bar_->addTab(caption);
  return page;
}

void TabControl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Relayout();
}

void TabControl::Relayout() {
  const int strip = bar_->sizeHint().height();
  bar_->setGeometry(0, 0, width(), strip);
  // The pane starts one pixel above the strip's bottom so the strip overlaps the frame's top edge.
  pane_->setGeometry(0, strip - 1, width(), height() - strip + 1);
  pages_->setGeometry(rect());
  // Pages cover the strip's area too, so the strip must be raised after placement to stay visible
  // and clickable.
  bar_->raise();
}

}  // namespace tervalis
