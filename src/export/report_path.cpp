/*
 * Builds an input's report path by keeping its folder text, cutting the file name before its first
 * dot and adding ".tlm".
 */
#include "export/report_path.h"

#include "export/snapshot_naming.h"

namespace tervalis {

ReportPathResult ReportPathFor(std::string_view current_file) {
  if (current_file.empty()) return {};
  const std::string_view folder = FolderPart(current_file);
  const std::string_view name = FileNamePart(current_file);
  ReportPathResult result;
  result.path.assign(folder);
  // Without a dot, find gives npos and substr keeps the whole name.
  result.path.append(name.substr(0, name.find('.')));
  result.path.append(".tlm");
  result.status = SamePathText(result.path, current_file) ? ReportPathStatus::kWouldOverwriteInput
                                                          : ReportPathStatus::kOk;
  return result;
}

}  // namespace tervalis
