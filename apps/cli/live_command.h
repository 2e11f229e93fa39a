#pragma once

namespace CLI {
class App;
}  // namespace CLI

namespace tervalis::cli {

/// Registers "live SOURCE [--record PATH] [--frames N] [--seconds S] [--format ndjson|text]":
/// decodes the frames of a TNC as they arrive, one line per data frame on stdout, connection
/// states on stderr, until N frames, S seconds, SIGINT or SIGTERM. With --record a folder gets
/// one capture file per pass, a file gets everything appended.
void AddLiveCommand(CLI::App& app);

}  // namespace tervalis::cli
