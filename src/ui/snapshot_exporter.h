#pragma once

#include <QImage>
#include <QString>

#include "ui/export_status.h"
#include "ui/program_state.h"

class QWidget;

namespace tervalis {

class SnapshotCanvas;

/// The snapshot command: copies the client area into the canvas, saves it as a BMP named after
/// the input file, and has it converted to PNG by the external converter or, when conf.ini asks
/// for it, by the program itself. Tells the outcome through an ExportStatus.
class SnapshotExporter {
 public:
  /// The canvas and the client area belong to the window.
  SnapshotExporter(SnapshotCanvas& canvas, QWidget& client, ExportStatus& status);

  /// Saves a snapshot for the state's CurrentFile into its ImagePath; does nothing without an
  /// input file.
  void Save(const ProgramState& state);

 private:
  /// The builtin conversion: writes the PNG, then deletes the BMP.
  void Convert(const QImage& image, const QString& bmp_name, const QString& png_name,
               const QString& input);

  SnapshotCanvas& canvas_;
  QWidget& client_;
  ExportStatus& status_;
};

}  // namespace tervalis
