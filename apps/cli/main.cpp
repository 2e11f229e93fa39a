// tervalis-cli: decodes capture and WOD files without a window.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>
#include <system_error>

#include "cli/archive_command.h"
#include "cli/capture_command.h"
#include "cli/check_limits_command.h"
#include "cli/cli_support.h"
#include "cli/forward_command.h"
#include "cli/live_command.h"
#include "cli/report_command.h"
#include "cli/simulate_command.h"
#include "cli/wod_command.h"
#include "model/version.h"

namespace {

// Prints the one line of a failure. Any text of the user's in it (a path, a mistyped word)
// shows control characters as symbols, so it cannot drive the terminal.
int Report(const char* message, int status) {
  std::fprintf(stderr, "tervalis-cli: %s\n", tervalis::cli::DisplayText(message).c_str());
  return status;
}

int Run(int argc, char** argv) {
  using tervalis::cli::kExitError;
  CLI::App app{"Decodes satellite telemetry from KISS captures and WOD files", "tervalis-cli"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "tervalis-cli " + std::string(tervalis::ProgramVersion()));
  tervalis::cli::AddCaptureCommand(app);
  tervalis::cli::AddWodCommand(app);
  tervalis::cli::AddReportCommand(app);
  tervalis::cli::AddSimulateCommand(app);
  tervalis::cli::AddLiveCommand(app);
  tervalis::cli::AddCheckLimitsCommand(app);
  tervalis::cli::AddArchiveCommand(app);
  tervalis::cli::AddForwardCommand(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return Report(e.what(), kExitError);
  } catch (const tervalis::cli::CliFailure& e) {
    return e.quiet() ? e.exit_code() : Report(e.what(), e.exit_code());
  } catch (const std::bad_alloc&) {
    return Report("out of memory", kExitError);
  } catch (const std::exception& e) {
    return Report(e.what(), kExitError);
  }
  // Whatever standard output still holds must reach its file too.
  if (std::fflush(stdout) != 0 || (::close(STDOUT_FILENO) != 0 && errno != EBADF)) {
    if (errno == EPIPE) return tervalis::cli::kExitWriteFailed;
    const std::string reason = "standard output: " + std::generic_category().message(errno);
    return Report(reason.c_str(), tervalis::cli::kExitWriteFailed);
  }
  return tervalis::cli::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (`| head`) makes a write fail with EPIPE instead of killing the
  // program, so the run ends through its closed-pipe path with exit 3.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    return Report("out of memory", tervalis::cli::kExitError);
  }
}
