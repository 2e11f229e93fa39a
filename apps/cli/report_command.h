#pragma once

#include <cstdint>
#include <string>

namespace CLI {
class App;
}

namespace tervalis::cli {

struct ReportOptions {
  std::string file;
  int64_t record = 1;
  /// Where to write; empty means the report path of the input.
  std::string out;
};

/// Registers `report FILE [--record N] [--out PATH]`.
void AddReportCommand(CLI::App& app);

/// Writes the text report of TLMI-1 record N of a capture, as the window would after loading
/// that capture alone with the cursor on N, and prints "<path> written". Throws CliFailure for
/// unreadable input, a record outside the decoded ones, an output that would replace the input,
/// and a failed write.
void RunReport(const ReportOptions& options);

}  // namespace tervalis::cli
