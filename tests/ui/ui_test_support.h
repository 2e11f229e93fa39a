#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "support/capture_builders.h"
#include "ui/chart_control.h"
#include "ui/file_dialog.h"
#include "ui/form1.h"

/// Helpers of the window tests; the fixture builders are in support/capture_builders.h.
namespace tervalis::test {

/// Writes bytes to a file; returns its path.
QString WriteFile(const QString& path, const std::string& bytes);

/// An Open dialog that answers from a script and remembers the filters it was shown.
class ScriptedDialog : public FileDialog {
 public:
  QString GetOpenFileName(QWidget* /*parent*/, const QString& title, const QString& qt_filter,
                          const QString& start_folder) override {
    titles.append(title);
    filters.append(qt_filter);
    folders.append(start_folder);
    if (answers.empty()) return {};
    QString answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::deque<QString> answers;
  QStringList titles;
  QStringList filters;
  QStringList folders;
};

/// The main window with its drawing hooks recorded, and what the panel showed when each ran.
class RecordingForm : public Form1 {
 public:
  using Form1::Form1;
  std::vector<std::string> calls;

 protected:
  void PlotChannel(int slot) override { Record("PlotChannel " + std::to_string(slot)); }
  void PlotWodQuad() override { Record("PlotWodQuad"); }
  void PlotWodTriple() override { Record("PlotWodTriple"); }

 private:
  void Record(const std::string& what);
};

/// Where the category labels of the chart's last replot stand, in plot pixels: centred on their
/// ticks below the axis rectangle, on their side when the axis turns them.
std::vector<QRect> CategoryLabelRects(const ChartControl& chart);

}  // namespace tervalis::test
