#pragma once

namespace CLI {
class App;
}  // namespace CLI

namespace tervalis::cli {

/// Registers "forward [FILE...] [--to URL]... [--seconds S] [--dry-run] [--status]
/// [--release-held] [--db PATH]": archives the files, queues their frames for the servers of
/// FORWARD and --to, and sends what waits until nothing does or S seconds pass. Exits 0 when all
/// was accepted, 1 when a server refused frames, 3 when frames are still waiting.
void AddForwardCommand(CLI::App& app);

}  // namespace tervalis::cli
