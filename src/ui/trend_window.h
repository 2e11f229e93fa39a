#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <vector>

#include "archive/archive.h"

class QComboBox;
class QCustomPlot;
class QLabel;
class QListWidget;
class QMouseEvent;
class QPushButton;

namespace tervalis {

/// The archive's trends: channels chosen from a list, drawn over on-board time (UTC) with one
/// value axis per unit, or one channel against another. Wheel zooms, dragging pans, a double
/// click shows everything again; hovering near a point shows its time, value and stations.
class TrendWindow : public QWidget {
 public:
  explicit TrendWindow(std::filesystem::path archive_path, QWidget* parent = nullptr);
  ~TrendWindow() override;

  /// Opens the archive; false (and the reason in the status line) when it cannot be read.
  bool OpenArchive();
  /// Checks the channel slot in the list (or clears it) without drawing.
  void SetChannelChecked(int slot, bool checked);
  /// The slot against which the others are drawn, or -1 for on-board time.
  void SetXChannel(int slot);
  /// Queries the archive for the checked channels and draws them.
  void Plot();
  /// The plotted data as CSV: on-board time, one column per channel, reception, stations.
  std::string PlottedCsv() const;
  /// Writes PlottedCsv to path through the atomic writer; the status line says how it went.
  bool ExportCsv(const QString& path);
  /// The tooltip text for a point of the plot's widget, empty when no point is near.
  QString ToolTipAt(const QPoint& pixel) const;
  /// Shows every point again, as a double click does.
  void ResetView();

  QCustomPlot* plot() const { return plot_; }
  QString StatusText() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ExportClicked();
  void ShowStatus(const QString& text);

  std::filesystem::path archive_path_;
  std::unique_ptr<Archive> archive_;
  QListWidget* channels_ = nullptr;
  QComboBox* x_axis_ = nullptr;
  QPushButton* plot_button_ = nullptr;
  QPushButton* export_button_ = nullptr;
  QCustomPlot* plot_ = nullptr;
  QLabel* status_ = nullptr;
  // What is drawn: the query and its rows, and for each graph the channel index it shows.
  TrendQuery query_;
  TrendResult result_;
  int x_slot_ = -1;
  std::vector<size_t> graph_channel_;
  std::vector<std::vector<size_t>> graph_rows_;
};

}  // namespace tervalis
