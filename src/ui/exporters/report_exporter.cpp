/*
 * Writes the text report for the file the window shows. ReportPathFor picks the path from
 * CurrentFile, and the path is refused if it would be the input file. SaveWhole then writes the
 * report atomically, and each outcome is told through the ExportStatus.
 */
#include "ui/report_exporter.h"

#include <QByteArray>
#include <QFile>
#include <filesystem>
#include <string>

#include "export/atomic_file.h"
#include "export/report_path.h"
#include "ui/fs_path.h"
#include "ui/snapshot_image.h"

namespace tervalis {

void ReportExporter::Write(ProgramState& state, const TlmReportTexts& texts) {
  const ReportPathResult where = ReportPathFor(state.CurrentFile.toStdString());
  if (where.status == ReportPathStatus::kNoInputFile) {
    status_.ShowStatus("no input file", StatusKind::kProblem);
    return;
  }
  // ReportPath is stored before the overwrite test, so a refused path is still recorded in the
  // state.
  state.ReportPath = QString::fromStdString(where.path);
  const QString& path = state.ReportPath;
  // SameFile compares the files themselves, so the input reached under another spelling or through
  // a link is refused too.
  if (where.status == ReportPathStatus::kWouldOverwriteInput ||
      SameFile(FsPath(path), FsPath(state.CurrentFile))) {
    status_.ShowStatus(path + " not written: it would replace the input file",
                       StatusKind::kProblem);
    return;
  }

  const std::string report = TlmReportText(texts);
  QString error;
  // Passing CurrentFile as an input makes the atomic writer refuse that file as well.
  if (!SaveWhole(path, QByteArray(report.data(), static_cast<qsizetype>(report.size())), &error,
                 {state.CurrentFile})) {
    status_.ShowStatus(QStringLiteral("%1 not written: %2").arg(path, error), StatusKind::kProblem);
    return;
  }
  status_.ShowStatus(path + " written", StatusKind::kNote);
}

}  // namespace tervalis
