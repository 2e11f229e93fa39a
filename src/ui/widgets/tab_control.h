#pragma once

#include <QStackedWidget>
#include <QTabBar>
#include <QWidget>

class QFrame;

namespace tervalis {

/// A tab control whose pages cover the whole control, tab strip included, so that controls on a
/// page are placed relative to the control's top-left corner. The strip sits on top of the pages.
class TabControl : public QWidget {
  Q_OBJECT

 public:
  explicit TabControl(QWidget* parent = nullptr);

  /// Adds a page with its tab caption; returns the page to put controls on.
  QWidget* AddPage(const QString& caption, const QString& page_name);

  QTabBar* Bar() const { return bar_; }
  QStackedWidget* Pages() const { return pages_; }

  /// Places the strip, the pane frame and the pages within the control's current size.
  void Relayout();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QFrame* pane_;
  QStackedWidget* pages_;
  QTabBar* bar_;
};

}  // namespace tervalis
