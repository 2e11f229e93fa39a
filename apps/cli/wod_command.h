#pragma once

#include <string>

namespace CLI {
class App;
}

namespace tervalis::cli {

struct WodOptions {
  std::string file;
  std::string format = "json";
};

/// Registers `wod FILE [--format json|csv|text]`.
void AddWodCommand(CLI::App& app);

/// Decodes a WOD file and prints it; throws CliFailure for unreadable input.
void RunWod(const WodOptions& options);

}  // namespace tervalis::cli
