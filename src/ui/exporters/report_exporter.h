#pragma once

#include "export/tlm_report.h"
#include "ui/export_status.h"
#include "ui/program_state.h"

namespace tervalis {

/// The report command: writes the text report of what the window shows beside the input file,
/// and tells the outcome through an ExportStatus.
class ReportExporter {
 public:
  explicit ReportExporter(ExportStatus& status) : status_(status) {}

  /// Writes texts to the report path of the state's CurrentFile and sets its ReportPath;
  /// "no input file" without one.
  void Write(ProgramState& state, const TlmReportTexts& texts);

 private:
  ExportStatus& status_;
};

}  // namespace tervalis
