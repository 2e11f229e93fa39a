#pragma once

#include <string>

namespace CLI {
class App;
}

namespace tervalis::cli {

/// How check-limits decides between a capture and a WOD file.
enum class InputKind { kByName, kCapture, kWod };

struct CheckLimitsOptions {
  std::string file;
  /// The limits file; empty means conf.ini's LIMITS_FILE, the user's or the program's
  /// limits.txt, or the built-in set, in that order.
  std::string limits;
  std::string format = "json";
  InputKind kind = InputKind::kByName;
};

/// Registers `check-limits FILE [--limits PATH] [--format json|text] [--wod|--capture]`.
void AddCheckLimitsCommand(CLI::App& app);

/// Checks every record of the file against the limits as it streams through, and prints the
/// violations in the order they were found, each with its record's number in the file.
/// Returns the exit status: 0 when no value is red, 1 when one is. Bad limit lines are reported
/// on stderr as "path:line: reason". Throws CliFailure (status 2) for an input or a limits file
/// that cannot be read.
int RunCheckLimits(const CheckLimitsOptions& options);

/// Whether a file opens as a WOD file by its name: one that begins with "we", in any letter case.
bool IsWodFileName(const std::string& path);

}  // namespace tervalis::cli
