#pragma once

#include <QMessageBox>
#include <QString>

#include "ui/status_line.h"

namespace tervalis {

/// Where an export tells the user how it went; the window implements it.
class ExportStatus {
 public:
  virtual ~ExportStatus() = default;
  /// Says text in the status line, standing for the time of kind.
  virtual void ShowStatus(const QString& text, StatusKind kind) = 0;
  /// Shows a modal message box with one OK button.
  virtual void ShowMessage(const QString& text, const QString& title, QMessageBox::Icon icon) = 0;

  /// A failure: the status line, and a warning box with the same text.
  void ShowFailure(const QString& text) {
    ShowStatus(text, StatusKind::kProblem);
    ShowMessage(text, "Error", QMessageBox::Warning);
  }
};

}  // namespace tervalis
