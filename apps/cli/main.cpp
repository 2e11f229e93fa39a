// tervalis-cli: decodes capture and WOD files without a window.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli/capture_command.h"
#include "cli/cli_support.h"
#include "cli/report_command.h"
#include "cli/simulate_command.h"
#include "cli/wod_command.h"

int main(int argc, char** argv) {
  CLI::App app{"Decodes satellite telemetry from KISS captures and WOD files", "tervalis-cli"};
  app.require_subcommand(1);
  tervalis::cli::AddCaptureCommand(app);
  tervalis::cli::AddWodCommand(app);
  tervalis::cli::AddReportCommand(app);
  tervalis::cli::AddSimulateCommand(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "tervalis-cli: %s\n", e.what());
    return 2;
  } catch (const tervalis::cli::CliFailure& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "tervalis-cli: %s\n", e.what());
    return 2;
  }
  return 0;
}
