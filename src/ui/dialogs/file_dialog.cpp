/*
 * Wraps the toolkit's Open dialog and turns "|"-separated filter lists into Qt's ";;" form.
 */
#include "ui/file_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QStringList>

namespace tervalis {

QString QtFileDialog::GetOpenFileName(QWidget* parent, const QString& title,
                                      const QString& qt_filter, const QString& start_folder) {
  QFileDialog dialog(parent, title, start_folder, qt_filter);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // QDir::System lets the dialog list FIFOs, devices and sockets as well.
  dialog.setFilter(dialog.filter() | QDir::System);
  // It selects the text before the first ";;", which is the first filter.
  dialog.selectNameFilter(qt_filter.section(";;", 0, 0));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

QString ToQtFilter(std::string_view pipe_filter) {
  const QStringList parts =
      QString::fromUtf8(pipe_filter.data(), static_cast<qsizetype>(pipe_filter.size())).split('|');
  QStringList filters;
  // Parts are read in description and pattern pairs, and a last part without a partner is dropped.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& description = parts[i];
    const QString patterns = QString(parts[i + 1]).replace(';', ' ');
    // An example: "Text|*.txt;*.log" becomes "Text (*.txt *.log)", while "Log Files (*.kss)|*.kss"
    // is kept as it stands.
    if (description.contains('(' + patterns + ')')) {
      filters << description;
    } else {
      filters << description + " (" + patterns + ')';
    }
  }
  return filters.join(";;");
}

}  // namespace tervalis
