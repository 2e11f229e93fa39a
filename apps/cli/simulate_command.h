#pragma once

namespace CLI {
class App;
}  // namespace CLI

namespace tervalis::cli {

/// Registers "simulate capture OUT [--passes P] [--frames N] [--seed S]",
/// "simulate wod OUT [--columns SLOT,...] [--records N] [--start TIME] [--seed S]",
/// and "simulate audio OUT --from CAPTURE [--baud 1200|9600] [--rate R]" on app.
/// A bad value or a failed write throws CliFailure, leaving no file behind.
void AddSimulateCommand(CLI::App& app);

}  // namespace tervalis::cli
