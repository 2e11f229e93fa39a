#include "ui/file_dialog.h"

#include <QFileDialog>
#include <QStringList>

namespace tervalis {

QString QtFileDialog::GetOpenFileName(QWidget* parent, const QString& qt_filter) {
  QString selected = qt_filter.section(";;", 0, 0);
  return QFileDialog::getOpenFileName(parent, QString(), QString(), qt_filter, &selected);
}

QString ToQtFilter(std::string_view pipe_filter) {
  const QStringList parts =
      QString::fromUtf8(pipe_filter.data(), static_cast<qsizetype>(pipe_filter.size())).split('|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& description = parts[i];
    const QString patterns = QString(parts[i + 1]).replace(';', ' ');
    if (description.contains('(' + patterns + ')')) {
      filters << description;
    } else {
      filters << description + " (" + patterns + ')';
    }
  }
  return filters.join(";;");
}

}  // namespace tervalis
