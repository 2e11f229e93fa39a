#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace tervalis {

/// The modal message box the window tells the user through; tests answer it themselves.
class MessageDialog {
 public:
  virtual ~MessageDialog() = default;
  /// Shows text under title with icon and a single OK button, and returns once it is closed.
  virtual void Show(QWidget* parent, const QString& text, const QString& title,
                    QMessageBox::Icon icon) = 0;
};

/// The toolkit's own message box.
class QtMessageDialog : public MessageDialog {
 public:
  void Show(QWidget* parent, const QString& text, const QString& title,
            QMessageBox::Icon icon) override;
};

}  // namespace tervalis
