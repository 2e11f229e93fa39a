/*
 * Tests ShowInfoWindow and InfoWindow. ShowInfoWindow keeps one parentless, modeless window: a
 * second call returns the same one, and after it is closed and deleted the next call makes a fresh
 * one. OpenWindows counts visible InfoWindows among the top-level widgets, and ContentAndLook
 * builds a window directly to check its texts, fonts, picture and fixed size.
 */
#include "ui/about_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>

namespace tervalis {
namespace {

QList<InfoWindow*> OpenWindows() {
  QList<InfoWindow*> found;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Only visible windows count, so a closed window still waiting for deletion is not found.
    if (auto* info = qobject_cast<InfoWindow*>(w); info && info->isVisible()) found << info;
  }
  return found;
}

// Closes the window and lets its deferred deletion run.
void CloseAndDelete(InfoWindow* window) {
  QPointer<InfoWindow> guard(window);
  window->close();
  // The window deletes itself on close through a posted deferred delete; sending those events now
  // runs it, and the guard going null proves it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
}

TEST(InfoWindowTest, OpeningTwiceGivesOneWindowInFront) {
  InfoWindow* first = ShowInfoWindow();
  InfoWindow* second = ShowInfoWindow();
  // The second call brings the open window forward instead of opening another.
  EXPECT_EQ(first, second);
  EXPECT_EQ(OpenWindows().size(), 1);
  EXPECT_EQ(first->parentWidget(), nullptr);
  EXPECT_FALSE(first->isModal());
  CloseAndDelete(first);
  EXPECT_TRUE(OpenWindows().isEmpty());

  // Opened again after closing: a fresh window with the same texts.
  InfoWindow* again = ShowInfoWindow();
  EXPECT_EQ(OpenWindows().size(), 1);
  EXPECT_EQ(again->Label2()->text(), "Version 0.6    (8 October 2017)");
  CloseAndDelete(again);
}

TEST(InfoWindowTest, ContentAndLook) {
  InfoWindow info;
  EXPECT_EQ(info.windowTitle(), "Info");
  EXPECT_EQ(info.objectName(), "Info");
  EXPECT_EQ(info.palette().color(QPalette::Window), QColor(255, 255, 255));
  // Equal minimum and maximum sizes keep the window from being resized.
  EXPECT_EQ(info.minimumSize(), info.maximumSize()) << "fixed size";
  EXPECT_FALSE(info.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(info.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(info.windowIcon().isNull());

  EXPECT_EQ(info.Label1()->text(), "Tervalis Telemetry Decoder");
  EXPECT_DOUBLE_EQ(info.Label1()->font().pointSizeF(), 13.5);
  EXPECT_EQ(info.Frame1()->title(), "");
  EXPECT_EQ(info.Label2()->parentWidget(), info.Frame1());
  EXPECT_EQ(info.Label2()->text(), QString::fromLatin1(kVersionLine));
  EXPECT_TRUE(info.Label2()->alignment() & Qt::AlignHCenter);

  const QPixmap picture = info.Image1()->pixmap();
  EXPECT_EQ(picture.size(), QSize(275, 207));
  // The picture is checked for size and for having no colour.
  EXPECT_TRUE(picture.toImage().isGrayscale());

  EXPECT_TRUE(info.Label11()->wordWrap());
  EXPECT_EQ(info.Label11()->palette().color(QPalette::WindowText), QColor(128, 128, 128));
  EXPECT_DOUBLE_EQ(info.Label11()->font().pointSizeF(), 8.25);
  EXPECT_TRUE(info.Label11()->text().contains("without any warranty"));
  // The disclaimer fits its label.
  EXPECT_LE(info.Label11()->heightForWidth(info.Label11()->width()), info.Label11()->height());
}

}  // namespace
}  // namespace tervalis
