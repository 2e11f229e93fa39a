#pragma once

#include <QMessageBox>
#include <QString>

namespace tervalis {

/// Where an export tells the user how it went; the window implements it.
class ExportStatus {
 public:
  virtual ~ExportStatus() = default;
  /// Sets the status line.
  virtual void ShowStatus(const QString& text) = 0;
  /// Shows a modal message box with one OK button.
  virtual void ShowMessage(const QString& text, const QString& title, QMessageBox::Icon icon) = 0;

  /// A failure: the status line, and a warning box with the same text.
  void ShowFailure(const QString& text) {
    ShowStatus(text);
    ShowMessage(text, "Error", QMessageBox::Warning);
  }
};

}  // namespace tervalis
