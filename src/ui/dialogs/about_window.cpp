/*
 * Builds the fixed-size "Info" About window and keeps at most one of it open. Every place and size
 * is given in twips, left, top, width and height, and Px() turns twips into pixels by the widget's
 * logical dpi. The constructor registers the compiled-in images, lays out the labels, picture and
 * Close button, and calls Form_Load() last to fill the version and disclaimer texts.
 * ShowInfoWindow() keeps the open window in a function-local QPointer, which turns null once the
 * window deletes itself on close, so the next call builds a fresh one.
 */
#include "ui/about_window.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QtGlobal>

// Registers the images compiled into the library; a static library needs this done by hand.
static void InitProgramResources() { Q_INIT_RESOURCE(tervalis); }

namespace tervalis {
namespace {

const QColor kWhite(255, 255, 255);
const QColor kGrey(128, 128, 128);

// Places and sizes in twips.
constexpr int kLabel1[] = {120, 120, 4695, 375};
constexpr int kFrame1[] = {120, 1440, 3375, 615};
constexpr int kLabel2[] = {120, 240, 3135, 255};  // inside Frame1
constexpr int kImage1[] = {5040, 120, 4125, 3105};
constexpr int kLabel11[] = {120, 3360, 9015, 1215};

// The style hint lets Qt fall back to a font of the same kind when the named family is not
// installed.
QFont NamedFont(const char* family, double points, QFont::StyleHint hint) {
  QFont font(QString::fromLatin1(family));
  font.setPointSizeF(points);
  font.setStyleHint(hint);
  return font;
}

// Setting the Window colour alone is not enough: without auto-fill the widget does not paint its
// background, and the parent's colour would show through.
void PaintWhite(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, kWhite);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

// Created on the first call and shared by every later call; the QPointer goes null by itself when
// the window it holds is deleted.
QPointer<InfoWindow>& OpenInfoWindow() {
  static QPointer<InfoWindow> window;
  return window;
}

}  // namespace

// Defined here with external linkage for the extern declaration in the header.
const char kDisclaimer[] =
    "This program comes without any warranty. The values it shows are computed with its own "
    "built-in calibrations and may differ from those of the spacecraft team's own processing. "
    "Do not rely on them where an error could cause harm.";

QIcon ProgramIcon() {
  // The ":/" paths below are read only after the resources have been registered.
  InitProgramResources();
  QIcon icon;
  // Both sizes go into one icon, and Qt picks the closest one for each place the icon is shown.
  icon.addFile(QStringLiteral(":/tervalis/tervalis-64.png"));
  icon.addFile(QStringLiteral(":/tervalis/tervalis-256.png"));
  return icon;
}

InfoWindow::InfoWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  InitProgramResources();
  setObjectName("Info");
  setWindowTitle("Info");
  setWindowIcon(ProgramIcon());
  // A fixed single border with only the close box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  PaintWhite(this);
  // At 96 dpi the 9255 x 5145 twips become 617 x 343 pixels.
  setFixedSize(Px(kClientWidth), Px(kClientHeight + kButtonRowHeight));

  label1_ = new QLabel("Tervalis Telemetry Decoder", this);
  label1_->setObjectName("Label1");
  label1_->setFont(NamedFont("MS Sans Serif", 13.5, QFont::SansSerif));
  Place(label1_, kLabel1[0], kLabel1[1], kLabel1[2], kLabel1[3]);

  frame1_ = new QGroupBox(this);
  frame1_->setObjectName("Frame1");
  PaintWhite(frame1_);
  Place(frame1_, kFrame1[0], kFrame1[1], kFrame1[2], kFrame1[3]);

  // Its place is relative to Frame1, its parent, not to the window.
  label2_ = new QLabel(frame1_);
  label2_->setObjectName("Label2");
  label2_->setAlignment(Qt::AlignCenter);
  Place(label2_, kLabel2[0], kLabel2[1], kLabel2[2], kLabel2[3]);

  // The picture keeps its own size, 275 x 207 pixels.
  image1_ = new QLabel(this);
  image1_->setObjectName("Image1");
  image1_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The label does not scale its pixmap. At 96 dpi the 4125 x 3105 twips box is 275 x 207 pixels,
  // but at other dpi only the box changes size.
  image1_->setPixmap(QPixmap(QStringLiteral(":/tervalis/spacecraft.png")));
  Place(image1_, kImage1[0], kImage1[1], kImage1[2], kImage1[3]);

  label11_ = new QLabel(this);
  label11_->setObjectName("Label11");
  label11_->setFont(NamedFont("Arial", 8.25, QFont::SansSerif));
  label11_->setWordWrap(true);
  label11_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  {
    QPalette palette = label11_->palette();
    palette.setColor(QPalette::WindowText, kGrey);
    label11_->setPalette(palette);
  }
  Place(label11_, kLabel11[0], kLabel11[1], kLabel11[2], kLabel11[3]);

  // A row below the design's area holds the Close button; Escape closes too.
  close_ = new QPushButton("&Close", this);
  close_->setObjectName("InfoClose");
  close_->setDefault(true);
  // Left edge 9255 - 1335 = 7920 and width 1215 leave the same 120-twip margin on the right that
  // the labels keep on the left.
  Place(close_, kClientWidth - 1335, kClientHeight + 45, 1215, 375);
  connect(close_, &QPushButton::clicked, this, &QWidget::close);
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &QWidget::close);
  close_->setFocus();

  // It runs last because it writes to label2_ and label11_, which must exist by then.
  Form_Load();
}

void InfoWindow::Form_Load() {
  label2_->setText(QString::fromLatin1(kVersionLine));
  label11_->setText(QString::fromLatin1(kDisclaimer));
}

int InfoWindow::Px(int twips) const {
  // A non-positive dpi falls back to 96, so 1440 twips are 96 pixels: one inch.
  const double dpi = logicalDpiX() > 0 ? logicalDpiX() : 96.0;
  return qRound(twips * dpi / 1440.0);
}

void InfoWindow::Place(QWidget* widget, int left, int top, int width, int height) const {
  widget->setGeometry(Px(left), Px(top), Px(width), Px(height));
}

InfoWindow* ShowInfoWindow() {
  QPointer<InfoWindow>& window = OpenInfoWindow();
  if (window.isNull()) {
    // No owner: closing the main window leaves it open.
    window = new InfoWindow(nullptr);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The window is centred only when it is created, since a window already open keeps its place.
    // Without a primary screen it stays where Qt puts it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = window->frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      window->move(frame.topLeft());
    }
  }
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace tervalis
