#pragma once

#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <string>
#include <vector>

#include "ui/export_status.h"
#include "ui/program_state.h"

class QWidget;

namespace tervalis {

class SnapshotCanvas;

/// The folder snapshots go to unless conf.ini names one: $XDG_PICTURES_DIR/tervalis/, else the
/// user's pictures folder's tervalis/ (~/Pictures/tervalis/), with its closing separator. It is
/// made when the first snapshot is saved.
QString DefaultSnapshotFolder();

/// The snapshot command: copies the client area into the canvas, saves it as a BMP named after
/// the input file, and has it converted to PNG by the external converter or, when conf.ini asks
/// for it or the converter is not installed, by the program itself. Tells the outcome through an
/// ExportStatus: "converted and saved" only once the PNG is there.
class SnapshotExporter {
 public:
  /// The canvas and the client area belong to the window.
  SnapshotExporter(SnapshotCanvas& canvas, QWidget& client, ExportStatus& status);
  /// A converter still running is stopped: its outcome has nobody left to tell.
  ~SnapshotExporter();
  SnapshotExporter(const SnapshotExporter&) = delete;
  SnapshotExporter& operator=(const SnapshotExporter&) = delete;

  /// Saves a snapshot for the state's CurrentFile into its ImagePath; does nothing without an
  /// input file.
  void Save(const ProgramState& state);

 private:
  /// The builtin conversion: writes the PNG, then deletes the BMP.
  void Convert(const QImage& image, const QString& bmp_name, const QString& png_name,
               const QString& input);
  /// The external conversion: runs the converter and tells the outcome when it has ended.
  void RunConverter(const QString& program, const std::string& bmp_name, const QString& png_name);

  SnapshotCanvas& canvas_;
  QWidget& client_;
  ExportStatus& status_;
  std::vector<QPointer<QProcess>> converters_;
};

}  // namespace tervalis
