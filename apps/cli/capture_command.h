#pragma once

#include <string>

namespace CLI {
class App;
}

namespace tervalis::cli {

struct CaptureOptions {
  std::string file;
  std::string format = "json";
  std::string frames = "tlm1";
};

/// Registers `capture FILE [--format json|csv|text] [--frames tlm1|tlm2]`.
void AddCaptureCommand(CLI::App& app);

/// Decodes a capture and prints it; throws CliFailure for unreadable input.
void RunCapture(const CaptureOptions& options);

}  // namespace tervalis::cli
