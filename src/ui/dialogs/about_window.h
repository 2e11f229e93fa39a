#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QGroupBox;

namespace tervalis {

/// The version line of the About window.
inline constexpr char kVersionLine[] = "Version 0.6    (8 October 2017)";

/// The disclaimer of the About window.
extern const char kDisclaimer[];

/// The program's icon, shown by every window.
QIcon ProgramIcon();

/// The About window "Info": title, version, a picture of the spacecraft and the disclaimer on
/// white, fixed in size, with a Close button below; Escape closes it too.
class InfoWindow : public QWidget {
  Q_OBJECT

 public:
  /// Twips of the inner size.
  static constexpr int kClientWidth = 9255;
  static constexpr int kClientHeight = 4680;
  /// Twips of the row below it that holds the Close button.
  static constexpr int kButtonRowHeight = 465;

  explicit InfoWindow(QWidget* parent = nullptr);

  QLabel* Label1() const { return label1_; }
  QGroupBox* Frame1() const { return frame1_; }
  QLabel* Label2() const { return label2_; }
  QLabel* Image1() const { return image1_; }
  QLabel* Label11() const { return label11_; }
  QPushButton* CloseButton() const { return close_; }

 private:
  void Form_Load();
  int Px(int twips) const;
  void Place(QWidget* widget, int left, int top, int width, int height) const;

  QLabel* label1_ = nullptr;
  QGroupBox* frame1_ = nullptr;
  QLabel* label2_ = nullptr;
  QLabel* image1_ = nullptr;
  QLabel* label11_ = nullptr;
  QPushButton* close_ = nullptr;
};

/// Shows the About window without an owner and without blocking the other windows, or brings
/// the open one forward: there is never more than one. It deletes itself when closed.
InfoWindow* ShowInfoWindow();

}  // namespace tervalis
