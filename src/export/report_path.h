#pragma once

#include <string>
#include <string_view>

namespace tervalis {

/// Whether a report may be written at the path found for it.
enum class ReportPathStatus {
  kOk,
  kNoInputFile,          ///< `CurrentFile` is empty; the status line says "no input file"
  kWouldOverwriteInput,  ///< the report would replace the input file itself
};

/// The `ReportPath` of an input, and whether it may be written.
struct ReportPathResult {
  ReportPathStatus status = ReportPathStatus::kNoInputFile;
  /// The report's path; empty only for kNoInputFile.
  std::string path;
};

/// `ReportPath` for `CurrentFile`: the input path with its file-name part cut before that part's
/// first "." and ".tlm" added (a file name without "." keeps all of it). Folders are never cut:
/// D:\sat.data\pass12.kss gives D:\sat.data\pass12.tlm. An input that is itself such a report
/// (pass.tlm) gives kWouldOverwriteInput.
ReportPathResult ReportPathFor(std::string_view current_file);

}  // namespace tervalis
