#pragma once

#include <QString>
#include <string_view>

class QWidget;

namespace tervalis {

/// The modal Open dialog the open commands ask for a file; tests answer it themselves.
class FileDialog {
 public:
  virtual ~FileDialog() = default;
  /// Shows the dialog titled title in start_folder (the toolkit's choice when empty), with an
  /// empty file name and the first filter selected. Returns the chosen path, or an empty text
  /// when the user cancelled.
  virtual QString GetOpenFileName(QWidget* parent, const QString& title, const QString& qt_filter,
                                  const QString& start_folder) = 0;
};

/// The toolkit's own Open dialog. It lists FIFOs and devices too, since a capture may come
/// through one.
class QtFileDialog : public FileDialog {
 public:
  QString GetOpenFileName(QWidget* parent, const QString& title, const QString& qt_filter,
                          const QString& start_folder) override;
};

/// Turns a filter list of description and pattern pairs separated by "|" into Qt's form
/// ("Log Files (*.kss);;All Files (*.*)"). A description that does not already name its pattern
/// in brackets gets it appended.
QString ToQtFilter(std::string_view pipe_filter);

}  // namespace tervalis
